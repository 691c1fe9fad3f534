/*
 * Builds the requests for four owner calls, sends them through the requests object that the
 * derived class supplies, and turns each JSON answer into a record. The two reads need just a
 * path; the two posts first check their arguments, then fill the body in the order it is sent,
 * then name the status codes they accept. Arguments are taken by value, so the coroutine frame
 * keeps them alive while an answer is awaited.
 */
#include "app/api/heartbeat/zelvane_heartbeat_endpoints.h"

#include <QString>

#include "app/api/client/kyc_callback_origin.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string userPath(const std::string& userId) { return "/v1/users/" + encodeZelvanePathSegment(userId, "userId"); }

}  // namespace

QCoro::Task<ZelvaneHeartbeatState> ZelvaneHeartbeatEndpoints::getUserHeartbeat(std::string sessionToken,
                                                                               std::string userId) const {
  // Copies the object behind the returned reference into the coroutine frame, where it lives until
  // the request has been answered.
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/heartbeat";
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return ZelvaneHeartbeatState::fromJson(answer);
}

QCoro::Task<HeartbeatReceipt> ZelvaneHeartbeatEndpoints::heartbeat(
    std::string deviceId, std::int64_t expectedGeneration, std::int64_t heartbeatFrequencyDays,
    std::string idempotencyKey, std::vector<HeartbeatReencryptedPackage> reencryptedPackages, std::string sessionToken,
    std::string userId, VaultReleaseMaterialsPayload vaultReleaseMaterials) const {
  const ZelvaneApiRequests requests = apiRequests();
  // The order of the checks decides which failure the caller sees: generation 0 with a bad key and
  // frequency 45 reports the generation. The throw happens inside the coroutine, so it surfaces
  // where the task is awaited.
  if (expectedGeneration < 1) {
    throw ArgumentError("expectedGeneration", "expectedGeneration must be positive",
                        std::to_string(expectedGeneration));
  }
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  Json body = Json::object();
  body["device_id"] = deviceId;
  body["expected_generation"] = expectedGeneration;
  body["idempotency_key"] = idempotencyKey;
  body["heartbeat_frequency_days"] = validHeartbeatFrequency(heartbeatFrequencyDays);
  body["vault_release_materials"] = vaultReleaseMaterials.toJson();
  Json packages = Json::array();
  // A package that refuses its wire form throws here, before the send, so one bad package stops
  // the whole heartbeat.
  for (const HeartbeatReencryptedPackage& package : reencryptedPackages) packages.push_back(package.toJson());
  body["reencrypted_packages"] = std::move(packages);

  const std::string path = userPath(userId) + "/heartbeat";
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 202;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return HeartbeatReceipt::fromJson(answer);
}

QCoro::Task<KycProfile> ZelvaneHeartbeatEndpoints::getKycProfile(std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/kyc-profile";
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return KycProfile::fromJson(answer);
}

QCoro::Task<KycProviderSession> ZelvaneHeartbeatEndpoints::kycStart(
    std::string idempotencyKey, std::string locale, KycPurpose purpose, std::string sessionToken, std::string userId,
    std::optional<std::string> routingCountryCode, std::optional<std::string> supabaseStepUpAccessToken) const {
  const ZelvaneApiRequests requests = apiRequests();
  requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  // Absent and blank count alike, so a profile update with " " fails just as one without a token
  // does. Trimming serves this test alone; the token is passed on as it was given.
  const bool hasStepUp = supabaseStepUpAccessToken && !trimZelvaneText(*supabaseStepUpAccessToken).empty();
  if (purpose == KycPurpose::profileUpdate && !hasStepUp) {
    throw ZelvaneApiConfigurationException("Profile update requires a Supabase step-up access token.");
  }
  Json body = Json::object();
  body["idempotency_key"] = idempotencyKey;
  body["purpose"] = wireValue(purpose);
  body["origin_app"] = currentKycOriginApp();
  body["provider"] = "stripe_identity";
  if (routingCountryCode) {
    // " it " becomes "IT", while a blank text trims to nothing and leaves the key out of the body
    // instead of sending it empty.
    const std::string country = QString::fromStdString(trimZelvaneText(*routingCountryCode)).toUpper().toStdString();
    if (!country.empty()) body["country_code"] = country;
  }
  const std::string trimmedLocale = trimZelvaneText(locale);
  if (!trimmedLocale.empty()) body["locale"] = trimmedLocale;

  const std::string path = userPath(userId) + "/kyc/start";
  ZelvaneApiPostOptions options;
  options.expectedStatusCodes = std::vector<int>{200, 201, 202};
  // A given token always goes to the request, which refuses a blank or
  // placeholder one before sending instead of sending without the header.
  options.supabaseStepUpAccessToken = supabaseStepUpAccessToken;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return KycProviderSession::fromJson(answer);
}

}  // namespace zelvane
