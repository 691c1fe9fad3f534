/*
 * Keeps one journal per owner and installation in the preferences store, recording the tickets an
 * enrollment has used, the installation's public keys and the winning ticket with its receipt.
 * Tickets enter through pin or stage; stage also fixes the keys, without which markAttempted and
 * promoteCommittedWinner refuse to go on, and clearAcknowledged finally shrinks the record to the
 * winner. Each operation touches the store only under a lock named after the owner and after a
 * reload. Operations that take an expected state compare it in full with the stored one, so a
 * caller must pass on the state it was last given. Because reading the installation key suspends,
 * the state is reloaded and compared again before it is changed.
 */
#include "app/key_authority/enrollment/device_enrollment_journal.h"

#include <algorithm>
#include <array>

#include "app/platform/preferences_store.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {
namespace {

using State = DeviceEnrollmentJournalState;
using Reader = DeviceEnrollmentJournal::InstallationKeyReader;
using Resolver = DeviceEnrollmentJournal::InstallationKeyResolver;
using SessionCheck = DeviceEnrollmentJournal::RequireCurrentSession;

// These are the members toJson writes and load asks for, so the three places must change together.
constexpr std::array<std::string_view, 10> kStateKeys = {
    "version",
    "revision",
    "original_ticket",
    "attempts",
    "original_keys",
    "recipient_initialization_started",
    "attempted_ticket_digests",
    "winner_ticket",
    "winner_receipt",
    "acknowledged",
};
constexpr std::array<std::string_view, 4> kKeyMembers = {"signing_public_key", "signing_key_sha256",
                                                         "sealing_public_jwk", "sealing_key_sha256"};

constexpr std::string_view kBindingInvalid = "Device enrollment journal binding is invalid.";
constexpr std::string_view kWinnerEvidenceInvalid = "Device enrollment winner evidence is invalid.";
constexpr std::string_view kWinnerMustBeAcknowledged = "The committed enrollment winner must be acknowledged.";
constexpr std::string_view kCannotRewrite = "Device enrollment candidate IDs cannot be rewritten.";
constexpr std::string_view kKeysChanged = "The original installation public keys changed.";
constexpr std::string_view kRecipientChanged = "The original recipient is unavailable or changed.";

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

// An empty callback means no check. Its result is ignored, so it can stop an operation only by
// throwing.
void check(const SessionCheck& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

// Ticket identity: every member, the signature included, by compact JSON text.
std::string ticketBytes(const DeviceEnrollmentTicket& ticket) { return writeJson(ticket.toJson()); }

// Taken over the transcript, not over the JSON text that ticketBytes compares. This is the form
// kept in attempted_ticket_digests.
std::string ticketDigest(const DeviceEnrollmentTicket& ticket) {
  return deviceEnrollmentDigest(bytesOf(ticket.transcript()));
}

// Leaves the signature out, so a ticket that was signed again still matches the attempt retained
// earlier.
std::string unsignedBytes(const DeviceEnrollmentTicket& ticket) {
  Json object = ticket.toJson();
  object.erase("authorization_signature");
  return writeJson(object);
}

// Sharing any one of the three ids is enough. A ticket therefore clashes with its own retained
// copy, which is why pin and stage look for a retained attempt before they treat a clash as an
// error.
bool clashes(const DeviceEnrollmentTicket& a, const DeviceEnrollmentTicket& b) {
  return a.operationId() == b.operationId() || a.idempotencyKey() == b.idempotencyKey() ||
         a.candidateRequestId() == b.candidateRequestId();
}

bool clashesWithAny(const State& state, const DeviceEnrollmentTicket& ticket) {
  return std::any_of(state.attempts.begin(), state.attempts.end(),
                     [&ticket](const DeviceEnrollmentTicket& attempt) { return clashes(attempt, ticket); });
}

// Stricter than retainedAttempt: the signature must match too.
bool holdsIdentical(const State& state, const DeviceEnrollmentTicket& ticket) {
  const std::string bytes = ticketBytes(ticket);
  return std::any_of(state.attempts.begin(), state.attempts.end(),
                     [&bytes](const DeviceEnrollmentTicket& attempt) { return ticketBytes(attempt) == bytes; });
}

// The oldest attempt equal to the ticket in every member but the signature.
std::optional<DeviceEnrollmentTicket> retainedAttempt(const State& state, const DeviceEnrollmentTicket& ticket) {
  const std::string bytes = unsignedBytes(ticket);
  for (const DeviceEnrollmentTicket& attempt : state.attempts) {
    if (unsignedBytes(attempt) == bytes) return attempt;
  }
  return std::nullopt;
}

// Each ticket in a journal must be signed and name the same owner, device, generation,
// installation and signing key as the first one.
void sameTarget(const DeviceEnrollmentTicket& original, const DeviceEnrollmentTicket& ticket) {
  if (!ticket.isSigned()) fail("A signed enrollment ticket is required.");
  ticket.requireTarget(original.clientInstallId(), original.deviceGeneration(), original.deviceId(), original.ownerId(),
                       original.signingPublicKey());
}

// Builds the first state of a journal. With uncertain set, the ticket is treated as possibly sent
// already: the started flag and the recorded digest each keep stageLocked from creating a new
// installation key.
State fresh(const DeviceEnrollmentTicket& ticket, bool uncertain = false) {
  sameTarget(ticket, ticket);
  State state(ticket);
  state.attempts.push_back(ticket);
  state.recipientInitializationStarted = uncertain;
  if (uncertain) state.attemptedTicketDigests.push_back(ticketDigest(ticket));
  return state;
}

// Every change goes through this copy. The revision is part of the compared text, so a caller
// still holding revision 3 is refused once revision 4 is stored, even if nothing else differs.
State next(const State& state) {
  State copy = state;
  copy.revision = state.revision + 1;
  return copy;
}

std::string stateBytes(const State& state) { return writeJson(state.toJson()); }

// The installation's keys when they are the ones the ticket names; the JWK in
// its canonical four-member form.
KeyAuthorityInstallationKey publicKeys(const DeviceEnrollmentTicket& ticket, const KeyAuthorityInstallationKey& key) {
  Json jwk;
  std::string thumbprint;
  // Errors in the stored or supplied JWK are reported as changed keys, so callers see one message
  // for every mismatch.
  try {
    jwk = deviceEnrollmentP256PublicJwk(key.sealingPublicJwk);
    thumbprint = deviceEnrollmentP256Thumbprint(jwk);
  } catch (const FormatException&) {
    fail(kKeysChanged);
  }
  // The signing key is compared with the ticket, while the sealing thumbprint is computed anew
  // from the JWK and not taken from the key's own claim.
  if (key.signingPublicKey != ticket.signingPublicKey() || key.signingKeySha256 != ticket.signingKeySha256() ||
      thumbprint != key.sealingKeySha256) {
    fail(kKeysChanged);
  }
  KeyAuthorityInstallationKey copy = key;
  copy.sealingPublicJwk = std::move(jwk);
  return copy;
}

// Two different failures: a signing key or thumbprint that does not fit reports changed keys, and
// a sealing key other than the pinned one reports a changed recipient. A journal without pinned
// keys fails here as well, so a ticket must have been staged, not just pinned, before it can be
// marked or promoted.
void sameKeys(const State& state, const KeyAuthorityInstallationKey& key) {
  KeyAuthorityInstallationKey keys = publicKeys(state.originalTicket, key);
  if (!state.originalKeys || state.originalKeys->sealingKeySha256 != keys.sealingKeySha256 ||
      writeJson(state.originalKeys->sealingPublicJwk) != writeJson(keys.sealingPublicJwk)) {
    fail(kRecipientChanged);
  }
}

Json keysJson(const KeyAuthorityInstallationKey& key) {
  Json out = Json::object();
  out["signing_public_key"] = key.signingPublicKey;
  out["signing_key_sha256"] = key.signingKeySha256;
  out["sealing_public_jwk"] = key.sealingPublicJwk;
  out["sealing_key_sha256"] = key.sealingKeySha256;
  return out;
}

std::string installOf(const DeviceEnrollmentTicket& ticket) { return ticket.clientInstallId(); }

// ---- Loading

State loadLegacy(const Json& object, const std::string& ownerId, const std::string& installId) {
  // The stored object here is a bare signed ticket without the journal's members. Nothing is
  // written back at this point; the journal form replaces it with the next write.
  DeviceEnrollmentTicket ticket = DeviceEnrollmentTicket::fromJson(object, /*requireSignature=*/true);
  // A bare ticket does not tell whether it was ever sent, so the cautious answer is recorded.
  State state = fresh(ticket, /*uncertain=*/true);
  if (ticket.ownerId() != ownerId || ticket.clientInstallId() != installId) fail(kBindingInvalid);
  return state;
}

// None means that nothing is stored under the key. Anything stored but malformed throws, because
// taking a damaged journal for a missing one would let stage start afresh and forget earlier
// tickets.
std::optional<State> load(PreferencesStore& preferences, const std::string& ownerId, const std::string& installId) {
  const std::string key = DeviceEnrollmentJournal::storageKey(ownerId, installId);
  std::optional<PreferenceValue> stored = preferences.get(key);
  if (!stored) return std::nullopt;
  const std::string* text = std::get_if<std::string>(&*stored);
  if (text == nullptr) fail(kDeviceEnrollmentObjectInvalid);
  const Json object = deviceEnrollmentParseJson(*text, kDeviceEnrollmentJsonInvalid);
  deviceEnrollmentObject(object);

  auto version = object.find("version");
  // A missing version and any other version text both lead to the bare ticket form, where an
  // object that is not a signed ticket fails.
  if (version == object.end() || !isJsonText(*version, kDeviceEnrollmentJournalVersion)) {
    return loadLegacy(object, ownerId, installId);
  }
  // Has to come before the lookups below, since operator[] on a const JSON object requires the key
  // to exist.
  deviceEnrollmentRequireKeys(object, kStateKeys);

  DeviceEnrollmentTicket original =
      DeviceEnrollmentTicket::fromJson(deviceEnrollmentObject(object["original_ticket"]), /*requireSignature=*/true);
  // The ids inside the ticket must agree with the ids the storage key was built from, so a journal
  // copied under another key is not accepted. An empty attempts list is invalid because a journal
  // starts with its first ticket.
  if (original.ownerId() != ownerId || original.clientInstallId() != installId ||
      !object["recipient_initialization_started"].is_boolean() || !object["acknowledged"].is_boolean() ||
      !object["attempts"].is_array() || object["attempts"].empty() || !object["attempted_ticket_digests"].is_array()) {
    fail(kBindingInvalid);
  }
  State state(original);
  state.recipientInitializationStarted = object["recipient_initialization_started"].get<bool>();
  state.acknowledged = object["acknowledged"].get<bool>();

  for (const Json& item : object["attempts"]) {
    DeviceEnrollmentTicket attempt =
        DeviceEnrollmentTicket::fromJson(deviceEnrollmentObject(item), /*requireSignature=*/true);
    sameTarget(original, attempt);
    // Each attempt is compared with those loaded before it, so an exact repeat is a conflict too.
    // The order of the list is kept, and retainedAttempt relies on it to find the oldest match.
    if (clashesWithAny(state, attempt)) fail("Device enrollment candidate IDs conflict.");
    state.attempts.push_back(std::move(attempt));
  }

  // Null until the first staging has pinned the keys.
  const Json& keys = object["original_keys"];
  if (!keys.is_null()) {
    deviceEnrollmentObject(keys);
    deviceEnrollmentRequireKeys(keys, kKeyMembers);
    for (std::string_view member : {"signing_public_key", "signing_key_sha256", "sealing_key_sha256"}) {
      if (!keys[member].is_string()) fail(kKeysChanged);
    }
    KeyAuthorityInstallationKey stored;
    stored.signingPublicKey = keys["signing_public_key"].get<std::string>();
    stored.signingKeySha256 = keys["signing_key_sha256"].get<std::string>();
    stored.sealingPublicJwk = deviceEnrollmentObject(keys["sealing_public_jwk"]);
    stored.sealingKeySha256 = keys["sealing_key_sha256"].get<std::string>();
    // Stored keys pass the same test as freshly read ones, so the pinned JWK is in canonical form
    // and can later be compared by its text.
    state.originalKeys = publicKeys(original, stored);
  }

  for (const Json& digest : object["attempted_ticket_digests"]) {
    // Only the form check matters here and the decoded bytes are dropped. It runs before the text
    // is read, and a repeated digest is skipped, not refused.
    deviceEnrollmentDecodeBase64(digest, 32, "attempted_ticket_digest");
    const std::string text = digest.get<std::string>();
    if (std::find(state.attemptedTicketDigests.begin(), state.attemptedTicketDigests.end(), text) ==
        state.attemptedTicketDigests.end()) {
      state.attemptedTicketDigests.push_back(text);
    }
  }
  // A digest without its ticket would mean that a ticket possibly sent can no longer be repeated
  // exactly, so such a journal is rejected.
  for (const std::string& digest : state.attemptedTicketDigests) {
    const bool known =
        std::any_of(state.attempts.begin(), state.attempts.end(),
                    [&digest](const DeviceEnrollmentTicket& attempt) { return ticketDigest(attempt) == digest; });
    if (!known) fail("An attempted enrollment ticket was lost.");
  }

  const Json& winner = object["winner_ticket"];
  const Json& receipt = object["winner_receipt"];
  try {
    if (!winner.is_null()) {
      state.winnerTicket = DeviceEnrollmentTicket::fromJson(deviceEnrollmentObject(winner), /*requireSignature=*/true);
    }
  } catch (const FormatException&) {
    fail(kWinnerEvidenceInvalid);
  }
  // Ticket and receipt must be both present or both null: with a ticket and a null receipt the
  // test reads true != false and fails. A winner also needs pinned keys and an identical attempt,
  // and acknowledged needs a winner.
  if (state.winnerTicket.has_value() != !receipt.is_null() ||
      (state.winnerTicket && (!state.originalKeys || !holdsIdentical(state, *state.winnerTicket))) ||
      (state.acknowledged && !state.winnerTicket)) {
    fail(kWinnerEvidenceInvalid);
  }
  if (state.winnerTicket) {
    // The pinned keys can be dereferenced because the test above has refused a winner without
    // them. The receipt is decoded against both the recipient key and the winning ticket.
    state.winnerReceipt = DeviceEnrollmentReceipt::fromJson(deviceEnrollmentObject(receipt),
                                                            state.originalKeys->sealingKeySha256, *state.winnerTicket);
  }
  state.revision = deviceEnrollmentPositiveInt(object["revision"], "revision");
  return state;
}

// ---- Writing and expectations

void reloadOrFail(PreferencesStore& preferences, std::string_view message) {
  if (!preferences.reload()) fail(message);
}

// Stores the text, reloads and compares, so success means the store really returns what was
// written. The session is checked before the write and again after the reload. A failure of the
// second check leaves the new text in place, so an exception from here does not prove that nothing
// was stored.
void write(PreferencesStore& preferences, const State& state, const SessionCheck& requireCurrentSession) {
  const std::string key =
      DeviceEnrollmentJournal::storageKey(state.originalTicket.ownerId(), installOf(state.originalTicket));
  const std::string text = stateBytes(state);
  check(requireCurrentSession);
  if (!preferences.setString(key, text)) fail("Device enrollment journal could not be retained.");
  // A store that cannot be read again cannot prove the write either.
  reloadOrFail(preferences, "Device enrollment journal changed during retention.");
  check(requireCurrentSession);
  if (preferences.getString(key) != text) fail("Device enrollment journal changed during retention.");
}

// Compares the complete serialised states, not just the revisions. Both sides are rendered by
// toJson, so differences in spacing or repeated digests in the stored text do not matter. A
// journal that has disappeared is refused like a changed one.
State expected(PreferencesStore& preferences, const State& given) {
  std::optional<State> loaded = load(preferences, given.originalTicket.ownerId(), installOf(given.originalTicket));
  if (!loaded || stateBytes(*loaded) != stateBytes(given)) fail("Device enrollment journal revision changed.");
  return std::move(*loaded);
}

// For use after a suspension, during which the session or the store may have changed. The reload
// has to come first, or the comparison could run against values cached before the wait.
State reloadExpected(PreferencesStore& preferences, const State& given, const SessionCheck& requireCurrentSession) {
  reloadOrFail(preferences, "Device enrollment journal revision changed.");
  check(requireCurrentSession);
  return expected(preferences, given);
}

bool sameReceipt(const DeviceEnrollmentReceipt& a, const DeviceEnrollmentReceipt& b) {
  return writeJson(a.toJson()) == writeJson(b.toJson());
}

// ---- The frame of every operation

template <typename Action>
auto locked(PreferencesStore& preferences, const std::string& ownerId, Action action) {
  // Runs before the lock is taken, so only a well-formed owner id becomes part of a lock name or,
  // in clearOwnerLocked, of a key prefix.
  deviceEnrollmentRequireUuid(Json(ownerId), "ownerId");
  auto inside = [&preferences, action = std::move(action)]() {
    // Writes made elsewhere (another store object on the same file) are seen.
    reloadOrFail(preferences, "Device enrollment journal could not be read.");
    return action();
  };
  return Z7LocalCrossContextLock{}.synchronized(std::move(inside),
                                                std::string(kDeviceEnrollmentJournalLockPrefix) + ownerId);
}

// ---- Operations under the lock

QCoro::Task<DeviceEnrollmentTicket> pinLocked(PreferencesStore* preferences, DeviceEnrollmentTicket ticket) {
  std::optional<State> state = load(*preferences, ticket.ownerId(), installOf(ticket));
  State updated = state ? *state : fresh(ticket);
  if (state) {
    sameTarget(state->originalTicket, ticket);
    // The stored ticket is returned with its original signature and nothing is written. Callers
    // must go on with the returned ticket, as the one they passed may carry a different signature.
    // This also works when a winner exists, because the test for it comes afterwards.
    if (std::optional<DeviceEnrollmentTicket> retained = retainedAttempt(*state, ticket)) co_return *retained;
    if (state->winnerTicket) fail(kWinnerMustBeAcknowledged);
    if (clashesWithAny(*state, ticket)) fail(kCannotRewrite);
    updated = next(*state);
    updated.attempts.push_back(ticket);
  }
  // The empty callback skips the session checks, as pin is not given any.
  write(*preferences, updated, {});
  co_return ticket;
}

QCoro::Task<State> stageLocked(PreferencesStore* preferences, DeviceEnrollmentTicket ticket, Resolver resolver,
                               Reader reader, SessionCheck requireCurrentSession) {
  // 1. A first ticket creates the journal.
  check(requireCurrentSession);
  std::optional<State> loaded = load(*preferences, ticket.ownerId(), installOf(ticket));
  if (!loaded) {
    State created = fresh(ticket);
    // Stored before the key is read, so the ticket stays retained even if a later step fails. The
    // retry then finds it as an attempt.
    write(*preferences, created, {});
    loaded = std::move(created);
  }
  State state = std::move(*loaded);

  // 2-3. Same target; a committed winner admits only itself.
  sameTarget(state.originalTicket, ticket);
  const std::optional<DeviceEnrollmentTicket> attempt = retainedAttempt(state, ticket);
  // When the ticket differs from a retained attempt only in its signature, the retained copy is
  // compared instead. A winner that was signed again is therefore still admitted.
  if (state.winnerTicket && ticketBytes(*state.winnerTicket) != ticketBytes(attempt ? *attempt : ticket)) {
    fail(kWinnerMustBeAcknowledged);
  }

  // 4. The installation key; its creation is allowed once, and only before
  // any ticket may have been sent.
  std::optional<KeyAuthorityInstallationKey> key;
  // C++ does not allow co_await inside a catch handler, so the exception is kept here and dealt
  // with after the block.
  std::exception_ptr missing;
  try {
    key = co_await reader();
  } catch (const KeyAuthorityRecipientKeyMissingException&) {
    missing = std::current_exception();
  }
  if (missing) {
    check(requireCurrentSession);
    state = reloadExpected(*preferences, state, requireCurrentSession);
    // Creating a key is refused without a resolver, once keys are pinned, once a creation was
    // begun, or once a digest is recorded. In each case the caller gets the original missing-key
    // exception. A new key at that point could not match tickets already bound to the old one.
    if (!resolver || state.originalKeys || state.recipientInitializationStarted ||
        !state.attemptedTicketDigests.empty()) {
      std::rethrow_exception(missing);
    }
    State started = next(state);
    // The flag is stored before the resolver runs. If the resolver fails or the process ends
    // midway, the next staging sees the flag and does not create a second key; setting it
    // afterwards would lose that protection.
    started.recipientInitializationStarted = true;
    write(*preferences, started, requireCurrentSession);
    state = std::move(started);
    co_await resolver();
    check(requireCurrentSession);
    // If the key is still missing, the exception leaves the function and the flag remains stored.
    // A later call can continue only when the reader finds a key.
    key = co_await reader();
  }

  // 5. The keys the tickets name, pinned with the first staging.
  check(requireCurrentSession);
  // The reload proves that the journal still equals the state in hand, so the attempt looked up
  // before the waits remains valid.
  state = reloadExpected(*preferences, state, requireCurrentSession);
  KeyAuthorityInstallationKey keys = publicKeys(state.originalTicket, *key);
  if (state.originalKeys) sameKeys(state, *key);

  // 6-7.
  if (!attempt && clashesWithAny(state, ticket)) fail(kCannotRewrite);
  // Staging a known ticket again with pinned keys writes nothing and returns the same revision.
  // Otherwise keys and ticket are stored in a single write, so no state exists with one but not
  // the other.
  if (!state.originalKeys || !attempt) {
    State updated = next(state);
    updated.originalKeys = std::move(keys);
    if (!attempt) updated.attempts.push_back(ticket);
    write(*preferences, updated, requireCurrentSession);
    co_return updated;
  }
  co_return state;
}

QCoro::Task<State> markAttemptedLocked(PreferencesStore* preferences, State expectedState,
                                       DeviceEnrollmentTicket ticket, Reader reader,
                                       SessionCheck requireCurrentSession) {
  check(requireCurrentSession);
  State state = expected(*preferences, expectedState);
  // The signature counts here: a copy signed again, which stage accepts, is refused. The caller
  // has to use the ticket as it stands in attempts.
  if (state.acknowledged || !holdsIdentical(state, ticket)) fail("Device enrollment attempt is not retained.");
  KeyAuthorityInstallationKey key = co_await reader();
  sameKeys(state, key);
  check(requireCurrentSession);
  state = reloadExpected(*preferences, state, requireCurrentSession);
  State updated = next(state);
  const std::string digest = ticketDigest(ticket);
  // The digest is added once, but the state is written either way. Marking the same ticket again
  // at revision 4 therefore returns revision 5, and the older state is stale from then on.
  if (std::find(updated.attemptedTicketDigests.begin(), updated.attemptedTicketDigests.end(), digest) ==
      updated.attemptedTicketDigests.end()) {
    updated.attemptedTicketDigests.push_back(digest);
  }
  write(*preferences, updated, requireCurrentSession);
  co_return updated;
}

QCoro::Task<State> promoteLocked(PreferencesStore* preferences, State expectedState, DeviceEnrollmentTicket ticket,
                                 DeviceEnrollmentReceipt receipt, Reader reader, SessionCheck requireCurrentSession) {
  State state = expected(*preferences, expectedState);
  // Repeating a promotion with the same ticket and receipt is allowed and just raises the
  // revision. A different ticket or receipt conflicts with the stored winner.
  const bool consistent = holdsIdentical(state, ticket) &&
                          (!state.winnerTicket || (ticketBytes(*state.winnerTicket) == ticketBytes(ticket) &&
                                                   state.winnerReceipt && sameReceipt(*state.winnerReceipt, receipt)));
  if (!consistent) fail("Device enrollment winner conflicts with retained evidence.");
  KeyAuthorityInstallationKey key = co_await reader();
  sameKeys(state, key);
  check(requireCurrentSession);
  state = reloadExpected(*preferences, state, requireCurrentSession);
  State updated = next(state);
  // Ticket and receipt are set together, as load rejects one without the other. The pinned keys
  // and the matching attempt it also asks for were established by the checks above.
  updated.winnerTicket = ticket;
  updated.winnerReceipt = receipt;
  write(*preferences, updated, requireCurrentSession);
  co_return updated;
}

QCoro::Task<void> clearAcknowledgedLocked(PreferencesStore* preferences, DeviceEnrollmentTicket ticket,
                                          State expectedState, Reader reader, DeviceEnrollmentReceipt receipt,
                                          SessionCheck requireCurrentSession) {
  State state = expected(*preferences, expectedState);
  // Only the stored winner with its stored receipt can be acknowledged, so promotion has to come
  // first.
  if (!state.winnerTicket || ticketBytes(*state.winnerTicket) != ticketBytes(ticket) || !state.winnerReceipt ||
      !sameReceipt(*state.winnerReceipt, receipt)) {
    fail("Acknowledged enrollment winner changed.");
  }
  KeyAuthorityInstallationKey key = co_await reader();
  sameKeys(state, key);
  check(requireCurrentSession);
  state = reloadExpected(*preferences, state, requireCurrentSession);
  State updated = next(state);
  const std::string digest = ticketDigest(ticket);
  // Looked up before the list is emptied below. A digest that was never recorded is not added now.
  const bool recorded = std::find(state.attemptedTicketDigests.begin(), state.attemptedTicketDigests.end(), digest) !=
                        state.attemptedTicketDigests.end();
  updated.acknowledged = true;
  // The journal is kept and reduced to the winner. Digests of the dropped attempts must go in the
  // same write, because load rejects a digest whose ticket is not in attempts.
  updated.attempts = {ticket};
  updated.attemptedTicketDigests.clear();
  if (recorded) updated.attemptedTicketDigests.push_back(digest);
  write(*preferences, updated, requireCurrentSession);
  co_return;
}

QCoro::Task<std::optional<State>> readLocked(PreferencesStore* preferences, std::string ownerId,
                                             std::string installId) {
  co_return load(*preferences, ownerId, installId);
}

QCoro::Task<void> clearOwnerLocked(PreferencesStore* preferences, std::string ownerId) {
  // Follows the layout of storageKey up to the dot, so it covers the owner's journals for every
  // installation.
  const std::string prefix = std::string(kDeviceEnrollmentJournalKeyPrefix) + ownerId + ".";
  for (const std::string& key : preferences->keysWithPrefix(prefix)) {
    // Stops at the first failure, which can leave some journals removed and others in place.
    // Calling again continues with those that remain.
    if (!preferences->remove(key)) fail("Device enrollment journal purge failed.");
  }
  // Looks again after a reload, so success rests on what the store holds and not on the results of
  // the single removals.
  if (!preferences->reload() || !preferences->keysWithPrefix(prefix).empty()) {
    fail("Device enrollment journal purge is incomplete.");
  }
  co_return;
}

}  // namespace

// This text is both what is stored and what expected compares. A field left out here would be lost
// on reload, and a change to it would go unnoticed. Absent values are written as null, so all ten
// members are present in every state.
Json DeviceEnrollmentJournalState::toJson() const {
  Json out = Json::object();
  out["version"] = kDeviceEnrollmentJournalVersion;
  out["revision"] = revision;
  out["original_ticket"] = originalTicket.toJson();
  Json attemptList = Json::array();
  for (const DeviceEnrollmentTicket& attempt : attempts) attemptList.push_back(attempt.toJson());
  out["attempts"] = std::move(attemptList);
  out["original_keys"] = originalKeys ? keysJson(*originalKeys) : Json(nullptr);
  out["recipient_initialization_started"] = recipientInitializationStarted;
  Json digests = Json::array();
  for (const std::string& digest : attemptedTicketDigests) digests.push_back(digest);
  out["attempted_ticket_digests"] = std::move(digests);
  out["winner_ticket"] = winnerTicket ? winnerTicket->toJson() : Json(nullptr);
  out["winner_receipt"] = winnerReceipt ? winnerReceipt->toJson() : Json(nullptr);
  out["acknowledged"] = acknowledged;
  return out;
}

std::string DeviceEnrollmentJournal::storageKey(std::string_view ownerId, std::string_view installId) {
  // Both ids are checked before they are joined. A UUID contains no dot, so the separator marks
  // exactly where the owner id ends.
  deviceEnrollmentRequireUuid(Json(std::string(ownerId)), "ownerId");
  deviceEnrollmentRequireUuid(Json(std::string(installId)), "installId");
  return std::string(kDeviceEnrollmentJournalKeyPrefix) + std::string(ownerId) + "." + std::string(installId);
}

QCoro::Task<DeviceEnrollmentTicket> DeviceEnrollmentJournal::pin(DeviceEnrollmentTicket ticket) const {
  PreferencesStore* preferences = &preferences_;
  if (!ticket.isSigned()) fail("A signed enrollment ticket is required.");
  const std::string ownerId = ticket.ownerId();
  // The lambda is not a coroutine itself; it only starts one, which takes its arguments by value.
  // The running operation therefore does not depend on the lambda's captures staying alive. The
  // store is passed as a pointer and must outlive the operation.
  auto action = [preferences, ticket]() { return pinLocked(preferences, ticket); };
  co_return co_await locked(*preferences, ownerId, std::move(action));
}

QCoro::Task<State> DeviceEnrollmentJournal::stage(DeviceEnrollmentTicket ticket, InstallationKeyResolver resolver,
                                                  InstallationKeyReader reader,
                                                  RequireCurrentSession requireCurrentSession) const {
  PreferencesStore* preferences = &preferences_;
  const std::string ownerId = ticket.ownerId();
  auto action = [preferences, ticket, resolver, reader, requireCurrentSession]() {
    return stageLocked(preferences, ticket, resolver, reader, requireCurrentSession);
  };
  co_return co_await locked(*preferences, ownerId, std::move(action));
}

QCoro::Task<State> DeviceEnrollmentJournal::markAttempted(State expectedState, DeviceEnrollmentTicket ticket,
                                                          InstallationKeyReader reader,
                                                          RequireCurrentSession requireCurrentSession) const {
  PreferencesStore* preferences = &preferences_;
  const std::string ownerId = ticket.ownerId();
  auto action = [preferences, expectedState, ticket, reader, requireCurrentSession]() {
    return markAttemptedLocked(preferences, expectedState, ticket, reader, requireCurrentSession);
  };
  co_return co_await locked(*preferences, ownerId, std::move(action));
}

QCoro::Task<State> DeviceEnrollmentJournal::promoteCommittedWinner(
    State expectedState, DeviceEnrollmentTicket ticket, DeviceEnrollmentReceipt receipt, InstallationKeyReader reader,
    RequireCurrentSession requireCurrentSession,
    std::shared_ptr<DeviceEnrollmentReceiptVerifier> receiptVerifier) const {
  PreferencesStore* preferences = &preferences_;
  check(requireCurrentSession);
  // Needed before the decoding below dereferences the keys, which exist only after a staging.
  if (!expectedState.originalKeys) fail("The original public recipient was not retained.");
  // The receipt must still bind this ticket and the pinned recipient, and carry
  // the Key Authority's signature.
  DeviceEnrollmentReceipt decoded =
      DeviceEnrollmentReceipt::fromJson(receipt.toJson(), expectedState.originalKeys->sealingKeySha256, ticket);
  bool signatureValid = false;
  // Without a verifier the flag stays false and the promotion fails. The wait happens outside the
  // owner's lock; a journal changed meanwhile is caught when promoteLocked compares the expected
  // state.
  if (receiptVerifier) signatureValid = co_await receiptVerifier->verifyDeviceEnrollmentReceipt(decoded);
  if (!signatureValid) fail("Device enrollment receipt signature is invalid.");
  check(requireCurrentSession);
  const std::string ownerId = ticket.ownerId();
  auto action = [preferences, expectedState, ticket, decoded, reader, requireCurrentSession]() {
    return promoteLocked(preferences, expectedState, ticket, decoded, reader, requireCurrentSession);
  };
  co_return co_await locked(*preferences, ownerId, std::move(action));
}

QCoro::Task<void> DeviceEnrollmentJournal::clearAcknowledged(
    DeviceEnrollmentTicket ticket, State expectedState, InstallationKeyReader reader, DeviceEnrollmentReceipt receipt,
    RequireCurrentSession requireCurrentSession,
    std::shared_ptr<DeviceEnrollmentReceiptVerifier> receiptVerifier) const {
  PreferencesStore* preferences = &preferences_;
  check(requireCurrentSession);
  bool signatureValid = false;
  // The receipt is not decoded against the ticket here. That link comes from
  // clearAcknowledgedLocked, which requires both to equal the stored winner and receipt.
  if (receiptVerifier) signatureValid = co_await receiptVerifier->verifyDeviceEnrollmentReceipt(receipt);
  if (!signatureValid) fail("The acknowledged enrollment receipt signature is invalid.");
  check(requireCurrentSession);
  const std::string ownerId = ticket.ownerId();
  auto action = [preferences, ticket, expectedState, reader, receipt, requireCurrentSession]() {
    return clearAcknowledgedLocked(preferences, ticket, expectedState, reader, receipt, requireCurrentSession);
  };
  co_await locked(*preferences, ownerId, std::move(action));
}

QCoro::Task<std::optional<State>> DeviceEnrollmentJournal::readState(std::string ownerId, std::string installId) const {
  PreferencesStore* preferences = &preferences_;
  // Reading takes the same lock as writing, so it does not see an operation halfway through. No
  // session or key check is made, and a malformed journal throws instead of giving none.
  auto action = [preferences, ownerId, installId]() { return readLocked(preferences, ownerId, installId); };
  co_return co_await locked(*preferences, ownerId, std::move(action));
}

QCoro::Task<void> DeviceEnrollmentJournal::clearOwner(std::string ownerId) const {
  PreferencesStore* preferences = &preferences_;
  // An empty or malformed owner id is refused in locked before a prefix is built from it.
  auto action = [preferences, ownerId]() { return clearOwnerLocked(preferences, ownerId); };
  co_await locked(*preferences, ownerId, std::move(action));
}

}  // namespace zelvane
