#include "app/api/sync/zelvane_sync_operation.h"

#include <mutex>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/records/record_hash.h"

namespace zelvane {

namespace {

constexpr char kNotAnObject[] = "Offline sync operation must be an object.";
constexpr char kUnsupportedVersion[] = "Unsupported offline sync operation version.";
constexpr char kInvalidParked[] = "Invalid parked sync state.";
constexpr char kInvalidOperationId[] = "Offline sync operationId is invalid.";
constexpr char kUnsupportedOperation[] = "Unsupported offline sync operation.";
constexpr char kInvalidSentState[] = "Invalid sent operation state.";
constexpr char kInvalidEscrow[] = "Invalid queued owner escrow.";
constexpr char kInvalidBase[] = "Invalid original package base.";
constexpr char kUnsupportedIdentity[] = "Unsupported encrypted content identity.";

std::string fieldInvalid(std::string_view key) {
  return "Offline sync operation field \"" + std::string(key) + "\" is invalid.";
}

// The member, or nullptr when it is absent or null.
const Json* presentMember(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requiredStorageStringValue(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_string()) throw FormatException(fieldInvalid(key));
  const std::string& text = value->get_ref<const std::string&>();
  if (trimZelvaneText(text).empty() || text.find('\n') != std::string::npos || text.find('\r') != std::string::npos) {
    throw FormatException(fieldInvalid(key));
  }
  return text;
}

// Present, a text, not blank, without line breaks; kept untrimmed.
std::string requiredStorageString(const Json& object, std::string_view key) {
  return requiredStorageStringValue(presentMember(object, key), key);
}

std::optional<std::string> optionalStorageString(const Json& object, std::string_view key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return std::nullopt;
  return requiredStorageStringValue(value, key);
}

bool optionalStorageBool(const Json& object, std::string_view key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) throw FormatException(fieldInvalid(key));
  return value->get<bool>();
}

EncryptedPackageEnvelope storageEnvelope(const Json& object) {
  const Json* value = presentMember(object, "envelope");
  if (value == nullptr || !value->is_object()) throw FormatException(fieldInvalid("envelope"));
  EncryptedPackageEnvelope envelope = EncryptedPackageEnvelope::fromJson(*value);
  return envelope;
}

std::optional<VaultReleaseMaterialsPayload> optionalStorageVaultReleaseMaterials(const Json& object) {
  const Json* value = presentMember(object, "vaultReleaseMaterials");
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) throw FormatException(fieldInvalid("vaultReleaseMaterials"));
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

Json messageBase(const std::optional<std::string>& expectedMessageRef) {
  Json base = Json::object();
  base["package_ref"] = expectedMessageRef ? Json(*expectedMessageRef) : Json(nullptr);
  return base;
}

}  // namespace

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
  static std::mutex mutex;
  Bytes bytes;
  {
    std::lock_guard<std::mutex> guard(mutex);
    bytes = random.bytes(16);
  }
  return base64UrlEncodeUnpadded(bytes);
}

ZelvaneSyncOperation ZelvaneSyncOperation::createUser(std::string email, std::string operationId) {
  ZelvaneSyncOperation operation(ZelvaneSyncOperationKind::createUser, std::move(operationId));
  operation.email_ = std::move(email);
  return operation;
}

ZelvaneSyncOperation ZelvaneSyncOperation::storeEncryptedPackage(std::string userId, std::string packageRef,
                                                                 EncryptedPackageEnvelope envelope,
                                                                 std::optional<std::string> assetRef,
                                                                 std::optional<EncryptedPackageBase> base,
                                                                 StoreOptions options) {
  std::string operationId = options.operationId ? std::move(*options.operationId) : newSyncOperationId();
  ZelvaneSyncOperation operation(ZelvaneSyncOperationKind::storeEncryptedPackage, std::move(operationId));
  operation.userId_ = std::move(userId);
  operation.packageRef_ = std::move(packageRef);
  operation.assetRef_ = std::move(assetRef);
  operation.contentIdentity_ = std::move(options.contentIdentity);
  operation.expectedMessageRef_ = std::move(options.expectedMessageRef);
  operation.removeMessage_ = options.removeMessage;
  operation.packageMode_ = EncryptedPackageMode::directBeneficiary;
  operation.envelope_ = std::move(envelope);
  operation.withdrawSealedVersions_ = options.withdrawSealedVersions;
  operation.base_ = std::move(base);
  return operation;
}

ZelvaneSyncOperation ZelvaneSyncOperation::deleteEncryptedPackage(std::string userId, std::string assetRef,
                                                                  std::optional<EncryptedPackageBase> base,
                                                                  std::optional<std::string> operationId) {
  ZelvaneSyncOperation operation(ZelvaneSyncOperationKind::deleteEncryptedPackage,
                                 operationId ? std::move(*operationId) : newSyncOperationId());
  operation.userId_ = std::move(userId);
  operation.assetRef_ = std::move(assetRef);
  operation.base_ = std::move(base);
  return operation;
}

