/*
 * Keeps, for each user, a list of marks in secure storage that record how far a package has come
 * towards being durable. The list is one JSON array under one key, so a change reads it whole,
 * edits it and writes it whole. Public methods check their arguments and then run a Locked
 * counterpart inside fence_.synchronized, which keeps those steps together. A mark starts as
 * pendingHeartbeat; a heartbeat moves it to committed or safetyHold, or a local cleanup moves it
 * to localCleanupPending and then removes it. After an account purge the fence makes changes fail
 * and reads come back empty.
 */
#include "app/vault_crypto/durability/secure_z7_asset_durability_store.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

namespace {

constexpr char kStoredInvalid[] = "Stored Z7 asset durability readback is invalid.";
constexpr char kPurged[] = "Z7 account-local state has been purged.";
constexpr char kPurgeIncomplete[] = "Z7 asset-durability purge did not complete.";
// Raised for a single malformed mark. When the mark comes from storage, readAll replaces this
// message with kStoredInvalid.
constexpr char kMarkInvalid[] = "Z7 asset durability readback is invalid.";
// Must name the same members that z7AssetDurabilityMarkToJson writes, since the reader demands
// exactly this set. A member added on one side alone makes stored lists unreadable.
constexpr std::array<std::string_view, 9> kMarkKeys = {"version",
                                                       "user_id",
                                                       "package_reference",
                                                       "package_key_id",
                                                       "ciphertext_object_sha256",
                                                       "ciphertext_object_size_bytes",
                                                       "state",
                                                       "heartbeat_operation_id",
                                                       "owner_release_generation"};

// True for empty text as well, because all_of holds on an empty range. The unsigned char parameter
// matters: std::isspace is undefined for negative values.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Expects the caller to have checked that the key exists. Text made up of white space is refused
// like a missing value, and accepted text is returned untrimmed.
std::string textField(const Json& object, std::string_view key) {
  const Json& value = object.at(std::string(key));
  if (!value.is_string() || isBlank(value.get<std::string>())) {
    throw FormatException(std::string(key) + " must be a non-empty string.");
  }
  return value.get<std::string>();
}

ZelvaneSecureStorageOptions optionsFor(const std::string& userId) {
  return ZelvaneSecureStorageOptions::forUser(userId);
}

// Package key id, digest and size: what a check-in's package carries.
std::string checkInBinding(const std::string& keyId, const std::string& digest, std::int64_t size) {
  // The package reference is left out, so two marks with different references but the same key id,
  // digest and size both match one check-in.
  return keyId + ":" + digest + ":" + std::to_string(size);
}

// Tells whether two marks describe the same encrypted object, whatever their state or heartbeat
// operation.
bool sameVersion(const Z7AssetDurabilityReadback& a, const Z7AssetDurabilityReadback& b) {
  return a.packageKeyId() == b.packageKeyId() && a.ciphertextObjectSha256() == b.ciphertextObjectSha256() &&
         a.ciphertextObjectSizeBytes() == b.ciphertextObjectSizeBytes();
}

// Returns a copy, so changing the result does not change the list. readAll refuses duplicate
// references, so the first match is the only one.
std::optional<Z7AssetDurabilityReadback> markOf(const std::vector<Z7AssetDurabilityReadback>& marks,
                                                const std::string& packageReference) {
  for (const auto& mark : marks) {
    if (mark.packageReference() == packageReference) return mark;
  }
  return std::nullopt;
}

}  // namespace

Json z7AssetDurabilityMarkToJson(const Z7AssetDurabilityReadback& mark) {
  Json json = Json::object();
  json["version"] = 1;
  json["user_id"] = mark.userId();
  json["package_reference"] = mark.packageReference();
  json["package_key_id"] = mark.packageKeyId();
  json["ciphertext_object_sha256"] = mark.ciphertextObjectSha256();
  json["ciphertext_object_size_bytes"] = mark.ciphertextObjectSizeBytes();
  json["state"] = std::string(z7AssetDurabilityStateWireValue(mark.state()));
  // An absent operation or generation is written as null and not left out, because the reader
  // counts members and would refuse a shorter object.
  json["heartbeat_operation_id"] = mark.heartbeatOperationId() ? Json(*mark.heartbeatOperationId()) : Json(nullptr);
  json["owner_release_generation"] =
      mark.ownerReleaseGeneration() ? Json(*mark.ownerReleaseGeneration()) : Json(nullptr);
  return json;
}

