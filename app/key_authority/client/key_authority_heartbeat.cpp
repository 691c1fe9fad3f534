// The heartbeat's Key Authority requests: the generation commit, its replay
// from the journaled body, the release-head adoption and the death Share B.
#include <tuple>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

// Turns a prepared heartbeat commit into the text and digest of its body. It accepts only the
// commit action and proves that the bytes it encodes are the ones the pre-send digest was taken
// over.
KeyAuthorityCanonicalBody keyAuthorityHeartbeatCommitCanonicalBody(const KeyAuthorityLifecyclePreSend& preSend) {
  if (preSend.action != KeyAuthorityLifecycleAction::commitHeartbeatGeneration) {
    failKeyAuthority("Key Authority heartbeat commit body is invalid.");
  }
  // The body is serialised again here, so writeJson must give the same bytes as when bodySha256
  // was computed; a changed value or member order ends in the digest failure below.
  const Bytes bytes = bytesOf(writeJson(preSend.body));
  const std::string digest = ka::sha256Base64Url(bytes);
  if (digest != preSend.bodySha256) failKeyAuthority("Key Authority heartbeat commit body does not match its digest.");
  return {base64UrlEncodeUnpadded(bytes), digest};
}

// Rebuilds a commit request from its journaled text. The parsed members fill the context and the
// expected values used to judge the receipt, while the decoded bytes are kept as they are for
// resending, so a replay never depends on serialising the JSON again.
KeyAuthorityHeartbeatCommitReplayRequest KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(
    std::string_view bodyText, std::string_view bodySha256) {
  Bytes bytes;
  const Json b = ka::decodeJournaledBody(bodyText, bodySha256, bytes);
  // Has to come before the lookups below: b is const, and operator[] on a const JSON object
  // requires the key to exist.
  ka::requireExactKeys(
      b, {"version", "action", "operation_id", "idempotency_key", "owner_id", "device_id", "device_generation",
          "client_install_id", "authority_generation", "release_generation", "purpose", "z7_intent_sha256",
          "authority_binding_sha256", "step_up_policy", "email_confirmed_at", "expected_release_generation",
          "death_share_b_manifest_sha256", "expected_material_count"});
  static const std::string kInvalid = "Canonical Key Authority heartbeat commit request is invalid.";
  // The string test guards get<std::string>() below, which would otherwise throw the JSON
  // library's type error instead of a Key Authority failure.
  if (b["version"] != ka::kProtocolVersion || !b["action"].is_string()) failKeyAuthority(kInvalid);
  if (parseKeyAuthorityLifecycleAction(b["action"].get<std::string>()) !=
          KeyAuthorityLifecycleAction::commitHeartbeatGeneration ||
      b["purpose"] != "heartbeat") {
    failKeyAuthority(kInvalid);
  }
  KeyAuthorityHeartbeatCommitReplayRequest out;
  std::tie(out.context.stepUpPolicy, out.context.emailConfirmedAt) =
      ka::readJournaledStepUp(b, "Canonical MFA heartbeat commit cannot carry email confirmation.",
                              "Canonical heartbeat commit email confirmation is invalid.");
  const auto expectedRelease = ka::integerMember(b, "expected_release_generation");
  const auto release = ka::integerMember(b, "release_generation");
  // Both optionals are tested before they are dereferenced. A commit moves the release forward by
  // exactly one: expected 0 needs release 1, and expected 4 with release 6 is refused.
  if (!expectedRelease || *expectedRelease < 0 || !release || *release < 1 || *release != *expectedRelease + 1) {
    failKeyAuthority("Canonical heartbeat commit release generation is invalid.");
  }
  ka::readJournaledIdentity(b, out.context);
  out.context.authorityGeneration = ka::requiredPositiveInt(b, "authority_generation");
  out.context.releaseGeneration = *release;
  out.context.z7IntentSha256 = ka::requiredDigest(b, "z7_intent_sha256");
  out.context.authorityBindingSha256 = ka::requiredDigest(b, "authority_binding_sha256");
  out.expectedReleaseGeneration = *expectedRelease;
  out.deathShareBManifestSha256 = ka::requiredDigest(b, "death_share_b_manifest_sha256");
  out.expectedMaterialCount = ka::requiredNonNegativeInt(b, "expected_material_count");
  // The original bytes, not a new rendering of b, so they still match bodySha256.
  out.body = std::move(bytes);
  out.bodySha256 = std::string(bodySha256);
  return out;
}

