/*
 * Sends the beneficiary calls to the server and turns the answers into records. Each call first
 * copies the request helper and builds its path, and any body, so a local rule violation stops it
 * before the first co_await. The form functions do the translation in both directions. Update and
 * delete also turn certain refusals into their own exception types, while other API errors pass
 * through unchanged.
 */
#include "app/api/packages/zelvane_beneficiary_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/packages/zelvane_beneficiary_api_form.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string beneficiariesPath(const std::string& userId) {
  return "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/beneficiaries";
}

std::string beneficiaryPath(const std::string& userId, const std::string& beneficiaryId) {
  // Each id is encoded as one segment, so "a/b c" becomes "a%2Fb%20c" and cannot add a path level.
  return beneficiariesPath(userId) + "/" + encodeZelvanePathSegment(beneficiaryId, "beneficiaryId");
}

}  // namespace

QCoro::Task<std::vector<Beneficiary>> ZelvaneBeneficiaryEndpoints::listBeneficiaries(std::string sessionToken,
                                                                                     std::string userId) const {
  // A copy, not a reference: it lives in the coroutine frame and stays valid while the call is
  // suspended. The parameters are taken by value for the same reason.
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = beneficiariesPath(userId);
  Json answer = co_await requests.getJsonArray(path, sessionToken);
  std::vector<Beneficiary> beneficiaries;
  beneficiaries.reserve(answer.size());
  for (const Json& item : answer) {
    // One bad item fails the whole list; no partial result is returned.
    if (!item.is_object()) throw FormatException("Beneficiary item must be an object");
    beneficiaries.push_back(api::beneficiaryFromApiJson(item));
  }
  co_return beneficiaries;
}

QCoro::Task<Beneficiary> ZelvaneBeneficiaryEndpoints::createBeneficiary(
    Beneficiary beneficiary, std::optional<ZelvaneOwnerChangeCodeProof> ownerChangeCode, std::string sessionToken,
    std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = beneficiariesPath(userId);
  Json body = api::beneficiaryToApiJson(beneficiary, true);
  // Added last, so the proof follows the beneficiary's own fields in the body.
  if (ownerChangeCode) body["owner_change_code"] = ownerChangeCode->toJson();
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 201;
  Json answer = co_await requests.postJson(path, body, sessionToken, options);
  co_return api::beneficiaryFromApiJson(answer);
}

QCoro::Task<Beneficiary> ZelvaneBeneficiaryEndpoints::updateBeneficiary(
    Beneficiary beneficiary, std::string beneficiaryId, std::string sessionToken, std::string userId,
    bool includeDeliveryEmail, std::optional<ZelvaneOwnerChangeCodeProof> ownerChangeCode) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = beneficiaryPath(userId, beneficiaryId);
  Json body = api::beneficiaryToApiJson(beneficiary, includeDeliveryEmail);
  if (ownerChangeCode) body["owner_change_code"] = ownerChangeCode->toJson();
  // Declared outside the try block, so that only the request is covered by the translation of
  // refusals. A malformed answer raises its FormatException from the last line.
  Json answer;
  try {
    answer = co_await requests.patchJson(path, body, sessionToken);
  } catch (const ZelvaneApiException& error) {
    if (BeneficiaryDeliveryEmailRetainedForReleaseException::matches(error)) {
      throw BeneficiaryDeliveryEmailRetainedForReleaseException(error);
    }
    // A bare throw keeps the original exception object and its type.
    throw;
  }
  co_return api::beneficiaryFromApiJson(answer);
}

QCoro::Task<void> ZelvaneBeneficiaryEndpoints::deleteBeneficiary(
    std::string beneficiaryId, std::optional<ZelvaneOwnerChangeCodeProof> ownerChangeCode, std::string sessionToken,
    std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = beneficiaryPath(userId, beneficiaryId);
  // Left empty without a proof, so the request carries neither a body nor a content type.
  std::optional<Json> payload;
  if (ownerChangeCode) {
    Json body = Json::object();
    body["owner_change_code"] = ownerChangeCode->toJson();
    payload = std::move(body);
  }
  try {
    co_await requests.deleteJson(path, sessionToken, 204, payload);
  } catch (const ZelvaneApiException& error) {
    // Delete has its own match rule, by the removal message. A 409 that has only the retained code
    // stays a plain ZelvaneApiException here, although update would translate it.
    if (BeneficiaryRetainedForReleaseException::matches(error)) throw BeneficiaryRetainedForReleaseException(error);
    throw;
  }
}

}  // namespace zelvane
