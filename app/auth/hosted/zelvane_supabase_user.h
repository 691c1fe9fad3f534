// The hosted-auth user and its multi-factor factors, as the service sends them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneSupabaseMfaFactor {
  std::string id;
  std::string factorType;  // for example "totp"
  std::string status;
  std::optional<std::string> friendlyName;

  bool isVerified() const { return status == "verified"; }

  // Status: the optional "status", else the default status (trimmed); it
  // must not be empty. Then "id", the first of "factor_type" and "type", and
  // the optional "friendly_name".
  static ZelvaneSupabaseMfaFactor fromJson(const Json& object, std::optional<std::string> defaultStatus = std::nullopt);

  bool operator==(const ZelvaneSupabaseMfaFactor&) const = default;
};

struct ZelvaneSupabaseUser {
  std::string id;
  std::string email;
  std::vector<ZelvaneSupabaseMfaFactor> factors;

  // "id" and "email" required; "factors" absent or null is empty, otherwise
  // a list of factor objects (read without default status).
  static ZelvaneSupabaseUser fromJson(const Json& object);

  bool operator==(const ZelvaneSupabaseUser&) const = default;
};

}  // namespace zelvane