ZelvaneSyncOperation ZelvaneSyncOperation::heartbeat(
    std::string userId, std::string deviceId, std::optional<std::int64_t> frequencyDays, std::string operationId,
    std::vector<HeartbeatReencryptedPackage> reencryptedPackages,
    std::optional<VaultReleaseMaterialsPayload> vaultReleaseMaterials) {
  ZelvaneSyncOperation operation(ZelvaneSyncOperationKind::heartbeat, std::move(operationId));
  operation.userId_ = std::move(userId);
  operation.deviceId_ = std::move(deviceId);
  operation.frequencyDays_ = frequencyDays;
  operation.reencryptedPackages_ = std::move(reencryptedPackages);
  operation.vaultReleaseMaterials_ = std::move(vaultReleaseMaterials);
  return operation;
}

ZelvaneSyncOperation ZelvaneSyncOperation::copy(std::optional<EncryptedPackageOwnerKeyEscrow> ownerKeyEscrow,
                                                std::optional<bool> parked, std::optional<bool> sent,
                                                std::optional<std::string> canonicalRequest) const {
  ZelvaneSyncOperation result = *this;
  if (ownerKeyEscrow) result.ownerKeyEscrow_ = std::move(ownerKeyEscrow);
  if (parked) result.parked_ = *parked;
  if (sent) result.sent_ = *sent;
  if (canonicalRequest) result.canonicalRequest_ = std::move(canonicalRequest);
  return result;
}

ZelvaneSyncOperation ZelvaneSyncOperation::fromStorageItem(std::string_view item) {
  std::optional<Json> parsed = tryParseJson(item);
  if (!parsed) throw FormatException(kNotAnObject);
  return fromStorageJson(*parsed);
}

ZelvaneSyncOperation ZelvaneSyncOperation::fromStorageJson(const Json& json) {
  if (!json.is_object()) throw FormatException(kNotAnObject);

  const Json* version = presentMember(json, "version");
  if (version == nullptr || !isJsonInteger(*version) ||
      version->get<std::int64_t>() != kZelvaneSyncOperationItemVersion) {
    throw FormatException(kUnsupportedVersion);
  }

  const Json* parkedValue = presentMember(json, "parked");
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
    encryptedPackageModeFromApiValue(
        mode ? *mode : std::string(encryptedPackageModeApiValue(EncryptedPackageMode::directBeneficiary)));
    EncryptedPackageEnvelope envelope = storageEnvelope(json);
    options.withdrawSealedVersions = optionalStorageBool(json, "withdrawSealedVersions");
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
    if (const Json* frequency = presentMember(json, "frequencyDays")) {
      if (!isJsonInteger(*frequency)) throw FormatException(fieldInvalid("frequencyDays"));
      frequencyDays = frequency->get<std::int64_t>();
    }
    std::optional<VaultReleaseMaterialsPayload> materials = optionalStorageVaultReleaseMaterials(json);
    std::vector<HeartbeatReencryptedPackage> packages = optionalStorageReencryptedPackages(json);
    operation =
        heartbeat(std::move(userId), std::move(deviceId), frequencyDays, id, std::move(packages), std::move(materials));
  } else {
    throw FormatException(kUnsupportedOperation);
  }

  const Json* sentValue = presentMember(json, "sent");
  const Json* canonicalValue = presentMember(json, "canonicalRequest");
  if ((sentValue != nullptr && !sentValue->is_boolean()) ||
      (canonicalValue != nullptr && !canonicalValue->is_string())) {
    throw FormatException(kInvalidSentState);
  }
  const bool sent = sentValue != nullptr && sentValue->get<bool>();
  std::optional<std::string> canonicalRequest;
  if (canonicalValue != nullptr) canonicalRequest = canonicalValue->get<std::string>();
  if (sent && !canonicalRequest) throw FormatException(kInvalidSentState);

  std::optional<EncryptedPackageOwnerKeyEscrow> escrow;
  if (const Json* escrowValue = presentMember(json, "ownerKeyEscrow")) {
    const Json* escrowVersion = escrowValue->is_object() ? presentMember(*escrowValue, "version") : nullptr;
    if (escrowVersion == nullptr || !escrowVersion->is_string() ||
        escrowVersion->get_ref<const std::string&>() != kEncryptedPackageOwnerKeyEscrowVersion) {
      throw FormatException(kInvalidEscrow);
    }
    const Json* blob = presentMember(*escrowValue, "blob_base64url");
    if (blob == nullptr || !blob->is_string()) throw FormatException(kInvalidEscrow);
    requireCanonicalZelvaneBase64Url(blob->get_ref<const std::string&>(), kEncryptedPackageOwnerKeyEscrowBlobBytes,
                                     kEncryptedPackageOwnerKeyEscrowBlobField);
    escrow = EncryptedPackageOwnerKeyEscrow(blob->get<std::string>());
  }

  ZelvaneSyncOperation result = operation->copy(std::move(escrow), parked, sent, std::move(canonicalRequest));
  return result;
}

