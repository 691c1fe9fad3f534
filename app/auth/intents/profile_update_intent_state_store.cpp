/*
 * Stores the pending profile update of an account as one JSON text, so its three values are
 * replaced or removed together. Writing checks both UUIDs, serialises once and compares the
 * reloaded text with that same string. Reading treats a missing entry as no pending update but
 * raises on an entry that is damaged, so a caller can tell the two apart. The key begins with the
 * prefix of the KYC idempotency keys, which is why that store's clearForUser removes this entry as
 * well.
 */
#include "app/auth/intents/profile_update_intent_state_store.h"

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/platform/preferences_store.h"
#include "app/storage/user_scoped_storage.h"

namespace zelvane {
namespace {

[[noreturn]] void failAfterReload(PreferencesStore& preferences, const char* message) {
  preferences.reload();
  throw StateError(message);
}

}  // namespace

// The text is both what is stored and what write compares on read-back. The member names must stay
// the ones that read looks up, or entries already stored would be raised as incomplete.
std::string ProfileUpdateIntentState::toJsonText() const {
  Json json = Json::object();
  json["idempotency_key"] = idempotencyKey;
  json["baseline_version_id"] = baselineVersionId;
  json["baseline_archive_reconciled_at"] = formatIso8601Utc(baselineArchiveReconciledAt);
  return writeJson(json);
}

SharedPreferencesProfileUpdateIntentStateStore::SharedPreferencesProfileUpdateIntentStateStore(
    PreferencesStore& preferences)
    : preferences_(preferences) {}

std::string SharedPreferencesProfileUpdateIntentStateStore::storageKey(std::string_view userId) {
  return zelvaneUserScopedStorageKey(userId, kProfileUpdateIntentStateKey);
}

QCoro::Task<void> SharedPreferencesProfileUpdateIntentStateStore::write(ProfileUpdateIntentState state,
                                                                        std::string userId) {
  // Both ids are checked before anything is stored, since read applies the same check and would
  // raise on an entry holding a malformed one.
  requireCanonicalZelvaneUuid(state.idempotencyKey, "idempotencyKey");
  requireCanonicalZelvaneUuid(state.baselineVersionId, "baselineVersionId");
  const std::string key = storageKey(userId);
  const std::string text = state.toJsonText();
  if (!preferences_.setString(key, text))
    failAfterReload(preferences_, "Profile update intent state was not persisted.");
  preferences_.reload();
  // The whole text is compared, not the parsed values, so even a difference in formatting counts
  // as a failed write.
  if (preferences_.getString(key) != text) {
    throw StateError("Profile update intent state persistence could not be verified.");
  }
  co_return;
}

QCoro::Task<std::optional<ProfileUpdateIntentState>> SharedPreferencesProfileUpdateIntentStateStore::read(
    std::string userId) {
  const std::string key = storageKey(userId);
  preferences_.reload();
  if (!preferences_.contains(key)) co_return std::nullopt;
  const std::optional<std::string> text = preferences_.getString(key);
  std::optional<Json> json;
  // An entry that is present but not a string gives no text here, leaves json empty and so ends in
  // the same exception as text that does not parse.
  if (text) json = tryParseJson(*text);
  if (!json) throw FormatException("Persisted profile update intent state is invalid.");
  if (!json->is_object()) throw FormatException("Persisted profile update intent state must be an object.");
  // Gives a null pointer both for an absent member and for one that is not a string, so a number
  // under "idempotency_key" is reported as incomplete. The pointers refer into json, which must
  // stay alive and unchanged until the values have been copied out below.
  const auto member = [&json](const char* name) -> const Json* {
    const auto it = json->find(name);
    return it == json->end() || !it->is_string() ? nullptr : &*it;
  };
  const Json* idempotencyKey = member("idempotency_key");
  const Json* baselineVersionId = member("baseline_version_id");
  const Json* reconciledAt = member("baseline_archive_reconciled_at");
  if (idempotencyKey == nullptr || baselineVersionId == nullptr || reconciledAt == nullptr) {
    throw FormatException("Persisted profile update intent state is incomplete.");
  }
  // Like any stored date-time, one written without a zone is local time.
  const std::optional<UtcInstant> time =
      parseIso8601(reconciledAt->get<std::string>(), Iso8601ReadOptions{.allowLocalTime = true});
  if (!time) throw FormatException("Persisted profile update baseline time is invalid.");
  ProfileUpdateIntentState state;
  state.idempotencyKey =
      requireCanonicalZelvaneUuid(idempotencyKey->get<std::string>(), "persistedProfileUpdateIdempotencyKey");
  state.baselineVersionId =
      requireCanonicalZelvaneUuid(baselineVersionId->get<std::string>(), "persistedProfileUpdateBaselineVersionId");
  state.baselineArchiveReconciledAt = *time;
  co_return state;
}

QCoro::Task<void> SharedPreferencesProfileUpdateIntentStateStore::clear(std::string userId,
                                                                        std::function<void()> requireCurrentSession) {
  // An empty function is skipped, because calling one would throw. When the check throws, the
  // coroutine ends here with the entry untouched. There is no suspension between the check and the
  // removal, so no other work on the UI thread can change the session in between.
  if (requireCurrentSession) requireCurrentSession();
  const std::string key = storageKey(userId);
  if (!preferences_.remove(key)) failAfterReload(preferences_, "Profile update intent state was not cleared.");
  preferences_.reload();
  if (preferences_.contains(key)) throw StateError("Profile update intent state cleanup could not be verified.");
  co_return;
}

}  // namespace zelvane
