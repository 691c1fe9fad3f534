/*
 * Plays the servers behind an onboarding operation that is on hold or has expired, and sets up a
 * root that can work against them. TerminalHoldAppServer answers the challenge, context, finalize
 * and resume calls, and keeps the finalized receipt so that a later resume shows it attached.
 * ScriptedExpiredOnboardingServer authorizes an expired operation, stores its completion and reads
 * it back. RootTerminalRig restores a stored session, makes the same device known to the fake Key
 * Authority and puts both servers into the root's services. Its stage methods then write the
 * candidate key and journal record that the operation has on the device.
 */
#include "tests/support/rigs/root_terminal_rig.h"

#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::test {

namespace rf = z7_resume_fixtures;
using F = Z7OperationFixtures;

QCoro::Task<ZelvaneDeviceAuthorizationChallenge> TerminalHoldAppServer::startKeyAuthorityChallenge(
    std::optional<ZelvaneKeyAuthorityAccessChain>, std::string sessionToken, std::optional<std::string>,
    std::string userId) {
  calls.push_back("challenge");
  sessionTokens.push_back(sessionToken);
  // Device, generation and install id come from the hold's own body, so the challenge fits the
  // operation being resumed, and the device authorizes itself. Only the user id is taken from the
  // call.
  DeviceChallengeFields fields;
  fields.purpose = "key_authority";
  fields.extended = true;
  fields.userId = userId;
  fields.deviceId = hold.body.deviceId;
  fields.generation = hold.body.deviceGeneration;
  fields.clientInstallId = hold.body.clientInstallId;
  fields.authorizingDeviceId = hold.body.deviceId;
  fields.authorizingDeviceGeneration = hold.body.deviceGeneration;
  // The rig's virtual time lies after the wall clock the challenge is dated by.
  fields.expiresInSeconds = 400LL * 86'400;
  fields.emailConfirmationRequired = emailConfirmationRequired;
  co_return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
}

QCoro::Task<std::string> TerminalHoldAppServer::signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge,
                                                                                 std::string) {
  calls.push_back("signature");
  // The same 64 bytes for each challenge, as neither argument is looked at. Only the "signature"
  // entry in `calls` tells a test that signing was asked for.
  co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
}

QCoro::Task<ZelvaneZ7PreparedLifecycleContext> TerminalHoldAppServer::prepareZ7LifecycleContext(
    ZelvaneZ7LifecycleContextRequest request, std::string sessionToken, std::optional<std::string>, std::string) {
  calls.push_back("context");
  sessionTokens.push_back(sessionToken);
  // Recorded before the code is judged, so rejected codes are listed as well.
  contextCodes.push_back(request.emailOtp());
  // Rejection goes by count and not by the code's value: with rejectedCodes at 2, the first two
  // calls fail with 403 and the third is accepted, even if all three bring the same code.
  if (rejectedCodes > 0) {
    --rejectedCodes;
    throw ZelvaneApiException(403, "email_confirmation_rejected", "/v1/key-authority/intents/context");
  }
  // The context repeats the hold's body and returns the request's own action and challenge id, so
  // it matches both the held operation and the challenge being answered.
  const rf::HoldBody& b = hold.body;
  ZelvaneZ7LifecycleContext c;
  c.operationId = b.operationId;
  c.idempotencyKey = b.idempotencyKey;
  c.ownerId = b.ownerId;
  c.deviceId = b.deviceId;
  c.deviceGeneration = b.deviceGeneration;
  c.clientInstallId = b.clientInstallId;
  c.authorityGeneration = b.authorityGeneration;
  c.releaseGeneration = b.releaseGeneration;
  c.z7IntentSha256 = b.z7Intent;
  c.authorityBindingSha256 = b.authorityBinding;
  c.stepUpPolicy = "mfa-aal2";
  co_return ZelvaneZ7PreparedLifecycleContext{request.action(), c, request.challengeId()};
}

