// Candidate lifecycle requests and the lifecycle receipts that answer them.
#include <span>
#include <string>

#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_internal.h"

namespace zelvane {

namespace {

using Group = KeyAuthorityLifecycleReceiptGroup;

// Wire names that an answer's state may carry. ACTIVE is accepted here although
// keyAuthorityCandidateStateFromWire refuses it, so this list is wider than the set of candidate
// states and cannot be replaced by that parser.
constexpr const char* kAnswerStates[] = {"KA_CANDIDATE_PREPARED",
                                         "HETZNER_CANDIDATE_VERIFIED",
                                         "AUTH_COMMIT_REQUIRED",
                                         "AUTH_COMMITTED",
                                         "KA_ACTIVATED",
                                         "HETZNER_ACTIVATED",
                                         "COMMITTED",
                                         "SAFETY_HOLD",
                                         "ACTIVE"};

// Exact, case-sensitive match against the list. parseLifecycleReceipt applies it on top of the
// comparison with expectedState, so a caller that expects a name outside the list still gets a
// refusal.
bool isAnswerState(const std::string& state) {
  for (auto s : kAnswerStates) {
    if (state == s) return true;
  }
  return false;
}

// An expectation that was never set counts as a mismatch, not as a wildcard. A post that forgets
// to fill one that its group checks is therefore refused when the receipt comes back.
template <typename T>
bool sameAs(const std::optional<T>& expected, const T& actual) {
  return expected && *expected == actual;
}

// Reads a payload member in its form: ids, digests, integers by the payload rules.
struct PayloadReader {
  // Held by reference, so the Json must outlive the reader. Both users keep the payload alive for
  // the whole function.
  const Json& payload;
  std::string text(std::string_view m) const { return ka::requiredString(payload, m); }
  std::string uuid(std::string_view m) const { return ka::requiredUuid(payload, m); }
  std::string digest(std::string_view m) const { return ka::requiredDigest(payload, m); }
  std::int64_t positive(std::string_view m) const { return ka::requiredPositiveInt(payload, m); }
  std::int64_t nonNegative(std::string_view m) const { return ka::requiredNonNegativeInt(payload, m); }
};

// The transcript always has an email line. A JSON null becomes the four letters null, while a
// timestamp is copied as the exact text in the payload, because reformatting it would change the
// digest.
std::string emailLine(const Json& payload) {
  if (ka::isJsonNull(payload, "email_confirmed_at")) return "null";
  return ka::requiredString(payload, "email_confirmed_at");
}

// One transcript line: its label, the payload member and how it is read.
enum class LineForm { text, positive, nonNegative };
// A table of these fixes both which members a receipt group puts in the transcript and their
// order. The label is what gets hashed and the member is only the lookup key, so the two may be
// spelled differently.
struct TranscriptLine {
  const char* label;
  const char* member;
  LineForm form;
};

// Order and labels are part of the hashed text: moving, renaming or dropping a row changes the
// digest, and receipts then fail the receipt_payload_sha256 check. current_generation may be 0 for
// a first candidate, while proposed_generation must be at least 1.
constexpr TranscriptLine kCandidateLines[] = {
    {"from-state", "from_state", LineForm::text},
    {"to-state", "to_state", LineForm::text},
    {"operation-id", "operation_id", LineForm::text},
    {"idempotency-key", "idempotency_key", LineForm::text},
    {"owner-id", "owner_id", LineForm::text},
    {"device-id", "device_id", LineForm::text},
    {"device-generation", "device_generation", LineForm::positive},
    {"client-install-id", "client_install_id", LineForm::text},
    {"current-generation", "current_generation", LineForm::nonNegative},
    {"proposed-generation", "proposed_generation", LineForm::positive},
    {"factor-reference", "factor_reference", LineForm::text},
    {"body-sha256", "body_sha256", LineForm::text},
    {"evidence-sha256", "evidence_sha256", LineForm::text},
};
// The expected release generation may be 0 because it names the generation before this one, and
// the release generation itself starts at 1. The material count may be 0 as well.
constexpr TranscriptLine kHeartbeatLines[] = {
    {"operation-id", "operation_id", LineForm::text},
    {"idempotency-key", "idempotency_key", LineForm::text},
    {"owner-id", "owner_id", LineForm::text},
    {"authority-generation", "authority_generation", LineForm::positive},
    {"expected-release-generation", "expected_release_generation", LineForm::nonNegative},
    {"release-generation", "release_generation", LineForm::positive},
    {"death-share-b-manifest-sha256", "death_share_b_manifest_sha256", LineForm::text},
    {"expected-material-count", "expected_material_count", LineForm::nonNegative},
    {"body-sha256", "body_sha256", LineForm::text},
};
// This group has no expected-release line, and unlike the candidate group it names neither device
// nor states. Its 14 rows, with six opening and two closing lines, give a transcript of 22 lines.
constexpr TranscriptLine kDeathShareLines[] = {
    {"operation-id", "operation_id", LineForm::text},
    {"idempotency-key", "idempotency_key", LineForm::text},
    {"owner-id", "owner_id", LineForm::text},
    {"authority-generation", "authority_generation", LineForm::positive},
    {"release-generation", "release_generation", LineForm::positive},
    {"material-id", "material_id", LineForm::text},
    {"stable-pack-id", "stable_pack_id", LineForm::text},
    {"beneficiary-id", "beneficiary_id", LineForm::text},
    {"stable-pack-root-sha256", "stable_pack_root_sha256", LineForm::text},
    {"stable-pack-byte-size", "stable_pack_byte_size", LineForm::positive},
    {"z7-pack-key-envelope-sha256", "z7_pack_key_envelope_sha256", LineForm::text},
    {"material-commitment-sha256", "material_commitment_sha256", LineForm::text},
    {"beneficiary-key-commitment-sha256", "beneficiary_key_commitment_sha256", LineForm::text},
    {"body-sha256", "body_sha256", LineForm::text},
};

}  // namespace

// Rebuilds the text whose SHA-256 the receipt carries, one label:value line at a time, looking
// members up by name so that their order in the JSON does not matter. Ids and digests are read as
// plain text here; parseLifecycleReceipt checks their form before it calls this.
std::string buildKeyAuthorityLifecycleReceiptTranscript(const Json& payload) {
  const PayloadReader r{payload};
  // Parsing first refuses an unknown action before any text is built, and the parsed value also
  // picks the table below.
  const auto action = parseKeyAuthorityLifecycleAction(r.text("action"));
  std::string out;
  // Each line ends with a newline, the last one included, and that final newline is hashed too.
  auto line = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  auto lines = [&](std::span<const TranscriptLine> table) {
    for (const auto& l : table) {
      // Numbers are range-checked and then printed in plain decimal, so a device_generation of 2
      // gives device-generation:2. A zero in a positive row throws instead of being printed.
      const std::string value = l.form == LineForm::text       ? r.text(l.member)
                                : l.form == LineForm::positive ? std::to_string(r.positive(l.member))
                                                               : std::to_string(r.nonNegative(l.member));
      line(std::string(l.label) + ":" + value);
    }
  };
  // The fixed first line is hashed with the rest, which keeps the digest from matching other text
  // that lacks this heading. Changing it invalidates the digest of every receipt.
  line("zelvane.z7.lifecycle-receipt.es256.v1");
  line("version:" + r.text("version"));
  line("action:" + std::string(wireValue(action)));
  line("receipt-id:" + r.text("receipt_id"));
  line("step-up-policy:" + r.text("step_up_policy"));
  line("email-confirmed-at:" + emailLine(payload));
  // The group's rows sit between the shared opening lines and the shared closing lines. A new
  // group needs a case here, or its own members would be left out of the digest without an error.
  switch (receiptGroupOf(action)) {
    case Group::candidate:
      lines(kCandidateLines);
      break;
    case Group::heartbeat:
      lines(kHeartbeatLines);
      break;
    case Group::deathShare:
      lines(kDeathShareLines);
      break;
  }
  line("committed-at:" + r.text("committed_at"));
  line("key-version:" + std::to_string(r.positive("key_version")));
  return out;
}

// Throws on the first rule that fails and returns nothing. Candidate calls leave
// requireActiveAuthority at false, and postLifecycle sets it for the other purposes.
void KeyAuthorityClient::validateLifecycleContext(const KeyAuthorityLifecycleContext& context,
                                                  bool requireActiveAuthority) const {
  ka::requireIdentityUuids(context.operationId, context.idempotencyKey, context.ownerId, context.deviceId,
                           context.clientInstallId);
  // Generation 0 is allowed while no authority is active yet. With an active authority both the
  // authority and the release generation must be 1 or more; the device generation must be at least
  // 1 in either case.
  const std::int64_t minimum = requireActiveAuthority ? 1 : 0;
  if (context.deviceGeneration < 1 || context.authorityGeneration < minimum || context.releaseGeneration < minimum) {
    failKeyAuthority("Key Authority lifecycle generation is invalid.");
  }
  ka::requireDigest(context.z7IntentSha256, "z7IntentSha256");
  ka::requireDigest(context.authorityBindingSha256, "authorityBindingSha256");
  // Called only for its checks; the returned seconds are dropped here, and postLifecycle asks for
  // them again when it builds the body.
  lifecycleEmailConfirmedAt(context);
}

// Returns the confirmation time in whole seconds, or nullopt for the MFA policy. Policy and
// confirmation must agree: MFA with an email time is refused, and so is an email policy without
// one.
std::optional<std::int64_t> KeyAuthorityClient::lifecycleEmailConfirmedAt(
    const KeyAuthorityLifecycleContext& context) const {
  if (context.stepUpPolicy == KeyAuthorityStepUpPolicy::mfaAal2) {
    if (context.emailConfirmedAt) failKeyAuthority("MFA lifecycle action cannot carry email confirmation.");
    return std::nullopt;
  }
  if (!context.emailConfirmedAt) failKeyAuthority("Recent email confirmation is required.");
  const UtcInstant now = clock_.now();
  const UtcInstant confirmed = *context.emailConfirmedAt;
  // The recent policy allows a confirmation 600 seconds old, and the remaining policy allows
  // 14400. A confirmation 601 seconds old thus fails the first and passes the second.
  const Duration window = context.stepUpPolicy == KeyAuthorityStepUpPolicy::deviceEmailRecent
                              ? Duration(std::chrono::seconds(600))
                              : Duration(std::chrono::seconds(14400));
  // Both limits are inclusive. A confirmation up to 300 seconds ahead of the local clock is
  // tolerated, so +300 passes and +301 fails, and an age of exactly the window still passes.
  if (confirmed - now > Duration(std::chrono::seconds(300)) || now - confirmed > window) {
    failKeyAuthority("Email confirmation is not fresh for this lifecycle action.");
  }
  // The fraction of a second is dropped, so a time 999 ms past a whole second yields that second.
  // Zero and negative values are refused because the result has to be a positive timestamp.
  const std::int64_t seconds = confirmed.secondsSinceEpoch();
  if (seconds < 1) failKeyAuthority("Email confirmation timestamp is invalid.");
  return seconds;
}

// Shared gate of the three candidate operations, run before a post is built. The context is
// checked first, so a bad context is reported ahead of a bad factor, generation or evidence
// digest. An absent candidateGenerationId is accepted; a present one must be a UUID.
void KeyAuthorityClient::validateCandidateLifecycleInput(
    const KeyAuthorityLifecycleContext& context, std::string_view evidenceSha256, std::int64_t expectedGeneration,
    std::string_view factorReference, const std::optional<std::string>& candidateGenerationId) const {
  validateLifecycleContext(context);
  ka::requireUuid(factorReference, "factorReference");
  if (candidateGenerationId) ka::requireUuid(*candidateGenerationId, "candidateGenerationId");
  if (expectedGeneration < 0) failKeyAuthority("Candidate expected generation is invalid.");
  ka::requireDigest(evidenceSha256, "evidenceSha256");
}

// Moves a candidate one step forward. The local checks, the body members and the expectations are
// all taken from the same request, so the receipt is later held to exactly what was asked. The
// request is taken by value, which keeps it alive in the coroutine while the post is awaited.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::advanceCandidate(
    KeyAuthorityAdvanceCandidateRequest request) {
  validateCandidateLifecycleInput(request.context, request.evidenceSha256, request.expectedGeneration,
                                  request.factorReference, request.candidateGenerationId);
  // The step from AUTH_COMMITTED to KA_ACTIVATED is not among the pairs accepted here;
  // activateCandidate carries it as an action of its own.
  if (!isForwardCandidateTransition(request.expectedState, request.nextState)) {
    failKeyAuthority("Key Authority candidate transition is not forward-only.");
  }
  // An acknowledgement may be asked for only on HETZNER_ACTIVATED to COMMITTED with expected
  // generation 0. The same step at generation 1 is valid without the flag and refused with it.
  if (request.requireCommitAcknowledgement &&
      (request.expectedState != KeyAuthorityCandidateState::hetznerActivated ||
       request.nextState != KeyAuthorityCandidateState::committed || request.expectedGeneration != 0)) {
    failKeyAuthority("Key Authority commit acknowledgement is not allowed for this transition.");
  }
  // The wire name of nextState becomes the state the answer must report, in addition to the
  // to_state check on the receipt payload.
  auto post = ka::lifecyclePostOf(KeyAuthorityLifecycleAction::advanceCandidate, request.bearerToken, request.context,
                                  std::string(wireValue(request.nextState)), request.preSend,
                                  KeyAuthorityPurpose::candidateLifecycle);
  // The order of these assignments is the order of the members in the encoded body, after the
  // common ones. Reordering them changes the body bytes and their digest.
  post.ownMembers["factor_reference"] = request.factorReference;
  post.ownMembers["candidate_generation_id"] = request.candidateGenerationId;
  post.ownMembers["expected_generation"] = request.expectedGeneration;
  post.ownMembers["expected_state"] = std::string(wireValue(request.expectedState));
  post.ownMembers["next_state"] = std::string(wireValue(request.nextState));
  post.ownMembers["evidence_sha256"] = request.evidenceSha256;
  // The member is left out entirely when no acknowledgement is wanted, not sent as null or false.
  if (request.requireCommitAcknowledgement) post.ownMembers["onboarding_commit_acknowledgement"] = "required";
  // These never go on the wire. They travel with the post to parseLifecycleReceipt, where an unset
  // from state, to state, factor or evidence would make the receipt fail.
  post.expectations.expectedFromState = request.expectedState;
  post.expectations.expectedToState = request.nextState;
  post.expectations.expectedGeneration = request.expectedGeneration;
  post.expectations.expectedFactorReference = request.factorReference;
  post.expectations.expectedEvidenceSha256 = request.evidenceSha256;
  co_return co_await postLifecycle(std::move(post));
}

