// The verified channels page's controller over the real API client against
// the fake app server on 127.0.0.1 (its notification-channel routes), with a
// device-bound session the server issued, a recording URL launcher and the
// snacks collected in order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/url_launcher_fake.h"
#include "app/settings/channels/verified_channels_section.h"
#include "tests/support/app_server/channels/fake_notification_channel_routes.h"
#include "tests/support/rigs/section_session_rig.h"

namespace zelvane::test {

struct ChannelsRig
    : SettingsSectionRig<VerifiedChannelsSection, VerifiedChannelsSectionInputs, FakeNotificationChannelRoutes> {
  ChannelsRig() {
    routes->onCodeSent = [this](const std::string&, const std::string&, const std::string&, const std::string& code) {
      codes.push_back(code);
    };
  }

  VerifiedChannelsSectionInputs inputs(ZelvaneLocale locale, bool loadOnStart) {
    VerifiedChannelsSectionInputs made = sectionInputs(std::move(locale), loadOnStart);
    made.openLink = [this](const QUrl& url) { return launcher.openExternally(url); };
    return made;
  }
  // The section after its first (silent) load.
  VerifiedChannelsSection& open(ZelvaneLocale locale = ZelvaneLocale(QStringLiteral("en"))) {
    return openWith(inputs(std::move(locale), /*loadOnStart=*/true));
  }
  void add(const std::string& type, const std::string& destination, bool enabled, const std::string& state) {
    routes->channels(h->userId()).push_back({type, destination, enabled, state});
  }

  RecordingUrlLauncher launcher;
  std::vector<std::string> codes;
};

}  // namespace zelvane::test