QCoro::Task<ZelvaneZ7SagaTransition> TerminalHoldAppServer::finalizeZ7CandidateLifecycle(
    std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
    std::optional<std::string>, std::optional<std::string> terminalRetryContextChallengeId, std::string) {
  calls.push_back("finalize");
  sessionTokens.push_back(sessionToken);
  terminalChallenges.push_back(terminalRetryContextChallengeId);
  // Kept in the envelope's shape for getZ7OwnerKeyOperationResume to attach. Another finalize
  // overwrites it, so a resume shows the latest receipt.
  finalizedReceipt = Json{{"payload", envelope.receiptPayload()},
                          {"payload_sha256", envelope.receiptPayloadSha256()},
                          {"signature", envelope.receiptSignature()},
                          {"key_version", envelope.receiptSigningKeyVersion()}};
  // The operation stays in SAFETY_HOLD, but at revision 3, one above the 2 that the rig's readback
  // starts with. A repeated call gets the same answer, with `replayed` still false.
  co_return ZelvaneZ7SagaTransition::fromJson(
      Json{{"operation_id", operationId}, {"state", "SAFETY_HOLD"}, {"revision", 3}, {"replayed", false}});
}

QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> TerminalHoldAppServer::getZ7OwnerKeyOperationResume(
    std::string, std::string sessionToken, std::optional<std::string>, std::string, bool) {
  calls.push_back("resume");
  sessionTokens.push_back(sessionToken);
  // A scripted answer comes first, even after a finalize. Without one, the plain hold is returned
  // until a receipt has been finalized, and from then on the hold with that receipt attached.
  if (resumeAnswer) co_return rf::parsed(*resumeAnswer);
  if (!finalizedReceipt) co_return rf::parsed(hold.resume());
  const Json receipt = *finalizedReceipt;
  // Spreads the nested envelope over flat fields: the id and commit time come from inside the
  // payload, the digest, signature and key version from beside it. The resume thus describes the
  // very receipt that was finalized.
  const Json resume = hold.attachedResume([&receipt](Json& attached) {
    attached["receipt_id"] = receipt["payload"]["receipt_id"];
    attached["receipt_payload_sha256"] = receipt["payload_sha256"];
    attached["receipt_signature"] = receipt["signature"];
    attached["receipt_signing_key_version"] = receipt["key_version"];
    attached["receipt_committed_at"] = receipt["payload"]["committed_at"];
  });
  co_return rf::parsed(resume);
}

Json ScriptedExpiredOnboardingServer::binding() const {
  Json b = rf::binding(1);
  // The digest covers the body text that contains this same binding without the digest field. Both
  // methods therefore have to start from the same rf::binding(1), or the digest would belong to
  // another binding.
  b["terminal_body_sha256"] = F::digest(keyAuthorityBody());
  return b;
}

std::string ScriptedExpiredOnboardingServer::keyAuthorityBody() const {
  // Starts from the fixture and not from binding(), which calls this method for its digest and
  // would recurse without end. The digest field is removed because a text cannot contain its own
  // digest.
  Json inner = rf::binding(1);
  inner.erase("terminal_body_sha256");
  Json b = Json::object();
  b["version"] = "z7-key-authority-v1";
  b["action"] = "complete_expired_onboarding";
  b["binding"] = inner;
  return writeJson(b);
}

QCoro::Task<Json> ScriptedExpiredOnboardingServer::authorizeExpiredOnboarding(std::string, std::string challengeId,
                                                                              std::optional<std::string>,
                                                                              std::int64_t expectedRevision,
                                                                              std::string operationId, std::string,
                                                                              std::optional<std::string>, std::string) {
  calls.push_back("authorize " + operationId + " " + std::to_string(expectedRevision) + " " + challengeId);
  // Written once and used for both the encoded body and its digest, so the two agree byte for
  // byte. The digest also equals the terminal_body_sha256 inside the binding, which is computed
  // from the same text.
  const std::string body = keyAuthorityBody();
  co_return Json{{"version", "z7-expired-onboarding-authorization-v1"},
                 {"binding", binding()},
                 {"key_authority_request", {{"body_base64url", rf::b64(body)}, {"body_sha256", F::digest(body)}}}};
}