// Carries the one activation step, so the caller gives no states: AUTH_COMMITTED and KA_ACTIVATED
// are fixed below and the body has no expected_state or next_state. The receipt must still name
// both.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::activateCandidate(
    KeyAuthorityActivateCandidateRequest request) {
  validateCandidateLifecycleInput(request.context, request.evidenceSha256, request.expectedGeneration,
                                  request.factorReference, request.candidateGenerationId);
  auto post = ka::lifecyclePostOf(KeyAuthorityLifecycleAction::activateCandidate, request.bearerToken, request.context,
                                  "KA_ACTIVATED", request.preSend, KeyAuthorityPurpose::candidateLifecycle);
  post.ownMembers["factor_reference"] = request.factorReference;
  post.ownMembers["candidate_generation_id"] = request.candidateGenerationId;
  post.ownMembers["expected_generation"] = request.expectedGeneration;
  post.ownMembers["evidence_sha256"] = request.evidenceSha256;
  post.expectations.expectedFromState = KeyAuthorityCandidateState::authCommitted;
  post.expectations.expectedToState = KeyAuthorityCandidateState::keyAuthorityActivated;
  post.expectations.expectedGeneration = request.expectedGeneration;
  post.expectations.expectedFactorReference = request.factorReference;
  post.expectations.expectedEvidenceSha256 = request.evidenceSha256;
  co_return co_await postLifecycle(std::move(post));
}

