// What the root state's collaborators share: the authentication generation,
// the alive token, the disposed flag and the services. A coroutine of a
// collaborator copies the alive token before its first wait and checks it
// after every wait before it touches its collaborator again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/utc_instant.h"
#include "app/root/session/root_services.h"

namespace zelvane {

// Declared only (its header reaches platform headers moc cannot read).
enum class AppLifecycleState;
class RootNavigator;
class ZdsSnackBarMessenger;

class RootAliveToken {
 public:
  bool isAlive() const { return alive_; }
  void end() { alive_ = false; }

 private:
  bool alive_ = true;
};

struct RootContext {
  explicit RootContext(RootServices rootServices) : services(std::move(rootServices)) {}

  RootServices services;
  std::int64_t authenticationGeneration = 0;
  bool disposed = false;
  std::shared_ptr<RootAliveToken> alive = std::make_shared<RootAliveToken>();
  // The root navigator once the view made it; null before.
  RootNavigator* navigator = nullptr;
  // The root message host once the view made it; null before.
  ZdsSnackBarMessenger* messenger = nullptr;
  // The texts of the active language.
  std::function<QString(const QString& key)> localizedText;
  // Whether the view is mounted; a rebuild is asked for only then.
  bool mounted = true;
  // Asks the view to rebuild (the root state's rootChanged()).
  std::function<void()> rootChanged;
  // Whether the window's pairing admission exists and is presentable. Until
  // an admission is connected the answer is false, so attempts fail closed.
  std::function<bool()> admissionPresentable;
  // The shared pairing intent's deadline and the generation that holds it.
  std::optional<UtcInstant> sharedPairingIntentDeadline;
  std::int64_t sharedPairingGeneration = -1;
  // The device-bound session the vault state and the idle lifecycle are
  // bound to.
  std::optional<ZelvaneRuntimeSession> boundRuntimeSession;
  // A bootstrap found a session or an authenticated refresh started; cleared
  // by the sign-out and the invalidated-attempt clean-up.
  bool authenticatedRefreshRequested = false;
  // The generation of the one authenticated refresh waiting behind the
  // running one.
  std::optional<std::int64_t> queuedAuthenticatedRefreshGeneration;
  // A user sign-out awaits the logout.
  bool signOutInProgress = false;
  // The sign-out and the background purge reset these.
  // The paired-vault unlock in flight: the generation that raised the flag,
  // and the flag the home route shows.
  std::optional<std::int64_t> pairedVaultUnlockGeneration;
  bool pairedVaultUnlockShown = false;
  // The language the server profile holds (none when blank or not read), the
  // user whose profile it is and the generation of the read; written by the
  // hydration's profile read, read by the profile-language sync.
  std::optional<std::string> serverProfileLocaleTag;
  std::optional<std::string> profileLocaleUserId;
  std::optional<std::int64_t> profileLocaleGeneration;
  // Whether the level-2 check-in prompt is to be shown.
  bool showLevel2CheckInPrompt = false;
  // Added for owner presence: the application lifecycle state the platform
  // reported last; none until the first report.
  std::optional<AppLifecycleState> appLifecycleState;

  bool isCurrentGeneration(std::int64_t generation) const {
    return !disposed && alive->isAlive() && generation == authenticationGeneration;
  }
  // Clears every snack bar of the root message host, the shown one too, but
  // only while a session is bound: the notices belong to that session.
  void clearAuthenticatedNotices() const;
  void rebuildView() const {
    if (mounted && rootChanged) rootChanged();
  }
};

}  // namespace zelvane
