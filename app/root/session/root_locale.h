// The app's active language: chosen at start (a language given in the launch
// route, else the stored choice, else Italian), changed from any language
// menu, stored on the device, and told to the user's server profile. A change
// made before anyone signs in waits as a "pre-auth" entry and goes to the
// first account that syncs. The server's profile language is never applied
// to the app.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/async/shared_task.h"
#include "app/l10n/zelvane_locale.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootHostedAuthSession;
class RootNavigator;
class RootStepUp;

class RootLocale {
 public:
  // The step-up token sent with the profile update must stay valid this long.
  static constexpr Duration kProfileUpdateStepUpValidity = std::chrono::seconds(60);

  RootLocale(RootContext& context, RootHostedAuthSession& hostedAuth, RootStepUp& stepUp);
  RootLocale(const RootLocale&) = delete;
  RootLocale& operator=(const RootLocale&) = delete;

  const ZelvaneLocale& activeLocale() const { return activeLocale_; }
  // Gives the navigator the close texts of the active language (again at
  // every change of the language while it is the context's navigator).
  void applyTo(RootNavigator& navigator) const;

  // The start: Italian; with a launch route's language hint, that language,
  // stored (not a profile change), and the stored one is not loaded; else the
  // stored language once read. Then the pending profile-language entry is
  // initialised once per installation.
  void start(std::optional<ZelvaneLocale> hint);
  // A language chosen in a menu: applied, stored and recorded as a change of
  // the profile language. The active language again does nothing.
  void setLocale(const ZelvaneLocale& locale);
  // One sync run at a time; a request during a run asks for one more pass.
  QCoro::Task<void> syncProfileLocale();

 private:
  void apply(const ZelvaneLocale& locale);
  void saveLocale(const ZelvaneLocale& locale);
  QCoro::Task<void> loadPersistedLocale();
  QCoro::Task<void> migrateProfileLocaleSync(std::optional<SharedTask<std::optional<std::string>>> previousTag);
  QCoro::Task<void> recordProfileLocaleChange(std::string tag);
  // False when the pass failed (the loop then stops).
  QCoro::Task<bool> syncProfileLocaleOnce();
  bool shown() const;

  RootContext& context_;
  RootHostedAuthSession& hostedAuth_;
  RootStepUp& stepUp_;
  ZelvaneLocale activeLocale_;
  std::optional<SharedTask<void>> persistedLocaleLoad_;
  std::optional<SharedTask<void>> profileLocaleMigration_;
  bool profileLocaleSyncInFlight_ = false;
  bool profileLocaleSyncAgain_ = false;
};

}  // namespace zelvane
