/*
 * Keeps one checked JSON record per user in secure storage and guards its whole life, from first
 * write to account purge. The public calls validate their input, then run a matching locked step
 * through the fence's per-user lock. Inside that lock, reading and writing consult the fence flag
 * before touching the record, and purging sets it. Stored text becomes a record only through the
 * strict decoder, and each write, clear or purge looks at storage again before reporting success.
 */
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"

#include "app/api/onboarding/zelvane_z7_onboarding_binding_rules.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/uuid.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {

namespace {

constexpr char kInvalid[] = "Terminal onboarding journal is invalid.";
// The decoder uses the length of this list as the required member count, so a change to the
// record's members has to be made here, in toJson and in fromJson together.
constexpr std::array<std::string_view, 6> kMembers = {
    "version", "owner_id", "operation_id", "candidate_owner_key_id", "original_body_sha256", "held_revision"};

bool isLowercaseUuid(std::string_view text) { return isCanonicalUuid(text); }

std::string requiredUuid(const Json& json, std::string_view key) {
  const auto it = json.find(std::string(key));
  if (it == json.end() || !it->is_string() || !isLowercaseUuid(it->get<std::string>())) {
    throw FormatException(std::string(key) + " must be a canonical lowercase UUID.");
  }
  return it->get<std::string>();
}

ZelvaneSecureStorageOptions optionsFor(const std::string& userId) {
  return ZelvaneSecureStorageOptions::forUser(userId);
}

}  // namespace

std::string z7ExpiredOnboardingJournalStorageKey(std::string_view userId) {
  if (!isLowercaseUuid(userId)) throw FormatException("userId must be a canonical lowercase UUID.");
  const auto* data = reinterpret_cast<const std::uint8_t*>(userId.data());
  // The hash covers the 36 text characters of the id, not its 16 decoded bytes. Accepting a single
  // spelling above means one user cannot end up with two keys. The result is the prefix followed
  // by 64 hex digits.
  return std::string(kZ7ExpiredOnboardingJournalKeyPrefix) + hexEncode(sha256(ByteView(data, userId.size())));
}

Json Z7ExpiredOnboardingJournalRecord::toJson() const {
  Json json = Json::object();
  json["version"] = kZ7ExpiredOnboardingJournalVersion;
  json["owner_id"] = fields_.ownerId;
  json["operation_id"] = fields_.operationId;
  json["candidate_owner_key_id"] = fields_.candidateOwnerKeyId;
  json["original_body_sha256"] = fields_.originalBodySha256;
  json["held_revision"] = fields_.heldRevision;
  return json;
}

Z7ExpiredOnboardingJournalRecord Z7ExpiredOnboardingJournalRecord::fromJson(const Json& json) {
  // Six members in total, with each of the six names looked up below, leaves no room for an
  // unknown extra member.
  if (!json.is_object() || json.size() != kMembers.size()) throw FormatException(kInvalid);
  const auto version = json.find("version");
  if (version == json.end() || !version->is_string() ||
      version->get<std::string>() != kZ7ExpiredOnboardingJournalVersion) {
    throw FormatException(kInvalid);
  }
  const auto revision = json.find("held_revision");
  // The type tests come first because the conversions after them need a number. Accepted values
  // run from 1 to 9223372036854775807; 0, negatives, fractions and 9223372036854775808 are
  // refused.
  if (revision == json.end() || !(revision->is_number_integer() || revision->is_number_unsigned()) ||
      (revision->is_number_unsigned() && revision->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) ||
      revision->get<std::int64_t>() < 1) {
    throw FormatException(kInvalid);
  }
  Fields fields;
  fields.heldRevision = revision->get<std::int64_t>();
  fields.ownerId = requiredUuid(json, "owner_id");
  fields.operationId = requiredUuid(json, "operation_id");
  fields.candidateOwnerKeyId = requiredUuid(json, "candidate_owner_key_id");
  const auto digest = json.find("original_body_sha256");
  // A missing or non-string digest takes the same path as a malformed one, so the digest reader
  // alone decides on it.
  const std::string digestText = digest != json.end() && digest->is_string() ? digest->get<std::string>() : "";
  fields.originalBodySha256 = requireCanonicalZelvaneBase64Url(digestText, 32, "original_body_sha256");
  return Z7ExpiredOnboardingJournalRecord(std::move(fields));
}

void Z7ExpiredOnboardingJournalRecord::requireOperation(const ZelvaneZ7OwnerKeyOperation& operation) const {
  // All three values must match: a record held at revision 3 refuses the same operation at
  // revision 4.
  if (operation.operationId != fields_.operationId || operation.revision != fields_.heldRevision ||
      operation.keyAuthorityRequest.bodySha256() != fields_.originalBodySha256) {
    throw FormatException("Terminal onboarding journal differs from its original operation.");
  }
}

QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> SecureZ7ExpiredOnboardingJournal::readPrivate(
    std::string userId) {
  // Takes no lock and ignores the fence, so callers must already be inside the synchronized step.
  // Absent text gives an empty result, while text that does not decode throws, which also stops a
  // write or clear that reads first.
  const std::string key = z7ExpiredOnboardingJournalStorageKey(userId);
  const std::optional<std::string> stored = co_await storage_.read(key, optionsFor(userId));
  if (!stored) co_return std::nullopt;
  const Json json = parseJsonObject(*stored, kInvalid);
  Z7ExpiredOnboardingJournalRecord record = Z7ExpiredOnboardingJournalRecord::fromJson(json);
  // The key is derived from the user id, but the record names its owner too; both must agree
  // before it is handed out.
  if (record.ownerId() != userId) throw FormatException("Terminal journal owner changed.");
  co_return record;
}

QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> SecureZ7ExpiredOnboardingJournal::read(
    std::string userId) {
  // Called only for its check: a malformed user id throws before the lock is requested.
  z7ExpiredOnboardingJournalStorageKey(userId);
  // The lambda hands copies to the locked coroutine, which therefore owns its arguments across
  // suspensions.
  auto action = [this, userId]() { return readLocked(userId); };
  co_return co_await fence_.synchronized(action, userId);
}

QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> SecureZ7ExpiredOnboardingJournal::readLocked(
    std::string userId) {
  const bool fenced = co_await fence_.isFenced(userId);
  if (fenced) {
    // Deletes without decoding, so damaged text cannot block the cleanup.
    co_await storage_.remove(z7ExpiredOnboardingJournalStorageKey(userId), optionsFor(userId));
    co_return std::nullopt;
  }
  co_return co_await readPrivate(userId);
}

QCoro::Task<void> SecureZ7ExpiredOnboardingJournal::write(Z7ExpiredOnboardingJournalRecord record) {
  // A record that would not decode is refused before any lock is taken.
  const Z7ExpiredOnboardingJournalRecord checked = Z7ExpiredOnboardingJournalRecord::fromJson(record.toJson());
  const std::string userId = checked.ownerId();
  auto action = [this, checked]() { return writeLocked(checked); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7ExpiredOnboardingJournal::writeLocked(Z7ExpiredOnboardingJournalRecord record) {
  const std::string userId = record.ownerId();
  const bool fenced = co_await fence_.isFenced(userId);
  if (fenced) throw StateError("Account closure fences terminal journal writes.");
  const std::optional<Z7ExpiredOnboardingJournalRecord> stored = co_await readPrivate(userId);
  const Json wanted = record.toJson();
  if (stored) {
    // Comparing the JSON forms covers all six members. An equal record returns without touching
    // storage, which makes a retry after a lost answer harmless.
    if (!z7ExpiredOnboardingValuesEqual(stored->toJson(), wanted)) {
      throw StateError("Pending terminal journal is immutable.");
    }
    co_return;
  }
  co_await storage_.write(z7ExpiredOnboardingJournalStorageKey(userId), writeJson(wanted), optionsFor(userId));
  // Success is reported only after the text has been read back, decoded and found equal to what
  // was asked for.
  const std::optional<Z7ExpiredOnboardingJournalRecord> retained = co_await readPrivate(userId);
  if (!retained || !z7ExpiredOnboardingValuesEqual(retained->toJson(), wanted)) {
    throw StateError("Terminal journal write was not retained.");
  }
}

QCoro::Task<void> SecureZ7ExpiredOnboardingJournal::clear(std::string operationId, std::string userId) {
  z7ExpiredOnboardingJournalStorageKey(userId);
  auto action = [this, operationId, userId]() { return clearLocked(operationId, userId); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7ExpiredOnboardingJournal::clearLocked(std::string operationId, std::string userId) {
  const std::optional<Z7ExpiredOnboardingJournalRecord> stored = co_await readPrivate(userId);
  // An absent record is no error, so clearing can be repeated after an interrupted attempt.
  if (stored && stored->operationId() != operationId) {
    throw StateError("Terminal journal cleanup operation changed.");
  }
  co_await storage_.remove(z7ExpiredOnboardingJournalStorageKey(userId), optionsFor(userId));
  const std::optional<Z7ExpiredOnboardingJournalRecord> left = co_await readPrivate(userId);
  if (left) throw StateError("Terminal journal cleanup was not retained.");
}

QCoro::Task<void> SecureZ7ExpiredOnboardingJournal::purgeForAccount(std::string userId) {
  z7ExpiredOnboardingJournalStorageKey(userId);
  auto action = [this, userId]() { return purgeLocked(userId); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7ExpiredOnboardingJournal::purgeLocked(std::string userId) {
  // The fence goes up before the delete. Should the delete fail, later writes are already refused
  // and the next read tries the removal again.
  co_await fence_.markFenced(userId);
  const std::string key = z7ExpiredOnboardingJournalStorageKey(userId);
  co_await storage_.remove(key, optionsFor(userId));
  // Asks only whether the key exists, since decoding would throw on damaged text instead of
  // reporting that it is still there.
  const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(key, optionsFor(userId));
  if (left) throw StateError("Terminal journal account purge was not retained.");
}

}  // namespace zelvane
