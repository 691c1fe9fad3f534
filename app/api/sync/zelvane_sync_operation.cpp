/*
 * Builds, decodes, copies and encodes the operations of the sync queue. The factories fill a
 * Fields record, and fromStorageJson uses them before adding the stored state through copy. Two
 * texts are derived from the fields: the storage item, which fromStorageItem reads back, and the
 * request identity, whose digest is compared with a frozen request. These texts and digests are
 * made at first use, kept in atomic slots of the shared state and carried over by copy where they
 * still hold. Large ciphertexts are spliced into the finished text instead of passing through the
 * JSON writer.
 */
#include "app/api/sync/zelvane_sync_operation.h"

#include <algorithm>
#include <mutex>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"
#include "app/records/record_hash.h"
#include "app/records/record_text.h"

namespace zelvane {

namespace {

// The errors thrown directly in this code name a field at most and do not quote its value, so
// queued data does not leak into them.
constexpr char kNotAnObject[] = "Offline sync operation must be an object.";
constexpr char kUnsupportedVersion[] = "Unsupported offline sync operation version.";
constexpr char kInvalidParked[] = "Invalid parked sync state.";
constexpr char kInvalidOperationId[] = "Offline sync operationId is invalid.";
constexpr char kUnsupportedOperation[] = "Unsupported offline sync operation.";
constexpr char kInvalidSentState[] = "Invalid sent operation state.";
constexpr char kInvalidEscrow[] = "Invalid queued owner escrow.";
constexpr char kInvalidBase[] = "Invalid original package base.";
constexpr char kUnsupportedIdentity[] = "Unsupported encrypted content identity.";

// A SHA-256 digest as its 64 lower-case hexadecimal digits.
bool isSha256Hex(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // Two digits for each of the 32 bytes. Upper case is refused because the digest is later
  // compared as plain text, where another spelling of the same value would not match.
  return text.size() == 2 * sha256Length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Read in place: a request identity runs to tens of megabytes.
std::string sha256Hex(std::string_view text) {
  return hexEncode(sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

std::string fieldInvalid(std::string_view key) {
  return "Offline sync operation field \"" + std::string(key) + "\" is invalid.";
}

// The member, or nullptr when it is absent or null.
const Json* presentMember(const Json& object, std::string_view key) {
  // The returned pointer refers into the given object and holds only while that object lives
  // unchanged. Since null reads as absent, an "expectedMessageRef" written as null comes back as
  // none.
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requiredStorageStringValue(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_string()) throw FormatException(fieldInvalid(key));
  const std::string& text = value->get_ref<const std::string&>();
  // Trimming serves the blank test only. The text is returned as stored, because a changed
  // character would change the request identity and its digest.
  if (trimZelvaneText(text).empty() || text.find('\n') != std::string::npos || text.find('\r') != std::string::npos) {
    throw FormatException(fieldInvalid(key));
  }
  return text;
}

// Present, a text, not blank, without line breaks; kept untrimmed.
std::string requiredStorageString(const Json& object, std::string_view key) {
  return requiredStorageStringValue(presentMember(object, key), key);
}

// Absent and present-but-bad differ: a missing "assetRef" gives none, while "assetRef" set to an
// empty text throws.
std::optional<std::string> optionalStorageString(const Json& object, std::string_view key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return std::nullopt;
  return requiredStorageStringValue(value, key);
}

// A missing flag reads as false, which matches the encoder leaving false flags out. A number or a
// text is refused, not converted.
bool optionalStorageBool(const Json& object, std::string_view key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) throw FormatException(fieldInvalid(key));
  return value->get<bool>();
}

// Shared by stores and by the items of a heartbeat's package list, so the error names only
// "envelope" in both cases.
EncryptedPackageEnvelope storageEnvelope(const Json& object) {
  const Json* value = presentMember(object, "envelope");
  if (value == nullptr || !value->is_object()) throw FormatException(fieldInvalid("envelope"));
  EncryptedPackageEnvelope envelope = EncryptedPackageEnvelope::fromJson(*value);
  return envelope;
}

// All or nothing: without the member there are no materials, but once it is present each of its
// six values must be there and well formed, or the whole operation fails to decode.
std::optional<VaultReleaseMaterialsPayload> optionalStorageVaultReleaseMaterials(const Json& object) {
  const Json* value = presentMember(object, "vaultReleaseMaterials");
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) throw FormatException(fieldInvalid("vaultReleaseMaterials"));
  // Only checked to be an object; it is kept as raw JSON and written back by toJson without a look
  // at its members.
  const Json* params = presentMember(*value, "password_kdf_params");
  if (params == nullptr || !params->is_object()) {
    throw FormatException(fieldInvalid("vaultReleaseMaterials.password_kdf_params"));
  }
  const Json* round = presentMember(*value, "time_lock_round");
  if (round == nullptr || !isJsonInteger(*round)) {
    throw FormatException(fieldInvalid("vaultReleaseMaterials.time_lock_round"));
  }
  VaultReleaseMaterialsPayload payload;
  payload.passwordWrappedVaultKey = requiredStorageString(*value, "password_wrapped_vault_key");
  payload.passwordKdfSaltB64 = requiredStorageString(*value, "password_kdf_salt_b64");
  payload.passwordKdfParams = *params;
  payload.timeLockCiphertext = requiredStorageString(*value, "time_lock_ciphertext");
  payload.timeLockRound = round->get<std::int64_t>();
  payload.drandNetwork = requiredStorageString(*value, "drand_network");
  return payload;
}

// A missing list and an empty one both give an empty vector. One bad item fails the whole
// operation; none is skipped, which would silently shorten the heartbeat.
std::vector<HeartbeatReencryptedPackage> optionalStorageReencryptedPackages(const Json& object) {
  const Json* value = presentMember(object, "reencryptedPackages");
  if (value == nullptr) return {};
  if (!value->is_array()) throw FormatException(fieldInvalid("reencryptedPackages"));
  std::vector<HeartbeatReencryptedPackage> packages;
  for (const Json& element : *value) {
    if (!element.is_object()) {
      throw FormatException("Offline sync operation field \"reencryptedPackages\" item is invalid.");
    }
    std::string packageId = requiredStorageString(element, "package_id");
    packages.push_back(HeartbeatReencryptedPackage{std::move(packageId), storageEnvelope(element)});
  }
  return packages;
}

// Without an expected reference the member is written as null instead of being left out, so the
// request states that there is no earlier message.
Json messageBase(const std::optional<std::string>& expectedMessageRef) {
  Json base = Json::object();
  base["package_ref"] = expectedMessageRef ? Json(*expectedMessageRef) : Json(nullptr);
  return base;
}

}  // namespace

// These names are stored as "kind" and matched literally in fromStorageJson, so renaming one would
// make items already queued fail as unsupported. The final return covers a value outside the
// enumerators, and the decoder would refuse its text.
std::string_view wireName(ZelvaneSyncOperationKind kind) {
  switch (kind) {
    case ZelvaneSyncOperationKind::createUser:
      return "createUser";
    case ZelvaneSyncOperationKind::storeEncryptedPackage:
      return "storeEncryptedPackage";
    case ZelvaneSyncOperationKind::deleteEncryptedPackage:
      return "deleteEncryptedPackage";
    case ZelvaneSyncOperationKind::heartbeat:
      return "heartbeat";
  }
  return "unknown";
}

// The keys have to match those read by optionalStorageVaultReleaseMaterials. The same form also
// feeds equality and hashing through materialsText.
Json VaultReleaseMaterialsPayload::toJson() const {
  Json json = Json::object();
  json["password_wrapped_vault_key"] = passwordWrappedVaultKey;
  json["password_kdf_salt_b64"] = passwordKdfSaltB64;
  json["password_kdf_params"] = passwordKdfParams;
  json["time_lock_ciphertext"] = timeLockCiphertext;
  json["time_lock_round"] = timeLockRound;
  json["drand_network"] = drandNetwork;
  return json;
}

// Sixteen bytes are 128 bits; at six bits per character this takes 22 characters without padding.
// Only the length and the URL-form base64 alphabet are checked.
bool isZelvaneSyncOperationId(std::string_view text) {
  if (text.size() != 22) return false;
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string ZelvaneSyncOperation::newSyncOperationId() {
  // One source for the process, made at first use.
  static SystemSecureRandom random;
  // The generator is shared by all threads, so drawing bytes is serialised; the encoding works on
  // local bytes and stays outside the lock.
  static std::mutex mutex;
  Bytes bytes;
  {
    std::lock_guard<std::mutex> guard(mutex);
    bytes = random.bytes(16);
  }
  return base64UrlEncodeUnpadded(bytes);
}

// The caller has to supply the id here, as for heartbeat, whereas the store and delete factories
// make one when none is given.
ZelvaneSyncOperation ZelvaneSyncOperation::createUser(std::string email, std::string operationId) {
  Fields fields;
  fields.kind = ZelvaneSyncOperationKind::createUser;
  fields.operationId = std::move(operationId);
  fields.email = std::move(email);
  return ZelvaneSyncOperation(std::move(fields));
}

ZelvaneSyncOperation ZelvaneSyncOperation::storeEncryptedPackage(std::string userId, std::string packageRef,
                                                                 EncryptedPackageEnvelope envelope,
                                                                 std::optional<std::string> assetRef,
                                                                 std::optional<EncryptedPackageBase> base,
                                                                 StoreOptions options) {
  Fields fields;
  fields.kind = ZelvaneSyncOperationKind::storeEncryptedPackage;
  // A given id is kept, which lets fromStorageJson rebuild an operation under its stored id; the
  // id is part of the request identity.
  fields.operationId = options.operationId ? std::move(*options.operationId) : newSyncOperationId();
  fields.userId = std::move(userId);
  fields.packageRef = std::move(packageRef);
  fields.assetRef = std::move(assetRef);
  fields.contentIdentity = std::move(options.contentIdentity);
  fields.expectedMessageRef = std::move(options.expectedMessageRef);
  fields.removeMessage = options.removeMessage;
  // Set here for each store, whatever mode a stored item named.
  fields.packageMode = EncryptedPackageMode::directBeneficiary;
  fields.envelope = std::move(envelope);
  fields.withdrawSealedVersions = options.withdrawSealedVersions;
  fields.base = std::move(base);
  return ZelvaneSyncOperation(std::move(fields));
}

ZelvaneSyncOperation ZelvaneSyncOperation::deleteEncryptedPackage(std::string userId, std::string assetRef,
                                                                  std::optional<EncryptedPackageBase> base,
                                                                  std::optional<std::string> operationId) {
  Fields fields;
  fields.kind = ZelvaneSyncOperationKind::deleteEncryptedPackage;
  fields.operationId = operationId ? std::move(*operationId) : newSyncOperationId();
  fields.userId = std::move(userId);
  fields.assetRef = std::move(assetRef);
  fields.base = std::move(base);
  return ZelvaneSyncOperation(std::move(fields));
}

ZelvaneSyncOperation ZelvaneSyncOperation::heartbeat(
    std::string userId, std::string deviceId, std::optional<std::int64_t> frequencyDays, std::string operationId,
    std::vector<HeartbeatReencryptedPackage> reencryptedPackages,
    std::optional<VaultReleaseMaterialsPayload> vaultReleaseMaterials) {
  Fields fields;
  fields.kind = ZelvaneSyncOperationKind::heartbeat;
  fields.operationId = std::move(operationId);
  fields.userId = std::move(userId);
  fields.deviceId = std::move(deviceId);
  fields.frequencyDays = frequencyDays;
  fields.reencryptedPackages = std::move(reencryptedPackages);
  fields.vaultReleaseMaterials = std::move(vaultReleaseMaterials);
  return ZelvaneSyncOperation(std::move(fields));
}

// An absent argument means "keep", so copy can switch parked and sent either way but cannot remove
// an escrow, a canonical request or a digest. The original operation is left unchanged.
ZelvaneSyncOperation ZelvaneSyncOperation::copy(std::optional<EncryptedPackageOwnerKeyEscrow> ownerKeyEscrow,
                                                std::optional<bool> parked, std::optional<bool> sent,
                                                std::optional<std::string> canonicalRequest,
                                                std::optional<std::string> canonicalRequestSha256) const {
  Fields result = fields();
  const bool escrowChanged = ownerKeyEscrow.has_value();
  const bool canonicalChanged = canonicalRequest.has_value();
  if (ownerKeyEscrow) result.ownerKeyEscrow = std::move(ownerKeyEscrow);
  if (parked) result.parked = *parked;
  if (sent) result.sent = *sent;
  if (canonicalRequest) result.canonicalRequest = std::move(canonicalRequest);
  if (canonicalRequestSha256) result.canonicalRequestSha256 = std::move(canonicalRequestSha256);
  ZelvaneSyncOperation copied(std::move(result));
  // The request identity is made of fields no copy changes but the escrow
  // (parked, sent and the canonical request are not in it), so the texts
  // already written stay true of the copy.
  const Shared& from = *shared_;
  // The storage item is not carried over: parked, sent, the escrow and the canonical request are
  // all written in it, so the copy has to encode its own.
  const Shared& to = *copied.shared_;
  // This digest covers the frozen request text alone, so it outlives a change of escrow and is
  // dropped only when a new text is given.
  if (!canonicalChanged) {
    to.canonicalRequestTextSha256.store(from.canonicalRequestTextSha256.load(std::memory_order_acquire),
                                        std::memory_order_release);
  }
  // An empty slot is carried over as empty, which merely leaves the text to be made later. Acquire
  // and release make the characters of a text written by another thread visible before the copy
  // offers them.
  if (!escrowChanged) {
    to.requestIdentity.store(from.requestIdentity.load(std::memory_order_acquire), std::memory_order_release);
    to.requestIdentityWithoutEscrow.store(from.requestIdentityWithoutEscrow.load(std::memory_order_acquire),
                                          std::memory_order_release);
    to.requestIdentitySha256.store(from.requestIdentitySha256.load(std::memory_order_acquire),
                                   std::memory_order_release);
  } else {
    // Without its escrow the copy's identity is this one's without escrow
    // (this one's own identity when it has no escrow).
    const std::atomic<Text>& without =
        fields().ownerKeyEscrow ? from.requestIdentityWithoutEscrow : from.requestIdentity;
    // When an operation without an escrow gains one, its written identity becomes the copy's
    // identity without escrow. The full identity and its digest stay empty, since both now include
    // the new escrow.
    to.requestIdentityWithoutEscrow.store(without.load(std::memory_order_acquire), std::memory_order_release);
  }
  return copied;
}

ZelvaneSyncOperation ZelvaneSyncOperation::fromStorageItem(std::string_view item) {
  std::optional<Json> parsed = tryParseJson(item);
  // Text that is not JSON gets the same error as JSON that is not an object.
  if (!parsed) throw FormatException(kNotAnObject);
  return fromStorageJson(*parsed);
}

// Reads the common members first, then those of the kind through its factory, and finally the sent
// state and escrow, which copy adds. The first check that fails decides the error, and no partly
// decoded operation is returned.
ZelvaneSyncOperation ZelvaneSyncOperation::fromStorageJson(const Json& json) {
  if (!json.is_object()) throw FormatException(kNotAnObject);

  const Json* version = presentMember(json, "version");
  // The version must be equal, so newer items are refused as well as older ones. The integer test
  // comes first, which keeps get away from a value of another type.
  if (version == nullptr || !isJsonInteger(*version) ||
      version->get<std::int64_t>() != kZelvaneSyncOperationItemVersion) {
    throw FormatException(kUnsupportedVersion);
  }

  const Json* parkedValue = presentMember(json, "parked");
  // Checked for each kind, but handed on only to stores and deletions; a heartbeat or createUser
  // item loses its base when decoded.
  std::optional<EncryptedPackageBase> base;
  if (const Json* baseValue = presentMember(json, "base")) {
    if (!baseValue->is_object()) throw FormatException(kInvalidBase);
    base = EncryptedPackageBase::fromJson(*baseValue);
  }
  if (parkedValue != nullptr && !parkedValue->is_boolean()) throw FormatException(kInvalidParked);
  const bool parked = parkedValue != nullptr && parkedValue->get<bool>();

  const std::string kind = requiredStorageString(json, "kind");
  std::optional<std::string> operationId = optionalStorageString(json, "operationId");
  if (operationId && !isZelvaneSyncOperationId(*operationId)) throw FormatException(kInvalidOperationId);
  // An item without an id gets a random one at each decoding, so reading the same text twice gives
  // two operations that are not equal.
  std::string id = operationId ? *operationId : newSyncOperationId();

  std::optional<ZelvaneSyncOperation> operation;
  if (kind == "createUser") {
    operation = createUser(requiredStorageString(json, "email"), id);
  } else if (kind == "storeEncryptedPackage") {
    std::string userId = requiredStorageString(json, "userId");
    std::string packageRef = requiredStorageString(json, "packageRef");
    std::optional<std::string> assetRef = optionalStorageString(json, "assetRef");
    StoreOptions options;
    if (const Json* identity = presentMember(json, "contentIdentity")) {
      if (!identity->is_object()) throw FormatException(kUnsupportedIdentity);
      options.contentIdentity = BeneficiaryMessageIdentity::fromJson(*identity);
    }
    options.expectedMessageRef = optionalStorageString(json, "expectedMessageRef");
    options.removeMessage = optionalStorageBool(json, "removeMessage");
    std::optional<std::string> mode = optionalStorageString(json, "packageMode");
    // The converted mode is discarded, because storeEncryptedPackage sets its own; the call
    // matters only for rejecting a value it cannot convert.
    encryptedPackageModeFromApiValue(
        mode ? *mode : std::string(encryptedPackageModeApiValue(EncryptedPackageMode::directBeneficiary)));
    EncryptedPackageEnvelope envelope = storageEnvelope(json);
    options.withdrawSealedVersions = optionalStorageBool(json, "withdrawSealedVersions");
    // Without this the factory would draw a new id and the decoded store would no longer match its
    // frozen request.
    options.operationId = id;
    operation = storeEncryptedPackage(std::move(userId), std::move(packageRef), std::move(envelope),
                                      std::move(assetRef), base, std::move(options));
  } else if (kind == "deleteEncryptedPackage") {
    std::string userId = requiredStorageString(json, "userId");
    std::string assetRef = requiredStorageString(json, "assetRef");
    operation = deleteEncryptedPackage(std::move(userId), std::move(assetRef), base, id);
  } else if (kind == "heartbeat") {
    std::string userId = requiredStorageString(json, "userId");
    std::string deviceId = requiredStorageString(json, "deviceId");
    std::optional<std::int64_t> frequencyDays;
    // None stands for a missing or null frequency; zero or a negative number passes through here
    // unchanged.
    if (const Json* frequency = presentMember(json, "frequencyDays")) {
      if (!isJsonInteger(*frequency)) throw FormatException(fieldInvalid("frequencyDays"));
      frequencyDays = frequency->get<std::int64_t>();
    }
    std::optional<VaultReleaseMaterialsPayload> materials = optionalStorageVaultReleaseMaterials(json);
    std::vector<HeartbeatReencryptedPackage> packages = optionalStorageReencryptedPackages(json);
    operation =
        heartbeat(std::move(userId), std::move(deviceId), frequencyDays, id, std::move(packages), std::move(materials));
  } else {
    // An unknown kind fails instead of being skipped, so one such item also makes
    // zelvaneOutboxCounts throw.
    throw FormatException(kUnsupportedOperation);
  }

  const Json* sentValue = presentMember(json, "sent");
  const Json* canonicalValue = presentMember(json, "canonicalRequest");
  const Json* digestValue = presentMember(json, "canonicalRequestSha256");
  // A frozen request is stored either as its full text or as its digest. Both together are
  // refused, which leaves no question of which one holds.
  if ((sentValue != nullptr && !sentValue->is_boolean()) ||
      (canonicalValue != nullptr && !canonicalValue->is_string()) ||
      (digestValue != nullptr && !isSha256Hex(*digestValue)) || (canonicalValue != nullptr && digestValue != nullptr)) {
    throw FormatException(kInvalidSentState);
  }
  const bool sent = sentValue != nullptr && sentValue->get<bool>();
  std::optional<std::string> canonicalRequest;
  std::optional<std::string> canonicalRequestSha256;
  if (canonicalValue != nullptr) canonicalRequest = canonicalValue->get<std::string>();
  if (digestValue != nullptr) canonicalRequestSha256 = digestValue->get<std::string>();
  // A sent operation must say what was sent: "sent" alone fails, while "sent" with a 64-digit
  // digest passes. The reverse is allowed, so a frozen request may exist before it is marked as
  // sent.
  if (sent && !canonicalRequest && !canonicalRequestSha256) throw FormatException(kInvalidSentState);

  std::optional<EncryptedPackageOwnerKeyEscrow> escrow;
  if (const Json* escrowValue = presentMember(json, "ownerKeyEscrow")) {
    // Looks for the version only in an object, so that an escrow of another JSON type ends in the
    // same error below.
    const Json* escrowVersion = escrowValue->is_object() ? presentMember(*escrowValue, "version") : nullptr;
    if (escrowVersion == nullptr || !escrowVersion->is_string() ||
        escrowVersion->get_ref<const std::string&>() != kEncryptedPackageOwnerKeyEscrowVersion) {
      throw FormatException(kInvalidEscrow);
    }
    const Json* blob = presentMember(*escrowValue, "blob_base64url");
    if (blob == nullptr || !blob->is_string()) throw FormatException(kInvalidEscrow);
    // Called for its check alone; the blob is then taken from the item as it stands.
    requireCanonicalZelvaneBase64Url(blob->get_ref<const std::string&>(), kEncryptedPackageOwnerKeyEscrowBlobBytes,
                                     kEncryptedPackageOwnerKeyEscrowBlobField);
    escrow = EncryptedPackageOwnerKeyEscrow(blob->get<std::string>());
  }

  // The factories set none of these five values, so an absent escrow or request stays absent,
  // while both flags are passed explicitly.
  ZelvaneSyncOperation result =
      operation->copy(std::move(escrow), parked, sent, std::move(canonicalRequest), std::move(canonicalRequestSha256));
  return result;
}

namespace {

constexpr char kNotUtf8[] = "Offline sync operation text must be UTF-8.";

// The text in `slot`, made by `encode` the first time; once set it never
// changes, so the reference stays valid as long as the operation lives.
template <typename Encode>
const std::string& memoised(std::atomic<std::shared_ptr<const std::string>>& slot, const Encode& encode) {
  // Acquire pairs with the release of the storing thread, so a text found here is complete. If
  // encode throws, the slot stays empty and the next call tries again.
  std::shared_ptr<const std::string> current = slot.load(std::memory_order_acquire);
  if (current) return *current;
  auto made = std::make_shared<const std::string>(encode());
  // Two threads may both encode, but only one result is stored. The slot shares ownership of that
  // string, so the reference outlives the local pointer; on failure, current is loaded with the
  // winner's text.
  if (slot.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return *made;
  return *current;  // another first use was quicker; its text is the same
}

}  // namespace

const std::string& ZelvaneSyncOperation::toStorageItem() const {
  return memoised(shared_->storageItem, [this] { return encodeStorageItem(); });
}

std::shared_ptr<const std::string> ZelvaneSyncOperation::sharedStorageItem() const {
  // The aliasing constructor points at the text but shares ownership of the operation's whole
  // state. The text thus stays valid after the operation is gone, without a copy, at the price of
  // keeping that state in memory.
  return std::shared_ptr<const std::string>(shared_, &toStorageItem());
}

const std::string& ZelvaneSyncOperation::requestIdentity() const {
  return memoised(shared_->requestIdentity, [this] { return encodeRequestIdentity(); });
}

const std::string& ZelvaneSyncOperation::requestIdentityWithoutEscrow() const {
  // Without an escrow the two texts are identical, so the one is reused and the second slot stays
  // empty.
  if (!fields().ownerKeyEscrow) return requestIdentity();
  return memoised(shared_->requestIdentityWithoutEscrow, [this] { return encodeRequestIdentity(false); });
}

// Counts the ciphertext of the operation's own envelope only: its other members and a heartbeat's
// re-encrypted packages are left out, and an operation without an envelope gives 0.
std::size_t ZelvaneSyncOperation::envelopeTextSize() const {
  const Fields& f = fields();
  return f.envelope ? f.envelope->ciphertextB64().size() : 0;
}

const std::string& ZelvaneSyncOperation::requestIdentitySha256() const {
  // Covers the identity with its escrow, so adding an escrow to a store changes the digest. The
  // first call also writes the identity when that has not happened yet.
  return memoised(shared_->requestIdentitySha256, [this] { return sha256Hex(requestIdentity()); });
}

// Tells whether the fields still produce the request that was frozen. A stored digest is used
// before a stored text, and with neither the answer is false. Comparing digests means the long
// texts are hashed once and their slots reused.
bool ZelvaneSyncOperation::canonicalRequestMatches() const {
  const Fields& f = fields();
  if (f.canonicalRequestSha256) return *f.canonicalRequestSha256 == requestIdentitySha256();
  if (!f.canonicalRequest) return false;
  const std::string& frozen =
      memoised(shared_->canonicalRequestTextSha256, [&f] { return sha256Hex(*f.canonicalRequest); });
  return frozen == requestIdentitySha256();
}

// Must be kept in step with writeTexts. The escrow condition matters because that slot is not
// filled for an operation without an escrow; testing it regardless would report missing texts
// forever.
bool ZelvaneSyncOperation::hasUnwrittenTexts() const {
  const Fields& f = fields();
  return !shared_->storageItem.load(std::memory_order_acquire) ||
         !shared_->requestIdentity.load(std::memory_order_acquire) ||
         (f.ownerKeyEscrow && !shared_->requestIdentityWithoutEscrow.load(std::memory_order_acquire)) ||
         (hasCanonicalRequest() && !shared_->requestIdentitySha256.load(std::memory_order_acquire)) ||
         (f.canonicalRequest && !shared_->canonicalRequestTextSha256.load(std::memory_order_acquire));
}

// Fills the slots ahead of use, so later getters return at once. It is const because only the
// cached texts change, not the fields they derive from.
void ZelvaneSyncOperation::writeTexts() const {
  toStorageItem();
  requestIdentity();
  requestIdentityWithoutEscrow();
  // The answer is not needed; the call is made for the digests it writes on the way.
  if (hasCanonicalRequest()) static_cast<void>(canonicalRequestMatches());
}

namespace {

// From this ciphertext length on, an operation's texts are written around
// the ciphertext rather than through a JSON tree that holds a copy of it.
constexpr std::size_t kSpliceCiphertextFromBytes = 64 * 1024;
// Relies on compact output with no blank after the colon. Text values cannot imitate it: quotes
// inside a JSON string are escaped, so a canonical request embedded in a storage item does not
// match although it has its own ciphertext member.
constexpr std::string_view kCiphertextMember = R"("ciphertext_b64":"")";

// The envelope's members (checked by its own writer) with an empty
// ciphertext, and the ciphertext moved out of them.
Json envelopeWithoutCiphertext(const EncryptedPackageEnvelope& envelope, std::string& ciphertext) {
  Json json = envelope.toJson();
  // Moving takes the copy made by toJson, so the envelope itself stays whole. The member is then
  // set explicitly, because a moved-from string has no specified content.
  ciphertext = std::move(json["ciphertext_b64"].get_ref<std::string&>());
  json["ciphertext_b64"] = std::string();
  return json;
}

// The compact text of `json`, whose one envelope has an empty ciphertext,
// with `ciphertext` put in its place: the text writeJson gives for the whole
// record (a base64 text needs no escapes), written into one buffer of its
// final length. None when the empty ciphertext member is not found exactly
// once (the caller then writes the record as a whole).
std::optional<std::string> splicedRecordText(const Json& json, const std::string& ciphertext) {
  const std::string text = writeRecordJson(json, kNotUtf8);
  const std::size_t at = text.find(kCiphertextMember);
  // A second match would leave it open which place belongs to the ciphertext, so guessing is
  // avoided and the slower path is taken.
  if (at == std::string::npos || text.find(kCiphertextMember, at + 1) != std::string::npos) return std::nullopt;
  // The pattern is 19 characters long. Found at 100, it gives 118, the position of the closing
  // quote: the first part ends just after the opening quote and the rest begins with the closing
  // one.
  const std::size_t split = at + kCiphertextMember.size() - 1;  // before the closing quote
  std::string spliced;
  spliced.reserve(text.size() + ciphertext.size());
  spliced.append(text, 0, split);
  spliced.append(ciphertext);
  spliced.append(text, split, std::string::npos);
  return spliced;
}

}  // namespace

// Members that are absent, false or empty are left out, and fromStorageJson reads their absence as
// the same value, so a decoded item keeps its meaning. A member added here needs its counterpart
// there.
std::string ZelvaneSyncOperation::encodeStorageItem() const {
  const Fields& f = fields();
  // The limit is 65536 characters: a ciphertext of 65535 goes through the JSON tree and one of
  // 65536 is spliced. Both routes must give the same text, as stored digests depend on it for the
  // identity.
  const bool splice = f.envelope && f.envelope->ciphertextB64().size() >= kSpliceCiphertextFromBytes;
  std::string ciphertext;
  Json json = Json::object();
  json["version"] = kZelvaneSyncOperationItemVersion;
  json["kind"] = std::string(wireName(f.kind));
  json["operationId"] = f.operationId;
  if (f.parked) json["parked"] = true;
  if (f.withdrawSealedVersions) json["withdrawSealedVersions"] = true;
  if (f.ownerKeyEscrow) json["ownerKeyEscrow"] = f.ownerKeyEscrow->toJson();
  if (f.base) json["base"] = f.base->toJson();
  if (f.sent) json["sent"] = true;
  if (f.canonicalRequest) json["canonicalRequest"] = *f.canonicalRequest;
  if (f.canonicalRequestSha256) json["canonicalRequestSha256"] = *f.canonicalRequestSha256;
  if (f.email) json["email"] = *f.email;
  if (f.userId) json["userId"] = *f.userId;
  if (f.packageRef) json["packageRef"] = *f.packageRef;
  if (f.assetRef) json["assetRef"] = *f.assetRef;
  // The expected reference is stored only beside a content identity, and then even when there is
  // none, as null. Without a content identity it is not written.
  if (f.contentIdentity) {
    json["contentIdentity"] = f.contentIdentity->toJson();
    json["expectedMessageRef"] = f.expectedMessageRef ? Json(*f.expectedMessageRef) : Json(nullptr);
  }
  if (f.removeMessage) json["removeMessage"] = true;
  if (f.packageMode) json["packageMode"] = std::string(encryptedPackageModeApiValue(*f.packageMode));
  if (f.envelope) json["envelope"] = splice ? envelopeWithoutCiphertext(*f.envelope, ciphertext) : f.envelope->toJson();
  if (f.deviceId) json["deviceId"] = *f.deviceId;
  if (f.frequencyDays) json["frequencyDays"] = *f.frequencyDays;
  if (f.vaultReleaseMaterials) json["vaultReleaseMaterials"] = f.vaultReleaseMaterials->toJson();
  if (!f.reencryptedPackages.empty()) {
    Json packages = Json::array();
    for (const HeartbeatReencryptedPackage& package : f.reencryptedPackages) packages.push_back(package.toJson());
    json["reencryptedPackages"] = std::move(packages);
  }
  if (splice) {
    // splicedRecordText only reads the ciphertext, so after a failed splice it is still whole and
    // can be put back into the tree for the ordinary writer.
    if (std::optional<std::string> text = splicedRecordText(json, ciphertext)) return std::move(*text);
    json["envelope"]["ciphertext_b64"] = std::move(ciphertext);
  }
  return writeRecordJson(json, kNotUtf8);
}

// For kinds other than a store this holds just the operation id and the base; a deletion's asset
// or a heartbeat's device is not in it. Any change to its members or their form would make
// requests frozen earlier stop matching.
std::string ZelvaneSyncOperation::encodeRequestIdentity(bool withEscrow) const {
  const Fields& f = fields();
  // Limited to stores, since no other kind writes an envelope here and there would be no place to
  // splice into.
  const bool splice = f.kind == ZelvaneSyncOperationKind::storeEncryptedPackage && f.envelope &&
                      f.envelope->ciphertextB64().size() >= kSpliceCiphertextFromBytes;
  std::string ciphertext;
  Json json = Json::object();
  json["operation_id"] = f.operationId;
  if (f.base) json["base"] = f.base->toJson();
  if (f.kind == ZelvaneSyncOperationKind::storeEncryptedPackage) {
    // The package reference, mode and envelope are written as null when missing, whereas the
    // optional members around them are left out. The two forms give different digests and are not
    // interchangeable.
    json["package_ref"] = f.packageRef ? Json(*f.packageRef) : Json(nullptr);
    if (f.assetRef) json["asset_ref"] = *f.assetRef;
    if (f.contentIdentity) {
      json["content_identity"] = f.contentIdentity->toJson();
      json["message_base"] = messageBase(f.expectedMessageRef);
    }
    if (f.removeMessage) json["remove_message"] = true;
    json["package_mode"] =
        f.packageMode ? Json(std::string(encryptedPackageModeApiValue(*f.packageMode))) : Json(nullptr);
    json["envelope"] = !f.envelope ? Json(nullptr)
                       : splice    ? envelopeWithoutCiphertext(*f.envelope, ciphertext)
                                   : f.envelope->toJson();
    // This is the sole difference between the two identity texts.
    if (f.ownerKeyEscrow && withEscrow) json["owner_key_escrow"] = f.ownerKeyEscrow->toJson();
    if (f.withdrawSealedVersions) json["withdraw_sealed_versions"] = true;
  }
  if (splice) {
    if (std::optional<std::string> text = splicedRecordText(json, ciphertext)) return std::move(*text);
    json["envelope"]["ciphertext_b64"] = std::move(ciphertext);
  }
  return writeRecordJson(json, kNotUtf8);
}

std::string ZelvaneSyncOperation::text() const {
  // Shows the kind alone, without even the operation id, so printing an operation reveals nothing
  // of its payload.
  return "ZelvaneSyncOperation(" + std::string(wireName(kind())) + ", payload: <redacted>)";
}

namespace {

// Equality and hashing both go through this text, which keeps them in agreement. Missing materials
// stay none and so differ from any written text.
std::optional<std::string> materialsText(const std::optional<VaultReleaseMaterialsPayload>& materials) {
  if (!materials) return std::nullopt;
  return writeRecordJson(materials->toJson(), kNotUtf8);
}

// The order of the packages counts: the same two packages swapped give another text. An empty list
// still gives a text, that of an empty array.
std::string packagesText(const std::vector<HeartbeatReencryptedPackage>& packages) {
  Json list = Json::array();
  for (const HeartbeatReencryptedPackage& package : packages) list.push_back(package.toJson());
  return writeRecordJson(list, kNotUtf8);
}

}  // namespace

// Operations that share their state are equal at once. Otherwise the short fields come first,
// because the request identity may have to be encoded and can be very long. That identity also
// covers what is not named here, such as the base and a store's content identity, expected
// reference and removal flag.
bool ZelvaneSyncOperation::operator==(const ZelvaneSyncOperation& other) const {
  if (shared_ == other.shared_) return true;
  const Fields& a = fields();
  const Fields& b = other.fields();
  return a.operationId == b.operationId && a.ownerKeyEscrow == b.ownerKeyEscrow &&
         a.withdrawSealedVersions == b.withdrawSealedVersions && a.parked == b.parked && a.sent == b.sent &&
         a.canonicalRequest == b.canonicalRequest && a.canonicalRequestSha256 == b.canonicalRequestSha256 &&
         requestIdentity() == other.requestIdentity() && a.kind == b.kind && a.email == b.email &&
         a.userId == b.userId && a.packageRef == b.packageRef && a.assetRef == b.assetRef && a.envelope == b.envelope &&
         a.deviceId == b.deviceId && a.frequencyDays == b.frequencyDays &&
         materialsText(a.vaultReleaseMaterials) == materialsText(b.vaultReleaseMaterials) &&
         packagesText(a.reencryptedPackages) == packagesText(b.reencryptedPackages);
}

// Uses only fields that equality compares too, so equal operations hash alike. The escrow, the
// sent state and the canonical request are left out; operations that differ just in these share a
// hash and are told apart by equality. The request identity is not used, so hashing does not cause
// it to be written.
std::size_t ZelvaneSyncOperation::hash() const {
  const Fields& f = fields();
  RecordHasher hasher;
  hasher.add(f.operationId)
      .add(f.withdrawSealedVersions)
      .add(f.parked)
      .add(f.kind)
      .add(f.email)
      .add(f.userId)
      .add(f.packageRef)
      .add(f.assetRef)
      .add(f.envelope)
      .add(f.deviceId)
      .add(f.frequencyDays)
      .add(materialsText(f.vaultReleaseMaterials))
      .add(packagesText(f.reencryptedPackages));
  return hasher.value();
}

}  // namespace zelvane
