/*
 * Checks the identity of a beneficiary message package and writes it as compact JSON. Reading from
 * JSON tests the shape of the object first and then goes through the constructor, so both ways in
 * meet the same id and revision checks. The canonical text and the authenticated context share one
 * member writer, which keeps their common members identical and in the same order.
 */
#include "app/records/beneficiary_message_identity.h"

#include "app/core/errors.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

constexpr char kInvalidUuid[] = "Invalid message identity UUID.";
constexpr char kInvalidRevision[] = "Invalid message revision.";
constexpr char kUnsupportedIdentity[] = "Unsupported encrypted content identity.";

// The order of these assignments is part of the output. Equality, hashing and the authenticated
// data rest on the resulting text, so a renamed or moved member changes the bytes, and a
// ciphertext sealed under the earlier bytes would no longer open.
void appendIdentityMembers(Json& object, const BeneficiaryMessageIdentity& identity) {
  object["version"] = 1;
  object["kind"] = kBeneficiaryMessageKind;
  object["owner_id"] = identity.ownerId();
  object["beneficiary_id"] = identity.beneficiaryId();
  object["message_id"] = identity.messageId();
  object["revision"] = identity.revision();
}

// A member that is not a string cannot be a UUID: it fails as one.
std::string identityUuid(const Json& json, std::string_view key) {
  const Json& value = json.at(key);
  if (!value.is_string() || !isCanonicalUuid(value.get_ref<const std::string&>())) {
    throw FormatException(kInvalidUuid);
  }
  return value.get<std::string>();
}

}  // namespace

BeneficiaryMessageIdentity::BeneficiaryMessageIdentity(Fields fields)
    : ownerId_(std::move(fields.ownerId)),
      beneficiaryId_(std::move(fields.beneficiaryId)),
      messageId_(std::move(fields.messageId)),
      revision_(fields.revision) {
  // Runs on the members because the parameters have been moved from. Ids come before the revision,
  // so a bad id is the error reported when both are wrong.
  for (const std::string* id : {&ownerId_, &beneficiaryId_, &messageId_}) {
    if (!isCanonicalUuid(*id)) throw FormatException(kInvalidUuid);
  }
  if (revision_ < 1 || revision_ > kBeneficiaryMessageMaxRevision) throw FormatException(kInvalidRevision);
}

BeneficiaryMessageIdentity BeneficiaryMessageIdentity::fromJson(const Json& json) {
  // The tests short-circuit from left to right, so at() is reached only for a key that contains()
  // has found.
  bool supported = json.is_object() && json.contains("version") && json.at("version") == 1 && json.contains("kind") &&
                   json.at("kind") == kBeneficiaryMessageKind &&
                   hasExactKeys(json, {"version", "kind", "owner_id", "beneficiary_id", "message_id", "revision"});
  if (!supported) throw FormatException(kUnsupportedIdentity);
  Fields fields;
  fields.ownerId = identityUuid(json, "owner_id");
  fields.beneficiaryId = identityUuid(json, "beneficiary_id");
  fields.messageId = identityUuid(json, "message_id");
  fields.revision = requireIntegerValue(json.at("revision"), kInvalidRevision);
  return BeneficiaryMessageIdentity(std::move(fields));
}

Json BeneficiaryMessageIdentity::toJson() const {
  Json object = Json::object();
  appendIdentityMembers(object, *this);
  return object;
}

std::string BeneficiaryMessageIdentity::canonical() const { return writeJson(toJson()); }

Bytes BeneficiaryMessageIdentity::authenticatedContext(std::string_view keyId) const {
  Json object = Json::object();
  object["domain"] = kBeneficiaryMessageAadDomain;
  appendIdentityMembers(object, *this);
  object["key_id"] = keyId;
  return bytesOf(writeJson(object));
}

}  // namespace zelvane