// Moves a candidate to SAFETY_HOLD from the state the caller believes it is in. That state goes
// into the body and must come back as from_state in the receipt.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::putCandidateOnSafetyHold(
    KeyAuthoritySafetyHoldRequest request) {
  // This request has no expected generation of its own, so the authority generation fills that
  // argument; the context check has already held it at 0 or above.
  validateCandidateLifecycleInput(request.context, request.evidenceSha256, request.context.authorityGeneration,
                                  request.factorReference);
  // A committed candidate and one already on hold cannot be put on hold. Other source states pass
  // here, RESERVED among them.
  if (request.expectedState == KeyAuthorityCandidateState::committed ||
      request.expectedState == KeyAuthorityCandidateState::safetyHold) {
    failKeyAuthority("Key Authority safety hold source state is invalid.");
  }
  auto post =
      ka::lifecyclePostOf(KeyAuthorityLifecycleAction::putCandidateOnSafetyHold, request.bearerToken, request.context,
                          "SAFETY_HOLD", request.preSend, KeyAuthorityPurpose::candidateLifecycle);
  post.ownMembers["factor_reference"] = request.factorReference;
  post.ownMembers["expected_state"] = std::string(wireValue(request.expectedState));
  post.ownMembers["evidence_sha256"] = request.evidenceSha256;
  // expectedGeneration stays unset, so the receipt's current_generation is not compared with a
  // wanted value. It must still be exactly one below proposed_generation.
  post.expectations.expectedFromState = request.expectedState;
  post.expectations.expectedToState = KeyAuthorityCandidateState::safetyHold;
  post.expectations.expectedFactorReference = request.factorReference;
  post.expectations.expectedEvidenceSha256 = request.evidenceSha256;
  co_return co_await postLifecycle(std::move(post));
}

