// The value rules that the heartbeat protocol's records share: identifiers
// as canonical lowercase UUIDs, digests as canonical unpadded base64url of 32
// bytes, ciphertexts within byte bounds, the six-digit e-mail code, and the
// strict answer fields whose failures name the record's own field label.
// Every failure is a FormatException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane::key_protocol_heartbeat {

// The text when it is a canonical lowercase UUID; else
// "<label> must be a canonical lowercase UUID.".
std::string requireUuid(std::string_view text, std::string_view label);

// The text when it is canonical unpadded base64url of exactly 32 bytes; else
// the base64url messages with `label` as the field name.
std::string requireDigest(std::string_view text, std::string_view label);

// The decoded bytes of a ciphertext text: "<label> must be canonical base64url
// without padding." for an empty text, a "=" or a character outside the
// base64url alphabet; "<label> must be canonical base64url encoding between
// <min> and <max> bytes." for a text that does not decode, does not re-encode
// to itself or decodes to a byte count outside [min, max].
Bytes requireBoundedCiphertext(std::string_view text, std::size_t minimumBytes, std::size_t maximumBytes,
                               std::string_view label);

// An absent code stays absent; a present one, trimmed of surrounding white
// space, must be exactly six ASCII digits, else "Z7 email OTP must contain
// six digits.". The trimmed code.
std::optional<std::string> validEmailOtp(const std::optional<std::string>& code);

// Whether `expected` is 0 or more and `next` is exactly one above it (no
// overflow at the top of the range).
bool isNextGeneration(std::int64_t expected, std::int64_t next);

// Answer fields: a non-empty text, then the rule above under `label`.
std::string uuidField(const Json& object, std::string_view key, std::string_view label);
std::string digestField(const Json& object, std::string_view key, std::string_view label);

}  // namespace zelvane::key_protocol_heartbeat
