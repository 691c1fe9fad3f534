// The compact payload form of the two device pairing records (unpadded
// base64url of compact UTF-8 JSON, shown as a QR code or pasted) and the
// checks both records share. Every failure is a FormatException whose message
// names the wire key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The latest expiry a pairing record accepts: 100,000,000 days after the Unix
// epoch, in seconds.
inline constexpr std::int64_t kDevicePairingMaxExpirySeconds = 8640000000000;

std::string encodeDevicePairingPayload(const Json& object);
// Removes white space first: a payload may be pasted with line breaks.
Json decodeDevicePairingPayload(std::string_view payload);

// name + " must be a canonical lowercase UUID" unless the text is one (any
// version and variant).
void devicePairingRequireCanonicalUuid(std::string_view text, std::string_view name);
void devicePairingRequireCanonicalBase64Url(std::string_view text, std::size_t byteLength, std::string_view name);
void devicePairingRequireSupportedClientType(std::string_view clientType);
void devicePairingRequireSupportedClientOs(std::string_view clientType, const std::optional<std::string>& clientOs);
// The instant cut to whole seconds; "expires_at must be positive" before 1 s.
UtcInstant devicePairingNormalizeExpiry(UtcInstant expiresAt);

void devicePairingRequireExactKeys(const Json& payload, std::span<const std::string_view> keys);
void devicePairingRequireExactValue(const Json& payload, std::string_view key, std::string_view expected);
std::string devicePairingRequiredString(const Json& payload, std::string_view key);
std::int64_t devicePairingRequiredInt(const Json& payload, std::string_view key);
bool devicePairingRequiredBool(const Json& payload, std::string_view key);
// Unix seconds of "expires_at", from 1 to kDevicePairingMaxExpirySeconds.
std::int64_t devicePairingRequiredExpiry(const Json& payload);

}  // namespace zelvane
