// The verified channels page's controller over the real API client against
// the fake app server on 127.0.0.1 (its notification-channel routes), with a
// device-bound session the server issued, a recording URL launcher and the
// snacks collected in order.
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
#include "app/platform/url_launcher_fake.h"
#include "app/settings/channels/verified_channels_section.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/channels/fake_notification_channel_routes.h"

namespace zelvane::test {

// Runs the event loop until `done` holds (at most `limitMs`).
inline bool settleUntil(const std::function<bool()>& done, qint64 limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

struct ChannelsRig {
  ChannelsRig() {
    ApiTestHarness::Options options;
    options.fakeClock = true;
    h = std::make_unique<ApiTestHarness>(options);
    routes = std::make_unique<FakeNotificationChannelRoutes>(h->server);
    const UtcInstant now = h->clock->now();
    session.emplace(h->userId(), h->sessionId(), h->deviceId(), h->deviceGeneration(), "zelvane-api", h->sessionToken(),
                    now + Duration(std::chrono::seconds(900)), now + Duration(std::chrono::seconds(900)));
    routes->onCodeSent = [this](const std::string&, const std::string&, const std::string&, const std::string& code) {
      codes.push_back(code);
    };
  }

  VerifiedChannelsSectionInputs inputs(ZelvaneLocale locale, bool loadOnStart) {
    VerifiedChannelsSectionInputs made;
    made.apiClient = &h->client;
    made.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // A held lookup waits until the test releases it.
      while (holdSession) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      if (!hasSession) co_return std::nullopt;
      co_return std::optional<ZelvaneRuntimeSession>(session);  // a copy: QCoro moves a member out
    };
    made.openLink = [this](const QUrl& url) { return launcher.openExternally(url); };
    made.showSnack = [this](const QString& text) { snacks.push_back(text.toStdString()); };
    made.locale = std::move(locale);
    made.loadOnStart = loadOnStart;
    return made;
  }
  // The section after its first (silent) load.
  VerifiedChannelsSection& open(ZelvaneLocale locale = ZelvaneLocale(QStringLiteral("en"))) {
    section = std::make_unique<VerifiedChannelsSection>(inputs(std::move(locale), /*loadOnStart=*/true));
    loaded = false;
    QObject::connect(section.get(), &VerifiedChannelsSection::changed, [this] {
      if (!section->loading()) loaded = true;
    });
    settleUntil([this] { return loaded; });
    return *section;
  }
  void add(const std::string& type, const std::string& destination, bool enabled, const std::string& state) {
    routes->channels(h->userId()).push_back({type, destination, enabled, state});
  }
  int requestsTo(const std::string& method, const std::string& suffix) const {
    int count = 0;
    for (const FakeAppServerRecord& record : h->server.records()) {
      if (record.request.method == method && record.request.path() == h->userPath() + suffix) ++count;
    }
    return count;
  }
  // The JSON body of the last request.
  Json lastBody() const {
    const Bytes& body = h->lastRequest().body;
    return Json::parse(std::string(body.begin(), body.end()));
  }

  std::unique_ptr<ApiTestHarness> h;
  std::unique_ptr<FakeNotificationChannelRoutes> routes;
  std::optional<ZelvaneRuntimeSession> session;
  bool hasSession = true;
  // Holds every session lookup until release() (the flows stay in flight).
  bool holdSession = false;
  void release() { holdSession = false; }
  RecordingUrlLauncher launcher;
  std::vector<std::string> snacks;
  std::vector<std::string> codes;
  std::unique_ptr<VerifiedChannelsSection> section;
  bool loaded = false;
};

}  // namespace zelvane::test
