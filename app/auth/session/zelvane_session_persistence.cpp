/*
 * Builds the JSON text of a session record, stores it per user and keeps the preference keys
 * beside it in step. Persisting writes the record first, then names the account active, then
 * removes the raw bearer keys. Clearing reloads the preferences, picks the account, and deletes
 * its record before touching its preference keys. Preference changes pass through small wrappers
 * that turn a false result into StateError, so a failure ends the sequence at that step and
 * nothing here undoes the earlier ones.
 */
#include "app/auth/session/zelvane_session_persistence.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"
#include "app/storage/user_scoped_storage.h"

namespace zelvane {
std::optional<std::string> zelvaneTrimmedNonBlank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimZelvaneText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string zelvaneLowerAscii(std::string text) {
  for (char& c : text) {
    // Only the bytes A to Z change, whatever the locale, so the bytes of a multi-byte UTF-8
    // character pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

namespace {

std::optional<std::string> trimmedNonBlank(std::optional<std::string_view> text) {
  return zelvaneTrimmedNonBlank(text);
}

bool stringMemberEquals(const Json& record, const char* key, const std::string& expected) {
  auto it = record.find(key);
  // The type is tested before the string is read, so a missing member or one of another type
  // compares as unequal instead of raising.
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::string ZelvaneSessionPersistence::scopedPreferenceKey(std::optional<std::string_view> userId,
                                                           std::string_view key) {
  auto trimmed = trimmedNonBlank(userId);
  if (!trimmed) return std::string(key);
  return zelvaneUserScopedStorageKey(*trimmed, key);
}

std::string ZelvaneSessionPersistence::recordText(const ZelvaneRuntimeSession& session,
                                                  std::optional<std::string_view> email) {
  Json record = session.toJson();
  record["version"] = kZelvaneSessionRecordVersion;
  auto trimmed = trimmedNonBlank(email);
  record["email"] = trimmed ? Json(*trimmed) : Json(nullptr);
  return writeJson(record);
}

void ZelvaneSessionPersistence::setPreference(PreferencesStore& preferences, const std::string& key,
                                              PreferenceValue value) {
  if (!preferences.set(key, std::move(value))) {
    throw StateError(std::string(kZelvaneDeviceSessionPreferencesUnavailableMessage));
  }
}

void ZelvaneSessionPersistence::removePreference(PreferencesStore& preferences, const std::string& key) {
  if (!preferences.remove(key)) throw StateError(std::string(kZelvaneDeviceSessionPreferencesUnavailableMessage));
}

void ZelvaneSessionPersistence::reloadPreferences(PreferencesStore& preferences) {
  if (!preferences.reload()) throw StateError(std::string(kZelvaneDeviceSessionPreferencesUnavailableMessage));
}

// The arguments are taken by value because the coroutine can suspend at the record write, when a
// caller's temporaries may already be gone.
QCoro::Task<void> ZelvaneSessionPersistence::persistRuntimeSession(ZelvaneRuntimeSession session,
                                                                   std::optional<std::string> email,
                                                                   std::optional<std::string> rememberedEmail) {
  // The choice rests on presence, not content: a blank `email` still wins over `rememberedEmail`,
  // and recordText then stores null.
  std::optional<std::string> chosen = email ? email : rememberedEmail;
  std::string text = recordText(session, chosen);
  co_await records_.write(session.userId(), std::move(text));
  // Runs after the record write, so a write that raises leaves the previously active account
  // named.
  setPreference(preferences_, std::string(kZelvaneActiveUserIdKey), PreferenceValue(session.userId()));
  removeRawBearerPreferences(preferences_, session.userId());
}

QCoro::Task<void> ZelvaneSessionPersistence::clearPersistedRuntimeSession(std::optional<std::string> userId) {
  // Another process may have changed the active account since the last read; without the reload
  // the wrong record could be chosen below.
  reloadPreferences(preferences_);
  const std::optional<std::string> activeUserId =
      trimmedNonBlank(preferences_.getString(std::string(kZelvaneActiveUserIdKey)));
  const std::optional<std::string> givenUserId = trimmedNonBlank(userId);
  const std::optional<std::string> target = givenUserId ? givenUserId : activeUserId;
  if (target) {
    co_await records_.remove(*target);
    removePreference(preferences_, scopedPreferenceKey(*target, kZelvaneLocalClosureKey));
    removePreference(preferences_, scopedPreferenceKey(*target, kZelvaneVaultUnlockRequiredKey));
  }
  // With A active, a call for B leaves the key alone, while a call for A or without an id removes
  // it.
  if (!givenUserId || activeUserId == target) {
    removePreference(preferences_, std::string(kZelvaneActiveUserIdKey));
  }
  removeRawBearerPreferences(preferences_, target);
}

void ZelvaneSessionPersistence::removeRawBearerPreferences(PreferencesStore& preferences,
                                                           std::optional<std::string_view> userId) {
  // For a blank id scopedPreferenceKey returns the plain key, so this loop would only repeat the
  // removals below.
  if (trimmedNonBlank(userId)) {
    for (std::string_view key : kZelvaneRawBearerPreferenceKeys) {
      removePreference(preferences, scopedPreferenceKey(userId, key));
    }
  }
  for (std::string_view key : kZelvaneRawBearerPreferenceKeys) removePreference(preferences, std::string(key));
}

bool ZelvaneSessionPersistence::recordMatchesFamily(const Json& record, const ZelvaneRuntimeSession& session) {
  if (!record.is_object()) return false;
  auto version = record.find("version");
  // The integer test comes before the conversion, so a version stored as the text "2" is a
  // mismatch, not an error.
  if (version == record.end() || !isJsonInteger(*version) || version->get<std::int64_t>() != 2) return false;
  auto generation = record.find("device_generation");
  if (generation == record.end() || !isJsonInteger(*generation) ||
      generation->get<std::int64_t>() != session.deviceGeneration()) {
    return false;
  }
  return stringMemberEquals(record, "user_id", session.userId()) &&
         stringMemberEquals(record, "session_id", session.sessionId()) &&
         stringMemberEquals(record, "device_id", session.deviceId()) &&
         stringMemberEquals(record, "audience", session.audience());
}

}  // namespace zelvane
