#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"

#include <algorithm>
#include <limits>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane::key_protocol_heartbeat {
namespace {}  // namespace

std::string requireUuid(std::string_view text, std::string_view label) {
  return requireCanonicalZelvaneUuid(text, label);
}

std::string requireDigest(std::string_view text, std::string_view label) {
  return requireCanonicalZelvaneBase64Url(text, 32, label);
}

Bytes requireBoundedCiphertext(std::string_view text, std::size_t minimumBytes, std::size_t maximumBytes,
                               std::string_view label) {
  return requireCanonicalZ7Ciphertext(text, label, maximumBytes, minimumBytes);
}

std::optional<std::string> validEmailOtp(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  std::string trimmed = trimZelvaneText(*code);
  const bool sixDigits =
      trimmed.size() == 6 && std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!sixDigits) throw FormatException("Z7 email OTP must contain six digits.");
  return trimmed;
}

bool isNextGeneration(std::int64_t expected, std::int64_t next) {
  return expected >= 0 && expected < std::numeric_limits<std::int64_t>::max() && next == expected + 1;
}

std::string uuidField(const Json& object, std::string_view key, std::string_view label) {
  return requireUuid(api::requiredString(object, key), label);
}

std::string digestField(const Json& object, std::string_view key, std::string_view label) {
  return requireDigest(api::requiredString(object, key), label);
}

}  // namespace zelvane::key_protocol_heartbeat
