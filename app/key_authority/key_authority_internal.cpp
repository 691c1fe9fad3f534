/*
 * Shared helpers that check the step-up members of a body, build the common members of a lifecycle
 * body, wipe text and sort failures into diagnostic categories. The two body helpers concern the
 * same pair, step_up_policy and email_confirmed_at: one writes it as given, the other enforces
 * that its halves agree.
 */
#include "app/key_authority/key_authority_internal.h"

#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/key_authority_errors.h"
#include "app/key_authority/key_authority_validators.h"

namespace zelvane::ka {

void requireStepUpEmailMember(const Json& body, const std::string& message) {
  // An absent member reads as null, so a missing policy matches none of the names and is refused.
  const Json policy = body.value("step_up_policy", Json());
  const Json email = body.value("email_confirmed_at", Json());
  if (policy == "mfa-aal2") {
    if (!email.is_null()) failKeyAuthority(message);
    return;
  }
  if (policy != "device-email-recent" && policy != "device-email-chain") failKeyAuthority(message);
  auto seconds = integerMember(body, "email_confirmed_at");
  // Both ends are allowed: 1 and 9999999999 pass, 0 and 10000000000 fail.
  if (!seconds || *seconds < 1 || *seconds > 9999999999) failKeyAuthority(message);
}

void wipeText(std::string& text) {
  if (!text.empty()) wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

ZelvaneAuthFlowErrorCategory keyAuthorityFailureCategory(const std::exception_ptr& error) {
  // Rethrowing is how the type behind an exception_ptr is found; kinds not caught here go to the
  // general sign-in classification.
  try {
    std::rethrow_exception(error);
  } catch (const KeyAuthorityTransportException&) {
    return ZelvaneAuthFlowErrorCategory::transport;
  } catch (const KeyAuthorityProtocolException&) {
    return ZelvaneAuthFlowErrorCategory::protocol;
  } catch (...) {
    return zelvaneAuthFlowErrorCategoryOf(error);
  }
}

Json lifecycleCommonMembers(KeyAuthorityLifecycleAction action, const KeyAuthorityLifecycleContext& context,
                            KeyAuthorityPurpose purpose, const std::optional<std::int64_t>& emailConfirmedAtSeconds) {
  Json body = Json::object();
  body["version"] = kProtocolVersion;
  body["action"] = std::string(wireValue(action));
  body["operation_id"] = context.operationId;
  body["idempotency_key"] = context.idempotencyKey;
  body["owner_id"] = context.ownerId;
  body["device_id"] = context.deviceId;
  body["device_generation"] = context.deviceGeneration;
  body["client_install_id"] = context.clientInstallId;
  body["authority_generation"] = context.authorityGeneration;
  body["release_generation"] = context.releaseGeneration;
  body["purpose"] = std::string(wireValue(purpose));
  body["z7_intent_sha256"] = context.z7IntentSha256;
  body["authority_binding_sha256"] = context.authorityBindingSha256;
  body["step_up_policy"] = std::string(wireValue(context.stepUpPolicy));
  // Without a time the member is written as null, not left out, so the body has the same fifteen
  // keys under every policy.
  body["email_confirmed_at"] = emailConfirmedAtSeconds ? Json(*emailConfirmedAtSeconds) : Json();
  return body;
}

}  // namespace zelvane::ka
