// Why a restore after a local unlock left the app locked, as the lock screen
// tells the owner. Only read while the app stays locked.
#pragma once

namespace zelvane {

enum class LocalUnlockFailure {
  // Any other end: the lock screen's general text.
  other,
  // The hosted sign-in refused the entered password as invalid credentials.
  wrongPassword,
  // No connection could be made or no answer came in time.
  serverUnreachable,
};

}  // namespace zelvane