// Sends a new commit. The arguments are checked first, then the same three values go into both the
// body and the expectations, so the receipt is compared with what was sent.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::commitHeartbeatGeneration(
    KeyAuthorityCommitHeartbeatRequest request) {
  validateLifecycleContext(request.context, true);
  ka::requireDigest(request.deathShareBManifestSha256, "deathShareBManifestSha256");
  // The context's release must be the expected one plus one, as in 5 after 4. A material count of
  // zero is allowed here, unlike in prepareDeathShareB.
  if (request.expectedReleaseGeneration < 0 ||
      request.context.releaseGeneration != request.expectedReleaseGeneration + 1 || request.expectedMaterialCount < 0) {
    failKeyAuthority("Heartbeat release generation and death-share manifest are invalid.");
  }
  auto post = ka::lifecyclePostOf(KeyAuthorityLifecycleAction::commitHeartbeatGeneration, request.bearerToken,
                                  request.context, "ACTIVE", request.preSend, KeyAuthorityPurpose::heartbeat);
  post.ownMembers["expected_release_generation"] = request.expectedReleaseGeneration;
  post.ownMembers["death_share_b_manifest_sha256"] = request.deathShareBManifestSha256;
  post.ownMembers["expected_material_count"] = request.expectedMaterialCount;
  post.beforeTransport = request.beforeTransport;
  post.checkNotCancelled = request.checkNotCancelled;
  // Keep these in step with ownMembers above; a value changed in only one place would set the
  // receipt check against something other than the body.
  post.expectations.expectedReleaseGeneration = request.expectedReleaseGeneration;
  post.expectations.expectedDeathShareBManifestSha256 = request.deathShareBManifestSha256;
  post.expectations.expectedMaterialCount = request.expectedMaterialCount;
  co_return co_await postLifecycle(std::move(post));
}

// Resends a journaled commit. The strings are taken by value because they must live in the
// coroutine frame across the await; fromCanonicalBody only views them.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::replayHeartbeatGenerationCommit(std::string bearerToken,
                                                                                              std::string bodyText,
                                                                                              std::string bodySha256) {
  auto request = KeyAuthorityHeartbeatCommitReplayRequest::fromCanonicalBody(bodyText, bodySha256);
  auto post = ka::canonicalPostFor(request.context, "commit_heartbeat_generation", KeyAuthorityPurpose::heartbeat,
                                   bearerToken, request.body, request.bodySha256);
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  auto response = co_await std::move(sent);
  // The caller passes no expected values, so they are read back from the journaled body. They are
  // the same three that commitHeartbeatGeneration sets, which holds a replay's receipt to the same
  // terms.
  KeyAuthorityLifecycleExpectations expectations;
  expectations.expectedReleaseGeneration = request.expectedReleaseGeneration;
  expectations.expectedDeathShareBManifestSha256 = request.deathShareBManifestSha256;
  expectations.expectedMaterialCount = request.expectedMaterialCount;
  co_return co_await parseLifecycleReceipt(std::move(response), KeyAuthorityLifecycleAction::commitHeartbeatGeneration,
                                           request.bodySha256, request.context, "ACTIVE", std::move(expectations));
}

