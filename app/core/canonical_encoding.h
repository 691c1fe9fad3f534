// How identifiers and byte strings are written as text, the canonical HTTP
// method, path and query rules, and the exact bytes a device key signs: the
// request-proof v2 transcript and the device-challenge transcript. The server
// computes the same texts, so every rule here is exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneProofLabel = "zelvane-proof-v2";
inline constexpr std::string_view kZelvaneDeviceChallengeLabel = "zelvane-device-challenge-v1";
inline constexpr std::string_view kZelvaneApiAudience = "zelvane-api";
inline constexpr std::string_view kZelvaneAbsentMarker = "none";

// The text unchanged, or FormatException("<fieldName> must be a canonical lowercase UUID.").
std::string requireCanonicalZelvaneUuid(std::string_view text, std::string_view fieldName);

// The text unchanged when it is canonical unpadded base64url of exactly
// `byteLength` bytes; else FormatException with the padding or length message.
std::string requireCanonicalZelvaneBase64Url(std::string_view text, std::size_t byteLength, std::string_view fieldName);

// SHA-256 of the bytes as 43 characters of unpadded base64url.
std::string zelvaneBodySha256Base64Url(ByteView bytes);

void requireCanonicalHttpMethod(std::string_view method);
void requireCanonicalPath(std::string_view path);

// The query text (without "?") unchanged when it is canonical; never repaired.
std::string requireCanonicalZelvaneQuery(std::string_view query);

// Percent-encodes, sorts and joins decoded (key, value) pairs.
std::string canonicalizeZelvaneQueryPairs(const std::vector<std::pair<std::string, std::string>>& pairs);

std::string encodeQueryComponent(std::string_view component);
std::string decodeQueryComponent(std::string_view component);

struct ZelvaneRequestProofInput {
  std::string sessionId;
  std::string method;
  std::string path;
  std::string query;
  std::string bodySha256Base64Url;
  std::int64_t timestamp = 0;
  std::string nonce;
  std::string userId;
  std::string deviceId;
  std::int64_t generation = 0;
  std::string tokenSha256Base64Url;
};

// The 13-line request-proof v2 transcript as UTF-8 bytes.
Bytes zelvaneRequestProofV2SigningInput(const ZelvaneRequestProofInput& input);

enum class ZelvaneDeviceChallengePurpose {
  registerInitial,
  pairDevice,
  rebind,
  registerRecovery,
  issueSession,
  passwordRekey,
  keyAuthority,
};

std::string_view wireValue(ZelvaneDeviceChallengePurpose purpose);
std::optional<ZelvaneDeviceChallengePurpose> deviceChallengePurposeFromWireValue(std::string_view text);

struct ZelvaneDeviceChallengeInput {
  std::string challengeId;
  std::string purpose;  // wire text; checked against the seven purposes
  std::string userId;
  std::string deviceId;
  std::optional<std::string> authorizingDeviceId;
  std::optional<std::int64_t> authorizingDeviceGeneration;
  std::optional<std::string> recoveryAuthorizationId;
  std::int64_t generation = 0;
  std::string clientInstallId;
  std::string nonce;
  std::int64_t expiresAtEpochSeconds = 0;
  std::string candidatePublicKeySha256Base64Url;
};

// The 14-line device-challenge transcript as UTF-8 bytes.
Bytes zelvaneDeviceChallengeSigningInput(const ZelvaneDeviceChallengeInput& input);

}  // namespace zelvane
