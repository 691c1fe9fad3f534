// Remembers, per e-mail address, that the account's vault-release materials
// still have to be created on this device. Registration and the owner-key
// onboarding set the marker; the next sign-in reads it to choose between
// creating the materials and re-deriving them; it is cleared once the
// materials exist, so an interrupted creation is retried at the next sign-in.
//
// The marker lives in the plain preferences store under
// "zelvane.vaultReleaseInitializationPending." + the address trimmed and
// lower-cased, so two sign-ins that differ only in capitals or blanks share
// one marker. Its value is the boolean true; absent means not pending.
#pragma once

#include <string>
#include <string_view>

#include <qcorotask.h>

#include "app/platform/preferences_store.h"

namespace zelvane {

// The preferences key of the address's marker (the address trimmed and lower-cased).
std::string pendingVaultReleaseInitializationKey(std::string_view email);

class ZelvaneVaultReleaseInitializationMarkerStore {
 public:
  virtual ~ZelvaneVaultReleaseInitializationMarkerStore() = default;

  // Marks the address pending. A blank address fails with StateError "Vault
  // release initialization marker requires an authenticated email."; a store
  // that does not write fails with StateError "Vault release initialization
  // marker was not stored.".
  virtual QCoro::Task<void> markPending(std::string email) = 0;
  // Clears the address's marker. A blank address does nothing; a store that
  // does not remove fails with StateError "Vault release initialization marker
  // was not removed.".
  virtual QCoro::Task<void> clearPending(std::string email) = 0;
  // True only when the address's marker holds the boolean true (false for a
  // blank address).
  virtual QCoro::Task<bool> hasPending(std::string email) = 0;
};

// The marker over the preferences store. It keeps nothing of its own, so any
// number of instances over one store agree.
class SharedPreferencesVaultReleaseInitializationMarkerStore final
    : public ZelvaneVaultReleaseInitializationMarkerStore {
 public:
  explicit SharedPreferencesVaultReleaseInitializationMarkerStore(PreferencesStore& preferences)
      : preferences_(preferences) {}

  QCoro::Task<void> markPending(std::string email) override;
  QCoro::Task<void> clearPending(std::string email) override;
  QCoro::Task<bool> hasPending(std::string email) override;

 private:
  PreferencesStore& preferences_;
};

// markPending on the preferences marker (same failures).
QCoro::Task<void> markVaultReleaseInitializationPending(PreferencesStore& preferences, std::string email);

}  // namespace zelvane