QCoro::Task<Json> ScriptedExpiredOnboardingServer::finalizeExpiredOnboarding(std::string authorizationChallengeId,
                                                                             Json receipt, std::string,
                                                                             std::optional<std::string>, std::string) {
  calls.push_back("finalize " + authorizationChallengeId);
  // The receipt is stored as it was passed in, without a check, and a later finalize replaces the
  // whole completion.
  committed = Json{{"version", "z7-expired-onboarding-completion-v1"},
                   {"state", "COMPLETED"},
                   {"binding", binding()},
                   {"receipt", receipt},
                   {"head_revision", 2},
                   {"candidate_owner_key_id", rf::kCandidateKeyId}};
  // Copied explicitly so that `committed` stays whole for the reads that follow.
  co_return Json(*committed);
}

QCoro::Task<Json> ScriptedExpiredOnboardingServer::readExpiredOnboardingCompletion(std::string operationId, std::string,
                                                                                   std::optional<std::string>,
                                                                                   std::string) {
  calls.push_back("read " + operationId);
  // A read before a finalize throws, though its call is already noted, so a test can tell an early
  // read from one that was not made.
  if (!committed) throw StateError("nothing committed");
  co_return Json(*committed);
}

RootTerminalRig::RootTerminalRig() {
  // User, session, device and generation 2 appear again below in the signing key, the enrollment
  // or the candidate's owner. They describe one device and have to be changed together.
  ZelvaneUserSessionToken token;
  token.userId = F::kUser;
  token.sessionToken = kBearer;
  token.sessionId = F::kSession;
  token.deviceId = F::kDevice;
  token.deviceGeneration = 2;
  token.audience = "zelvane-api";
  token.expiresAt = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 86'400);
  // The lease ends 900 s after the start, so a test that advances by 15 minutes reaches its end
  // while the token itself still has most of its 24 hours left.
  token.leaseExpiresAt = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 900);
  // Has to come first, as it creates the runtime whose plain pointer goes into the root's services
  // below.
  bootstrap(token, base.scheduler);

  // This installation's key, bound to the session, as the Key Authority knows it.
  mountKeys->installBoundKey(F::kUser, deviceSeed, F::kDevice, 2, F::kSession, F::kClientInstall);
  // One public key goes to both the bridge and the enrollment, so the Key Authority knows the same
  // recipient that the bridge presents. The fixed scalar makes it equal in each run.
  const P256PrivateKey recipient = P256PrivateKey::fromScalar(Bytes(32, 0x07));
  bridge->recipientKey = recipient.publicKey();
  ka.enrollDevice({F::kUser, F::kDevice, 2, F::kClientInstall, ed25519PublicKey(deviceSeed), recipient.publicKey()});
  ka.acceptBearer(kStepUp);
  // The authority knows the operation from the outset, as a step from generation 0 to 1. Operation
  // id and current generation match the readback below, so both sides tell of one unfinished
  // onboarding.
  FakeKeyAuthority::Candidate candidate;
  candidate.operationId = F::kOperation;
  candidate.purpose = "onboarding";
  candidate.expectedGeneration = 0;
  candidate.proposedGeneration = 1;
  candidate.state = rf::kFrom;
  candidate.factorReference = F::kFactorReference;
  ka.owner(F::kUser).candidates[F::kOperation] = candidate;

  // The readback publishes the key of the fake's own receipt signer. The mount's pin is made from
  // the same signer and version, so readback, pin and receipts belong together.
  const Json jwk = ka.receiptSigner().publicJwk();
  readback.runtimeState = ZelvaneZ7RuntimeState::ready;
  readback.protocolReady = true;
  readback.accountState = ZelvaneZ7AccountState::safetyHold;
  readback.currentGeneration = 0;
  readback.activeOperation = ZelvaneZ7ActiveOperation{F::kOperation,
                                                      F::kIdempotencyKey,
                                                      ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
                                                      ZelvaneZ7OwnerKeyOperationState::safetyHold,
                                                      2,
                                                      rf::kCandidateKeyId};
  readback.receiptVerificationPublicJwk = jwk;
  readback.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;

  auto mount = fakeKeyAuthorityMountServices(server, mountKeys, bridge, bridgesMade, ka, base.scheduler, random);

  ownerKeys = createZ7AuthorizedOwnerKeyStore(storage);
  journal = createZ7OwnerKeyOperationJournal(storage);
  expiredJournal = std::make_shared<SecureZ7ExpiredOnboardingJournal>(storage);

  RootServices& services = root().context().services;
  services.sessionRuntime = runtime.get();
  services.keyAuthorityMount = mount;
  services.expiredOnboardingServer = expiredServer;
  // Reads the `readback` member on each call, so a test or a stage method can change it after the
  // services are wired.
  services.readZ7RuntimeReadback = [this](std::string sessionToken,
                                          std::string userId) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    readbackReads.push_back(sessionToken + " " + userId);
    // A copy: returning the member itself would move it out.
    co_return ZelvaneZ7RuntimeReadback(readback);
  };
  services.z7AuthorizedOwnerKeyStore = ownerKeys;
  services.z7OwnerKeyOperationJournal = journal;
  services.expiredOnboardingJournal = expiredJournal;
}

