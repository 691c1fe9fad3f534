// The commit of a prepared owner-key candidate: the state mapping between the
// app server and the Key Authority, and which failures of an onboarding's
// final advance leave its outcome unknown.
#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/with_timeout.h"
#include "app/key_authority/z7_owner_key_orchestration_service.h"
#include "app/platform/http_client.h"

namespace zelvane {

// Maps states by name, so the two enumerations need not share numeric values or order.
KeyAuthorityCandidateState Z7OwnerKeyOrchestrationService::candidateState(ZelvaneZ7OwnerKeyOperationState state) {
  using From = ZelvaneZ7OwnerKeyOperationState;
  using To = KeyAuthorityCandidateState;
  // There is no default label, which lets a compiler warn when an enumerator is added without a
  // mapping. A value outside the listed ones reaches the throw below.
  switch (state) {
    case From::reserved:
      return To::reserved;
    case From::keyAuthorityCandidatePrepared:
      return To::keyAuthorityCandidatePrepared;
    case From::hetznerCandidateVerified:
      return To::hetznerCandidateVerified;
    case From::authCommitRequired:
      return To::authCommitRequired;
    case From::authCommitted:
      return To::authCommitted;
    case From::keyAuthorityActivated:
      return To::keyAuthorityActivated;
    case From::hetznerActivated:
      return To::hetznerActivated;
    case From::committed:
      return To::committed;
    case From::safetyHold:
      return To::safetyHold;
  }
  throw Z7OwnerKeyOrchestrationException("Z7 owner-key state is unsupported by the Key Authority.");
}

// True means the advance may or may not have taken effect, so the caller cannot treat it as
// refused. The pointer must hold an exception, because rethrowing a null one is undefined.
bool Z7OwnerKeyOrchestrationService::isUnknownOnboardingAdvanceOutcome(const std::exception_ptr& failure) {
  // A 409 is a definite answer and gives false; a 503 leaves the result open and gives true.
  const auto undecidedStatus = [](int status) { return status == 408 || status == 429 || status >= 500; };
  try {
    std::rethrow_exception(failure);
  } catch (const HttpTransportException&) {
    return true;
  } catch (const AsyncTimeoutException&) {
    return true;
  } catch (const ZelvaneApiException& error) {
    return undecidedStatus(error.statusCode());
  } catch (const KeyAuthorityTransportException& error) {
    // No status means no HTTP answer was obtained, which is as undecided as a timeout.
    return !error.statusCode() || undecidedStatus(*error.statusCode());
  } catch (...) {
    return false;
  }
}

// Reads the operation once and returns it only in the expected state; it neither waits nor
// retries.
QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7OwnerKeyOrchestrationService::readExpected(
    ZelvaneZ7OwnerKeyOperationState expectedState, std::string operationId, std::string sessionToken,
    std::string userId) const {
  auto callbacks = callbacks_;
  ZelvaneZ7OwnerKeyOperation readback =
      co_await callbacks->readOperation(std::move(operationId), std::move(sessionToken), std::move(userId));
  // A later state is refused just like an earlier one, since the comparison is for equality. The
  // message names both states.
  if (readback.state != expectedState) {
    throw Z7OwnerKeyOrchestrationException("Z7 transition readback is " + std::string(wireValue(readback.state)) +
                                           "; expected " + std::string(wireValue(expectedState)) + ".");
  }
  co_return readback;
}

}  // namespace zelvane
