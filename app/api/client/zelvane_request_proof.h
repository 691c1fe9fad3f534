// The request proof: eight headers that bind one request (method, raw path
// and query, body, time, a fresh nonce, the session, the device and the
// bearer token) under an Ed25519 signature of the user's device signing key.
// The server rebuilds the same signing input and verifies the signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/utc_instant.h"
#include "app/platform/http_client.h"

namespace zelvane {

class DeviceSigningKeyStore;
struct DeviceSigningKeyMetadata;
class SecureRandom;

// In this order after the ordinary headers.
inline constexpr std::string_view kZelvaneProofVersionHeader = "x-zelvane-proof-version";
inline constexpr std::string_view kZelvaneProofAlgorithmHeader = "x-zelvane-proof-algorithm";
inline constexpr std::string_view kZelvaneProofKeyIdHeader = "x-zelvane-proof-key-id";
inline constexpr std::string_view kZelvaneProofGenerationHeader = "x-zelvane-proof-generation";
inline constexpr std::string_view kZelvaneProofBodySha256Header = "x-zelvane-proof-body-sha256";
inline constexpr std::string_view kZelvaneProofCreatedAtHeader = "x-zelvane-proof-created-at";
inline constexpr std::string_view kZelvaneProofNonceHeader = "x-zelvane-proof-nonce";
inline constexpr std::string_view kZelvaneProofSignatureHeader = "x-zelvane-proof-signature";

inline constexpr std::string_view kZelvaneDeviceSessionKeyUnavailable = "Device-bound Z2 session key is unavailable.";

// A fresh random version-4 UUID in lowercase canonical text: the proof nonce,
// and the idempotency key of requests that need one.
std::string generateZelvaneIdempotencyKey(SecureRandom& random);
// The same from the system's secure random source.
std::string generateZelvaneIdempotencyKey();

// The user id named by an endpoint path "/v1/users/<segment>" or
// "/v1/users/<segment>/..." (a leading "/" added when missing), where the
// segment is not empty and holds no "/", "?" or "#": percent-decoded and
// trimmed; none when there is none, it is blank or it does not decode.
std::optional<std::string> zelvaneUserIdFromUserEndpoint(std::string_view endpointPath);

// One request as its proof covers it.
struct ZelvaneProofSubject {
  std::string token;  // the bearer token sent with it
  // zelvaneBodySha256Base64Url of the exact body bytes (of no bytes without
  // a body): the caller hashes a large body off the UI thread.
  std::string bodySha256;
  std::string method;  // "GET", "POST", ...
  std::string path;    // the raw path sent, base path included
  std::string query;   // the raw query sent, without "?" (empty without one)
};

// The eight proof headers, signed by `userId`'s active device key whose
// `metadata` names the session, device and generation. The metadata must have
// a session binding (ZelvaneApiConfigurationException "Device-bound Z2
// session key is unavailable." otherwise); the user id and the nonce must be
// canonical UUIDs and the query canonical (FormatException); the signature
// must be canonical base64url of 64 bytes (FormatException "signature must
// ..."). Failures of the key store pass through.
QCoro::Task<HttpHeaders> buildZelvaneUserScopedProofV2Headers(DeviceSigningKeyStore& keyStore,
                                                              ZelvaneProofSubject subject,
                                                              DeviceSigningKeyMetadata metadata, std::string userId,
                                                              UtcInstant now, std::string nonce);

}  // namespace zelvane
