// The storage routines of the device-bound session runtime: they write, clear
// and compare the persisted session record and the preference keys that name
// the active account and carry its vault-unlock gate. The runtime calls them
// only while it holds its session persistence lock, and is the only writer of
// everything here.
//
// Every preference write, removal or reload that the store reports as failed
// raises StateError("Device session preferences are unavailable."): the keys
// decide security (the durable vault-unlock gate), so a failure that went
// unnoticed would silently drop the gate.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/auth/session/secure_zelvane_session_record_store.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/json.h"
#include "app/platform/preferences_store.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneActiveUserIdKey = "zelvane.session.activeUserId";
inline constexpr std::string_view kZelvaneVaultUnlockRequiredKey = "zelvane.session.vaultUnlockRequired";
inline constexpr std::string_view kZelvaneLocalClosureKey = "zelvane.session.localClosure.v1";
inline constexpr std::string_view kZelvaneDeviceSessionPreferencesUnavailableMessage =
    "Device session preferences are unavailable.";
// Keys of an older storage form that kept the bearer in the preferences; they
// are never written, only removed.
inline constexpr std::array<std::string_view, 5> kZelvaneRawBearerPreferenceKeys = {
    "zelvane.session.userId", "zelvane.session.email", "zelvane.session.deviceId", "zelvane.session.token",
    "zelvane.session.expiresAt"};
inline constexpr std::int64_t kZelvaneSessionRecordVersion = 2;

// The text trimmed of white space, or none when that leaves it empty.
std::optional<std::string> zelvaneTrimmedNonBlank(std::optional<std::string_view> text);
// The text with ASCII upper-case letters lowered (account ids, e-mails).
std::string zelvaneLowerAscii(std::string text);

class ZelvaneSessionPersistence {
 public:
  ZelvaneSessionPersistence(SecureZelvaneSessionRecordStore& records, PreferencesStore& preferences)
      : records_(records), preferences_(preferences) {}

  // The key unscoped when the user id is absent or blank, else its per-user
  // form (ArgumentError for a user id that cannot key storage).
  static std::string scopedPreferenceKey(std::optional<std::string_view> userId, std::string_view key);

  // The record text: the session's eight keys, "version": 2 and the trimmed
  // e-mail (null when blank or absent).
  static std::string recordText(const ZelvaneRuntimeSession& session, std::optional<std::string_view> email);

  // Writes the record (with `email`, else `rememberedEmail`), names the
  // session's account active and removes its raw bearer keys. A failure
  // propagates; the steps already done stay done.
  QCoro::Task<void> persistRuntimeSession(ZelvaneRuntimeSession session, std::optional<std::string> email,
                                          std::optional<std::string> rememberedEmail);

  // Deletes the record and the per-user gate keys of `userId` (else of the
  // active account), and the active-user key when it named that account or
  // when no user id was given; then the raw bearer keys.
  QCoro::Task<void> clearPersistedRuntimeSession(std::optional<std::string> userId);

  // Removes the raw bearer keys of `userId` (when present and not blank),
  // then the unscoped ones.
  static void removeRawBearerPreferences(PreferencesStore& preferences, std::optional<std::string_view> userId);

  // The record is a version-2 record of the session's family (token and instants not compared).
  static bool recordMatchesFamily(const Json& record, const ZelvaneRuntimeSession& session);

  // The safe-form preference operations: StateError when the store reports a failure.
  static void setPreference(PreferencesStore& preferences, const std::string& key, PreferenceValue value);
  static void removePreference(PreferencesStore& preferences, const std::string& key);
  static void reloadPreferences(PreferencesStore& preferences);

 private:
  SecureZelvaneSessionRecordStore& records_;
  PreferencesStore& preferences_;
};

}  // namespace zelvane
