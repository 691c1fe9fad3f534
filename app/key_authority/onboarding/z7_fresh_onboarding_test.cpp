// The pending expired-onboarding completion that fresh onboarding and the
// reconciliation run first: over the real store and journals and a scripted
// server that holds the operation and its completion.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kIdempotency[] = "4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kInstall[] = "00000000-0000-4000-8000-000000000001";
constexpr char kCandidate[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kChallenge[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
// The journal record written by journalHeld() carries this revision by default. The server's
// completion reports head_revision 6, one above it.
constexpr std::int64_t kRevision = 5;
// Seconds since the epoch. The other times are set from it: the completion closed 60 seconds later
// and the server's clock in the resume stands 100 seconds later, at 1797674500, so the operation
// has expired.
constexpr std::int64_t kExpiresAt = 1797674400;

// Hashes the raw bytes of the text and gives the digest as unpadded base64url, the form in which
// the request body, the receipt payload and the journal record carry their digests here.
std::string digestOf(const std::string& text) {
  return base64UrlEncodeUnpadded(sha256(Bytes(text.begin(), text.end())));
}

// The held resume, the completion's binding and the journal record take their body digest from
// this one text. Building it in a single place keeps the three equal, which the successful
// clearing depends on.
std::string originalBody() {
  return writeJson(Json{{"version", "z7-key-authority-v1"},
                        {"action", "prepare_onboarding_candidate"},
                        {"operation_id", kOperation},
                        {"expires_at", kExpiresAt}});
}

// A first onboarding (generation 0 to 1) that was put on safety hold while still reserved. It
// therefore has no candidate, and its canonical request holds the exact bytes of originalBody()
// together with their digest.
ZelvaneZ7OwnerKeyOperationResume heldResume() {
  const std::string body = originalBody();
  ZelvaneZ7OwnerKeyOperation operation{
      .operationId = kOperation,
      .idempotencyKey = kIdempotency,
      .purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding,
      .state = ZelvaneZ7OwnerKeyOperationState::safetyHold,
      .revision = kRevision,
      .currentGeneration = 0,
      .candidateGeneration = 1,
      .deviceId = kDevice,
      .deviceGeneration = 2,
      .clientInstallId = kInstall,
      .authIssuerSha256 = digestOf("issuer"),
      .z2AuthorizationProofSha256 = digestOf("proof"),
      .stepUpPolicy = "MFA_AAL2",
      .emailConfirmedAt = std::nullopt,
      .safetyHoldFromState = ZelvaneZ7OwnerKeyOperationState::reserved,
      .keyAuthorityRequest = ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(
          Json{{"body_base64url", base64UrlEncodeUnpadded(Bytes(body.begin(), body.end()))},
               {"body_sha256", digestOf(body)}}),
      .replayed = false,
  };
  // The fields are set by position, so their order matters: no candidate, a session that was not
  // replaced, a terminal readback without an authority receipt, and a server time past the expiry.
  return ZelvaneZ7OwnerKeyOperationResume{operation,
                                          std::nullopt,
                                          false,
                                          ZelvaneZ7ReservedNoAuthorityReceiptReadback{},
                                          UtcInstant::fromSeconds(kExpiresAt + 100),
                                          std::nullopt};
}

// Answers for the same operation as heldResume(). The identifiers, the device generation, the body
// digest and the revision have to agree with that resume and with the journal record, so a change
// in one place needs the same change in the others.
Json completion() {
  Json b{{"owner_id", kUser},
         {"operation_id", kOperation},
         {"idempotency_key", kIdempotency},
         {"device_id", kDevice},
         {"device_generation", 2},
         {"client_install_id", kInstall},
         {"original_body_sha256", digestOf(originalBody())},
         {"original_expires_at", kExpiresAt},
         {"terminal_request_id", kOperation},
         {"terminal_body_sha256", digestOf("terminal")},
         {"authorization_challenge_id", kChallenge},
         {"expected_revision", kRevision}};
  // The receipt's payload starts as a copy of the binding and then gains its own fields. The
  // binding itself stays without them, and the payload digest is taken after the last field is
  // set; a field added later would leave the digest stale.
  Json payload = b;
  payload["version"] = "z7-onboarding-terminal-receipt-v1";
  payload["action"] = "complete_expired_onboarding";
  payload["outcome"] = "ABSENT";
  payload["closed_at"] = kExpiresAt + 60;
  payload["key_version"] = 3;
  return Json{{"version", "z7-expired-onboarding-completion-v1"},
              {"state", "COMPLETED"},
              {"binding", b},
              {"receipt",
               {{"payload", payload},
                {"payloadSha256", digestOf(writeJson(payload))},
                {"signature", base64UrlEncodeUnpadded(Bytes(64, 7))}}},
              {"head_revision", 6},
              {"candidate_owner_key_id", kCandidate}};
}

// Scripted server that counts its calls, so that a test can tell how far a flow went and in which
// order. It ignores the arguments it is given and answers with the one held operation, its
// completion and, if set, the current material.
class HeldServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    ++resumeReads;
    co_return heldResume();
  }
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string, std::string, std::optional<std::string>,
                                                    std::string) override {
    // Counted before the scripted failure, so a read that ends in 404 still shows up as one read.
    ++completionReads;
    if (completionFails) throw ZelvaneApiException(404, "not_found", "/v1/onboarding/expired");
    co_return completion();
  }
  // Fresh onboarding's preparation starts here; this server scripts none of it.
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain>, std::string, std::optional<std::string>, std::string) override {
    // A count of zero shows that a fresh onboarding stopped before its preparation asked for a
    // challenge.
    ++challenges;
    throw StateError("no onboarding scripted");
  }
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    ++materialReads;
    // Keeps how many completion reads had happened when the material was asked for. This turns the
    // order of two calls into a number: 1 means the completion came first, 0 that it had not been
    // read yet, and the initial -1 that the material was never requested.
    completionReadsAtMaterial = completionReads;
    // Without scripted material the read fails with 503, which gives a test a known stopping point
    // right after the pending completion.
    if (!material) throw ZelvaneApiException(503, "unavailable", "/v1/owner-key/current");
    co_return ZelvaneZ7CurrentOwnerKeyMaterial(*material);
  }
  int resumeReads = 0;
  int completionReads = 0;
  int materialReads = 0;
  int challenges = 0;
  bool completionFails = false;
  int completionReadsAtMaterial = -1;
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> material;
};

