/*
 * Keeps one idempotency key per account and purpose in the preferences store. An operation first
 * turns the user id and purpose into a storage key, so a malformed purpose is raised before the
 * store is touched. Writes and removals then reload the store and look again, raising StateError
 * when the result differs from what was asked. The methods contain no co_await, so each body runs
 * to its end without yielding, and its exceptions reach the caller when the task is awaited.
 */
#include "app/auth/intents/kyc_intent_idempotency_store.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/ascii_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/platform/preferences_store.h"
#include "app/storage/user_scoped_storage.h"

namespace zelvane {
namespace {

// Upper-cases the trimmed purpose for the check and lower-cases it for the result, so spellings
// that differ in case or outer blanks share one key: " Kyc_Start " is checked as "KYC_START" and
// returned as "kyc_start". "2FA" is refused because it starts with a digit.
std::string stablePurpose(std::string_view purpose) {
  std::string upper = trimZelvaneText(purpose);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // An upper-case letter, then up to 63 upper-case letters, digits and "_".
  const bool stable = !upper.empty() && ascii::isUpper(upper.front()) &&
                      ascii::isRunOf(std::string_view(upper).substr(1), 0, 63,
                                     [](char c) { return ascii::isUpper(c) || ascii::isDigit(c) || c == '_'; });
  if (!stable) {
    throw ArgumentError("purpose", "KYC intent purpose must be stable metadata.", std::string(purpose));
  }
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return upper;
}

// After a write or removal that reported failure: reload (its own failure is
// ignored) and raise.
[[noreturn]] void failAfterReload(PreferencesStore& preferences, const char* message) {
  preferences.reload();
  throw StateError(message);
}

}  // namespace

SharedPreferencesKycIntentIdempotencyStore::SharedPreferencesKycIntentIdempotencyStore(PreferencesStore& preferences)
    : preferences_(preferences) {}

std::string SharedPreferencesKycIntentIdempotencyStore::storageKey(std::string_view userId, std::string_view purpose) {
  return zelvaneUserScopedStorageKey(userId,
                                     std::string(kKycIntentIdempotencyKeyPrefix) + "." + stablePurpose(purpose));
}

QCoro::Task<void> SharedPreferencesKycIntentIdempotencyStore::write(std::string userId, std::string purpose,
                                                                    std::string idempotencyKey) {
  // The check comes before setString, so a malformed key cannot replace one that is already
  // stored.
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  const std::string key = storageKey(userId, purpose);
  if (!preferences_.setString(key, idempotencyKey)) {
    failAfterReload(preferences_, "KYC intent idempotency key was not persisted.");
  }
  preferences_.reload();
  // getString gives an optional, so a value that has vanished compares unequal just like a changed
  // one.
  if (preferences_.getString(key) != idempotencyKey) {
    throw StateError("KYC intent idempotency key persistence could not be verified.");
  }
  co_return;
}

QCoro::Task<std::optional<std::string>> SharedPreferencesKycIntentIdempotencyStore::read(std::string userId,
                                                                                         std::string purpose) {
  const std::string key = storageKey(userId, purpose);
  preferences_.reload();
  if (!preferences_.contains(key)) co_return std::nullopt;
  // A value of another type is no key either.
  const std::string value = preferences_.getString(key).value_or("");
  co_return requireCanonicalZelvaneUuid(value, "persistedKycIntentIdempotencyKey");
}

QCoro::Task<void> SharedPreferencesKycIntentIdempotencyStore::clear(std::string userId, std::string purpose) {
  const std::string key = storageKey(userId, purpose);
  if (!preferences_.remove(key)) failAfterReload(preferences_, "KYC intent idempotency key was not cleared.");
  preferences_.reload();
  if (preferences_.contains(key)) throw StateError("KYC intent idempotency key cleanup could not be verified.");
  co_return;
}

QCoro::Task<void> SharedPreferencesKycIntentIdempotencyStore::clearForUser(std::string userId) {
  // The closing "." ends the version part: the prefix finds "...v1.kyc_start" but would not find
  // "...v10.kyc_start".
  const std::string prefix = zelvaneUserScopedStorageKey(userId, kKycIntentIdempotencyKeyPrefix) + ".";
  preferences_.reload();
  bool removalFailed = false;
  // A refused removal is remembered rather than raised at once, so the remaining keys are still
  // tried. An account without keys passes through and succeeds.
  for (const std::string& key : preferences_.keysWithPrefix(prefix)) {
    if (!preferences_.remove(key)) removalFailed = true;
  }
  preferences_.reload();
  if (removalFailed || !preferences_.keysWithPrefix(prefix).empty()) {
    throw StateError("KYC intent idempotency account cleanup could not be verified.");
  }
  co_return;
}

}  // namespace zelvane
