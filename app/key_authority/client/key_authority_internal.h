// Helpers the Key Authority client's source files share; not part of its interface.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "app/core/json.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_records.h"

namespace zelvane::ka {

// "step_up_policy" mfa-aal2 with "email_confirmed_at" null or absent, or an
// e-mail policy with an integer from 1 to 9999999999; else `message`.
void requireStepUpEmailMember(const Json& body, const std::string& message);

// Runs its action when the scope ends, on every path out of it (a coroutine
// frame included, when it is destroyed after a failure).
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (action_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

// Zero-fills the text's characters in place.
void wipeText(std::string& text);

// The diagnostic category of a Key Authority failure by its kind.
ZelvaneAuthFlowErrorCategory keyAuthorityFailureCategory(const std::exception_ptr& error);

// The fifteen common members of a lifecycle body.
Json lifecycleCommonMembers(KeyAuthorityLifecycleAction action, const KeyAuthorityLifecycleContext& context,
                            KeyAuthorityPurpose purpose, const std::optional<std::int64_t>& emailConfirmedAtSeconds);

// The step-up policy of a journaled lifecycle body and its e-mail time: none
// under mfa-aal2 (`mfaMessage` unless null or absent), whole seconds >= 1
// otherwise (else `emailMessage`). An absent or unknown policy fails with the
// step-up message; a body that is not an object is ArgumentError("body",
// "Must be a JSON object.").
std::pair<KeyAuthorityStepUpPolicy, std::optional<UtcInstant>> readJournaledStepUp(const Json& body,
                                                                                   const std::string& mfaMessage,
                                                                                   const std::string& emailMessage);

// The identity members of a journaled lifecycle body (operation, idempotency
// key, owner, device, device generation, installation), in that order.
void readJournaledIdentity(const Json& body, KeyAuthorityLifecycleContext& context);

// A lifecycle post of the action under the context, expecting that answer state.
KeyAuthorityLifecyclePost lifecyclePostOf(KeyAuthorityLifecycleAction action, std::string bearerToken,
                                          const KeyAuthorityLifecycleContext& context, std::string expectedState,
                                          KeyAuthorityPreSendCallback preSend, KeyAuthorityPurpose purpose);

// A post of `body` under the context's identity.
KeyAuthorityCanonicalPost canonicalPostFor(const KeyAuthorityLifecycleContext& context, std::string action,
                                           KeyAuthorityPurpose purpose, std::string bearerToken, Bytes body,
                                           std::string bodySha256);

// What an answer to `post` must echo: its action and identity, the generation
// and the request purpose.
KeyAuthorityExpectedResponse expectedResponseOf(const KeyAuthorityCanonicalPost& post, std::int64_t generation,
                                                KeyAuthorityPurpose purpose);

// A sealed-factor response carrying the expectation's identity.
KeyAuthoritySealedFactorResponse sealedResponseOf(const KeyAuthorityExpectedResponse& expected);

// Whole seconds as an instant; refuses values past the instant's range.
UtcInstant secondsInstant(std::int64_t seconds);

// The exact member sets of a lifecycle answer and of its payload by group.
void requireLifecycleAnswerKeys(const Json& answer);
void requireLifecyclePayloadKeys(const Json& payload, KeyAuthorityLifecycleReceiptGroup group);

// The receipt of a checked lifecycle record (an answer or a committed record).
// A record that is not an object is ArgumentError("record", "Must be a JSON
// object."); one without a member of its type is ArgumentError("record",
// "Lacks a text member operation_id.") and the like (an object
// "receipt_payload", an integer "receipt_signing_key_version").
KeyAuthorityLifecycleReceipt lifecycleReceiptOf(KeyAuthorityLifecycleAction action, const Json& record,
                                                std::string state);

// A verifier's verdict; a verifier that fails instead of answering says no.
QCoro::Task<bool> verdictOf(QCoro::Task<bool> verification);

// A journaled body: its digest form, canonical intake, the digest of the
// bytes (kept in `bytes`) and a JSON object, each with its message.
Json decodeJournaledBody(std::string_view text, std::string_view bodySha256, Bytes& bytes);

}  // namespace zelvane::ka