Z7AssetDurabilityReadback z7AssetDurabilityMarkFromJson(const Json& json) {
  // Nine members here, and each of the nine known names found below, together mean that nothing is
  // missing and nothing is extra.
  if (!json.is_object() || json.size() != kMarkKeys.size()) throw FormatException("Z7 journal JSON shape is invalid.");
  for (std::string_view key : kMarkKeys) {
    if (!json.contains(std::string(key))) throw FormatException("Z7 journal JSON shape is invalid.");
  }
  const Json& version = json.at("version");
  const Json& operation = json.at("heartbeat_operation_id");
  const Json& generation = json.at("owner_release_generation");
  // The type test stands before get, so a version given as text is refused with this message and
  // not with the JSON library's own exception.
  if (!isJsonInteger(version) || version.get<std::int64_t>() != 1 || !(operation.is_null() || operation.is_string()) ||
      !(generation.is_null() || isJsonInteger(generation))) {
    throw FormatException(kMarkInvalid);
  }
  std::string userId = textField(json, "user_id");
  std::string reference = textField(json, "package_reference");
  std::string keyId = textField(json, "package_key_id");
  std::string digest = textField(json, "ciphertext_object_sha256");
  const std::string state = textField(json, "state");
  const Json& size = json.at("ciphertext_object_size_bytes");
  if (!isJsonInteger(size)) throw FormatException("ciphertext_object_size_bytes must be an integer.");
  // An unknown state is refused and not mapped to a default, since the state decides whether a
  // package may be cleaned up locally.
  const std::optional<Z7AssetDurabilityState> member = z7AssetDurabilityStateFromWireValue(state);
  if (!member) throw FormatException("Z7 asset durability state is invalid.");
  std::optional<std::string> operationId;
  if (operation.is_string()) operationId = operation.get<std::string>();
  std::optional<std::int64_t> ownerReleaseGeneration;
  if (!generation.is_null()) ownerReleaseGeneration = generation.get<std::int64_t>();
  return Z7AssetDurabilityReadback::create(std::move(userId), std::move(reference), std::move(keyId), std::move(digest),
                                           size.get<std::int64_t>(), *member, std::move(operationId),
                                           ownerReleaseGeneration);
}

// The id is normalised before it enters the key, so spellings that normalise alike lead to the
// same entry.
std::string z7AssetDurabilityStorageKey(std::string_view userId) {
  const std::string normalized = zelvaneNormalizeUserId(userId);
  return zelvaneUserScopedStorageKey(normalized, std::string(kZ7AssetDurabilityKeyName) + "." + normalized);
}

std::shared_ptr<SecureZ7AssetDurabilityStore> createZ7AssetDurabilityStore(ZelvaneSecureStorage& storage) {
  return std::make_shared<SecureZ7AssetDurabilityStore>(storage);
}

// A missing or blank entry reads as an empty list. Otherwise it is all or nothing: one malformed
// mark makes the call throw, because a list with that mark skipped would lose it for good at the
// next writeAll.
QCoro::Task<std::vector<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::readAll(std::string userId) {
  const std::optional<std::string> stored =
      co_await storage_.read(z7AssetDurabilityStorageKey(userId), optionsFor(userId));
  std::vector<Z7AssetDurabilityReadback> marks;
  if (!stored || isBlank(*stored)) co_return marks;
  try {
    const Json json = parseJson(*stored, kStoredInvalid);
    if (!json.is_array()) throw FormatException(kStoredInvalid);
    std::set<std::string> references;
    for (const Json& element : json) {
      Z7AssetDurabilityReadback mark = z7AssetDurabilityMarkFromJson(element);
      // insert reports false in second when the reference was already in the set, so a list that
      // names one package twice is refused, as is a mark that belongs to another user.
      if (mark.userId() != userId || !references.insert(mark.packageReference()).second) {
        throw FormatException(kStoredInvalid);
      }
      marks.push_back(std::move(mark));
    }
  } catch (const std::exception&) {
    // Parse errors, wrong shapes and failed field checks all end as the same StateError, so
    // callers have one failure to handle for damaged storage.
    throw StateError(kStoredInvalid);
  }
  co_return marks;
}

// Replaces the whole stored list, so the caller must pass the marks to keep along with the changed
// one. An empty list is stored as "[]"; the entry itself is removed by the purge paths alone.
QCoro::Task<void> SecureZ7AssetDurabilityStore::writeAll(std::vector<Z7AssetDurabilityReadback> marks,
                                                         std::string userId) {
  // Sorting by reference makes the stored text independent of the order in which marks were added
  // or replaced.
  std::sort(marks.begin(), marks.end(),
            [](const auto& a, const auto& b) { return a.packageReference() < b.packageReference(); });
  Json array = Json::array();
  for (const auto& mark : marks) array.push_back(z7AssetDurabilityMarkToJson(mark));
  co_await storage_.write(z7AssetDurabilityStorageKey(userId), writeJson(array), optionsFor(userId));
}