// Sends a ready-made adoption body after proving that it belongs to the authorization. The ten
// authorization members are checked first, then the digest, then the body's shape, and last its
// binding against the authorization. The caller gets the answer's receipt object as JSON.
QCoro::Task<Json> KeyAuthorityClient::adoptHeartbeatReleaseHeadCanonical(std::string bearerToken, Json authorization,
                                                                         Bytes body, std::string bodySha256) {
  ka::requireExactKeys(authorization, {"owner_id", "operation_id", "idempotency_key", "device_id", "device_generation",
                                       "client_install_id", "authority_generation", "expected_release_generation",
                                       "authorization_challenge_id", "adoption_body_sha256"});
  KeyAuthorityCanonicalPost post;
  post.ownerId = ka::requiredUuid(authorization, "owner_id");
  post.operationId = ka::requiredUuid(authorization, "operation_id");
  post.idempotencyKey = ka::requiredUuid(authorization, "idempotency_key");
  post.deviceId = ka::requiredUuid(authorization, "device_id");
  post.deviceGeneration = ka::requiredPositiveInt(authorization, "device_generation");
  post.clientInstallId = ka::requiredUuid(authorization, "client_install_id");
  post.authorityGeneration = ka::requiredPositiveInt(authorization, "authority_generation");
  // Called only for their checks: the post has no use for these two values, but the binding
  // comparison below covers them.
  ka::requiredPositiveInt(authorization, "expected_release_generation");
  ka::requiredUuid(authorization, "authorization_challenge_id");
  ka::requireDigest(bodySha256, "bodySha256");
  static const std::string kInvalid = "Release head adoption canonical authorization is invalid.";
  // Three digests must agree: the one in the authorization, the argument and the one computed over
  // the body.
  if (authorization["adoption_body_sha256"] != bodySha256 || body.empty() || ka::sha256Base64Url(body) != bodySha256) {
    failKeyAuthority(kInvalid);
  }
  auto parsed = ka::parseJsonObjectBytes(body);
  // A size of five together with the five named members rules out any extra one. value() with a
  // null default makes a missing member compare unequal instead of throwing.
  if (!parsed || parsed->size() != 5 || parsed->value("version", Json()) != ka::kProtocolVersion ||
      parsed->value("action", Json()) != "adopt_heartbeat_release_head" || !ka::isJsonObject(*parsed, "binding") ||
      !parsed->contains("step_up_policy") || !parsed->contains("email_confirmed_at")) {
    failKeyAuthority(kInvalid);
  }
  const Json& binding = (*parsed)["binding"];
  // The authorization has exactly ten keys. Nine distinct binding keys that each match one of
  // them, with adoption_body_sha256 excluded, must therefore be all the others. That digest cannot
  // be in the binding, because it is taken over the body that contains the binding.
  bool same = binding.size() == 9;
  for (auto it = binding.begin(); same && it != binding.end(); ++it) {
    auto there = authorization.find(it.key());
    same = it.key() != "adoption_body_sha256" && there != authorization.end() && *there == it.value();
  }
  if (!same) failKeyAuthority("Release head adoption canonical binding changed.");
  ka::requireStepUpEmailMember(*parsed, "Release head adoption step-up policy is invalid.");
  post.action = "adopt_heartbeat_release_head";
  post.bearerToken = bearerToken;
  // Moved only now, since the digest check and the parse above both read body.
  post.body = std::move(body);
  post.bodySha256 = bodySha256;
  post.purpose = KeyAuthorityPurpose::heartbeat;
  KeyAuthorityPostOptions options;
  auto sent = postCanonicalBody(std::move(post), std::move(options));
  const auto response = co_await std::move(sent);
  // The answer must hold exactly version, action and receipt, and must name the same action.
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  if (answer.size() != 3 || answer.value("version", Json()) != ka::kProtocolVersion ||
      answer.value("action", Json()) != "adopt_heartbeat_release_head" || !ka::isJsonObject(answer, "receipt")) {
    failKeyAuthority("Release head adoption response is invalid.");
  }
  co_return Json(answer["receipt"]);
}

