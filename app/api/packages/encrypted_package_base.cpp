/*
 * Builds, parses, writes and hashes the reference that a package operation is based on: a kind
 * plus an id. The factories and fromJson apply the same id rules but report failures differently,
 * ArgumentError for a caller's argument and FormatException for JSON. The constructor checks
 * nothing, so each path must validate before calling it.
 */
#include "app/api/packages/encrypted_package_base.h"

#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr char kInvalidBase[] = "Invalid original package base.";

bool isOperationIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isText(const Json& json, std::string_view key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string();
}

}  // namespace

bool isEncryptedPackageOperationId(std::string_view text) {
  // The size counts bytes, so a text that passes this and the character test is exactly 22 ASCII
  // characters.
  if (text.size() != 22) return false;
  for (char c : text) {
    if (!isOperationIdCharacter(c)) return false;
  }
  return true;
}

EncryptedPackageBase EncryptedPackageBase::absent() { return EncryptedPackageBase(Kind::absent, ""); }

EncryptedPackageBase EncryptedPackageBase::package(std::string packageId) {
  if (packageId.empty()) throw ArgumentError("packageId", kInvalidBase, packageId);
  return EncryptedPackageBase(Kind::package, std::move(packageId));
}

EncryptedPackageBase EncryptedPackageBase::operation(std::string operationId) {
  if (!isEncryptedPackageOperationId(operationId)) throw ArgumentError("operationId", kInvalidBase, operationId);
  return EncryptedPackageBase(Kind::operation, std::move(operationId));
}

EncryptedPackageBase EncryptedPackageBase::fromJson(const Json& json) {
  if (json.is_object()) {
    // hasExactKeys must come first in each of these conditions: on a const JSON object, operator[]
    // requires the key to exist.
    if (hasExactKeys(json, {"kind"}) && json["kind"] == "absent") return absent();
    if (hasExactKeys(json, {"kind", "package_id"}) && json["kind"] == "package" && isText(json, "package_id") &&
        !json["package_id"].get_ref<const std::string&>().empty()) {
      return EncryptedPackageBase(Kind::package, json["package_id"].get<std::string>());
    }
    if (hasExactKeys(json, {"kind", "operation_id"}) && json["kind"] == "operation" && isText(json, "operation_id") &&
        isEncryptedPackageOperationId(json["operation_id"].get_ref<const std::string&>())) {
      return EncryptedPackageBase(Kind::operation, json["operation_id"].get<std::string>());
    }
  }
  throw FormatException(kInvalidBase);
}

Json EncryptedPackageBase::toJson() const {
  Json json = Json::object();
  json["kind"] = kindText();
  if (kind_ == Kind::package) json["package_id"] = id_;
  if (kind_ == Kind::operation) json["operation_id"] = id_;
  return json;
}

std::string_view EncryptedPackageBase::kindText() const {
  switch (kind_) {
    case Kind::absent:
      return "absent";
    case Kind::package:
      return "package";
    case Kind::operation:
      return "operation";
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return "absent";
}

std::optional<std::string> EncryptedPackageBase::packageId() const {
  if (kind_ != Kind::package) return std::nullopt;
  return id_;
}

std::optional<std::string> EncryptedPackageBase::operationId() const {
  if (kind_ != Kind::operation) return std::nullopt;
  return id_;
}

}  // namespace zelvane

// Mixes the same two fields that operator== compares, so equal bases hash equally. The kind feeds
// the seed because one 22-character text may serve both as a package id and as an operation id,
// and those two bases are unequal.
std::size_t std::hash<zelvane::EncryptedPackageBase>::operator()(const zelvane::EncryptedPackageBase& base) const {
  std::size_t seed = std::hash<int>()(static_cast<int>(base.kind()));
  return seed ^ (std::hash<std::string>()(base.id()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
