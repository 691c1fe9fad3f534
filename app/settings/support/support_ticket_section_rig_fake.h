// The support tickets page's controller over the real API client against
// the fake app server on 127.0.0.1 (its support-ticket routes), with a
// device-bound session the server issued and the snacks collected in order.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTimer>

#include "app/core/async/run_to_completion.h"
#include "app/settings/support/support_ticket_section.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/support_tickets/fake_support_ticket_routes.h"

namespace zelvane::test {

// Runs the event loop until `done` holds (at most `limitMs`).
inline bool settleSupportUntil(const std::function<bool()>& done, qint64 limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

struct SupportRig {
  SupportRig() {
    ApiTestHarness::Options options;
    options.fakeClock = true;
    h = std::make_unique<ApiTestHarness>(options);
    routes = std::make_unique<FakeSupportTicketRoutes>(h->server);
    const UtcInstant now = h->clock->now();
    session.emplace(h->userId(), h->sessionId(), h->deviceId(), h->deviceGeneration(), "zelvane-api", h->sessionToken(),
                    now + Duration(std::chrono::seconds(900)), now + Duration(std::chrono::seconds(900)));
  }

  SupportTicketSectionInputs inputs(ZelvaneLocale locale) {
    SupportTicketSectionInputs made;
    made.apiClient = &h->client;
    made.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // A held lookup waits until the test releases it.
      while (holdSession) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      if (!hasSession) co_return std::nullopt;
      co_return std::optional<ZelvaneRuntimeSession>(session);  // a copy: QCoro moves a member out
    };
    made.showSnack = [this](const QString& text) { snacks.push_back(text.toStdString()); };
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
    settleSupportUntil([&loaded] { return loaded; });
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
  int requestsTo(const std::string& method, const std::string& suffix) const {
    int count = 0;
    for (const FakeAppServerRecord& record : h->server.records()) {
      if (record.request.method == method && record.request.path() == h->userPath() + suffix) ++count;
    }
    return count;
  }

  std::unique_ptr<ApiTestHarness> h;
  std::unique_ptr<FakeSupportTicketRoutes> routes;
  std::optional<ZelvaneRuntimeSession> session;
  bool hasSession = true;
  // Holds every session lookup until release() (the flows stay in flight).
  bool holdSession = false;
  void release() { holdSession = false; }
  std::vector<std::string> snacks;
  std::unique_ptr<SupportTicketSection> section;
};

}  // namespace zelvane::test