// The methods that change marks call this before reading, inside the synchronized action. Without
// it, a late upload or heartbeat could recreate the list after the account was purged.
QCoro::Task<void> SecureZ7AssetDurabilityStore::requireNotFenced(std::string userId) {
  const bool fenced = co_await fence_.isFenced(userId);
  if (fenced) throw StateError(kPurged);
}

// The reading methods' answer to a fence: it removes whatever is left and reports true. A purge
// that set the fence but stopped before the removal is thus finished by the next read.
QCoro::Task<bool> SecureZ7AssetDurabilityStore::purgeIfFenced(std::string userId) {
  const bool fenced = co_await fence_.isFenced(userId);
  if (!fenced) co_return false;
  const std::string key = z7AssetDurabilityStorageKey(userId);
  co_await storage_.remove(key, optionsFor(userId));
  // The removal is confirmed by asking storage for the key, and a key that is still there is an
  // error and not a success.
  const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(key, optionsFor(userId));
  if (left) throw StateError(kPurgeIncomplete);
  co_return true;
}

QCoro::Task<Z7AssetDurabilityReadback> SecureZ7AssetDurabilityStore::markPending(Z7StablePackageManifest manifest,
                                                                                 std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // The lambda captures copies, and the Locked coroutine takes its parameters by value, so its
  // arguments stay valid across each suspension. The other public methods follow the same pattern.
  auto action = [this, manifest, userId]() { return markPendingLocked(manifest, userId); };
  co_return co_await fence_.synchronized(action, userId);
}

// Records a package as awaiting its heartbeat and returns the mark that now holds, which can be an
// older one that is further along.
QCoro::Task<Z7AssetDurabilityReadback> SecureZ7AssetDurabilityStore::markPendingLocked(Z7StablePackageManifest manifest,
                                                                                       std::string userId) {
  co_await requireNotFenced(userId);
  std::vector<Z7AssetDurabilityReadback> marks = co_await readAll(userId);
  Z7AssetDurabilityReadback pending = Z7AssetDurabilityReadback::create(
      userId, manifest.packageReference, manifest.packageKeyId, manifest.ciphertextObjectSha256,
      manifest.ciphertextObjectSizeBytes, Z7AssetDurabilityState::pendingHeartbeat);
  const std::optional<Z7AssetDurabilityReadback> stored = markOf(marks, pending.packageReference());
  // Starting over here would overwrite the record that a cleanup is under way, so the package must
  // wait until completeLocalCleanup has removed the mark.
  if (stored && stored->state() == Z7AssetDurabilityState::localCleanupPending) {
    throw StateError("Z7 package local cleanup is still pending.");
  }
  // Repeating the call for an unchanged object must not undo its heartbeat. If the stored mark is
  // committed with digest A, a call with A returns it as it is, while a call with digest B
  // replaces it by a pending mark.
  if (stored &&
      (stored->state() == Z7AssetDurabilityState::committed || stored->state() == Z7AssetDurabilityState::safetyHold) &&
      sameVersion(*stored, pending)) {
    co_return *stored;
  }
  // Erasing before adding keeps one mark for each reference, which readAll insists on.
  std::erase_if(marks, [&](const auto& mark) { return mark.packageReference() == pending.packageReference(); });
  marks.push_back(pending);
  co_await writeAll(std::move(marks), userId);
  co_return pending;
}

QCoro::Task<void> SecureZ7AssetDurabilityStore::markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children,
                                                                       std::string operationId,
                                                                       std::int64_t ownerReleaseGeneration,
                                                                       std::string userId) {
  // The true lets a commit also lift marks out of safetyHold.
  return markHeartbeat(std::move(children), std::move(operationId), ownerReleaseGeneration, true,
                       Z7AssetDurabilityState::committed, std::move(userId));
}

QCoro::Task<void> SecureZ7AssetDurabilityStore::markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children,
                                                                        std::string operationId,
                                                                        std::int64_t ownerReleaseGeneration,
                                                                        std::string userId) {
  // The false restricts this to pending marks, so a safety hold never pulls back a mark that is
  // already committed.
  return markHeartbeat(std::move(children), std::move(operationId), ownerReleaseGeneration, false,
                       Z7AssetDurabilityState::safetyHold, std::move(userId));
}

