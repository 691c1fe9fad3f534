// What the local purge of a closed account reaches on this device, one
// function per store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/home/services/method_channel_locale_preference_store.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

// The device whose installation key is deleted with the account.
struct AccountDeletionKeyTarget {
  std::int64_t deviceGeneration = 0;
  std::string deviceId;
  bool operator==(const AccountDeletionKeyTarget&) const = default;
};

// What the purge reaches on this device, one function per store. The
// composition root binds them to the runtime, the key stores, the Key
// Authority bridge, the app lock and the language store.
struct ClosedAccountPurgeBoundaries {
  // Whether the runtime holds the account (current session, session behind
  // the vault lock, or its vault-unlock gate), and whether it holds any.
  std::function<bool(const std::string& accountId)> runtimeHoldsAccount;
  std::function<bool()> runtimeHoldsAnyAccount;
  std::function<std::optional<ZelvaneRuntimeSession>()> runtimeCurrentSession;
  std::function<QCoro::Task<std::optional<DeviceSigningKeyMetadata>>(std::string accountId)> readSigningKeyMetadata;
  // Creates a Key Authority bridge, deletes the installation's recipient keys
  // of that device and disposes the bridge on every way out.
  std::function<QCoro::Task<void>(AccountDeletionKeyTarget target, std::string clientInstallId, std::string accountId)>
      deleteInstallationKey;
  // The account-closure purge of every key store and journal.
  std::function<QCoro::Task<void>(std::string accountId)> purgeKeyStoresAndJournals;
  std::function<QCoro::Task<void>(std::string accountId)> clearDeviceEnrollmentJournal;
  std::function<QCoro::Task<void>(std::string accountId)> clearDeviceSigningKey;
  std::function<QCoro::Task<void>(std::string accountId)> clearInstallIdOfClosedAccount;
  std::function<QCoro::Task<void>(std::string accountId)> clearLegacyVaultKey;
  std::function<QCoro::Task<void>(std::optional<std::string> accountId)> clearAppLockForSignOut;
  // Does nothing for an account the runtime holds or gates.
  std::function<QCoro::Task<void>(std::string accountId)> clearStoredSessionMaterialNotHeld;
  std::function<QCoro::Task<std::optional<PendingProfileLocale>>()> readPendingProfileLocale;
  // Replaces the entry (none: nothing pending) only while it is still
  // `expected`; whether it did.
  std::function<QCoro::Task<bool>(PendingProfileLocale expected, std::optional<PendingProfileLocale> replacement)>
      replacePendingProfileLocale;
  std::function<QCoro::Task<void>(std::string accountId)> clearAppLockChoiceOfClosedAccount;
};

}  // namespace zelvane