// Sends one death Share B with its commitment and pack details. The share is copied into two
// locals, raw and base64url, and both are wiped on success and on failure before the receipt or
// the exception leaves.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::prepareDeathShareB(
    KeyAuthorityPrepareDeathShareBRequest request) {
  validateLifecycleContext(request.context, true);
  ka::requireUuid(request.materialId, "materialId");
  ka::requireUuid(request.stablePackId, "stablePackId");
  ka::requireUuid(request.beneficiaryId, "beneficiaryId");
  ka::requireDigest(request.stablePackRootSha256, "stablePackRootSha256");
  ka::requireDigest(request.z7PackKeyEnvelopeSha256, "z7PackKeyEnvelopeSha256");
  ka::requireDigest(request.shareBCommitmentSha256, "shareBCommitmentSha256");
  ka::requireDigest(request.beneficiaryKeyCommitmentSha256, "beneficiaryKeyCommitmentSha256");
  ka::requireDigest(request.deathShareBManifestSha256, "deathShareBManifestSha256");
  // The null test precedes size(), so a missing share ends in the same failure as one that is not
  // 32 bytes. Unlike the heartbeat commit, at least one material is required.
  if (request.stablePackByteSize < 1 || !request.shareB || request.shareB->size() != 32 ||
      request.expectedMaterialCount < 1) {
    failKeyAuthority("Death-share material is invalid.");
  }
  // These four are declared outside the try so that the wipes and the rethrow after it can reach
  // them.
  Bytes shareB = *request.shareB;
  std::string shareBText;
  std::exception_ptr failure;
  KeyAuthorityLifecycleReceipt receipt;
  try {
    // Checked inside the try, so a mismatch still passes through the wipes. The commitment covers
    // the 32 raw bytes, not their 43-character text.
    if (ka::sha256Base64Url(shareB) != request.shareBCommitmentSha256) {
      failKeyAuthority("Death share B does not match its commitment.");
    }
    shareBText = base64UrlEncodeUnpadded(shareB);
    auto post = ka::lifecyclePostOf(KeyAuthorityLifecycleAction::prepareDeathShareB, request.bearerToken,
                                    request.context, "ACTIVE", request.preSend, KeyAuthorityPurpose::deathShareB);
    post.ownMembers["material_id"] = request.materialId;
    post.ownMembers["stable_pack_id"] = request.stablePackId;
    post.ownMembers["beneficiary_id"] = request.beneficiaryId;
    post.ownMembers["stable_pack_root_sha256"] = request.stablePackRootSha256;
    post.ownMembers["stable_pack_byte_size"] = request.stablePackByteSize;
    post.ownMembers["z7_pack_key_envelope_sha256"] = request.z7PackKeyEnvelopeSha256;
    post.ownMembers["share_b_secret_base64"] = shareBText;
    post.ownMembers["share_b_commitment_sha256"] = request.shareBCommitmentSha256;
    post.ownMembers["beneficiary_key_commitment_sha256"] = request.beneficiaryKeyCommitmentSha256;
    post.ownMembers["death_share_b_manifest_sha256"] = request.deathShareBManifestSha256;
    post.ownMembers["expected_material_count"] = request.expectedMaterialCount;
    post.checkNotCancelled = request.checkNotCancelled;
    // Refers into post, so it must not be used after post is moved into postLifecycle.
    auto& e = post.expectations;
    e.expectedMaterialId = request.materialId;
    e.expectedShareBCommitmentSha256 = request.shareBCommitmentSha256;
    e.expectedBeneficiaryKeyCommitmentSha256 = request.beneficiaryKeyCommitmentSha256;
    e.expectedStablePackId = request.stablePackId;
    e.expectedBeneficiaryId = request.beneficiaryId;
    e.expectedStablePackRootSha256 = request.stablePackRootSha256;
    e.expectedStablePackByteSize = request.stablePackByteSize;
    e.expectedZ7PackKeyEnvelopeSha256 = request.z7PackKeyEnvelopeSha256;
    auto sent = postLifecycle(std::move(post));
    receipt = co_await std::move(sent);
  } catch (...) {
    // Stored rather than rethrown here, because the two buffers still have to be wiped.
    failure = std::current_exception();
  }
  // Each buffer is wiped first and then shown to observeWipe, so the observer sees the state after
  // the wipe.
  wipeBytes(std::span<std::uint8_t>(shareB));
  observeWipe("share b copy", shareB);
  ka::wipeText(shareBText);
  observeWipe("share b text", ByteView(reinterpret_cast<const std::uint8_t*>(shareBText.data()), shareBText.size()));
  // Comes after both wipes; rethrowing any earlier would skip them.
  if (failure) std::rethrow_exception(failure);
  co_return receipt;
}

}  // namespace zelvane
