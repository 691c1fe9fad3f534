// The POST of a current-recovery request or action that the installation's
// device key signed: no bearer and no request proof; the recovery signature
// (and the intake capability or the challenge's nonce id) travel in their own
// headers, and the body goes out as the exact bytes that were signed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneRecoverySignatureHeader = "x-zelvane-recovery-signature";
inline constexpr std::string_view kZelvaneRecoveryCapabilityHeader = "x-zelvane-recovery-capability";
inline constexpr std::string_view kZelvaneRecoveryNonceIdHeader = "x-zelvane-recovery-nonce-id";

struct ZelvaneRecoverySignedPost {
  std::string path;  // already encoded
  Bytes body;
  std::vector<int> acceptedStatuses;
  std::string signature;
  std::string accept = "application/json";
  std::optional<std::string> capability;
  std::optional<std::string> nonceId;
  std::optional<std::string> query;  // without "?"
};

// Checks, before anything is sent: the configuration; the signature
// canonical base64url of 64 bytes ("signature"); a capability of 32 bytes
// ("capability"); a nonce id canonical ("nonceId"). Headers in order:
// "accept", "content-type", the signature, the capability, the nonce id.
// An accepted status gives the answer's JSON object; any other status gives
// ZelvaneApiException(status, error message, path) without code.
// Pass a named value (it is an aggregate) when calling inside a coroutine.
QCoro::Task<Json> postCurrentRecoveryExact(ZelvaneApiRequests requests, ZelvaneRecoverySignedPost post);

}  // namespace zelvane
