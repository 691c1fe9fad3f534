// The signed-in user's server record.
#pragma once

#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneUser {
  std::string userId;
  std::string email;
  std::optional<std::string> displayName;  // trimmed; blank is absent
  std::optional<std::string> legalName;
  std::optional<std::string> locale;  // language tag of the profile locale
  std::optional<std::string> residence;
  std::optional<std::string> taxCode;

  // Reads "user_id", "email", "identity_provider", "identity_subject",
  // "display_name", "legal_name", "locale", "country_code", "residence",
  // "tax_code", "created_at" (required date-time) and "updated_at" in this
  // order; keys not named are ignored. The first failure ends decoding.
  static ZelvaneUser fromJson(const Json& json);

  bool operator==(const ZelvaneUser&) const = default;
};

}  // namespace zelvane
