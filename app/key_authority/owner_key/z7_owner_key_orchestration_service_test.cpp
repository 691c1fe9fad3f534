// The owner-key saga service's shared onboarding routines: the resume read
// and its restart signal, the exact terminal-hold check, the nonterminal
// states, the resume-state cleanup over the real store and journal, and the
// identifiers.
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using State = ZelvaneZ7OwnerKeyOperationState;
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// Must equal the operation id that Z7OperationFixtures::operation() builds, because the hold tests
// check the fixture's resumes against it.
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
// Stands for anything that must not match: a foreign operation in most tests, and once a wrong
// candidate id.
constexpr char kOtherOperation[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";
constexpr char kCandidate[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";

// Answers every resume read with the scripted failure.
class ResumeServer final : public test::UnusedZ7AppServer {
 public:
  // Without co_await or co_return this is a plain function, so the exception leaves the call
  // itself and not the awaited task. readOnboardingResume handles it all the same, because the
  // call stands inside its try block.
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    // Counted before the throw, so failed reads are included.
    ++reads;
    throw ZelvaneApiException(status, message, "/v1/x");
  }
  int status = 404;
  std::string message = "not_found";
  int reads = 0;
};

// The member order matters: storage refers to memory and lifecycle, and store and journal are
// built on storage, so each is constructed after what it uses and destroyed before it. A new Stack
// per case starts with empty storage.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);

  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }
  // Turns the result into text, so a test can compare success and failure in one expectation. The
  // text of a failure begins with the exception's type name; an exception outside ZelvaneException
  // is not caught and fails the test.
  std::string outcome(QCoro::Task<void> task) {
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  // Stages under kCandidate and generation 1, the same pair that onboardingRecord writes, so the
  // two belong together whenever the operation ids agree. The key is a local that lives until
  // run() has finished the task.
  void stage(const std::string& operation) {
    SensitiveBytes key(Bytes(32, 0x5a));
    run(store->stageCandidate(kCandidate, 1, operation, key, kUser));
  }
  // Empty when nothing is staged, which is how the tests see that a cleanup deleted the candidate.
  std::optional<std::string> stagedOperation() { return run(store->stagedCandidateOperationId(kUser)); }
};

