/*
 * Builds, reads and checks the messages that the Key Authority operations share, without keeping
 * any state between calls. A request starts from the common members and is packed into a post,
 * whose identity is then copied into the expected response. An answer has its exact key set
 * checked before it is turned into a receipt. For a replay, the journaled text is first decoded
 * and matched against its digest, and only then are identity and step-up read from it. Bad
 * protocol data ends in failKeyAuthority, while a helper called with the wrong kind of JSON throws
 * ArgumentError.
 */
#include "app/key_authority/client/key_authority_internal.h"

#include <limits>

#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_validators.h"

namespace zelvane::ka {

// Ties the e-mail time to the policy: the MFA policy allows none, the two device e-mail policies
// require one. The caller supplies the message, so the same rule can serve several kinds of body.
// The body must be a JSON object, as value() throws on other kinds.
void requireStepUpEmailMember(const Json& body, const std::string& message) {
  // A missing member reads as null here. A missing policy therefore matches none of the known
  // names and is refused, while a missing e-mail time is as good as null under the MFA policy.
  const Json policy = body.value("step_up_policy", Json());
  const Json email = body.value("email_confirmed_at", Json());
  if (policy == "mfa-aal2") {
    if (!email.is_null()) failKeyAuthority(message);
    return;
  }
  if (policy != "device-email-recent" && policy != "device-email-chain") failKeyAuthority(message);
  auto seconds = integerMember(body, "email_confirmed_at");
  // Whole seconds from 1 to 9999999999: 0 and 10000000000 are both refused. The dereference relies
  // on the check for an absent value standing first.
  if (!seconds || *seconds < 1 || *seconds > 9999999999) failKeyAuthority(message);
}

// Overwrites the characters in place and leaves the length as it is. It covers size() bytes, so
// call it before the string is cleared or shortened.
void wipeText(std::string& text) {
  if (!text.empty()) wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

// Rethrows the stored exception to find its type. The pointer must not be null, since rethrowing a
// null exception_ptr is undefined. The two Key Authority types are settled here and everything
// else goes to the general mapping.
ZelvaneAuthFlowErrorCategory keyAuthorityFailureCategory(const std::exception_ptr& error) {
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

// The order of these assignments is part of the protocol: the digest is taken over the serialized
// text, so moving a line changes the digest of the body. Operation-specific members are for the
// caller to add. Policy and e-mail time are written as given, without checking that they agree.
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
  // Written as an explicit null when there is no time, so the member is present under every policy
  // and the number of members stays the same.
  body["email_confirmed_at"] = emailConfirmedAtSeconds ? Json(*emailConfirmedAtSeconds) : Json();
  return body;
}

// Reads back the policy and e-mail time of a journaled body, with one message from the caller for
// each way the time can be wrong. The returned time is set exactly when the policy is not the MFA
// one.
std::pair<KeyAuthorityStepUpPolicy, std::optional<UtcInstant>> readJournaledStepUp(const Json& body,
                                                                                   const std::string& mfaMessage,
                                                                                   const std::string& emailMessage) {
  if (!body.is_object()) throw ArgumentError("body", "Must be a JSON object.");
  const auto text = body.find("step_up_policy");
  // A missing member, one that is not text and an unknown policy name all end up as nullopt and
  // share one refusal.
  auto policy = text != body.end() && text->is_string() ? keyAuthorityStepUpPolicyFromWire(text->get<std::string>())
                                                        : std::nullopt;
  if (!policy) failKeyAuthority("Canonical Key Authority step-up policy is invalid.");
  if (*policy == KeyAuthorityStepUpPolicy::mfaAal2) {
    const auto email = body.find("email_confirmed_at");
    // Absent and null are both accepted; any other value is refused, even 0.
    if (email != body.end() && !email->is_null()) failKeyAuthority(mfaMessage);
    return {*policy, std::nullopt};
  }
  auto seconds = integerMember(body, "email_confirmed_at");
  // The upper limit is 9223372036854, the largest number of seconds that still fits in 64 bits
  // after multiplication by 1000000. It guards the conversion below against overflow.
  if (!seconds || *seconds < 1 || *seconds > std::numeric_limits<std::int64_t>::max() / 1000000) {
    failKeyAuthority(emailMessage);
  }
  return {*policy, UtcInstant::fromSeconds(*seconds)};
}

// Fills only the identity part of the context; generations, digests and step-up policy remain for
// the caller to set. The members are read one after another, so a refusal halfway leaves the
// earlier ones already written.
void readJournaledIdentity(const Json& body, KeyAuthorityLifecycleContext& context) {
  context.operationId = requiredUuid(body, "operation_id");
  context.idempotencyKey = requiredUuid(body, "idempotency_key");
  context.ownerId = requiredUuid(body, "owner_id");
  context.deviceId = requiredUuid(body, "device_id");
  context.deviceGeneration = requiredPositiveInt(body, "device_generation");
  context.clientInstallId = requiredUuid(body, "client_install_id");
}

// The context is copied, so the post doesn't depend on the caller's object afterwards; the strings
// and the callback are moved in. Other members of the post keep their defaults until the caller
// sets them.
KeyAuthorityLifecyclePost lifecyclePostOf(KeyAuthorityLifecycleAction action, std::string bearerToken,
                                          const KeyAuthorityLifecycleContext& context, std::string expectedState,
                                          KeyAuthorityPreSendCallback preSend, KeyAuthorityPurpose purpose) {
  KeyAuthorityLifecyclePost post;
  post.action = action;
  post.bearerToken = std::move(bearerToken);
  post.context = context;
  post.expectedState = std::move(expectedState);
  post.preSend = std::move(preSend);
  post.purpose = purpose;
  return post;
}

// Takes the digest as given and doesn't compute it, so the caller must pass the one that belongs
// to exactly these body bytes. The context's release generation is not carried over; only the
// authority generation is.
KeyAuthorityCanonicalPost canonicalPostFor(const KeyAuthorityLifecycleContext& context, std::string action,
                                           KeyAuthorityPurpose purpose, std::string bearerToken, Bytes body,
                                           std::string bodySha256) {
  KeyAuthorityCanonicalPost post;
  post.action = std::move(action);
  post.authorityGeneration = context.authorityGeneration;
  post.bearerToken = std::move(bearerToken);
  post.body = std::move(body);
  post.bodySha256 = std::move(bodySha256);
  post.clientInstallId = context.clientInstallId;
  post.deviceId = context.deviceId;
  post.deviceGeneration = context.deviceGeneration;
  post.idempotencyKey = context.idempotencyKey;
  post.operationId = context.operationId;
  post.ownerId = context.ownerId;
  post.purpose = purpose;
  return post;
}

// Copies the identity of the request so that the answer can be compared with it. Generation and
// purpose come from the arguments and not from the post, because the values to expect are the
// caller's decision.
KeyAuthorityExpectedResponse expectedResponseOf(const KeyAuthorityCanonicalPost& post, std::int64_t generation,
                                                KeyAuthorityPurpose purpose) {
  KeyAuthorityExpectedResponse expected;
  expected.action = post.action;
  expected.operationId = post.operationId;
  expected.idempotencyKey = post.idempotencyKey;
  expected.ownerId = post.ownerId;
  expected.deviceId = post.deviceId;
  expected.deviceGeneration = post.deviceGeneration;
  expected.clientInstallId = post.clientInstallId;
  expected.generation = generation;
  expected.requestPurpose = purpose;
  return expected;
}

// Fills the response from what was expected and not from the answer. Use it only once the answer
// has been compared with the same expectation, since nothing is checked here.
KeyAuthoritySealedFactorResponse sealedResponseOf(const KeyAuthorityExpectedResponse& expected) {
  KeyAuthoritySealedFactorResponse out;
  out.operationId = expected.operationId;
  out.idempotencyKey = expected.idempotencyKey;
  out.ownerId = expected.ownerId;
  out.deviceId = expected.deviceId;
  out.deviceGeneration = expected.deviceGeneration;
  out.clientInstallId = expected.clientInstallId;
  out.generation = expected.generation;
  out.purpose = expected.requestPurpose;
  return out;
}

// Refuses values whose product with 1000000 would overflow 64 bits: 9223372036854 passes,
// 9223372036855 does not. There is no lower limit here, so a caller that needs a positive time has
// to check that itself.
UtcInstant secondsInstant(std::int64_t seconds) {
  if (seconds > std::numeric_limits<std::int64_t>::max() / 1000000) failKeyAuthority(kKeyAuthorityValidationFailed);
  return UtcInstant::fromSeconds(seconds);
}

// One set of 18 names serves every kind of lifecycle answer, so the material and commitment
// members must be present in a heartbeat answer too. Only the names are checked here, not types or
// values.
void requireLifecycleAnswerKeys(const Json& answer) {
  requireExactKeys(
      answer, {"version", "action", "operation_id", "idempotency_key", "owner_id", "receipt_id", "authority_generation",
               "release_generation", "state", "material_id", "share_b_commitment_sha256",
               "beneficiary_key_commitment_sha256", "death_share_b_manifest_sha256", "expected_material_count",
               "receipt_payload", "receipt_payload_sha256", "receipt_signature", "receipt_signing_key_version"});
}

// Each receipt group has a payload shape of its own, and a member from another group is refused as
// unknown. The switch has no default, so a new group needs its own case here or its payload would
// pass without a key check.
void requireLifecyclePayloadKeys(const Json& payload, KeyAuthorityLifecycleReceiptGroup group) {
  switch (group) {
    // Candidate receipts describe a state change: they name the states before and after, and the
    // current and proposed generation where the other groups have an authority generation.
    case KeyAuthorityLifecycleReceiptGroup::candidate:
      requireExactKeys(payload, {"version",
                                 "action",
                                 "receipt_id",
                                 "step_up_policy",
                                 "email_confirmed_at",
                                 "from_state",
                                 "to_state",
                                 "operation_id",
                                 "idempotency_key",
                                 "owner_id",
                                 "device_id",
                                 "device_generation",
                                 "client_install_id",
                                 "current_generation",
                                 "proposed_generation",
                                 "factor_reference",
                                 "body_sha256",
                                 "evidence_sha256",
                                 "committed_at",
                                 "key_version"});
      break;
    // Heartbeat payloads carry both the expected and the new release generation, so the receipt
    // proves the step and not just its result. They have no device members.
    case KeyAuthorityLifecycleReceiptGroup::heartbeat:
      requireExactKeys(payload, {"version", "action", "receipt_id", "step_up_policy", "email_confirmed_at",
                                 "operation_id", "idempotency_key", "owner_id", "authority_generation",
                                 "expected_release_generation", "release_generation", "death_share_b_manifest_sha256",
                                 "expected_material_count", "body_sha256", "committed_at", "key_version"});
      break;
    // The payload calls the share's commitment material_commitment_sha256, while the answer around
    // it says share_b_commitment_sha256. Code that compares the two has to map the names.
    case KeyAuthorityLifecycleReceiptGroup::deathShare:
      requireExactKeys(payload, {"version",
                                 "action",
                                 "receipt_id",
                                 "step_up_policy",
                                 "email_confirmed_at",
                                 "operation_id",
                                 "idempotency_key",
                                 "owner_id",
                                 "authority_generation",
                                 "release_generation",
                                 "material_id",
                                 "stable_pack_id",
                                 "beneficiary_id",
                                 "stable_pack_root_sha256",
                                 "stable_pack_byte_size",
                                 "z7_pack_key_envelope_sha256",
                                 "material_commitment_sha256",
                                 "beneficiary_key_commitment_sha256",
                                 "body_sha256",
                                 "committed_at",
                                 "key_version"});
      break;
  }
}

// Turns an answer into a receipt without judging it: signature, digest and binding are not
// examined here. A gap in the record throws ArgumentError and not a protocol failure, since it
// points to the calling code.
KeyAuthorityLifecycleReceipt lifecycleReceiptOf(KeyAuthorityLifecycleAction action, const Json& record,
                                                std::string state) {
  if (!record.is_object()) throw ArgumentError("record", "Must be a JSON object.");
  // The caller has checked every member; one absent or of another type is a
  // record that has not been through those checks.
  auto lacking = [](const char* kind, const char* name) {
    return ArgumentError("record", std::string("Lacks ") + kind + " member " + name + ".");
  };
  auto text = [&](const char* name) {
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string()) throw lacking("a text", name);
    return it->get<std::string>();
  };
  KeyAuthorityLifecycleReceipt receipt;
  receipt.action = action;
  receipt.operationId = text("operation_id");
  receipt.idempotencyKey = text("idempotency_key");
  receipt.ownerId = text("owner_id");
  receipt.receiptId = text("receipt_id");
  // Comes from the caller's argument; the record's own state member is not read.
  receipt.state = std::move(state);
  const auto payload = record.find("receipt_payload");
  if (payload == record.end() || !payload->is_object()) throw lacking("an object", "receipt_payload");
  // The payload is copied whole and kept as JSON, next to the digest and signature that belong to
  // it.
  receipt.receiptPayload = *payload;
  receipt.receiptPayloadSha256 = text("receipt_payload_sha256");
  receipt.receiptSignature = text("receipt_signature");
  const auto keyVersion = integerMember(record, "receipt_signing_key_version");
  if (!keyVersion) throw lacking("an integer", "receipt_signing_key_version");
  receipt.receiptSigningKeyVersion = *keyVersion;
  return receipt;
}

// Turns a verification that throws into a plain false, so the caller has a single way to refuse.
// The reason for the failure is dropped. The task is taken by value, so it lives in this
// coroutine's frame while the wait is suspended.
QCoro::Task<bool> verdictOf(QCoro::Task<bool> verification) {
  bool valid = false;
  try {
    valid = co_await std::move(verification);
  } catch (...) {
    valid = false;
  }
  co_return valid;
}

// Checks from the outside in: format of the digest, encoding of the text, hash of the bytes, then
// JSON. The content is thus parsed only after the bytes have matched the digest. Which members the
// object has is left to the caller.
Json decodeJournaledBody(std::string_view text, std::string_view bodySha256, Bytes& bytes) {
  requireDigest(bodySha256, "canonicalBodySha256");
  // Written to the caller's buffer before the hash is compared, so after a refusal the buffer may
  // hold bytes that did not match. Use it only when the function has returned normally.
  bytes = decodeCanonicalRequestBody(text);
  // The hash covers the decoded bytes and not the base64url text.
  if (sha256Base64Url(bytes) != bodySha256) {
    failKeyAuthority("Canonical Key Authority request body does not match its digest.");
  }
  // Yields nothing unless the bytes are a JSON object, so a matching digest alone is not enough.
  auto parsed = parseJsonObjectBytes(bytes);
  if (!parsed) failKeyAuthority("Canonical Key Authority request body is invalid.");
  return std::move(*parsed);
}

}  // namespace zelvane::ka