void RootStoredSessionRuntime::bootstrap(const ZelvaneUserSessionToken& token, VirtualScheduler& scheduler) {
  // Puts the session into the backings as an earlier run would have left it. This has to happen
  // before ensureBootstrapped, which restores from there; `initial` is empty if it finds nothing
  // to restore.
  const ZelvaneRuntimeSession stored = ZelvaneRuntimeSession::fromZ2Token(token, scheduler.clock().now());
  secureBacking->entries["zelvane.user." + token.userId + ".session.record.v2"] =
      ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
  preferenceBacking->values["zelvane.session.activeUserId"] = token.userId;
  runtimeKeys = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, random);
  ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, scheduler.clock(), random,
                                                   std::make_shared<NamedLocks>()};
  runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(runtimeKeys, session_test::unscriptedSessionSteps(),
                                                               environment);
  initial = scheduler.runTaskUntilIdle(runtime->ensureBootstrapped());
}

// Bundles what the root needs to mount the Key Authority, with the fake authority behind it. The
// mount shares ownership of the server, key store and bridge state, but holds bridgesMade, the
// authority, the scheduler and the random source by plain pointer, so the caller must keep those
// alive longer than the mount.
std::shared_ptr<Z7KeyAuthorityMountServices> fakeKeyAuthorityMountServices(
    std::shared_ptr<Z7KeyAuthorityAppServer> appServer, std::shared_ptr<FakeDeviceSigningKeyStore> signingKeys,
    std::shared_ptr<FakeKeyAuthorityBridgeState> bridge, int& bridgesMade, FakeKeyAuthority& ka,
    VirtualScheduler& scheduler, SecureRandom& random) {
  auto mount = std::make_shared<Z7KeyAuthorityMountServices>();
  mount->appServer = std::move(appServer);
  mount->signingKeyStore = std::move(signingKeys);
  int* made = &bridgesMade;
  VirtualScheduler* virtualScheduler = &scheduler;
  mount->bridgeFactory = [made, bridge, virtualScheduler] {
    // Counts the bridges handed out. They share one state object, so what a test sets there
    // reaches a bridge made later too.
    ++*made;
    return std::make_unique<FakeKeyAuthorityBridge>(bridge, *virtualScheduler);
  };
  FakeKeyAuthority* keyAuthority = &ka;
  mount->transportFactory = [keyAuthority] {
    // Aliases an empty owner: the pointer leads to the fake but has no control block, so dropping
    // the last copy deletes nothing. The fake therefore has to outlive the transports.
    return std::shared_ptr<KeyAuthorityTransport>(std::shared_ptr<void>(), keyAuthority);
  };
  // The pin text has the form "<version>:<thumbprint>", with the thumbprint worked out from the
  // signer's current public key, so it follows if the fake's key changes.
  mount->receiptPins = Z7ReceiptVerificationPins::parse(std::to_string(FakeKeyAuthority::kReceiptKeyVersion) + ":" +
                                                        api::z7P256PublicJwkThumbprint(ka.receiptSigner().publicJwk()));
  mount->keyAuthorityEndpoint = kFakeKeyAuthorityEndpoint;
  mount->clock = &scheduler.clock();
  mount->scheduler = &scheduler;
  mount->random = &random;
  return mount;
}

