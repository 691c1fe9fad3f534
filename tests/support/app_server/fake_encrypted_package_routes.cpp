/*
 * Plays the server side of the encrypted package endpoints in memory, with separate state per
 * user. Requests enter through answer(), which counts them, lets a queued scripted answer take
 * over, and otherwise hands them to store(), remove() or list(). Stores and removes are checked
 * for shape, then matched against operations already applied, then against the current package,
 * and are recorded under their operation id so that a repeat changes nothing. makeCurrent() keeps
 * the current packages, the listing and the history in step, and list() walks the listing one
 * package per page.
 */
#include "tests/support/app_server/fake_encrypted_package_routes.h"

#include <charconv>
#include <cstring>

#include "app/api/packages/encrypted_package_base.h"
#include "app/api/packages/encrypted_package_envelope.h"
#include "app/core/base64.h"
#include "app/core/base64_buffers.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/uuid.h"
#include "app/records/beneficiary_message_identity.h"

namespace zelvane {
namespace {

using Kind = FakeEncryptedPackageRoutes::Kind;

// The one group here reaches answer() as captures.at(0), the user id; the DELETE route appends a
// second group, captures.at(1), for the asset ref.
constexpr char kUserPattern[] = "/v1/users/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
constexpr char kZ7KeyPrefix[] = "z7.kpack.v1.";

LoopbackHttpResponse noContent() {
  LoopbackHttpResponse response;
  response.statusCode = 204;
  return response;
}

LoopbackHttpResponse invalidRequest() { return FakeAppServer::error(400, "invalid_request"); }

// Refuses unknown members but says nothing about absent ones; callers test for required members
// themselves.
bool allKeysIn(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (std::string_view key : allowed) known = known || it.key() == key;
    if (!known) return false;
  }
  return true;
}

bool isNonEmptyText(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Absent, or exactly true.
bool isAbsentOrTrue(const Json& object, std::string_view key, bool& value) {
  auto it = object.find(key);
  if (it == object.end()) return true;
  // An explicit false or null is refused too. When the member is absent `value` is left alone, so
  // the caller has to initialise it.
  if (*it != true) return false;
  value = true;
  return true;
}

// An empty result has two meanings, told apart by `valid`: no base was sent (true), or the base
// was malformed (false). Callers must test `valid` before they treat an empty base as "no
// precondition".
std::optional<EncryptedPackageBase> readBase(const Json& body, bool& valid) {
  valid = true;
  auto it = body.find("base");
  if (it == body.end()) return std::nullopt;
  try {
    return EncryptedPackageBase::fromJson(*it);
  } catch (const FormatException&) {
    valid = false;
    return std::nullopt;
  }
}

// The order of the tests matters: the object and exact-key tests come first, because indexing a
// const object needs the member to be there.
bool isValidEscrow(const Json& escrow) {
  if (!escrow.is_object() || !hasExactKeys(escrow, {"version", "blob_base64url"}) || escrow["version"] != "z7pke1" ||
      !escrow["blob_base64url"].is_string()) {
    return false;
  }
  std::optional<Bytes> blob = base64UrlDecodeCanonical(escrow["blob_base64url"].get_ref<const std::string&>());
  return blob && blob->size() == 345;
}

// The "message:" and "asset:" prefixes keep the two kinds of key apart in the one currentByAsset
// map, whatever text the ids contain.
std::string messageKey(const BeneficiaryMessageIdentity& identity) {
  return "message:" + identity.ownerId() + "/" + identity.beneficiaryId() + "/" + identity.messageId();
}

std::string assetKey(const std::string& assetRef) { return "asset:" + assetRef; }

// The pairs of a raw query, decoded, in order; none when it is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> queryPairs(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return pairs;
  const std::string query = target.substr(question + 1);
  std::size_t start = 0;
  try {
    // The bound is inclusive so that an empty last piece is still seen: "a=1&" leaves start at 4,
    // the query's size, and the empty piece there has no '=' and makes the query malformed. A
    // target without '?' is valid and has no pairs, while a bare '?' is malformed.
    while (start <= query.size()) {
      std::size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string piece = query.substr(start, end - start);
      const std::size_t equals = piece.find('=');
      if (equals == std::string::npos) return std::nullopt;
      pairs.emplace_back(decodeQueryComponent(piece.substr(0, equals)), decodeQueryComponent(piece.substr(equals + 1)));
      start = end + 1;
    }
  } catch (const FormatException&) {
    return std::nullopt;
  }
  return pairs;
}

std::optional<std::int64_t> decimal(const std::string& text) {
  std::int64_t value = 0;
  // The whole text has to be consumed: "12x" stops at the 'x' and is refused, as are empty text
  // and a value beyond 64 bits. A leading minus is accepted.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Newest first: later creation time, then greater package id.
struct FakeEncryptedPackageRoutes::ListKey {
  UtcInstant createdAt;
  std::string packageId;
  bool operator<(const ListKey& other) const {
    if (createdAt != other.createdAt) return createdAt > other.createdAt;
    return packageId > other.packageId;
  }
};

// Every entry of currentByAsset has one listing entry, keyed by that package's own createdAt and
// packageId. Removed packages stay in both maps with isDeleted set, so a listing still reports
// them.
struct FakeEncryptedPackageRoutes::UserState {
  std::int64_t revision = 0;
  // Holds copies, not references: a change to a current package has to be made here as well.
  std::vector<StoredPackage> history;
  std::map<std::string, StoredPackage> currentByAsset;  // asset key -> package
  std::map<ListKey, std::string> listing;               // -> asset key
  std::map<std::string, AppliedOperation> operations;   // by operation id
  std::optional<UtcInstant> lastCreatedAt;
};

// Without a clock, clock_ refers to *ownClock_, so ownClock_ has to be initialised before it. A
// clock that is passed in is not owned and must outlive this object.
FakeEncryptedPackageRoutes::FakeEncryptedPackageRoutes(FakeAppServer& server, const Clock* clock)
    : server_(server),
      random_(std::make_unique<SystemSecureRandom>()),
      ownClock_(clock == nullptr ? std::make_unique<SystemClock>() : nullptr),
      clock_(clock == nullptr ? *ownClock_ : *clock) {
  const std::string collection = std::string(kUserPattern) + "/encrypted-packages";
  // The handlers capture `this`, so the object must stay at its address for as long as the server
  // can call its routes.
  server_.route("POST", collection, FakeAppServer::Access::session,
                [this](const FakeAppServerRequest& request) { return answer(Kind::store, request); });
  server_.route("DELETE", collection + "/([^/]+)", FakeAppServer::Access::session,
                [this](const FakeAppServerRequest& request) { return answer(Kind::remove, request); });
  server_.route("GET", collection, FakeAppServer::Access::session,
                [this](const FakeAppServerRequest& request) { return answer(Kind::list, request); });
}

// ---- State

FakeEncryptedPackageRoutes::UserState& FakeEncryptedPackageRoutes::userState(const std::string& userId) {
  // The state sits behind a pointer, so a reference handed out earlier stays good when further
  // users are added.
  std::shared_ptr<UserState>& user = users_[userId];
  if (!user) user = std::make_shared<UserState>();
  return *user;
}

// Looks up without creating, so the const queries below report an unknown user as empty and leave
// users_ unchanged.
const FakeEncryptedPackageRoutes::UserState* FakeEncryptedPackageRoutes::findUser(const std::string& userId) const {
  auto it = users_.find(userId);
  return it == users_.end() ? nullptr : it->second.get();
}

std::vector<FakeEncryptedPackageRoutes::StoredPackage> FakeEncryptedPackageRoutes::packages(
    const std::string& userId) const {
  std::vector<StoredPackage> result;
  if (const UserState* user = findUser(userId)) {
    // Follows the listing, so the result is newest first and includes packages marked as deleted.
    for (const auto& [key, asset] : user->listing) result.push_back(user->currentByAsset.at(asset));
  }
  return result;
}

const std::vector<FakeEncryptedPackageRoutes::StoredPackage>& FakeEncryptedPackageRoutes::history(
    const std::string& userId) const {
  // The function returns a reference, so an unknown user needs an empty vector that outlives the
  // call.
  static const std::vector<StoredPackage> kNone;
  const UserState* user = findUser(userId);
  return user == nullptr ? kNone : user->history;
}

std::optional<FakeEncryptedPackageRoutes::StoredPackage> FakeEncryptedPackageRoutes::current(
    const std::string& userId, const std::string& assetRef) const {
  const UserState* user = findUser(userId);
  if (user == nullptr) return std::nullopt;
  // Finds packages keyed by asset ref alone; one stored with a content identity sits under its
  // message key, even if it also has an asset ref. A deleted package is returned with isDeleted
  // set.
  auto it = user->currentByAsset.find(assetKey(assetRef));
  if (it == user->currentByAsset.end()) return std::nullopt;
  return it->second;
}

const FakeEncryptedPackageRoutes::AppliedOperation* FakeEncryptedPackageRoutes::appliedOperation(
    const std::string& userId, const std::string& operationId) const {
  const UserState* user = findUser(userId);
  if (user == nullptr) return nullptr;
  auto it = user->operations.find(operationId);
  // Operations are never erased and map nodes do not move, so the pointer stays good while the
  // user's state lives.
  return it == user->operations.end() ? nullptr : &it->second;
}

std::size_t FakeEncryptedPackageRoutes::appliedOperationCount(const std::string& userId) const {
  const UserState* user = findUser(userId);
  return user == nullptr ? 0 : user->operations.size();
}

std::int64_t FakeEncryptedPackageRoutes::revision(const std::string& userId) const {
  const UserState* user = findUser(userId);
  return user == nullptr ? 0 : user->revision;
}

void FakeEncryptedPackageRoutes::setRevision(const std::string& userId, std::int64_t revision) {
  // Moves the counter without touching any package; the next store or remove counts on from this
  // value.
  userState(userId).revision = revision;
}

UtcInstant FakeEncryptedPackageRoutes::nextCreatedAt(UserState& user) {
  // Strictly increasing per user, so the listing order is the order of storing
  // even when a fake clock stands still.
  UtcInstant now = clock_.now();
  // With the clock stuck at T, three stores get T, T plus one tick and T plus two ticks. Equal
  // times would leave the order to the random package ids.
  if (user.lastCreatedAt && now <= *user.lastCreatedAt) now = *user.lastCreatedAt + Duration(1);
  user.lastCreatedAt = now;
  return now;
}

// Puts a package in place as the current one for `key`, the common last step of store() and
// seedPackage(). The returned reference points into currentByAsset, so a later package for the
// same key overwrites what it refers to.
FakeEncryptedPackageRoutes::StoredPackage& FakeEncryptedPackageRoutes::makeCurrent(UserState& user,
                                                                                   const std::string& key,
                                                                                   StoredPackage package) {
  auto previous = user.currentByAsset.find(key);
  if (previous != user.currentByAsset.end()) {
    // The old listing key is built from the old package, so it must be erased before that package
    // is overwritten; otherwise one asset would be listed twice.
    user.listing.erase(ListKey{previous->second.createdAt, previous->second.packageId});
  }
  user.listing[ListKey{package.createdAt, package.packageId}] = key;
  // The history copy comes before the move below, which empties `package`.
  user.history.push_back(package);
  StoredPackage& stored = user.currentByAsset[key];
  stored = std::move(package);
  ++user.revision;
  return stored;
}

// Sets up a package directly: no request checks are made and no operation is recorded, so a later
// request can name it as a base by package id but not by operation id. It still raises the
// revision by one.
FakeEncryptedPackageRoutes::StoredPackage& FakeEncryptedPackageRoutes::seedPackage(
    const std::string& userId, const std::string& assetRef, const std::string& packageRef, Json envelope,
    std::optional<UtcInstant> createdAt) {
  UserState& user = userState(userId);
  StoredPackage package;
  package.packageId = generateUuidV4(*random_);
  package.userId = userId;
  package.packageRef = packageRef;
  package.assetRef = assetRef;
  // The size is worked out from the ciphertext when there is one as a string; text that does not
  // decode counts as 0. The envelope is read here because it is moved away just below.
  if (envelope.is_object() && envelope.contains("ciphertext_b64") && envelope["ciphertext_b64"].is_string()) {
    std::optional<Bytes> ciphertext = base64DecodeLenient(envelope["ciphertext_b64"].get<std::string>());
    package.cipherSize = ciphertext ? static_cast<std::int64_t>(ciphertext->size()) : 0;
  }
  package.envelope = std::move(envelope);
  // A given time is used as it is, even if older than other packages. lastCreatedAt only ever
  // moves forward, so times drawn later still sort ahead of any seeded ones.
  if (createdAt) {
    package.createdAt = *createdAt;
    if (!user.lastCreatedAt || *createdAt > *user.lastCreatedAt) user.lastCreatedAt = *createdAt;
  } else {
    package.createdAt = nextCreatedAt(user);
  }
  return makeCurrent(user, assetKey(assetRef), std::move(package));
}

namespace {

// A stored package's receipt; its envelope null when `withEnvelope` is false.
Json receiptOf(const FakeEncryptedPackageRoutes::StoredPackage& package, bool withEnvelope) {
  Json receipt = Json::object();
  receipt["package_id"] = package.packageId;
  receipt["user_id"] = package.userId;
  receipt["package_ref"] = package.packageRef;
  // Optional values are written as null and not left out, so a receipt has the same members for
  // every package.
  receipt["asset_ref"] = package.assetRef ? Json(*package.assetRef) : Json(nullptr);
  receipt["content_identity"] = package.contentIdentity ? *package.contentIdentity : Json(nullptr);
  receipt["package_mode"] = "DIRECT_BENEFICIARY";
  receipt["cipher_size"] = package.cipherSize;
  receipt["envelope"] = withEnvelope ? package.envelope : Json(nullptr);
  receipt["is_deleted"] = package.isDeleted;
  receipt["created_at"] = formatIso8601Utc(package.createdAt);
  receipt["owner_key_escrow_base64url"] =
      package.ownerKeyEscrowBase64Url ? Json(*package.ownerKeyEscrowBase64Url) : Json(nullptr);
  return receipt;
}

// The text of a store's answer: the receipt as writeJson writes it, with the
// envelope's text in place of its null envelope. No member name occurs twice
// and a text's quotes are escaped, so the mark is found once. Put together in
// the answer's own buffer: the envelope's text runs to tens of megabytes.
LoopbackHttpResponse receiptAnswer(int status, const Json& receiptWithoutEnvelope, const std::string& envelopeText) {
  const std::string item = writeJson(receiptWithoutEnvelope);
  const std::string envelopeMark = "\"envelope\":null";
  // The 4 is the length of "null", so envelopeAt is where the null itself begins. In
  // {"envelope":null} the mark is found at 1 and is 15 long: 1 + 15 - 4 = 12, the 12 characters
  // before the null are kept and the 4 after them are skipped. This needs writeJson to put no
  // space after the colon.
  const std::size_t envelopeAt = item.find(envelopeMark) + envelopeMark.size() - 4;
  const std::string_view slices[] = {std::string_view(item).substr(0, envelopeAt), envelopeText,
                                     std::string_view(item).substr(envelopeAt + 4)};
  LoopbackHttpResponse response = LoopbackHttpResponse::text(status, "", "application/json; charset=utf-8");
  // Sized once in advance: the item without its four-character null, plus the envelope's text. The
  // three slices must add up to exactly this size, or the copies below would run past the end.
  response.body.resize(item.size() - 4 + envelopeText.size());
  std::size_t at = 0;
  // Block copies (an element-wise insert from char to byte costs a tenth of a second here).
  for (std::string_view slice : slices) {
    std::memcpy(response.body.data() + at, slice.data(), slice.size());
    at += slice.size();
  }
  return response;
}

}  // namespace

Json FakeEncryptedPackageRoutes::receiptJson(const StoredPackage& package) { return receiptOf(package, true); }

// Makes an envelope of the right shape without encrypting anything: nonce and ciphertext are
// repeated `fill` bytes. Three bytes of fill 0 give the ciphertext text "AAAA". The nonce is 24
// bytes, the length XChaCha20 takes.
Json FakeEncryptedPackageRoutes::envelopeJson(const std::string& keyId, std::size_t ciphertextBytes,
                                              std::uint8_t fill) {
  Json envelope = Json::object();
  envelope["version"] = 2;
  envelope["algorithm"] = "xchacha20poly1305";
  envelope["key_id"] = keyId;
  envelope["nonce_b64"] = base64EncodePadded(Bytes(24, fill));
  envelope["ciphertext_b64"] = base64EncodePadded(Bytes(ciphertextBytes, fill));
  return envelope;
}

// ---- Scripted behaviour

void FakeEncryptedPackageRoutes::failNext(Kind kind, int count, ScriptedAnswer answer) {
  // Answers queue up per kind behind those already waiting, and one request uses up one entry. A
  // count of zero or less adds nothing.
  for (int i = 0; i < count; ++i) scripted_[kind].push_back(answer);
}

void FakeEncryptedPackageRoutes::failNext(Kind kind, int count, int status, const std::string& error) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = Json::object();
  answer.body["error"] = error;
  failNext(kind, count, std::move(answer));
}

void FakeEncryptedPackageRoutes::clearScriptedAnswers() { scripted_.clear(); }

// Applies to all later requests of the kind until it is set again; answer() ignores a delay of
// zero, which turns it off.
void FakeEncryptedPackageRoutes::setDelay(Kind kind, std::chrono::milliseconds delay) { delays_[kind] = delay; }

int FakeEncryptedPackageRoutes::requestCount(Kind kind) const {
  auto it = requestCounts_.find(kind);
  return it == requestCounts_.end() ? 0 : it->second;
}

// ---- Routes

LoopbackHttpResponse FakeEncryptedPackageRoutes::answer(Kind kind, const FakeAppServerRequest& request) {
  // Counted before anything else, so scripted and refused requests are included.
  ++requestCounts_[kind];
  const std::string& userId = request.captures.at(0);
  // Kept as a callable because the real handling may run for its answer, run with its answer
  // dropped, or not run at all.
  auto own = [&]() {
    switch (kind) {
      case Kind::store:
        return store(userId, request);
      case Kind::remove: {
        std::string assetRef;
        try {
          // The route's group cannot match a '/', so an asset ref that contains one arrives
          // percent-encoded and is decoded before it is used as a key.
          assetRef = decodeQueryComponent(request.captures.at(1));
        } catch (const FormatException&) {
          return invalidRequest();
        }
        return remove(userId, assetRef, request);
      }
      case Kind::list:
        break;
    }
    return list(userId, request);
  };

  LoopbackHttpResponse response;
  std::deque<ScriptedAnswer>& scripted = scripted_[kind];
  if (!scripted.empty()) {
    ScriptedAnswer next = std::move(scripted.front());
    scripted.pop_front();
    // The request takes effect but its own answer is dropped, as when a reply is lost on the way.
    // A client that repeats the same operation afterwards meets the recorded result.
    if (next.afterApplying) own();
    if (next.stall) return LoopbackHttpResponse::stalled();
    response = FakeAppServer::json(next.status, next.body);
  } else {
    response = own();
  }
  auto delay = delays_.find(kind);
  // The whole body is set as a single drip after the interval. An answer without a body, such as
  // the 204 of remove(), is not delayed.
  if (delay != delays_.end() && delay->second.count() > 0 && !response.body.empty()) {
    response.dripInterval = delay->second;
    response.dripBytes = response.body.size();
  }
  return response;
}

// Shape errors return 400 before any user state is created. After that come the repeat check, the
// escrow check and the base checks, and nothing is changed until all of them have passed.
LoopbackHttpResponse FakeEncryptedPackageRoutes::store(const std::string& userId, const FakeAppServerRequest& request) {
  if (!request.body || !request.body->is_object()) return invalidRequest();
  const Json& body = *request.body;
  // Each member is tested for presence before it is indexed, so the order of these conditions must
  // be kept.
  if (!allKeysIn(body,
                 {"operation_id", "base", "package_ref", "asset_ref", "package_mode", "envelope", "owner_key_escrow",
                  "content_identity", "message_base", "remove_message", "withdraw_sealed_versions"}) ||
      !body.contains("operation_id") || !body["operation_id"].is_string() ||
      !isEncryptedPackageOperationId(body["operation_id"].get_ref<const std::string&>()) ||
      !isNonEmptyText(body, "package_ref") || !body.contains("package_mode") ||
      body["package_mode"] != "DIRECT_BENEFICIARY" || !body.contains("envelope") ||
      (body.contains("asset_ref") && !isNonEmptyText(body, "asset_ref"))) {
    return invalidRequest();
  }
  bool baseValid = true;
  const std::optional<EncryptedPackageBase> base = readBase(body, baseValid);
  if (!baseValid) return invalidRequest();
  std::optional<EncryptedPackageEnvelope> envelope;
  try {
    envelope = EncryptedPackageEnvelope::fromJson(body["envelope"]);
  } catch (const ZelvaneException&) {
    return invalidRequest();
  }
  std::optional<BeneficiaryMessageIdentity> identity;
  if (body.contains("content_identity")) {
    try {
      identity = BeneficiaryMessageIdentity::fromJson(body["content_identity"]);
    } catch (const ZelvaneException&) {
      return invalidRequest();
    }
  }
  std::optional<std::string> expectedMessageRef;
  // message_base goes with content_identity: one without the other is refused. A string
  // package_ref names the package the sender believes is current, and null states that there is
  // none.
  if (identity) {
    if (!body.contains("message_base") || !hasExactKeys(body["message_base"], {"package_ref"})) {
      return invalidRequest();
    }
    const Json& ref = body["message_base"]["package_ref"];
    if (ref.is_string()) {
      expectedMessageRef = ref.get<std::string>();
    } else if (!ref.is_null()) {
      return invalidRequest();
    }
  } else if (body.contains("message_base")) {
    return invalidRequest();
  }
  bool removeMessage = false;
  bool withdraw = false;
  if (!isAbsentOrTrue(body, "remove_message", removeMessage) ||
      !isAbsentOrTrue(body, "withdraw_sealed_versions", withdraw)) {
    return invalidRequest();
  }
  std::optional<std::string> assetRef;
  if (body.contains("asset_ref")) assetRef = body["asset_ref"].get<std::string>();
  if (!assetRef && !identity) return invalidRequest();
  // When both are sent, the identity decides the slot and the asset ref is merely recorded on the
  // package.
  const std::string key = identity ? messageKey(*identity) : assetKey(*assetRef);

  UserState& user = userState(userId);
  const std::string operationId = body["operation_id"].get<std::string>();
  // Must come before the base checks: the first run made its own package current, so the base in a
  // repeated request would now look stale. The same id with a different body, or used by a remove,
  // is a mismatch.
  if (auto applied = user.operations.find(operationId); applied != user.operations.end()) {
    if (applied->second.kind != Kind::store || applied->second.body != body) {
      return FakeAppServer::error(409, "package_operation_mismatch");
    }
    // Replays the recorded answer, with no new package and no change to the revision.
    return receiptAnswer(applied->second.status, applied->second.answer, *applied->second.answerEnvelopeText);
  }

  // A missing escrow is refused only for key ids with this prefix, when requireOwnerKeyEscrow_ is
  // set and the message is not being removed. An escrow that was sent is checked below whatever
  // the key id.
  if (envelope->keyId().starts_with(kZ7KeyPrefix) && !removeMessage) {
    if (!body.contains("owner_key_escrow")) {
      if (requireOwnerKeyEscrow_) return FakeAppServer::error(409, "Z7 package upload requires an owner key escrow");
    }
  }
  if (body.contains("owner_key_escrow") && !isValidEscrow(body["owner_key_escrow"])) {
    return FakeAppServer::error(400, "invalid_owner_key_escrow");
  }

  // A deleted package counts as no current package, so a store that expects an empty slot succeeds
  // after a remove.
  const StoredPackage* currentPackage = nullptr;
  if (auto it = user.currentByAsset.find(key); it != user.currentByAsset.end() && !it->second.isDeleted) {
    currentPackage = &it->second;
  }
  // A package base expects that package id, an operation base expects the package that operation
  // produced, and any other kind expects an empty slot. For example, operation A stored P1: a
  // store based on A passes while P1 is current, but once another store has made P2 current the
  // ids differ and the answer is 409. Without a base this check is skipped.
  if (base) {
    std::optional<std::string> expected;
    if (base->kind() == EncryptedPackageBase::Kind::package) expected = base->id();
    if (base->kind() == EncryptedPackageBase::Kind::operation) {
      auto predecessor = user.operations.find(base->id());
      if (predecessor == user.operations.end()) return FakeAppServer::error(409, "package_predecessor_unresolved");
      if (predecessor->second.assetKey != key) return FakeAppServer::error(409, "package_stale_base");
      expected = predecessor->second.resultPackageId;
    }
    const std::optional<std::string> actual =
        currentPackage ? std::optional<std::string>(currentPackage->packageId) : std::nullopt;
    if (expected != actual) return FakeAppServer::error(409, "package_stale_base");
  }
  // Applies in addition to any base, and compares package refs instead of package ids. Two empty
  // optionals are equal, so a null ref matches an empty slot.
  if (identity) {
    const std::optional<std::string> actualRef =
        currentPackage ? std::optional<std::string>(currentPackage->packageRef) : std::nullopt;
    if (expectedMessageRef != actualRef) return FakeAppServer::error(409, "package_stale_base");
  }

  // Counted from its length, not decoded or read again: the envelope check
  // found the ciphertext to be padded base64, and it runs to tens of
  // megabytes.
  const std::int64_t cipherSize = static_cast<std::int64_t>(*base64LenientLengthOfShape(envelope->ciphertextB64()));
  // `body` must not be read once its object has been moved out just below; key, operationId and
  // assetRef were copied out before that, and the rest is read from `received`.
  envelope.reset();
  // The body is taken, not copied: the operation keeps it as received.
  Json received = std::move(*request.body);
  StoredPackage package;
  package.packageId = generateUuidV4(*random_);
  package.userId = userId;
  package.packageRef = received["package_ref"].get<std::string>();
  package.assetRef = assetRef;
  if (identity) package.contentIdentity = received["content_identity"];
  package.envelope = received["envelope"];
  package.envelopeText = std::make_shared<const std::string>(writeJson(package.envelope));
  if (received.contains("owner_key_escrow")) {
    package.ownerKeyEscrowBase64Url = received["owner_key_escrow"]["blob_base64url"].get<std::string>();
  }
  package.cipherSize = cipherSize;
  package.removeMessage = removeMessage;
  package.withdrawSealedVersions = withdraw;
  package.createdAt = nextCreatedAt(user);
  package.operationId = operationId;
  // The reference is to the entry in the map, since `package` has been moved from.
  const StoredPackage& stored = makeCurrent(user, key, std::move(package));

  AppliedOperation applied;
  applied.kind = Kind::store;
  applied.assetKey = key;
  applied.body = std::move(received);
  applied.status = 201;
  // The answer is kept with a null envelope and shares the envelope's text with the package, so a
  // repeat can be answered without another copy of that text.
  applied.answer = receiptOf(stored, false);
  applied.answerEnvelopeText = stored.envelopeText;
  // Lets a later request name this operation as its base without knowing the package id.
  applied.resultPackageId = stored.packageId;
  LoopbackHttpResponse response = receiptAnswer(201, applied.answer, *applied.answerEnvelopeText);
  // Recorded after the response is built, because `applied` is moved here. Refused requests never
  // get this far, so their operation id can be sent again.
  user.operations.emplace(operationId, std::move(applied));
  return response;
}

LoopbackHttpResponse FakeEncryptedPackageRoutes::remove(const std::string& userId, const std::string& assetRef,
                                                        const FakeAppServerRequest& request) {
  if (!request.body || !request.body->is_object()) return invalidRequest();
  const Json& body = *request.body;
  if (!allKeysIn(body, {"operation_id", "base"}) || !body.contains("operation_id") ||
      !body["operation_id"].is_string() ||
      !isEncryptedPackageOperationId(body["operation_id"].get_ref<const std::string&>())) {
    return invalidRequest();
  }
  bool baseValid = true;
  const std::optional<EncryptedPackageBase> base = readBase(body, baseValid);
  if (!baseValid) return invalidRequest();
  // Works on asset keys alone, so a package stored under a content identity is not reached from
  // here.
  const std::string key = assetKey(assetRef);
  const std::string operationId = body["operation_id"].get<std::string>();

  UserState& user = userState(userId);
  if (auto applied = user.operations.find(operationId); applied != user.operations.end()) {
    // The asset is in the path and not in the body, so its key has to be compared too; otherwise
    // the same id and body sent for another asset would pass as a repeat.
    if (applied->second.kind != Kind::remove || applied->second.body != body || applied->second.assetKey != key) {
      return FakeAppServer::error(409, "package_operation_mismatch");
    }
    return noContent();
  }

  auto currentIt = user.currentByAsset.find(key);
  StoredPackage* currentPackage =
      currentIt != user.currentByAsset.end() && !currentIt->second.isDeleted ? &currentIt->second : nullptr;
  // The same rules as in store(): the base has to lead to the package that is current now, or to
  // none if the slot is empty or deleted.
  if (base) {
    std::optional<std::string> expected;
    if (base->kind() == EncryptedPackageBase::Kind::package) expected = base->id();
    if (base->kind() == EncryptedPackageBase::Kind::operation) {
      auto predecessor = user.operations.find(base->id());
      if (predecessor == user.operations.end()) return FakeAppServer::error(409, "package_predecessor_unresolved");
      if (predecessor->second.assetKey != key) return FakeAppServer::error(409, "package_stale_base");
      expected = predecessor->second.resultPackageId;
    }
    const std::optional<std::string> actual =
        currentPackage ? std::optional<std::string>(currentPackage->packageId) : std::nullopt;
    if (expected != actual) return FakeAppServer::error(409, "package_stale_base");
  }

  // With nothing current and no base this step is skipped, yet the operation is still recorded,
  // the revision rises and the answer is 204.
  if (currentPackage != nullptr) {
    currentPackage->isDeleted = true;
    // The history holds its own copy of the package, so the flag is set there as well, matched by
    // package id.
    for (StoredPackage& version : user.history) {
      if (version.packageId == currentPackage->packageId) version.isDeleted = true;
    }
  }
  ++user.revision;
  AppliedOperation applied;
  applied.kind = Kind::remove;
  applied.assetKey = key;
  applied.body = body;
  applied.status = 204;
  applied.answer = nullptr;
  user.operations.emplace(operationId, std::move(applied));
  return noContent();
}

LoopbackHttpResponse FakeEncryptedPackageRoutes::list(const std::string& userId, const FakeAppServerRequest& request) {
  std::optional<std::vector<std::pair<std::string, std::string>>> query = queryPairs(request.http.target);
  if (!query) return invalidRequest();
  std::optional<ListKey> cursor;
  // Two forms are accepted, with their parameters in exactly this order: sync_version=1 alone for
  // the first page, or the three cursor values followed by it.
  if (query->size() == 1) {
    if ((*query)[0] != std::pair<std::string, std::string>("sync_version", "1")) return invalidRequest();
  } else if (query->size() == 4) {
    const auto& q = *query;
    // The revision has to be a decimal number but is not compared with the user's; the page
    // reports the current one.
    if (q[0].first != "before_created_at" || q[1].first != "before_id" || q[2].first != "revision" ||
        q[3] != std::pair<std::string, std::string>("sync_version", "1") || !decimal(q[2].second)) {
      return invalidRequest();
    }
    std::optional<UtcInstant> before = parseIso8601(q[0].second);
    if (!before || q[1].second.empty()) return invalidRequest();
    cursor = ListKey{*before, q[1].second};
  } else {
    return invalidRequest();
  }

  UserState& user = userState(userId);
  // The listing is sorted newest first, so upper_bound gives the next older package. With packages
  // created at 10, 20 and 30, the first page has 30, cursor 30 leads to 20, and cursor 10 reaches
  // the end. The cursor's own package need not be listed any more.
  auto next = cursor ? user.listing.upper_bound(*cursor) : user.listing.begin();
  Json page = Json::object();
  page["version"] = 1;
  page["revision"] = user.revision;
  page["items"] = Json::array();
  // The end of the listing is an empty items array without next_cursor.
  if (next == user.listing.end()) return FakeAppServer::json(200, page);
  // A seeded package has no envelope text until it is first listed; the text is then kept on the
  // package for later pages.
  const StoredPackage& package = user.currentByAsset.at(next->second);
  // The cursor names the item on this page, so even the last package has one and the client needs
  // a further request to meet the empty page.
  Json nextCursor = Json::object();
  nextCursor["id"] = package.packageId;
  nextCursor["created_at"] = formatIso8601Utc(package.createdAt);
  page["next_cursor"] = nextCursor;
  // The page's text as writeJson writes it, with the one item's text put
  // into the empty items array and the envelope's text into the item: no
  // member name occurs twice and a text's quotes are escaped, so each mark
  // is found once.
  // The body is put together once, in its own buffer: the envelope's text
  // runs to tens of megabytes.
  if (!package.envelopeText) package.envelopeText = std::make_shared<const std::string>(writeJson(package.envelope));
  const std::string item = writeJson(receiptOf(package, false));
  const std::string envelopeMark = "\"envelope\":null";
  const std::size_t envelopeAt = item.find(envelopeMark) + envelopeMark.size() - 4;
  const std::string text = writeJson(page);
  const std::string itemsMark = "\"items\":[";
  const std::size_t itemAt = text.find(itemsMark) + itemsMark.size();
  // In order: the page up to the '[', the item up to its null, the envelope's text, the rest of
  // the item, the rest of the page. The slices are views, so text, item and the envelope's text
  // must stay unchanged until they are copied.
  const std::string_view slices[] = {
      std::string_view(text).substr(0, itemAt), std::string_view(item).substr(0, envelopeAt), *package.envelopeText,
      std::string_view(item).substr(envelopeAt + 4), std::string_view(text).substr(itemAt)};
  LoopbackHttpResponse response = LoopbackHttpResponse::text(200, "", "application/json; charset=utf-8");
  std::size_t size = 0;
  for (std::string_view slice : slices) size += slice.size();
  // Copied slice by slice as blocks (an insert from chars into bytes copies
  // element by element: tens of milliseconds for a package's text).
  response.body.resize(size);
  std::size_t at = 0;
  for (std::string_view slice : slices) {
    if (!slice.empty()) std::memcpy(response.body.data() + at, slice.data(), slice.size());
    at += slice.size();
  }
  return response;
}

}  // namespace zelvane