// One device with its storage, journals, server and callbacks. Members are initialized in the
// order of their declaration, so the memory and lifecycle must stay above the storage that is
// built from them, and the server, scheduler and random source above the callbacks.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7ExpiredOnboardingJournal> expired =
      std::make_shared<SecureZ7ExpiredOnboardingJournal>(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);
  SystemSecureRandom random;
  test::FakeTimeLockShareProvider timeLock;
  std::shared_ptr<HeldServer> server = std::make_shared<HeldServer>();
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks =
      Z7KeyAuthorityCallbacks::create(server, nullptr, scheduler.clock(), scheduler, random);

  // With false the service gets neither journal, while the store and the server stay the same. The
  // expired record may then exist in storage without the service having a way to read it.
  Z7OwnerKeyOrchestrationService service(bool withJournal = true) {
    Z7OwnerKeyOrchestrationService::Options options;
    if (withJournal) options.expiredOnboardingJournal = expired;
    if (withJournal) options.operationJournal = journal;
    return Z7OwnerKeyOrchestrationService(server, callbacks, store, timeLock, random, options);
  }
  // Runs the reconciliation to its end and gives "ok" or the text of the exception, so a test can
  // compare the outcome as one string. An exception outside the ZelvaneException family passes
  // through and fails the test.
  std::string reconcile(const Z7OwnerKeyOrchestrationService& s) {
    try {
      scheduler.runTaskUntilIdle(s.reconcilePendingExpiredOnboardingCompletion([] {}, "session", "step-up", kUser));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  // The task is created inside the try block, so an exception thrown while starting it is turned
  // into text as well. The callable is held by value and lives until the scheduler has finished
  // the task.
  template <typename F>
  std::string reconcileWith(F start) {
    try {
      scheduler.runTaskUntilIdle(start());
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  // Passing a revision other than kRevision gives a record that disagrees with the held operation
  // in that one field.
  void journalHeld(std::int64_t revision = kRevision) {
    scheduler.runTaskUntilIdle(expired->write(
        Z7ExpiredOnboardingJournalRecord({kUser, kOperation, kCandidate, digestOf(originalBody()), revision})));
  }
  // Stages a 32-byte key as generation 1 for the user and the shared candidate id. Only the
  // operation it belongs to can be chosen, which is how the leftover cases differ.
  void stage(const std::string& operation = kOperation) {
    SensitiveBytes key(Bytes(32, 0x5a));
    scheduler.runTaskUntilIdle(store->stageCandidate(kCandidate, 1, operation, key, kUser));
  }
  // Starts a fresh onboarding with an empty one-time-code resolver and a session check that
  // accepts. The default of 30 days passes the frequency check, so tests of later steps need not
  // mention it.
  std::string initialize(const Z7OwnerKeyOrchestrationService& s, std::int64_t frequencyDays = 30) {
    return reconcileWith([&] {
      return s.initializeFreshOwnerKey(
          {}, frequencyDays, "password", [] {}, "session", "step-up", kUser);
    });
  }
  // Gives the operation the staged key belongs to, or nothing when no key is staged.
  std::optional<std::string> staged() { return scheduler.runTaskUntilIdle(store->stagedCandidateOperationId(kUser)); }
  std::optional<Z7OwnerKeyOperationJournalRecord> journaled() {
    return scheduler.runTaskUntilIdle(journal->read(kUser));
  }
};

// The two ids differ in their last character alone, d4 against d6, so a comparison has to look at
// the whole id to tell them apart.
constexpr char kLeftover[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";
constexpr char kOtherLeftover[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d6";

// An operation journal record of a prepared candidate of `operation`.
Z7OwnerKeyOperationJournalRecord journalRecord(const std::string& operation, const std::string& purpose) {
  // The record is parsed from text and thus passes through the same reader as stored JSON. The
  // owner, the candidate and the generations 0 and 1 are fixed; the operation and the purpose are
  // the two values that decide whether a fresh onboarding clears it.
  const std::string text =
      std::string(R"({"version":2,"owner_id":")") + kUser + R"(","operation_id":")" + operation +
      R"(","idempotency_key":"5f607182-93a4-45b6-87d8-e9f0a1b2c3d5","purpose":")" + purpose +
      R"(","current_generation":0,"candidate_generation":1,"candidate_authority_owner_key_id":")" + kCandidate +
      R"(","derived_owner_key_id":"z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk",)"
      R"("factor_reference":"6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b",)"
      R"("factor_commitment_sha256":"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE",)"
      R"("factor_expires_at":"2026-01-01T00:10:00.000Z","challenge_id":"2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d",)"
      R"("challenge_nonce":"UFFSU1RVVldYWVpbXF1eXw","challenge_issued_at":"2026-01-01T00:00:00.000Z",)"
      R"("encoded_owner_key_wrapper":"z7.kowner.v1.eyJ9",)"
      R"("wrapper_sha256":"MjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjI",)"
      R"("password_kdf_sha256":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",)"
      R"("package_root_sha256":"NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ",)"
      R"("death_material_root_sha256":"NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU",)"
      R"("auth_intent_sha256":"NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY",)"
      R"("z7_intent_sha256":"Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc",)"
      R"("authority_binding_sha256":"ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg",)"
      R"("candidate_verifier_sha256":"OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk",)"
      R"("current_key_proof_signature":null,"current_key_proof_transcript_sha256":null,)"
      R"("owner_recovery_share_a_registration":{"zeta":1},"checkpoint":"PREPARED"})";
  return Z7OwnerKeyOperationJournalRecord::fromJson(parseJson(text, "test"));
}

// Zero and a negative value are both refused. The journalled record is there on purpose: if the
// pending completion ran before the frequency check, resumeReads would be 1 instead of 0.
TEST(Z7FreshOnboarding, AFrequencyBelowOneDayFailsBeforeAnythingIsLookedAt) {
  for (const std::int64_t days : {0, -1}) {
    SCOPED_TRACE(days);
    Stack s;
    s.journalHeld();
    EXPECT_EQ(s.initialize(s.service(), days),
              "Z7OwnerKeyOrchestrationException: Z7 onboarding heartbeat frequency must be positive.");
    EXPECT_EQ(s.server->resumeReads, 0);
    EXPECT_EQ(s.server->challenges, 0);
  }
}

// The pending completion is a precondition of a fresh onboarding: when it cannot be read, the
// error reaches the caller, no challenge is requested and the journal record survives for a later
// attempt.
TEST(Z7FreshOnboarding, AnExpiredCompletionTheServerCannotGiveStopsItBeforeAKeyIsPrepared) {
  Stack s;
  s.journalHeld();
  s.server->completionFails = true;
  EXPECT_NE(s.initialize(s.service()).find("404"), std::string::npos);
  EXPECT_EQ(s.server->completionReads, 1);
  EXPECT_EQ(s.server->challenges, 0);
  EXPECT_TRUE(s.scheduler.runTaskUntilIdle(s.expired->read(kUser))) << "the record stays";
}

TEST(Z7FreshOnboarding, TheLeftoversOfAnEarlierOnboardingAreClearedBeforeThePreparation) {
  // Staging is write-once: a staged key left behind would refuse the new
  // operation's staging, so it goes first, with its onboarding record.
  struct Case {
    // A null staged or recorded value means that this leftover is absent in the case. recordKept
    // is the expected state of the operation journal afterwards; a staged key is expected to be
    // gone in every case.
    const char* name;
    const char* staged;
    const char* recorded;
    const char* purpose;
    bool recordKept;
  };
  // The third case pairs a key ending in d6 with a record ending in d4: both go, although they
  // belong to different operations. The last case shows the limit: a password-rekey record is not
  // an onboarding leftover and must survive.
  const Case cases[] = {
      {"staged key only", kLeftover, nullptr, nullptr, false},
      {"staged key and its record", kLeftover, kLeftover, "onboarding", false},
      {"staged key of another operation than the record", kOtherLeftover, kLeftover, "onboarding", false},
      {"record only", nullptr, kLeftover, "onboarding", false},
      {"a record of another purpose", nullptr, kLeftover, "password-rekey", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stack s;
    if (c.staged) s.stage(c.staged);
    if (c.recorded) s.scheduler.runTaskUntilIdle(s.journal->write(journalRecord(c.recorded, c.purpose)));
    // No expired record is journalled here, so the flow goes on past the pending completion and
    // the clearing, and then stops in the preparation.
    const std::string outcome = s.initialize(s.service());
    // The preparation's first step: these callbacks have no installation key.
    EXPECT_EQ(outcome, "ZelvaneApiConfigurationException: Z7 installation key is unavailable.");
    EXPECT_FALSE(s.staged());
    EXPECT_EQ(s.journaled().has_value(), c.recordKept);
  }
}

// Two separate reasons to do nothing: a service without journals although a record is stored, and
// a service with journals that are empty. In both the call succeeds without reading the resume
// from the server.
TEST(Z7PendingExpiredOnboarding, WithoutJournalOrRecordNothingIsAsked) {
  Stack s;
  s.journalHeld();
  EXPECT_EQ(s.reconcile(s.service(false)), "ok");
  EXPECT_EQ(s.server->resumeReads, 0);
  Stack empty;
  EXPECT_EQ(empty.reconcile(empty.service()), "ok");
  EXPECT_EQ(empty.server->resumeReads, 0);
}

// The record, the held operation and the completion agree, so one read of each server answer is
// enough to finish. Afterwards neither the staged key nor the expired record is left.
TEST(Z7PendingExpiredOnboarding, AHeldCompletedOperationIsClearedLocally) {
  Stack s;
  s.journalHeld();
  s.stage();
  EXPECT_EQ(s.reconcile(s.service()), "ok");
  EXPECT_EQ(s.server->resumeReads, 1);
  EXPECT_EQ(s.server->completionReads, 1);
  EXPECT_FALSE(s.scheduler.runTaskUntilIdle(s.store->stagedCandidateOperationId(kUser)));
  EXPECT_FALSE(s.scheduler.runTaskUntilIdle(s.expired->read(kUser)));
}

// The record says revision 6 while the server holds 5. The difference is found before the
// completion is requested, and neither the staged key nor the record is touched.
TEST(Z7PendingExpiredOnboarding, ARecordOfAnotherRevisionStopsBeforeTheCompletionIsRead) {
  Stack s;
  s.journalHeld(kRevision + 1);
  s.stage();
  EXPECT_EQ(s.reconcile(s.service()),
            "FormatException: Terminal onboarding journal differs from its original operation.");
  EXPECT_EQ(s.server->completionReads, 0);
  EXPECT_TRUE(s.scheduler.runTaskUntilIdle(s.store->stagedCandidateOperationId(kUser)));
  EXPECT_TRUE(s.scheduler.runTaskUntilIdle(s.expired->read(kUser)));
}

// No material is scripted, so the reconciliation ends in 503 at the material read. That makes the
// order visible: the completion was already read once by then, and its local clearing holds
// although the call as a whole fails.
TEST(Z7CommittedOnboardingReconciliation, APendingExpiredCompletionIsFinishedBeforeTheMaterialIsRead) {
  Stack s;
  s.journalHeld();
  s.stage();
  const auto service = s.service();
  std::string outcome = "ok";
  try {
    // Only an API exception is caught, because the test needs its status code. A failure of
    // another kind, such as a mismatch in the completion, ends the test instead of being taken for
    // the expected one.
    s.scheduler.runTaskUntilIdle(service.reconcileCommittedOnboarding(
        {}, "password", [] {}, "session", "step-up", kUser));
  } catch (const ZelvaneApiException& e) {
    outcome = std::to_string(e.statusCode());
  }
  EXPECT_EQ(outcome, "503") << "the material read's failure passes on";
  EXPECT_EQ(s.server->materialReads, 1);
  EXPECT_EQ(s.server->completionReadsAtMaterial, 1) << "the completion was read first";
  EXPECT_FALSE(s.scheduler.runTaskUntilIdle(s.store->stagedCandidateOperationId(kUser)));
  EXPECT_FALSE(s.scheduler.runTaskUntilIdle(s.expired->read(kUser)));
}

// The keys of the account are purged before the call, while the server still answers with
// committed material. The material is read once and then refused, so the closure on this device
// takes precedence over what the server holds.
TEST(Z7CommittedOnboardingReconciliation, AfterLocalClosureNothingIsUnwrappedOrStored) {
  Stack s;
  ZelvaneZ7CurrentOwnerKeyMaterial material;
  material.ownerKeyId = kCandidate;
  material.generation = 1;
  material.sourceOperationId = kOperation;
  s.server->material = material;
  s.scheduler.runTaskUntilIdle(s.store->purgeZ7OwnerKeysForAccount(kUser));
  const auto service = s.service();
  // The counter is captured by reference, which is sound because reconcileWith() runs the task to
  // its end before it returns. A count above zero shows that the session was checked on the way to
  // the refusal.
  int checks = 0;
  EXPECT_EQ(s.reconcileWith([&] {
    return service.reconcileCommittedOnboarding(
        {}, "password", [&checks] { ++checks; }, "session", "step-up", kUser);
  }),
            "Z7OwnerKeyOrchestrationException: Live K_owner is unavailable after local account closure.");
  EXPECT_EQ(s.server->materialReads, 1);
  EXPECT_GT(checks, 0);
}

}  // namespace
}  // namespace zelvane