RootTerminalRig::~RootTerminalRig() {
  // The root goes before the runtime, stores and mount it refers to, and what it left on the
  // scheduler then runs out while they still exist. The base rig's destructor later finds the root
  // already gone.
  base.root.reset();
  base.scheduler.runUntilIdle();
}

void RootTerminalRig::stageHeldOnboarding() {
  // Stages a candidate for generation 1 and then writes a journal made from the server's own
  // resume, so device and server agree about the operation.
  SensitiveBytes key(Bytes(32, 0x5a));
  run(ownerKeys->stageCandidate(rf::kCandidateKeyId, 1, F::kOperation, key, F::kUser));
  run(journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(rf::journalJson(rf::parsed(server->hold.resume())))));
}

void RootTerminalRig::stageReservedHold(const std::string& serverNow) {
  const Json resume = rf::reservedResume(serverNow);
  // From here on the server gives this resume to each caller, even after a finalize, because the
  // scripted answer takes precedence.
  server->resumeAnswer = resume;
  // Replaces the 2 set by the constructor. It takes effect although the services are already
  // wired, because the readback is copied afresh on each read.
  readback.activeOperation->revision = 1;
  SensitiveBytes key(Bytes(32, 0x5a));
  run(ownerKeys->stageCandidate(rf::kCandidateKeyId, 1, F::kOperation, key, F::kUser));
  run(journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(rf::journalJson(rf::parsed(resume)))));
  // The fake's terminal receipt names the Key Authority's request; the
  // completion record carries the whole binding, the receipt version, the
  // outcome and the closing second.
  const Json fullBinding = expiredServer->binding();
  // Read once, at staging, so each altered receipt carries this same second even if the test
  // advances the clock before the operation is closed.
  const std::int64_t closedAt = base.scheduler.clock().now().secondsSinceEpoch();
  ka.setTamper([fullBinding, closedAt](Json& answer) {
    // Answers to other actions pass through unchanged. One without an "action" field reads as an
    // empty text and is left alone too.
    if (answer.value("action", "") != "complete_expired_onboarding") return;
    Json payload = fullBinding;
    payload["version"] = "z7-onboarding-terminal-receipt-v1";
    payload["action"] = "complete_expired_onboarding";
    payload["outcome"] = "ABSENT";
    payload["closed_at"] = closedAt;
    // Has to be read before the next line replaces the payload, the only place it is taken from.
    payload["key_version"] = answer["receipt"]["payload"]["key_version"];
    answer["receipt"]["payload"] = payload;
    // Worked out again from the new payload, since the digest made for the fake's own payload
    // would no longer fit the content.
    answer["receipt"]["payloadSha256"] = F::digest(writeJson(payload));
  });
}

// Reads for the same user that the stage methods and the session use; a record of another user
// would not count.
bool RootTerminalRig::expiredJournaled() { return run(expiredJournal->read(F::kUser)).has_value(); }

// True for whichever candidate is staged for the user; the operation id is not compared.
bool RootTerminalRig::staged() { return run(ownerKeys->stagedCandidateOperationId(F::kUser)).has_value(); }
// Tells only that a record is there, so a test that cares about its state has to read the journal
// itself.
bool RootTerminalRig::journaled() { return run(journal->read(F::kUser)).has_value(); }

}  // namespace zelvane::test