// Common path of the lifecycle posts: check the context, merge and encode the body, hash it,
// announce it through preSend, send it, then hold the answer to the same digest, context and
// expectations. The body is encoded once, and the digest and the post both use those bytes.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::postLifecycle(KeyAuthorityLifecyclePost post) {
  // Only candidate posts may run with authority and release generation 0; other purposes need both
  // to be at least 1.
  validateLifecycleContext(post.context, post.purpose != KeyAuthorityPurpose::candidateLifecycle);
  const auto emailSeconds = lifecycleEmailConfirmedAt(post.context);
  Json body = ka::lifecycleCommonMembers(post.action, post.context, post.purpose, emailSeconds);
  // Own members are written after the common ones, and one with the same name would replace the
  // common value.
  for (auto it = post.ownMembers.begin(); it != post.ownMembers.end(); ++it) body[it.key()] = it.value();
  // Only this action carries the Share B secret. The flag turns on the wiping, the filtered
  // preSend body and the zeroizing of the transport body together.
  const bool secret = post.action == KeyAuthorityLifecycleAction::prepareDeathShareB;
  static constexpr char kSecretMember[] = "share_b_secret_base64";

  std::string encoded = writeJson(body);
  // A second full copy of the encoded text, which is why the wipe below handles the string and the
  // bytes separately.
  Bytes bodyBytes = bytesOf(encoded);
  // Every buffer of this operation that held Share B is zeroed on every path.
  ka::ScopeExit wipe([this, secret, &encoded, &bodyBytes, &body, &post] {
    // Declared after the buffers it refers to, so it runs before they are destroyed, on a normal
    // return as well as on an exception. For actions without the secret it does nothing.
    if (!secret) return;
    // The merge copied the secret, so it exists both in the merged body and in the post's own
    // members. A holder where it is missing or not a string is skipped.
    for (Json* holder : {&body, &post.ownMembers}) {
      auto it = holder->find(kSecretMember);
      if (it == holder->end() || !it->is_string()) continue;
      // Taken by reference so that the wipe hits the string stored inside the Json; a copy would
      // leave the stored one untouched.
      auto& text = it->get_ref<std::string&>();
      ka::wipeText(text);
      observeWipe("secret member", ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    ka::wipeText(encoded);
    observeWipe("encoded body", ByteView(reinterpret_cast<const std::uint8_t*>(encoded.data()), encoded.size()));
    wipeBytes(std::span<std::uint8_t>(bodyBytes));
    observeWipe("body bytes", bodyBytes);
  });
  // Kept until the answer arrives: the receipt's body_sha256 must equal it, which ties the receipt
  // to these exact bytes.
  const std::string bodySha256 = ka::sha256Base64Url(bodyBytes);
  KeyAuthorityLifecyclePreSend preSend;
  preSend.action = post.action;
  preSend.context = post.context;
  preSend.bodySha256 = bodySha256;
  preSend.body = Json::object();
  // Copies the members in order and leaves out only the secret. For other actions the announced
  // body encodes to the posted bytes again; for the secret one it does not, although bodySha256
  // still covers the full body.
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (!secret || it.key() != kSecretMember) preSend.body[it.key()] = it.value();
  }
  // Awaited before the post is built, so the caller can finish its own work first. If the callback
  // throws, nothing is sent.
  if (post.preSend) co_await post.preSend(std::move(preSend));

  auto canonical = ka::canonicalPostFor(post.context, std::string(wireValue(post.action)), post.purpose,
                                        post.bearerToken, bodyBytes, bodySha256);
  KeyAuthorityPostOptions options;
  options.beforeTransport = post.beforeTransport;
  options.checkNotCancelled = post.checkNotCancelled;
  // Asks the transport layer to clear its own copy of the body, which the wipe above cannot reach.
  options.zeroizeTransportBody = secret;
  auto sent = postCanonicalBody(std::move(canonical), std::move(options));
  auto response = co_await std::move(sent);
  co_return co_await parseLifecycleReceipt(std::move(response), post.action, bodySha256, post.context,
                                           post.expectedState, post.expectations);
}