QCoro::Task<void> SecureZ7AssetDurabilityStore::markHeartbeat(std::vector<Z7HeartbeatJournalChild> children,
                                                              std::string operationId,
                                                              std::int64_t ownerReleaseGeneration, bool fromSafetyHold,
                                                              Z7AssetDurabilityState target, std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  // Generations count from 1, so zero and negative values are refused before the list is touched.
  if (ownerReleaseGeneration < 1) throw FormatException("Z7 heartbeat durability generation is invalid.");
  auto action = [this, children, operationId, ownerReleaseGeneration, fromSafetyHold, target, userId]() {
    return markHeartbeatLocked(children, operationId, ownerReleaseGeneration, fromSafetyHold, target, userId);
  };
  co_await fence_.synchronized(action, userId);
}

// Moves the marks covered by the check-in to the target state and stamps them with the operation
// and generation. Packages in the check-in that have no mark here are passed over without an
// error.
QCoro::Task<void> SecureZ7AssetDurabilityStore::markHeartbeatLocked(std::vector<Z7HeartbeatJournalChild> children,
                                                                    std::string operationId,
                                                                    std::int64_t ownerReleaseGeneration,
                                                                    bool fromSafetyHold, Z7AssetDurabilityState target,
                                                                    std::string userId) {
  co_await requireNotFenced(userId);
  std::vector<Z7AssetDurabilityReadback> marks = co_await readAll(userId);
  // Collects the packages of all children in one set, so each mark needs a single lookup and a
  // package listed by two children counts once.
  std::set<std::string> bindings;
  for (const auto& child : children) {
    for (const auto& package : child.packages()) {
      bindings.insert(checkInBinding(package.packageKeyId(), package.ciphertextObjectSha256(),
                                     package.ciphertextObjectSizeBytes()));
    }
  }
  bool changed = false;
  for (auto& mark : marks) {
    // Marks outside the source states are skipped. Repeating the same commit therefore changes
    // nothing, and a package whose local cleanup has begun is not turned into a committed one.
    const bool source = mark.state() == Z7AssetDurabilityState::pendingHeartbeat ||
                        (fromSafetyHold && mark.state() == Z7AssetDurabilityState::safetyHold);
    if (source && bindings.count(checkInBinding(mark.packageKeyId(), mark.ciphertextObjectSha256(),
                                                mark.ciphertextObjectSizeBytes())) > 0) {
      mark = mark.withState(target, operationId, ownerReleaseGeneration);
      changed = true;
    }
  }
  // Nothing is written when no mark matched, which spares storage a rewrite of the same list.
  if (changed) co_await writeAll(std::move(marks), userId);
}

// Reserves a package for local deletion. The caller may go ahead only when a mark comes back; an
// empty result means that no matching mark was pending or already in cleanup.
QCoro::Task<std::optional<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::beginLocalCleanup(
    Z7AssetDurabilityReadback mark, std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (mark.userId() != userId) throw FormatException("Z7 asset cleanup owner binding is invalid.");
  auto action = [this, mark, userId]() { return beginLocalCleanupLocked(mark, userId); };
  co_return co_await fence_.synchronized(action, userId);
}

QCoro::Task<std::optional<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::beginLocalCleanupLocked(
    Z7AssetDurabilityReadback mark, std::string userId) {
  co_await requireNotFenced(userId);
  std::vector<Z7AssetDurabilityReadback> marks = co_await readAll(userId);
  for (auto& stored : marks) {
    // The reference alone is not enough: when the package has been marked again with other content
    // since the caller read its mark, the binding differs and the newer mark is left alone.
    if (stored.packageReference() != mark.packageReference() || !stored.hasSameBinding(mark)) continue;
    // A cleanup that was begun earlier and interrupted is handed back as it stands, so the caller
    // can resume it without another write.
    if (stored.state() == Z7AssetDurabilityState::localCleanupPending) {
      co_return std::optional<Z7AssetDurabilityReadback>(stored);
    }
    // Committed and safetyHold marks match neither branch and fall through to the empty result, so
    // no cleanup begins for them.
    if (stored.state() == Z7AssetDurabilityState::pendingHeartbeat) {
      stored = stored.withState(Z7AssetDurabilityState::localCleanupPending);
      // The reference points into marks, which the next line moves away, so the result is copied
      // first.
      const Z7AssetDurabilityReadback begun = stored;
      // The new state is stored before the caller gets its answer. If the process stops during the
      // deletion, the mark still shows that a cleanup is open.
      co_await writeAll(std::move(marks), userId);
      co_return begun;
    }
  }
  co_return std::nullopt;
}