std::string ZelvaneSyncOperation::toStorageItem() const {
  Json json = Json::object();
  json["version"] = kZelvaneSyncOperationItemVersion;
  json["kind"] = std::string(wireName(kind_));
  json["operationId"] = operationId_;
  if (parked_) json["parked"] = true;
  if (withdrawSealedVersions_) json["withdrawSealedVersions"] = true;
  if (ownerKeyEscrow_) json["ownerKeyEscrow"] = ownerKeyEscrow_->toJson();
  if (base_) json["base"] = base_->toJson();
  if (sent_) json["sent"] = true;
  if (canonicalRequest_) json["canonicalRequest"] = *canonicalRequest_;
  if (email_) json["email"] = *email_;
  if (userId_) json["userId"] = *userId_;
  if (packageRef_) json["packageRef"] = *packageRef_;
  if (assetRef_) json["assetRef"] = *assetRef_;
  if (contentIdentity_) {
    json["contentIdentity"] = contentIdentity_->toJson();
    json["expectedMessageRef"] = expectedMessageRef_ ? Json(*expectedMessageRef_) : Json(nullptr);
  }
  if (removeMessage_) json["removeMessage"] = true;
  if (packageMode_) json["packageMode"] = std::string(encryptedPackageModeApiValue(*packageMode_));
  if (envelope_) json["envelope"] = envelope_->toJson();
  if (deviceId_) json["deviceId"] = *deviceId_;
  if (frequencyDays_) json["frequencyDays"] = *frequencyDays_;
  if (vaultReleaseMaterials_) json["vaultReleaseMaterials"] = vaultReleaseMaterials_->toJson();
  if (!reencryptedPackages_.empty()) {
    Json packages = Json::array();
    for (const HeartbeatReencryptedPackage& package : reencryptedPackages_) packages.push_back(package.toJson());
    json["reencryptedPackages"] = std::move(packages);
  }
  return writeJson(json);
}

std::string ZelvaneSyncOperation::requestIdentity() const {
  Json json = Json::object();
  json["operation_id"] = operationId_;
  if (base_) json["base"] = base_->toJson();
  if (kind_ == ZelvaneSyncOperationKind::storeEncryptedPackage) {
    json["package_ref"] = packageRef_ ? Json(*packageRef_) : Json(nullptr);
    if (assetRef_) json["asset_ref"] = *assetRef_;
    if (contentIdentity_) {
      json["content_identity"] = contentIdentity_->toJson();
      json["message_base"] = messageBase(expectedMessageRef_);
    }
    if (removeMessage_) json["remove_message"] = true;
    json["package_mode"] =
        packageMode_ ? Json(std::string(encryptedPackageModeApiValue(*packageMode_))) : Json(nullptr);
    json["envelope"] = envelope_ ? envelope_->toJson() : Json(nullptr);
    if (ownerKeyEscrow_) json["owner_key_escrow"] = ownerKeyEscrow_->toJson();
    if (withdrawSealedVersions_) json["withdraw_sealed_versions"] = true;
  }
  return writeJson(json);
}

std::string ZelvaneSyncOperation::text() const {
  return "ZelvaneSyncOperation(" + std::string(wireName(kind_)) + ", payload: <redacted>)";
}

namespace {

std::optional<std::string> materialsText(const std::optional<VaultReleaseMaterialsPayload>& materials) {
  if (!materials) return std::nullopt;
  return writeJson(materials->toJson());
}

std::string packagesText(const std::vector<HeartbeatReencryptedPackage>& packages) {
  Json list = Json::array();
  for (const HeartbeatReencryptedPackage& package : packages) list.push_back(package.toJson());
  return writeJson(list);
}

}  // namespace

bool ZelvaneSyncOperation::operator==(const ZelvaneSyncOperation& other) const {
  return operationId_ == other.operationId_ && ownerKeyEscrow_ == other.ownerKeyEscrow_ &&
         withdrawSealedVersions_ == other.withdrawSealedVersions_ && parked_ == other.parked_ && sent_ == other.sent_ &&
         canonicalRequest_ == other.canonicalRequest_ && requestIdentity() == other.requestIdentity() &&
         kind_ == other.kind_ && email_ == other.email_ && userId_ == other.userId_ &&
         packageRef_ == other.packageRef_ && assetRef_ == other.assetRef_ && envelope_ == other.envelope_ &&
         deviceId_ == other.deviceId_ && frequencyDays_ == other.frequencyDays_ &&
         materialsText(vaultReleaseMaterials_) == materialsText(other.vaultReleaseMaterials_) &&
         packagesText(reencryptedPackages_) == packagesText(other.reencryptedPackages_);
}

std::size_t ZelvaneSyncOperation::hash() const {
  RecordHasher hasher;
  hasher.add(operationId_)
      .add(withdrawSealedVersions_)
      .add(parked_)
      .add(kind_)
      .add(email_)
      .add(userId_)
      .add(packageRef_)
      .add(assetRef_)
      .add(envelope_)
      .add(deviceId_)
      .add(frequencyDays_)
      .add(materialsText(vaultReleaseMaterials_))
      .add(packagesText(reencryptedPackages_));
  return hasher.value();
}

}  // namespace zelvane
