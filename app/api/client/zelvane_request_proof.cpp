/*
 * Builds the signed headers that prove a request comes from the device holding the session key,
 * and reads the user id back out of a user-scoped path. The proof gathers session, request and
 * token values into one signing input, has the key store sign it, then sends part of the same
 * values as headers. Each value is fixed once before signing, so header and signature cannot
 * disagree.
 */
#include "app/api/client/zelvane_request_proof.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/platform/utf8_text.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one URI component ("+" stays "+"); none for a bad
// escape or bytes that are not UTF-8 text.
std::optional<std::string> decodeUriComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters: "%41" has size 3 and passes, "%4" has size 2 and is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result, since one character may be spread over several escapes.
  if (!isUtf8Text(out)) return std::nullopt;
  return out;
}

}  // namespace

std::string generateZelvaneIdempotencyKey(SecureRandom& random) { return generateUuidV4(random); }

std::string generateZelvaneIdempotencyKey() {
  SystemSecureRandom random;
  return generateUuidV4(random);
}

std::optional<std::string> zelvaneUserIdFromUserEndpoint(std::string_view endpointPath) {
  constexpr std::string_view kUsers = "/v1/users/";
  std::string_view path = endpointPath;
  // The leading slash is optional, so "/v1/users/abc/devices" and "v1/users/abc/devices" both give
  // "abc".
  if (path.starts_with('/')) path.remove_prefix(1);
  if (!path.starts_with(kUsers.substr(1))) return std::nullopt;
  path.remove_prefix(kUsers.size() - 1);
  // The segment runs to the next "/", "?" or "#"; it must end the path or be followed by "/".
  const std::size_t end = path.find_first_of("/?#");
  // Refuses an empty segment, and an id directly followed by a query or fragment, such as
  // "abc?x=1".
  if (end == 0 || (end != std::string_view::npos && path[end] != '/')) return std::nullopt;
  // Decoding comes after the split, so an escaped "%2F" stays inside the id and does not end the
  // segment.
  std::optional<std::string> decoded = decodeUriComponent(path.substr(0, end));
  if (!decoded) return std::nullopt;
  std::string trimmed = trimZelvaneText(*decoded);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The key store is held by reference across the await and must outlive the task.
QCoro::Task<HttpHeaders> buildZelvaneUserScopedProofV2Headers(DeviceSigningKeyStore& keyStore,
                                                              ZelvaneProofSubject subject,
                                                              DeviceSigningKeyMetadata metadata, std::string userId,
                                                              UtcInstant now, std::string nonce) {
  // Must come first: the session and device ids are dereferenced below without another check.
  if (!metadata.hasSessionBinding()) {
    throw ZelvaneApiConfigurationException(std::string(kZelvaneDeviceSessionKeyUnavailable));
  }
  requireCanonicalZelvaneUuid(userId, "userId");
  const std::string sessionId = *metadata.sessionId;
  const std::string deviceId = *metadata.deviceId;
  const std::int64_t generation = metadata.generation;
  // One clock value serves both the signing input and the created-at header.
  const std::int64_t createdAt = now.secondsSinceEpoch();
  requireCanonicalZelvaneUuid(nonce, "nonce");
  const std::string query = requireCanonicalZelvaneQuery(subject.query);
  const std::string bodyDigest = subject.bodySha256;
  const std::string tokenDigest = zelvaneBodySha256Base64Url(bytesOf(subject.token));

  ZelvaneRequestProofInput input;
  input.sessionId = sessionId;
  input.method = subject.method;
  input.path = subject.path;
  input.query = query;
  input.bodySha256Base64Url = bodyDigest;
  input.timestamp = createdAt;
  input.nonce = nonce;
  input.userId = userId;
  input.deviceId = deviceId;
  input.generation = generation;
  input.tokenSha256Base64Url = tokenDigest;
  Bytes signingInput = zelvaneRequestProofV2SigningInput(input);

  // The session id, user id and token digest are signed but not sent among these headers, so a
  // verifier has to obtain them elsewhere.
  std::string signature = co_await keyStore.signActive(std::move(signingInput), userId);
  // Checks that the store returned a canonical 64-byte signature before any header is built.
  requireCanonicalZelvaneBase64Url(signature, 64, "signature");

  HttpHeaders headers;
  headers.emplace_back(kZelvaneProofVersionHeader, "v2");
  headers.emplace_back(kZelvaneProofAlgorithmHeader, "ed25519");
  headers.emplace_back(kZelvaneProofKeyIdHeader, deviceId);
  headers.emplace_back(kZelvaneProofGenerationHeader, std::to_string(generation));
  headers.emplace_back(kZelvaneProofBodySha256Header, bodyDigest);
  headers.emplace_back(kZelvaneProofCreatedAtHeader, std::to_string(createdAt));
  headers.emplace_back(kZelvaneProofNonceHeader, nonce);
  headers.emplace_back(kZelvaneProofSignatureHeader, signature);
  co_return headers;
}

}  // namespace zelvane
