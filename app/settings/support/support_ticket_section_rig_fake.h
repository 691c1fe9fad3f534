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

struct SupportRig : SectionSessionRig {
  SupportRig() { routes = std::make_unique<FakeSupportTicketRoutes>(h->server); }

  SupportTicketSectionInputs inputs(ZelvaneLocale locale) {
    SupportTicketSectionInputs made;
    made.apiClient = &h->client;
    made.ensureBootstrapped = sessionLookup();
    made.showSnack = snackCollector();
    made.locale = std::move(locale);
    made.replyTimeZone = QTimeZone::utc();
    return made;
  }
  // The section after its first (silent) load.
  SupportTicketSection& open(ZelvaneLocale locale = ZelvaneLocale(QStringLiteral("en"))) {
    section = std::make_unique<SupportTicketSection>(inputs(std::move(locale)));
    bool loaded = false;
    QObject::connect(section.get(), &SupportTicketSection::changed, section.get(), [this, &loaded] {
      if (!section->loading()) loaded = true;
    });
    settleUntil([&loaded] { return loaded; });
    QObject::disconnect(section.get(), &SupportTicketSection::changed, section.get(), nullptr);
    return *section;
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

  std::unique_ptr<FakeSupportTicketRoutes> routes;
  std::unique_ptr<SupportTicketSection> section;
};

}  // namespace zelvane::test
