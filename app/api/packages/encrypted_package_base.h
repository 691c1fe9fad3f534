// What a store or delete of an encrypted package is made against: nothing yet
// on the server ("absent"), a server package ("package" with its id), or an
// earlier queued operation ("operation" with its 22-character operation id).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

class EncryptedPackageBase {
 public:
  enum class Kind { absent, package, operation };

  static EncryptedPackageBase absent();
  // ArgumentError("packageId", "Invalid original package base.", id) for an
  // empty id: such a base could be queued but never read back.
  static EncryptedPackageBase package(std::string packageId);
  // ArgumentError("operationId", "Invalid original package base.", id) unless
  // the id is 22 characters of A-Z, a-z, 0-9, "_" and "-".
  static EncryptedPackageBase operation(std::string operationId);

  // {"kind":"absent"}, {"kind":"package","package_id":…} or
  // {"kind":"operation","operation_id":…}: exactly these keys, a non-empty
  // package id (not trimmed), a well-formed operation id; anything else is
  // FormatException("Invalid original package base.").
  static EncryptedPackageBase fromJson(const Json& json);
  Json toJson() const;

  Kind kind() const { return kind_; }
  // "absent", "package" or "operation".
  std::string_view kindText() const;
  // The package id or the operation id; empty for an absent base.
  const std::string& id() const { return id_; }
  std::optional<std::string> packageId() const;
  std::optional<std::string> operationId() const;

  bool operator==(const EncryptedPackageBase&) const = default;

 private:
  EncryptedPackageBase(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

  Kind kind_;
  std::string id_;
};

// Whether the text is an operation id: ^[A-Za-z0-9_-]{22}$.
bool isEncryptedPackageOperationId(std::string_view text);

}  // namespace zelvane

template <>
struct std::hash<zelvane::EncryptedPackageBase> {
  std::size_t operator()(const zelvane::EncryptedPackageBase& base) const;
};
