/*
 * Posts the start of an owner-change code and reads the challenge from the answer, while
 * throwOwnerChangeStartFailure turns a failed post into the exception the caller sees.
 */
#include "app/api/account/zelvane_owner_change_endpoints.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"

namespace zelvane {
namespace {

// The typed refusal a failed start stands for; rethrows the failure itself otherwise.
[[noreturn]] void throwOwnerChangeStartFailure(const ZelvaneApiException& error) {
  // Tested first because a 409 with code beneficiary_retained_for_release counts as this refusal
  // even when its message is the removal one.
  if (BeneficiaryDeliveryEmailRetainedForReleaseException::matches(error)) {
    throw BeneficiaryDeliveryEmailRetainedForReleaseException(error);
  }
  if (BeneficiaryRetainedForReleaseException::matches(error)) throw BeneficiaryRetainedForReleaseException(error);
  if (auto locked = ZelvaneOwnerChangeCodeLockedException::tryFrom(error)) throw *locked;
  // Needs an exception being handled, so call this from inside a catch block; without one, a bare
  // throw ends in std::terminate.
  throw;
}

}  // namespace

QCoro::Task<ZelvaneOwnerChangeCodeChallenge> ZelvaneOwnerChangeEndpoints::startOwnerChangeCode(
    bool newCode, std::string sessionToken, ZelvaneOwnerChangeCodeStart start, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = "/v1/users/" + encodeZelvanePathSegment(userId, "userId") + "/owner-change-codes";
  const Json body = start.toJson(newCode);
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = 200;
  Json answer;
  try {
    answer = co_await requests.postJson(path, body, sessionToken, options);
  } catch (const ZelvaneApiException& error) {
    throwOwnerChangeStartFailure(error);
  }
  // Read outside the try, so a malformed answer's FormatException skips the translation above.
  co_return ZelvaneOwnerChangeCodeChallenge::fromJson(answer);
}

}  // namespace zelvane
