// The world of a settings section that works with the account's session:
// the real API client against the fake app server on 127.0.0.1 on a fake
// clock, a device-bound session the server issued (a test can hold every
// lookup in flight or take the session away), the snacks collected in order
// and a count of the requests to a path under the user's.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/json.h"
#include "app/l10n/zelvane_locale.h"
#include "app/settings/profile_kit/section_session.h"
#include "tests/support/api_test_harness.h"

namespace zelvane::test {

// Runs the event loop until `done` holds (at most `limitMs`); whether it held.
bool settleUntil(const std::function<bool()>& done, qint64 limitMs = 5000);

struct SectionSessionRig {
  SectionSessionRig();

  // The section's session lookup over `session`, `hasSession` and `holdSession`.
  SectionSessionLookup sessionLookup();
  // The section's snack bar: each text appended to `snacks`.
  std::function<void(const QString&)> snackCollector();
  // Requests of `method` to the user's path followed by `suffix`.
  int requestsTo(const std::string& method, const std::string& suffix) const;
  // The JSON body of the last request.
  Json lastBody() const;
  void release() { holdSession = false; }

  std::unique_ptr<ApiTestHarness> h;
  std::optional<ZelvaneRuntimeSession> session;
  bool hasSession = true;
  // Holds every session lookup until release() (the flows stay in flight).
  bool holdSession = false;
  std::vector<std::string> snacks;
};

// The rig of one settings section that works with the account's session:
// its fake routes on the rig's server, the section's inputs over the rig's
// client, session lookup and snacks, and the section opened after its first
// (silent) load. `Section` has `changed()` and `loading()`.
template <typename Section, typename Inputs, typename Routes>
struct SettingsSectionRig : SectionSessionRig {
  SettingsSectionRig() : routes(std::make_unique<Routes>(h->server)) {}

  Inputs sectionInputs(ZelvaneLocale locale, bool loadOnStart = true) {
    Inputs made;
    made.apiClient = &h->client;
    made.ensureBootstrapped = sessionLookup();
    made.showSnack = snackCollector();
    made.locale = std::move(locale);
    made.loadOnStart = loadOnStart;
    return made;
  }
  // The section over `inputs` after its first load.
  Section& openWith(Inputs inputs) {
    section = std::make_unique<Section>(std::move(inputs));
    Section* made = section.get();
    bool loaded = false;
    QObject::connect(made, &Section::changed, made, [made, &loaded] {
      if (!made->loading()) loaded = true;
    });
    settleUntil([&loaded] { return loaded; });
    QObject::disconnect(made, &Section::changed, made, nullptr);
    return *made;
  }

  std::unique_ptr<Routes> routes;
  std::unique_ptr<Section> section;
};

}  // namespace zelvane::test