// An onboarding journal record of the operation (a prepared candidate).
Z7OwnerKeyOperationJournalRecord onboardingRecord(const std::string& operation, const std::string& purpose) {
  // Built as JSON and parsed, so the record has to pass the journal's own reader. Only operation
  // and purpose vary; with the candidate fixed to kCandidate, a test can make a single field
  // disagree with the cleanup's arguments.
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

TEST(Z7OwnerKeySagaService, AResumeReadBecomesTheRestartSignalOnlyFor404AndForbidden) {
  struct Row {
    int status;
    std::string message;
    bool restart;
  };
  // The rows separate the two conditions: 403 with "not yours" shows that the status alone is not
  // enough, 401 with "forbidden" that the text alone is not, and " forbidden " that the text is
  // trimmed first.
  const std::vector<Row> rows = {
      {404, "not_found", true},  {403, " forbidden ", true}, {403, "forbidden", true},
      {403, "not yours", false}, {401, "forbidden", false},  {500, "HTTP 500", false},
  };
  for (const auto& row : rows) {
    Stack s;
    auto server = std::make_shared<ResumeServer>();
    server->status = row.status;
    server->message = row.message;
    try {
      s.run(Z7OwnerKeyOrchestrationService::readOnboardingResume(server, kOperation, "session", "step-up", kUser));
      // Reached only if the read returns, which it must not do for any row.
      ADD_FAILURE() << row.status;
    } catch (const Z7InterruptedOnboardingRestartRequiredException& e) {
      EXPECT_TRUE(row.restart) << row.status << row.message;
      EXPECT_TRUE(e.startedOnAnotherDevice());
    } catch (const ZelvaneApiException& e) {
      EXPECT_FALSE(row.restart) << row.status << row.message;
      // The failure must come through with its own status, not wrapped or replaced.
      EXPECT_EQ(e.statusCode(), row.status);
    }
    // One read per call: neither a restart nor a rethrown failure, not even the 500, is retried.
    EXPECT_EQ(server->reads, 1);
  }
}

// Builds a resume that the exact check accepts, held from `origin`. RESERVED gets no candidate and
// the readback without an authority receipt; a later origin gets a candidate and a pending receipt
// that names the same origin. Both go through fromJson, so the starting points are also valid for
// the parser.
ZelvaneZ7OwnerKeyOperationResume heldResume(const std::string& origin) {
  Json operation = Z7OperationFixtures::operation();
  operation["state"] = "SAFETY_HOLD";
  operation["safety_hold_from_state"] = origin;
  operation["revision"] = 2;
  if (origin == "RESERVED") {
    return ZelvaneZ7OwnerKeyOperationResume::fromJson(
        Z7OperationFixtures::resume(operation, nullptr, Json{{"status", "reserved_no_authority_receipt"}}), kUser,
        false);
  }
  return ZelvaneZ7OwnerKeyOperationResume::fromJson(
      Z7OperationFixtures::resume(operation, Z7OperationFixtures::candidateResumeFor(operation),
                                  Z7OperationFixtures::pendingReadback(origin, 2)),
      kUser, false);
}

TEST(Z7OwnerKeySagaService, TheTerminalHoldCheckAcceptsOnlyAnExactOnboardingHold) {
  const ZelvaneZ7OwnerKeyOperationResume reserved = heldResume("RESERVED");
  const ZelvaneZ7OwnerKeyOperationResume prepared = heldResume("KA_CANDIDATE_PREPARED");
  EXPECT_NO_THROW(Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(kOperation, reserved));
  EXPECT_NO_THROW(
      Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(kOperation, reserved, State::reserved));
  EXPECT_NO_THROW(Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(kOperation, prepared));
  // Replaces only the receipt of an accepted resume, so that the attached branch of the check is
  // covered next to the pending one.
  auto attached = prepared;
  attached.safetyHoldTerminal = ZelvaneZ7AttachedAuthorityReceiptReadback::fromJson(
      Z7OperationFixtures::attachedReadback("KA_CANDIDATE_PREPARED", 2));
  EXPECT_NO_THROW(Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(kOperation, attached));

  struct Row {
    std::string name;
    ZelvaneZ7OwnerKeyOperationResume resume;
    // Applied to a copy after parsing, which allows combinations that need not pass the parser.
    std::function<void(ZelvaneZ7OwnerKeyOperationResume&)> change;
    std::optional<State> expectedOrigin;
  };
  // Each row starts from an accepted resume and spoils one thing. That matters because the check
  // has a single message for all mismatches: with two faults in a row, the test could not tell
  // which condition caught it. The last row changes nothing in the resume and only asks for
  // another origin. Two of the lambdas hold `prepared` by reference, so it must outlive the rows.
  const std::vector<Row> rows = {
      {"other operation", reserved, [](auto& r) { r.operation.operationId = kOtherOperation; }, {}},
      {"other purpose",
       reserved,
       [](auto& r) { r.operation.purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey; },
       {}},
      {"current generation 1", reserved, [](auto& r) { r.operation.currentGeneration = 1; }, {}},
      {"candidate generation 2", reserved, [](auto& r) { r.operation.candidateGeneration = 2; }, {}},
      {"not held", reserved, [](auto& r) { r.operation.state = State::committed; }, {}},
      {"no origin", reserved, [](auto& r) { r.operation.safetyHoldFromState.reset(); }, {}},
      {"terminal origin", reserved, [](auto& r) { r.operation.safetyHoldFromState = State::committed; }, {}},
      {"RESERVED with a candidate", reserved, [&prepared](auto& r) { r.candidate = prepared.candidate; }, {}},
      {"later origin without a candidate", prepared, [](auto& r) { r.candidate.reset(); }, {}},
      {"RESERVED with a pending receipt",
       reserved,
       [&prepared](auto& r) { r.safetyHoldTerminal = prepared.safetyHoldTerminal; },
       {}},
      {"pending receipt from another state",
       prepared,
       [](auto& r) { r.operation.safetyHoldFromState = State::hetznerCandidateVerified; },
       {}},
      {"later origin with the reserved readback",
       prepared,
       [](auto& r) { r.safetyHoldTerminal = ZelvaneZ7ReservedNoAuthorityReceiptReadback{}; },
       {}},
      {"no terminal readback", prepared, [](auto& r) { r.safetyHoldTerminal.reset(); }, {}},
      {"other expected origin", prepared, [](auto&) {}, State::reserved},
  };
  for (const auto& row : rows) {
    // The rows are const, so the change needs a copy of its own.
    auto resume = row.resume;
    row.change(resume);
    try {
      Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(kOperation, resume, row.expectedOrigin);
      ADD_FAILURE() << row.name;
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Z7OwnerKeyOrchestrationException: Terminal Z7 onboarding SAFETY_HOLD readback is inconsistent.")
          << row.name;
    }
  }
}

TEST(Z7OwnerKeySagaService, SevenStatesAreNonterminal) {
  int nonterminal = 0;
  // All the states are listed by hand: nine, less COMMITTED and SAFETY_HOLD, makes seven. The
  // function excludes just those two, so a state added to the enum counts as nonterminal until
  // someone decides otherwise, and this list has to be extended with it.
  for (const State state : {State::reserved, State::keyAuthorityCandidatePrepared, State::hetznerCandidateVerified,
                            State::authCommitRequired, State::authCommitted, State::keyAuthorityActivated,
                            State::hetznerActivated, State::committed, State::safetyHold}) {
    if (Z7OwnerKeyOrchestrationService::isNonterminalOnboardingState(state)) ++nonterminal;
  }
  EXPECT_EQ(nonterminal, 7);
  EXPECT_FALSE(Z7OwnerKeyOrchestrationService::isNonterminalOnboardingState(State::committed));
  EXPECT_FALSE(Z7OwnerKeyOrchestrationService::isNonterminalOnboardingState(State::safetyHold));
}

TEST(Z7OwnerKeySagaService, ClearingWithoutAJournalRecordDeletesOnlyTheStagedCandidate) {
  Stack s;
  // Stages a candidate but writes no journal record, as if the onboarding had stopped between the
  // two.
  s.stage(kOperation);
  int checks = 0;
  Z7SagaSessionCheck check = [&checks] { ++checks; };
  EXPECT_EQ(s.outcome(Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(kOperation, s.journal, s.store,
                                                                                      kUser, std::nullopt, check)),
            "ok");
  EXPECT_FALSE(s.stagedOperation());
  // One check on entry, one after the journal read, one right before the candidate is deleted and
  // one after it. The last runs even though there is no record left to clear.
  EXPECT_EQ(checks, 4);
  // A journal record of another operation, left untouched by that clear,
  // now refuses the cleanup and nothing is deleted.
  s.run(s.journal->write(onboardingRecord(kOtherOperation, "onboarding")));
  // Staging is write-once, so this works only because the first cleanup removed the earlier
  // candidate.
  s.stage(kOperation);
  EXPECT_EQ(
      s.outcome(Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(kOperation, s.journal, s.store, kUser)),
      "Z7OwnerKeyOrchestrationException: Z7 onboarding journal does not match operation cleanup.");
  // The comparison comes before either delete, so the candidate survives although its own
  // operation id matches; only the record's differs.
  EXPECT_EQ(s.stagedOperation(), kOperation);
  EXPECT_TRUE(s.run(s.journal->read(kUser)));
}

TEST(Z7OwnerKeySagaService, ClearingChecksPurposeAndCandidateBeforeDeletingBoth) {
  {
    Stack s;
    // Operation and candidate agree with the cleanup here, so the purpose alone causes the
    // refusal.
    s.run(s.journal->write(onboardingRecord(kOperation, "password-rekey")));
    s.stage(kOperation);
    EXPECT_EQ(s.outcome(Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(kOperation, s.journal, s.store,
                                                                                        kUser)),
              "Z7OwnerKeyOrchestrationException: Z7 onboarding journal does not match operation cleanup.");
    EXPECT_EQ(s.stagedOperation(), kOperation);
  }
  {
    Stack s;
    s.run(s.journal->write(onboardingRecord(kOperation, "onboarding")));
    s.stage(kOperation);
    // The record matches in operation and purpose; only the expected candidate id is wrong, and
    // that is enough to refuse.
    EXPECT_EQ(s.outcome(Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(
                  kOperation, s.journal, s.store, kUser, std::string(kOtherOperation))),
              "Z7OwnerKeyOrchestrationException: Z7 onboarding journal does not match operation cleanup.");
    // Runs on the state that the refused call left behind, with no new setup. Its success and the
    // two empty reads below show that the candidate id was the only obstacle and that both items
    // are now deleted.
    EXPECT_EQ(s.outcome(Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(
                  kOperation, s.journal, s.store, kUser, std::string(kCandidate))),
              "ok");
    EXPECT_FALSE(s.stagedOperation());
    EXPECT_FALSE(s.run(s.journal->read(kUser)));
  }
}

TEST(Z7OwnerKeySagaService, IdentifiersAreFreshVersion4Uuids) {
  Stack s;
  SystemSecureRandom random;
  test::FakeTimeLockShareProvider timeLock;
  // Null client and callbacks are enough here: the constructor only stores them, newUuidV4 uses
  // just the random source and emptyRoot is static. The service keeps references to timeLock and
  // random, which are declared first and so outlive it.
  Z7OwnerKeyOrchestrationService service(nullptr, nullptr, s.store, timeLock, random);
  const std::string a = service.newUuidV4();
  const std::string b = service.newUuidV4();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    // An assertion, because the index accesses below need the full length.
    ASSERT_EQ(id.size(), 36u);
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and holds the version. Index
    // 19 is the first digit of the fourth group and holds the variant, whose leading bits 10 allow
    // only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_NO_THROW(requireZ7UuidV4(id, "id"));
  }
  // A pinned result: any change to how the label or the user id enters the digest shows up here.
  EXPECT_EQ(Z7OwnerKeyOrchestrationService::emptyRoot(kZ7PackageRootEmptyLabel, kUser),
            "22fCZtAa2z3XsqXy7sG2QgRmuGF2GjQsNtIililDzMo");
}

TEST(Z7OwnerKeySagaService, TheConflictTestNeeds409AndTheCode) {
  EXPECT_TRUE(Z7OwnerKeyOrchestrationService::isKeyAuthorityConflict(
      KeyAuthorityTransportException(409, std::string("onboarding_commit_not_committed")),
      "onboarding_commit_not_committed"));
  EXPECT_FALSE(Z7OwnerKeyOrchestrationService::isKeyAuthorityConflict(
      KeyAuthorityTransportException(409, std::string("other")), "onboarding_commit_not_committed"));
  // The right code under another status: a 503 says nothing definite about the commit, so it must
  // not pass for a conflict.
  EXPECT_FALSE(Z7OwnerKeyOrchestrationService::isKeyAuthorityConflict(
      KeyAuthorityTransportException(503, std::string("onboarding_commit_not_committed")),
      "onboarding_commit_not_committed"));
  // A failure built without status or code must simply compare as false.
  EXPECT_FALSE(Z7OwnerKeyOrchestrationService::isKeyAuthorityConflict(KeyAuthorityTransportException(),
                                                                      "onboarding_commit_not_committed"));
}

}  // namespace
}  // namespace zelvane
