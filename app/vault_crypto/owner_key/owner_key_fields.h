// The field checks and encodings the owner-key wrap shares: canonical
// base64url, digest texts, owner-key UUIDs and the owner key id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kOwnerKeyIdPrefix = "z7.kowner.v1.";

// Canonical unpadded base64url of at least one character; with `exactLength`
// the byte count must equal it, with `maxLength` not exceed it. Any refusal
// wipes what was decoded and raises
// OwnerKeyProtocolException("Owner key envelope is invalid.").
Bytes decodeOwnerKeyBase64Url(std::string_view text, std::optional<std::size_t> exactLength = std::nullopt,
                              std::optional<std::size_t> maxLength = std::nullopt);
// Owner-key UUID (version 1-8, variant 8-b, lower case); else
// ArgumentError(name, "Must be a canonical UUID.").
void requireOwnerKeyUuid(std::string_view text, const std::string& name);
// 43 base64url characters (else ArgumentError(name, "Must be a SHA-256
// base64url.")) decoding canonically to 32 bytes (else "Owner key envelope is
// invalid.").
void requireOwnerKeyDigest(std::string_view text, const std::string& name);
// At least 1; else ArgumentError("generation", "Must be positive.").
void requirePositiveGeneration(std::int64_t generation);
// "z7.kowner.v1." + the digest text of the owner-key bytes.
std::string ownerKeyIdOf(ByteView ownerKey);
// Whether `text` matches ^z7\.kowner\.v1\.[A-Za-z0-9_-]{43}$.
bool isOwnerKeyIdText(std::string_view text);
// A non-empty text member without surrounding blanks, line feed or carriage
// return; else "Owner key envelope is invalid.".
std::string requireOwnerKeyEnvelopeString(const Json& object, std::string_view key);

}  // namespace zelvane