QCoro::Task<void> SecureZ7AssetDurabilityStore::completeLocalCleanup(Z7AssetDurabilityReadback mark,
                                                                     std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // Expects the mark that beginLocalCleanup returned. The one passed into it may still say
  // pendingHeartbeat and would be refused here.
  if (mark.userId() != userId || mark.state() != Z7AssetDurabilityState::localCleanupPending) {
    throw FormatException("Z7 asset cleanup binding is invalid.");
  }
  auto action = [this, mark, userId]() { return completeLocalCleanupLocked(mark, userId); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7AssetDurabilityStore::completeLocalCleanupLocked(Z7AssetDurabilityReadback mark,
                                                                           std::string userId) {
  co_await requireNotFenced(userId);
  std::vector<Z7AssetDurabilityReadback> marks = co_await readAll(userId);
  const std::optional<Z7AssetDurabilityReadback> stored = markOf(marks, mark.packageReference());
  // A mark that is already gone counts as completed, so the call can be repeated after an
  // interruption.
  if (!stored) co_return;
  // The stored mark is checked again because it may have changed since the caller received its
  // copy; removing it unseen would drop the record of another state or object.
  if (stored->state() != Z7AssetDurabilityState::localCleanupPending || !stored->hasSameBinding(mark)) {
    throw StateError("Z7 asset cleanup state changed before completion.");
  }
  std::erase_if(marks, [&](const auto& m) { return m.packageReference() == mark.packageReference(); });
  co_await writeAll(std::move(marks), userId);
}

QCoro::Task<std::optional<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::read(std::string packageReference,
                                                                                         std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (!isZ7VaultPackageReference(packageReference)) throw FormatException("Z7 package reference is invalid.");
  auto action = [this, packageReference, userId]() { return readLocked(packageReference, userId); };
  co_return co_await fence_.synchronized(action, userId);
}

// A purged account yields an empty result here, whereas the methods that change marks throw.
QCoro::Task<std::optional<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::readLocked(
    std::string packageReference, std::string userId) {
  const bool purged = co_await purgeIfFenced(userId);
  if (purged) co_return std::nullopt;
  const std::vector<Z7AssetDurabilityReadback> marks = co_await readAll(userId);
  co_return markOf(marks, packageReference);
}

QCoro::Task<std::vector<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::readLocalRecoveryCandidates(
    std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  auto action = [this, userId]() { return readCandidatesLocked(userId); };
  co_return co_await fence_.synchronized(action, userId);
}

// Lists the marks with work left on this device: pending ones still wait for a heartbeat, and
// those in local cleanup wait for it to be completed. Committed and safetyHold marks are left out.
QCoro::Task<std::vector<Z7AssetDurabilityReadback>> SecureZ7AssetDurabilityStore::readCandidatesLocked(
    std::string userId) {
  std::vector<Z7AssetDurabilityReadback> candidates;
  const bool purged = co_await purgeIfFenced(userId);
  if (purged) co_return candidates;
  const std::vector<Z7AssetDurabilityReadback> marks = co_await readAll(userId);
  for (const auto& mark : marks) {
    if (mark.state() == Z7AssetDurabilityState::pendingHeartbeat ||
        mark.state() == Z7AssetDurabilityState::localCleanupPending) {
      candidates.push_back(mark);
    }
  }
  // Gives callers a fixed order by reference even if the stored array was not sorted.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.packageReference() < b.packageReference(); });
  co_return candidates;
}

// Can be called again after a failure: setting the fence and removing the entry are simply
// repeated.
QCoro::Task<void> SecureZ7AssetDurabilityStore::purgeZ7AssetDurabilityForAccount(std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  auto action = [this, userId]() { return purgeLocked(userId); };
  co_await fence_.synchronized(action, userId);
}

QCoro::Task<void> SecureZ7AssetDurabilityStore::purgeLocked(std::string userId) {
  // The fence must come before the removal. In the other order, a failure between the two steps
  // would leave the account open to new marks; this way changes are already refused and the next
  // read retries the removal.
  co_await fence_.markFenced(userId);
  const std::string key = z7AssetDurabilityStorageKey(userId);
  co_await storage_.remove(key, optionsFor(userId));
  const bool left = co_await storage_.zelvaneStorageContainsKeyForCleanup(key, optionsFor(userId));
  if (left) throw StateError(kPurgeIncomplete);
}

}  // namespace zelvane
