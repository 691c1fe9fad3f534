/*
 * Pumps the Qt event loop for tests and builds a session from the harness's own user, device and
 * token values, so calls made with it belong to the account whose requests are counted. Session
 * lookups read the hold and presence flags while they run, so a test can change the outcome of one
 * already in flight.
 */
#include "tests/support/rigs/section_session_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

#include <QCoroTimer>

namespace zelvane::test {

// The condition is checked before the limit, so one that already holds succeeds without handling
// any event. The limit is wall-clock time, not the harness's fake clock.
bool settleUntil(const std::function<bool()>& done, qint64 limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

SectionSessionRig::SectionSessionRig() {
  ApiTestHarness::Options options;
  options.fakeClock = true;
  h = std::make_unique<ApiTestHarness>(options);
  const UtcInstant now = h->clock->now();
  session.emplace(h->userId(), h->sessionId(), h->deviceId(), h->deviceGeneration(), "zelvane-api", h->sessionToken(),
                  now + Duration(std::chrono::seconds(900)), now + Duration(std::chrono::seconds(900)));
}

SectionSessionLookup SectionSessionRig::sessionLookup() {
  // Presence is read only after the hold ends, so clearing hasSession during a hold makes the
  // waiting lookup answer nullopt.
  return [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    while (holdSession) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!hasSession) co_return std::nullopt;
    co_return std::optional<ZelvaneRuntimeSession>(session);  // a copy: QCoro moves a member out
  };
}

std::function<void(const QString&)> SectionSessionRig::snackCollector() {
  return [this](const QString& text) { snacks.push_back(text.toStdString()); };
}

int SectionSessionRig::requestsTo(const std::string& method, const std::string& suffix) const {
  int count = 0;
  for (const FakeAppServerRecord& record : h->server.records()) {
    if (record.request.method == method && record.request.path() == h->userPath() + suffix) ++count;
  }
  return count;
}

Json SectionSessionRig::lastBody() const {
  const Bytes& body = h->lastRequest().body;
  return Json::parse(std::string(body.begin(), body.end()));
}

}  // namespace zelvane::test