// Checks in layers: the outer answer against the request, the receipt payload against the request,
// the payload against its digest, and last the signature. The first mismatch throws, and no
// receipt is returned before all layers pass.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::parseLifecycleReceipt(
    KeyAuthorityTransportResponse response, KeyAuthorityLifecycleAction action, std::string bodySha256,
    KeyAuthorityLifecycleContext context, std::string expectedState, KeyAuthorityLifecycleExpectations e) {
  const Json answer = decodeKeyAuthoritySuccessfulResponse(response);
  // Runs before single members are read, so an answer with an extra member is refused even if the
  // member is null.
  ka::requireLifecycleAnswerKeys(answer);
  const auto answeredAction = parseKeyAuthorityLifecycleAction(ka::requiredString(answer, "action"));
  const auto operationId = ka::requiredUuid(answer, "operation_id");
  const auto idempotencyKey = ka::requiredUuid(answer, "idempotency_key");
  const auto ownerId = ka::requiredUuid(answer, "owner_id");
  const auto receiptId = ka::requiredUuid(answer, "receipt_id");
  const auto authorityGeneration = ka::requiredNonNegativeInt(answer, "authority_generation");
  const auto releaseGeneration = ka::requiredNonNegativeInt(answer, "release_generation");
  const auto state = ka::requiredString(answer, "state");
  // The answer must echo the request's identity and both generations. The state has to match the
  // expected one and also be a known answer state.
  if (answeredAction != action || operationId != context.operationId || idempotencyKey != context.idempotencyKey ||
      ownerId != context.ownerId || authorityGeneration != context.authorityGeneration ||
      releaseGeneration != context.releaseGeneration || state != expectedState || !isAnswerState(state)) {
    failKeyAuthority("Key Authority lifecycle response binding is invalid.");
  }
  // Manifest and count are required for a heartbeat and must be null for every other action.
  // Misplaced metadata is thus refused, not ignored.
  if (action == KeyAuthorityLifecycleAction::commitHeartbeatGeneration) {
    const auto manifest = ka::requiredDigest(answer, "death_share_b_manifest_sha256");
    const auto count = ka::requiredNonNegativeInt(answer, "expected_material_count");
    if (!sameAs(e.expectedDeathShareBManifestSha256, manifest) || !sameAs(e.expectedMaterialCount, count)) {
      failKeyAuthority("Key Authority heartbeat response binding is invalid.");
    }
  } else if (!ka::isJsonNull(answer, "death_share_b_manifest_sha256") ||
             !ka::isJsonNull(answer, "expected_material_count")) {
    failKeyAuthority("Unexpected Key Authority lifecycle manifest metadata.");
  }
  // Same rule for the material members: checked against the expectations for a death share, null
  // otherwise.
  if (action == KeyAuthorityLifecycleAction::prepareDeathShareB) {
    const auto materialId = ka::requiredUuid(answer, "material_id");
    const auto shareB = ka::requiredDigest(answer, "share_b_commitment_sha256");
    const auto beneficiaryKey = ka::requiredDigest(answer, "beneficiary_key_commitment_sha256");
    if (!sameAs(e.expectedMaterialId, materialId) || !sameAs(e.expectedShareBCommitmentSha256, shareB) ||
        !sameAs(e.expectedBeneficiaryKeyCommitmentSha256, beneficiaryKey)) {
      failKeyAuthority("Key Authority death-share response binding is invalid.");
    }
  } else if (!ka::isJsonNull(answer, "material_id") || !ka::isJsonNull(answer, "share_b_commitment_sha256") ||
             !ka::isJsonNull(answer, "beneficiary_key_commitment_sha256")) {
    failKeyAuthority("Unexpected Key Authority lifecycle material.");
  }
  if (!ka::isJsonObject(answer, "receipt_payload"))
    failKeyAuthority("Key Authority lifecycle receipt payload is invalid.");
  // A copy with its own lifetime; the reader below points into it.
  const Json payload = answer["receipt_payload"];
  const PayloadReader r{payload};

  // The payload check.
  const auto group = receiptGroupOf(action);
  // Has to come before the direct payload[...] reads further down, since indexing a const Json by
  // a missing name is not allowed. The permitted names depend on the receipt group.
  ka::requireLifecyclePayloadKeys(payload, group);
  static const std::string kBinding = "Key Authority lifecycle receipt binding is invalid.";
  if (r.text("version") != "z7-lifecycle-receipt-v1" || parseKeyAuthorityLifecycleAction(r.text("action")) != action) {
    failKeyAuthority(kBinding);
  }
  // The receipt id is compared with the outer answer, because the request has none. The other ids
  // and the body digest are compared with what this client sent.
  const auto payloadReceiptId = r.uuid("receipt_id");
  const auto payloadOperation = r.uuid("operation_id");
  const auto payloadIdempotency = r.uuid("idempotency_key");
  const auto payloadOwner = r.uuid("owner_id");
  const auto payloadBody = r.digest("body_sha256");
  const auto payloadPolicy = r.text("step_up_policy");
  if (payloadReceiptId != receiptId || payloadOperation != context.operationId ||
      payloadIdempotency != context.idempotencyKey || payloadOwner != context.ownerId || payloadBody != bodySha256 ||
      payloadPolicy != wireValue(context.stepUpPolicy)) {
    failKeyAuthority(kBinding);
  }
  if (!context.emailConfirmedAt) {
    if (!ka::isJsonNull(payload, "email_confirmed_at"))
      failKeyAuthority("Unexpected lifecycle receipt email confirmation.");
  } else {
    const Json& email = payload["email_confirmed_at"];
    // A value that is not a string counts as unparsable. The comparison is in milliseconds, so
    // digits below a millisecond do not decide it.
    auto parsed = email.is_string() ? ka::parseMicrosTimestamp(email.get<std::string>()) : std::nullopt;
    if (!parsed || parsed->millisecondsSinceEpoch() != context.emailConfirmedAt->millisecondsSinceEpoch()) {
      failKeyAuthority("Lifecycle receipt email confirmation is invalid.");
    }
  }
  {
    const Json& committedAt = payload["committed_at"];
    // The timestamp must have the microsecond form: 12:00:00.000000Z passes and 12:00:00.000Z does
    // not.
    if (!committedAt.is_string() || !ka::parseMicrosTimestamp(committedAt.get<std::string>())) {
      failKeyAuthority("Key Authority lifecycle receipt timestamp is invalid.");
    }
  }
  if (group == Group::candidate) {
    const auto deviceId = r.uuid("device_id");
    const auto deviceGeneration = r.positive("device_generation");
    const auto clientInstallId = r.uuid("client_install_id");
    const auto current = r.nonNegative("current_generation");
    const auto proposed = r.positive("proposed_generation");
    // An unknown state name throws inside the parser with its own message, before the combined
    // comparison below is reached.
    const auto from = keyAuthorityCandidateStateFromWire(r.text("from_state"));
    const auto to = keyAuthorityCandidateStateFromWire(r.text("to_state"));
    const auto factorReference = r.uuid("factor_reference");
    const auto evidence = r.digest("evidence_sha256");
    // The proposed generation must follow the current one directly: 0 and 1 pass, 0 and 2 fail.
    // The current generation is compared with an expectation only if the post set one; the other
    // expectations are mandatory.
    if (deviceId != context.deviceId || deviceGeneration != context.deviceGeneration ||
        clientInstallId != context.clientInstallId || proposed != current + 1 ||
        (e.expectedGeneration && current != *e.expectedGeneration) || !sameAs(e.expectedFromState, from) ||
        !sameAs(e.expectedToState, to) || !sameAs(e.expectedFactorReference, factorReference) ||
        !sameAs(e.expectedEvidenceSha256, evidence)) {
      failKeyAuthority("Key Authority candidate lifecycle receipt is invalid.");
    }
  } else {
    // The heartbeat and death-share payloads carry the authority generation, and it must be
    // positive, in line with the active authority that postLifecycle demands for them.
    if (r.positive("authority_generation") != context.authorityGeneration) {
      failKeyAuthority("Key Authority lifecycle authority generation is invalid.");
    }
    if (group == Group::heartbeat) {
      const auto expectedRelease = r.nonNegative("expected_release_generation");
      const auto release = r.positive("release_generation");
      const auto manifest = r.digest("death_share_b_manifest_sha256");
      const auto count = r.nonNegative("expected_material_count");
      // The context names the new release generation and the expectation names the one before.
      // With an expected 4, the receipt must say 5 and the context must hold 5.
      if (!sameAs(e.expectedReleaseGeneration, expectedRelease) || release != context.releaseGeneration ||
          release != expectedRelease + 1 || !sameAs(e.expectedDeathShareBManifestSha256, manifest) ||
          !sameAs(e.expectedMaterialCount, count)) {
        failKeyAuthority("Key Authority heartbeat receipt is invalid.");
      }
    } else {
      const auto release = r.positive("release_generation");
      const auto materialId = r.uuid("material_id");
      const auto stablePackId = r.uuid("stable_pack_id");
      const auto beneficiaryId = r.uuid("beneficiary_id");
      const auto packRoot = r.digest("stable_pack_root_sha256");
      const auto byteSize = r.positive("stable_pack_byte_size");
      const auto envelope = r.digest("z7_pack_key_envelope_sha256");
      const auto material = r.digest("material_commitment_sha256");
      const auto beneficiaryKey = r.digest("beneficiary_key_commitment_sha256");
      // The payload's material commitment is held to the same Share B expectation as the outer
      // share_b_commitment_sha256, so the two must agree with each other.
      if (release != context.releaseGeneration || !sameAs(e.expectedMaterialId, materialId) ||
          !sameAs(e.expectedStablePackId, stablePackId) || !sameAs(e.expectedBeneficiaryId, beneficiaryId) ||
          !sameAs(e.expectedStablePackRootSha256, packRoot) || !sameAs(e.expectedStablePackByteSize, byteSize) ||
          !sameAs(e.expectedZ7PackKeyEnvelopeSha256, envelope) || !sameAs(e.expectedShareBCommitmentSha256, material) ||
          !sameAs(e.expectedBeneficiaryKeyCommitmentSha256, beneficiaryKey)) {
        failKeyAuthority("Key Authority death-share receipt is invalid.");
      }
    }
  }

  const auto payloadSha256 = ka::requiredDigest(answer, "receipt_payload_sha256");
  // A signature that does not decode to 64 bytes is refused here, before the verifier is asked.
  const auto signature = ka::requiredBase64Url(answer, "receipt_signature", 64);
  const auto keyVersion = ka::requiredPositiveInt(answer, "receipt_signing_key_version");
  // The digest is recomputed from the payload just checked, so the digest in the receipt is tied
  // to those values. Inner and outer key version must match too; if both name the same wrong key,
  // only the verifier can refuse it.
  if (keyVersion != r.positive("key_version") ||
      ka::sha256Base64Url(bytesOf(buildKeyAuthorityLifecycleReceiptTranscript(payload))) != payloadSha256) {
    failKeyAuthority("Key Authority lifecycle receipt digest is invalid.");
  }
  auto receipt = ka::lifecycleReceiptOf(action, answer, state);
  co_return co_await verifiedLifecycleReceipt(std::move(receipt));
}

// Last gate before a receipt reaches the caller. The receipt lives in this coroutine while the
// verdict is awaited, and a negative verdict becomes an exception, so callers never have to test a
// flag.
QCoro::Task<KeyAuthorityLifecycleReceipt> KeyAuthorityClient::verifiedLifecycleReceipt(
    KeyAuthorityLifecycleReceipt receipt) {
  auto verdict = ka::verdictOf(lifecycleVerifier_.verifyLifecycleReceipt(receipt));
  const bool valid = co_await std::move(verdict);
  if (!valid) failKeyAuthority("Key Authority lifecycle receipt verification failed.");
  co_return receipt;
}

}  // namespace zelvane
