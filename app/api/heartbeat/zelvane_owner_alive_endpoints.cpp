#include "app/api/heartbeat/zelvane_owner_alive_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// {"token": token} or {"handle": handle}, trimmed; exactly one may be non-empty.
Json publicLinkCredentialPayload(const std::optional<std::string>& handle, const std::optional<std::string>& token) {
  const std::string trimmedToken = token ? trimZelvaneText(*token) : std::string();
  const std::string trimmedHandle = handle ? trimZelvaneText(*handle) : std::string();
  if (trimmedToken.empty() == trimmedHandle.empty()) throw FormatException("Public link credential is required");
  Json payload = Json::object();
  if (!trimmedToken.empty()) {
    payload["token"] = api::requiredNonEmptyClientString(trimmedToken, "token");
  } else {
    payload["handle"] = api::requiredNonEmptyClientString(trimmedHandle, "handle");
  }
  return payload;
}

// An answer read for the trigger must be the answer for that trigger.
void requireBoundToTrigger(const Json& answer, const std::string& triggerId, const std::optional<std::string>& userId,
                           const char* message) {
  auto trigger = answer.find("trigger_id");
  if (trigger == answer.end() || *trigger != triggerId) throw FormatException(message);
  if (!userId) return;
  auto user = answer.find("user_id");
  if (user == answer.end() || *user != *userId) throw FormatException(message);
}

}  // namespace

QCoro::Task<OwnerAliveCheckReceipt> ZelvaneOwnerAliveEndpoints::confirmOwnerAliveCheck(
    std::int64_t expectedGeneration, std::int64_t expectedHeartbeatFrequencyDays, std::string idempotencyKey,
    std::vector<HeartbeatReencryptedPackage> reencryptedPackages, std::string sessionToken, std::string triggerId,
    std::string userId, VaultReleaseMaterialsPayload vaultReleaseMaterials) const {
  const ZelvaneApiRequests requests = apiRequests();
  if (expectedGeneration < 1) {
    throw ArgumentError("expectedGeneration", "expectedGeneration must be positive",
                        std::to_string(expectedGeneration));
  }
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  validHeartbeatFrequency(expectedHeartbeatFrequencyDays);
  const std::string path = "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/triggers/" +
                           encodeZelvanePathSegment(triggerId, "triggerId") + "/alive-check";
  Json packages = Json::array();
  for (const HeartbeatReencryptedPackage& package : reencryptedPackages) packages.push_back(package.toJson());
  Json body = Json::object();
  body["expected_generation"] = expectedGeneration;
  body["idempotency_key"] = idempotencyKey;
  body["expected_heartbeat_frequency_days"] = expectedHeartbeatFrequencyDays;
  body["vault_release_materials"] = vaultReleaseMaterials.toJson();
  body["reencrypted_packages"] = std::move(packages);
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  OwnerAliveCheckReceipt receipt = OwnerAliveCheckReceipt::fromJson(answer);
  requireBoundToTrigger(answer, triggerId, userId, "Owner alive check receipt does not match the request.");
  co_return receipt;
}

QCoro::Task<RecoveryContinueReceipt> ZelvaneOwnerAliveEndpoints::continueRecoveryWithToken(
    std::optional<std::string> handle, std::string requestId, std::optional<std::string> token) const {
  const ZelvaneApiRequests requests = apiRequests();
  const Json body = publicLinkCredentialPayload(handle, token);
  const std::string path = "/v1/recovery-requests/" + encodeZelvanePathSegment(requestId, "requestId") + "/continue";
  ZelvaneApiPublicPostOptions options;
  options.expectedStatusCode = 200;
  Json answer = co_await requests.postJsonPublic(path, body, options);
  RecoveryContinueReceipt receipt = RecoveryContinueReceipt::fromJson(answer);
  requireBoundToTrigger(answer, requestId, std::nullopt, "Recovery continue receipt does not match the request.");
  co_return receipt;
}

}  // namespace zelvane
