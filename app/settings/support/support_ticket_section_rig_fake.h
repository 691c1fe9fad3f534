// The support tickets page's controller over the real API client against
// the fake app server on 127.0.0.1 (its support-ticket routes), with a
// device-bound session the server issued and the snacks collected in order.
#pragma once

#include <QTimeZone>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/support/support_ticket_section.h"
#include "tests/support/app_server/support_tickets/fake_support_ticket_routes.h"
#include "tests/support/rigs/section_session_rig.h"

namespace zelvane::test {

struct SupportRig : SettingsSectionRig<SupportTicketSection, SupportTicketSectionInputs, FakeSupportTicketRoutes> {
  SupportTicketSectionInputs inputs(ZelvaneLocale locale) {
    SupportTicketSectionInputs made = sectionInputs(std::move(locale));
    made.replyTimeZone = QTimeZone::utc();
    return made;
  }
  // The section after its first (silent) load.
  SupportTicketSection& open(ZelvaneLocale locale = ZelvaneLocale(QStringLiteral("en"))) {
    return openWith(inputs(std::move(locale)));
  }
  // A ticket the server holds, numbered as given.
  FakeSupportTicketRoutes::Ticket& add(std::optional<std::int64_t> number, std::optional<std::string> subject,
                                       std::vector<FakeSupportTicketRoutes::Reply> replies = {}) {
    FakeSupportTicketRoutes::Ticket ticket;
    ticket.number = number;
    if (number) ticket.id = "ticket-" + std::to_string(*number);
    ticket.subject = std::move(subject);
    ticket.body = "The body of the request.";
    ticket.locale = "en";
    ticket.replies = std::move(replies);
    routes->tickets(h->userId()).push_back(ticket);
    return routes->tickets(h->userId()).back();
  }
};

}  // namespace zelvane::test
