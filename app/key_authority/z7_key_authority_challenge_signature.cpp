/*
 * Wraps one signing request to the app server in sign-in diagnostics: a start event goes out
 * first, then exactly one success or failure event once the awaited call ends. The caller receives
 * either the signature or the server's own exception, so the diagnostics never replace the result.
 */
#include "app/key_authority/z7_key_authority_challenge_signature.h"

#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/key_authority/z7_key_authority_app_server.h"

namespace zelvane {

QCoro::Task<std::string> signZ7KeyAuthorityChallenge(std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                                     ZelvaneAuthFlowObservationPtr observation,
                                                     ZelvaneDeviceAuthorizationChallenge challenge,
                                                     std::string userId) {
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::challengeSignature);
  std::string signature;
  std::exception_ptr failure;
  try {
    signature = co_await server->signDeviceAuthorizationChallenge(challenge, userId);
  } catch (...) {
    // Held past the handler so that classifying, reporting and rethrowing happen in one place
    // below.
    failure = std::current_exception();
  }
  if (failure) {
    ZelvaneAuthFlowDiagnosticDetails details;
    try {
      // Rethrown only to sort it by type. The configuration handler must come first, since the
      // catch-all would send that type to the general classifier as well.
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiConfigurationException&) {
      details.errorCategory = ZelvaneAuthFlowErrorCategory::configuration;
    } catch (...) {
      details.errorCategory = zelvaneAuthFlowErrorCategoryOf(failure);
    }
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::failure,
                                  ZelvaneAuthFlowStage::challengeSignature, details);
    std::rethrow_exception(failure);
  }
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::success, ZelvaneAuthFlowStage::challengeSignature);
  co_return signature;
}

}  // namespace zelvane
