// The cleanup of a held first onboarding over the real store, the real
// operation journal and the real expired-onboarding journal, with a scripted
// app server answering resumes in turn and scripted Key Authority
// conversations (the replay of a pending hold, the expired completion).
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/onboarding/z7_onboarding_resume_fixtures.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using namespace test::z7_resume_fixtures;  // NOLINT: the held onboarding's answers

// Turns an outcome into text, so one comparison covers both the exception's type name and its
// message where what() carries both. "ok" means nothing was thrown. Only ZelvaneException and its
// subclasses are caught; another exception leaves the helper and fails the test.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.what();
  }
}

// ----- the scripted app server -----

class ResumeServer final : public test::UnusedZ7AppServer {
 public:
  // Each read takes the front answer, and the last one stays in the queue. With {pending,
  // attached}, read 1 gives pending and reads 2, 3 and later give attached; a single answer serves
  // a repeated reconcile. Unless failure is set, a test must fill resumes first, because front()
  // needs an element.
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string operationId, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    // Counted before the failure is thrown, so reads tells how many requests were made, not how
    // many were answered.
    ++reads;
    if (failure) std::rethrow_exception(failure);
    EXPECT_EQ(operationId, F::kOperation);
    Json next = resumes.front();
    if (resumes.size() > 1) resumes.pop_front();
    co_return parsed(next);
  }
  std::deque<Json> resumes;
  // When set, it replaces the answers for every read. It is thrown inside the coroutine, so the
  // service meets it when it awaits the task.
  std::exception_ptr failure;
  int reads = 0;
};

// One device with its storage, journals and scripted peers. Member order matters: storage refers
// to memory and lifecycle, and the store and both journals are built from storage, so each must
// come after what it uses. The callbacks of service() capture this, so a Stack must stay in place
// and outlive the services it makes.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);
  std::shared_ptr<SecureZ7ExpiredOnboardingJournal> expired =
      std::make_shared<SecureZ7ExpiredOnboardingJournal>(storage);
  std::shared_ptr<ResumeServer> server = std::make_shared<ResumeServer>();

  // The replay of the pending hold: what it was asked, what it answers.
  std::vector<Z7PendingHoldCompletionRequest> replays;
  // Left empty, the replay fails with HTTP 503. A test that expects a replay to succeed must set
  // it first.
  std::optional<Z7TerminalOnboardingSafetyHoldCompletionResult> replayResult;
  // The expired completion: what it was asked, what the expired-onboarding
  // journal held while it ran, what it answers or throws.
  std::vector<Z7ExpiredCompletionRequest> completions;
  // Filled in step with completions, so index 0 here belongs to completion 0. The snapshot is
  // needed because a successful reconcile clears the record, and nothing could be seen of it
  // afterwards.
  std::vector<std::optional<Z7ExpiredOnboardingJournalRecord>> expiredRecordDuringCompletion;
  // The default answer fits the held revision 1 that the reserved fixtures lead to, and gives head
  // revision 2. Tests replace the function to throw or to return a completion that does not fit.
  std::function<ZelvaneZ7ExpiredOnboardingCompletion()> completionAnswer = [] {
    return ZelvaneZ7ExpiredOnboardingCompletion::fromJson(completionJson(1, 2));
  };
  // Raised only by the callback that reconcile() below installs. Tests that build their own
  // request leave it at 0.
  int sessionChecks = 0;

  template <typename T>
  T run(QCoro::Task<T> task) {
    // Drives the virtual scheduler until nothing is left to run, so tests read as plain sequential
    // code. An exception of the task comes out of this call, which errorOf and the typed catches
    // rely on.
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  // withJournal = false gives the service no operation journal at all. That differs from a journal
  // that is present but holds no record for the user; some tests run both cases. The store and the
  // expired-onboarding journal are passed either way.
  Z7TerminalOnboardingSafetyHoldCleanupService service(bool withJournal = true) {
    Z7PendingHoldCompletionAction pending =
        [this](Z7PendingHoldCompletionRequest r) -> QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult> {
      // Recorded before the failure check, so a replay that fails still counts as sent.
      replays.push_back(r);
      if (!replayResult) throw KeyAuthorityTransportException(503, std::nullopt);
      co_return *replayResult;
    };
    Z7ExpiredCompletionAction complete =
        [this](Z7ExpiredCompletionRequest r) -> QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> {
      completions.push_back(r);
      // Read before completionAnswer runs, so the snapshot exists even when the answer throws, and
      // it shows what a crash during the completion would leave on the device.
      expiredRecordDuringCompletion.push_back(co_await expired->read(F::kUser));
      co_return completionAnswer();
    };
    return Z7TerminalOnboardingSafetyHoldCleanupService(server, store, withJournal ? journal : nullptr, pending,
                                                        complete, expired);
  }

  // Runs one cleanup with the standard request and gives its outcome as text. A finished expired
  // completion is also reported by an exception, so its outcome is
  // "ZelvaneZ7ExpiredOnboardingCompleted"; "ok" stands for a cleanup that returned normally.
  std::string reconcile(bool withJournal = true) {
    auto s = service(withJournal);
    Z7TerminalOnboardingSafetyHoldCleanupService::ReconcileRequest request{
        .candidateOwnerKeyId = kCandidateKeyId,
        .emailOtpResolver = {},
        .operationId = F::kOperation,
        .requireCurrentSession = [this] { ++sessionChecks; },
        .sessionToken = "session",
        .stepUpAccessToken = "step-up",
        .userId = F::kUser,
    };
    // The service is a local of this function and run() returns only when the scheduler is idle,
    // so the coroutine never outlives the service it works on.
    return errorOf([&] { run(s.reconcile(std::move(request))); });
  }

  // Puts a candidate key on the device under the held operation's id. Without it staged() would be
  // false from the start, and a check that the cleanup removed the candidate would prove nothing.
  void stage() {
    SensitiveBytes key(Bytes(32, 0x5a));
    run(store->stageCandidate(kCandidateKeyId, 1, F::kOperation, key, F::kUser));
  }
  // The record goes through fromJson, so a changed record in a mismatch test must still be well
  // formed. What is then refused is the disagreement with the operation, not the record's shape.
  void writeJournal(const Json& record) { run(journal->write(Z7OwnerKeyOperationJournalRecord::fromJson(record))); }
  // Tells whether the user has any staged candidate, not which operation it belongs to.
  bool staged() { return run(store->stagedCandidateOperationId(F::kUser)).has_value(); }
  bool journaled() { return run(journal->read(F::kUser)).has_value(); }
  bool expiredJournaled() { return run(expired->read(F::kUser)).has_value(); }
};

constexpr char kOrchestration[] = "Z7OwnerKeyOrchestrationException: ";
// Builds the full what() text of an orchestration failure, so the expected outcomes can name the
// message constants alone.
std::string orchestration(const char* message) { return std::string(kOrchestration) + message; }

// ----- holds from RESERVED -----

TEST(Z7TerminalOnboardingCleanup, AReservedHoldBeforeItsExpiryIsCleanedLocallyWithoutARequest) {
  // One second before expires_at, and the last microsecond of that second.
  for (const std::string now : {"2024-05-01T10:02:59.000000Z", "2024-05-01T10:02:59.999999Z"}) {
    SCOPED_TRACE(now);
    Stack s;
    // The time in the server's answer is what separates this case from the expired one: no test
    // moves the scheduler, and the fixture differs only in that string. At 10:02:59.999999 the
    // hold is still live, at 10:03:00.000000 it has expired.
    s.server->resumes = {reservedResume(now)};
    s.stage();
    s.writeJournal(journalJson(parsed(reservedResume(now))));
    EXPECT_EQ(s.reconcile(), "ok");
    EXPECT_TRUE(s.completions.empty());
    EXPECT_TRUE(s.replays.empty());
    // A single read is enough here: the hold was never sent to the Key Authority, so there is no
    // receipt to read back after the cleanup.
    EXPECT_EQ(s.server->reads, 1);
    EXPECT_FALSE(s.staged());
    EXPECT_FALSE(s.journaled());
    EXPECT_FALSE(s.expiredJournaled());
  }
}

TEST(Z7TerminalOnboardingCleanup, AReservedHoldAtItsExpiryIsCompletedAsExpired) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced);
    Stack s;
    // Exactly expires_at, so the limit itself already counts as expired. Together with the
    // 10:02:59.999999 case above this fixes the boundary to the microsecond.
    Json resume = reservedResume("2024-05-01T10:03:00.000000Z");
    // Whether the resume replaced an earlier session must not change the path; both values have to
    // give the same completion and the same cleanup.
    resume["resume_session_replaced"] = replaced;
    s.server->resumes = {resume};
    s.stage();
    s.writeJournal(journalJson(parsed(resume)));
    const std::string outcome = s.reconcile();
    // The completion is reported by throwing, so the caller cannot mistake an expired onboarding
    // for an ordinary cleaned hold. The exception comes only after the local state is cleared, as
    // the checks at the end show.
    EXPECT_EQ(outcome, "ZelvaneZ7ExpiredOnboardingCompleted");
    // A fatal assertion, since the lines below index element 0 of both recorded vectors.
    ASSERT_EQ(s.completions.size(), 1u);
    EXPECT_EQ(s.completions[0].operation.operationId, F::kOperation);
    EXPECT_EQ(s.completions[0].candidateOwnerKeyId, kCandidateKeyId);
    EXPECT_EQ(s.completions[0].sessionToken, "session");
    EXPECT_EQ(s.completions[0].stepUpAccessToken, "step-up");
    // The expired-onboarding record was written before the completion ran...
    ASSERT_TRUE(s.expiredRecordDuringCompletion[0].has_value());
    const auto& record = *s.expiredRecordDuringCompletion[0];
    EXPECT_EQ(record.operationId(), F::kOperation);
    EXPECT_EQ(record.candidateOwnerKeyId(), kCandidateKeyId);
    // The record keeps the digest of the original reservation body and the revision at which the
    // operation was held, so it ties the pending completion to that exact request.
    EXPECT_EQ(record.toJson()["original_body_sha256"], digestOf(reservationBody()));
    EXPECT_EQ(record.toJson()["held_revision"], 1);
    // ...and cleared with the device's onboarding state after it.
    EXPECT_FALSE(s.expiredJournaled());
    EXPECT_FALSE(s.staged());
    EXPECT_FALSE(s.journaled());
    EXPECT_TRUE(s.replays.empty());
  }
}

TEST(Z7TerminalOnboardingCleanup, TheExpiredSignalCarriesTheCompletion) {
  Stack s;
  s.server->resumes = {reservedResume("2024-05-01T10:03:30.000000Z")};
  // No operation journal and no staged candidate: an expired hold can be completed from the
  // server's answer alone. The empty requireCurrentSession below is accepted as well.
  auto service = s.service(false);
  Z7TerminalOnboardingSafetyHoldCleanupService::ReconcileRequest request{
      .candidateOwnerKeyId = kCandidateKeyId,
      .emailOtpResolver = {},
      .operationId = F::kOperation,
      .requireCurrentSession = {},
      .sessionToken = "session",
      .stepUpAccessToken = "step-up",
      .userId = F::kUser,
  };
  // Caught by type instead of through errorOf, because the text would drop the completion that the
  // exception carries.
  try {
    s.run(service.reconcile(std::move(request)));
    ADD_FAILURE() << "no signal";
  } catch (const ZelvaneZ7ExpiredOnboardingCompleted& e) {
    EXPECT_EQ(e.completion().headRevision(), 2);
    EXPECT_EQ(e.completion().candidateOwnerKeyId(), kCandidateKeyId);
  }
}

TEST(Z7TerminalOnboardingCleanup, AJournalOfAnotherOperationOrChallengeStopsTheExpiredCompletionBeforeAnyWrite) {
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
  };
  // Each row breaks one binding and leaves the rest matching, so a check that is dropped from the
  // service shows up under its own row name. The generations row moves both numbers together, to 1
  // and 2.
  const std::vector<Row> rows = {
      {"operation", [](Json& r) { r["operation_id"] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4"; }},
      {"idempotency key", [](Json& r) { r["idempotency_key"] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d5"; }},
      {"purpose", [](Json& r) { r["purpose"] = "password-rekey"; }},
      {"generations",
       [](Json& r) {
         r["current_generation"] = 1;
         r["candidate_generation"] = 2;
       }},
      {"candidate key",
       [](Json& r) { r["candidate_authority_owner_key_id"] = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f6b"; }},
      {"challenge", [](Json& r) { r["challenge_id"] = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6e"; }},
      {"challenge nonce", [](Json& r) { r["challenge_nonce"] = "UFFSU1RVVldYWVpbXF1eXA"; }},
      {"intent", [](Json& r) { r["z7_intent_sha256"] = digestOf("other"); }},
      {"binding", [](Json& r) { r["authority_binding_sha256"] = digestOf("other"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    // One minute past the expiry, so with a matching record this resume would go on to the expired
    // completion. Only the changed record stops it.
    const Json resume = reservedResume("2024-05-01T10:04:00.000000Z");
    s.server->resumes = {resume};
    s.stage();
    Json record = journalJson(parsed(resume));
    row.change(record);
    s.writeJournal(record);
    const std::string outcome = s.reconcile();
    // A record of another purpose is refused by the cleanup's own rule too;
    // either way nothing is sent and nothing written.
    EXPECT_EQ(outcome, orchestration(kZ7ExpiredOnboardingJournalMismatch));
    EXPECT_TRUE(s.completions.empty());
    // The comparison has to come before the expired-onboarding record is written. Otherwise a
    // refused run would leave a record for an operation that the device's own journal contradicts.
    EXPECT_FALSE(s.expiredJournaled());
    EXPECT_TRUE(s.staged());
    EXPECT_TRUE(s.journaled());
  }
}

TEST(Z7TerminalOnboardingCleanup, AKeyAuthorityConflictAfterTheExpiryRestartsOnlyWithAJournalRecord) {
  struct Row {
    const char* name;
    bool journal;
    int status;
    std::string code;
    std::string outcome;
  };
  // A restart is asked for only when three things meet: status 409, the code
  // key_authority_conflict and a journal record on the device. Each further row drops one of them,
  // and the transport exception then passes through unchanged.
  const std::vector<Row> rows = {
      {"conflict with record", true, 409, "key_authority_conflict",
       "Z7InterruptedOnboardingRestartRequiredException: the interrupted onboarding must be restarted."},
      {"conflict without record", false, 409, "key_authority_conflict", "KeyAuthorityTransportException"},
      {"other conflict code", true, 409, "candidate_conflict", "KeyAuthorityTransportException"},
      {"unavailable", true, 503, "", "KeyAuthorityTransportException"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    const Json resume = reservedResume("2024-05-01T10:03:00.000000Z");
    s.server->resumes = {resume};
    s.stage();
    if (row.journal) s.writeJournal(journalJson(parsed(resume)));
    const int status = row.status;
    // An empty code in the table stands for an answer without a code, which is nullopt and not an
    // empty string.
    const std::optional<std::string> code = row.code.empty() ? std::nullopt : std::optional<std::string>(row.code);
    s.completionAnswer = [status, code]() -> ZelvaneZ7ExpiredOnboardingCompletion {
      throw KeyAuthorityTransportException(status, code);
    };
    bool restart = false;
    // Starts as true so that the later EXPECT_FALSE can pass only if the exception itself reported
    // false.
    bool fromAnotherDevice = true;
    std::string outcome;
    try {
      // The service gets a journal in every row; row.journal decides only whether a record was
      // written to it.
      auto service = s.service();
      Z7TerminalOnboardingSafetyHoldCleanupService::ReconcileRequest request{
          .candidateOwnerKeyId = kCandidateKeyId,
          .emailOtpResolver = {},
          .operationId = F::kOperation,
          .requireCurrentSession = {},
          .sessionToken = "session",
          .stepUpAccessToken = "step-up",
          .userId = F::kUser,
      };
      s.run(service.reconcile(std::move(request)));
    } catch (const Z7InterruptedOnboardingRestartRequiredException& e) {
      restart = true;
      fromAnotherDevice = e.startedOnAnotherDevice();
      outcome = e.what();
    } catch (const KeyAuthorityTransportException& e) {
      outcome = "KeyAuthorityTransportException";
      EXPECT_EQ(e.statusCode(), row.status);
    }
    EXPECT_EQ(outcome, row.outcome);
    if (restart) {
      EXPECT_FALSE(fromAnotherDevice);
    }
    // The expired-onboarding record stays for the next start to finish;
    // the device's onboarding state is kept.
    EXPECT_TRUE(s.expiredJournaled());
    EXPECT_TRUE(s.staged());
    // With no record written, none may appear; with one written, it must survive the failure.
    EXPECT_EQ(s.journaled(), row.journal);
  }
}

TEST(Z7TerminalOnboardingCleanup, ACompletionOfAnotherOperationIsRefusedAndClearsNothing) {
  Stack s;
  const Json resume = reservedResume("2024-05-01T10:03:00.000000Z");
  s.server->resumes = {resume};
  s.stage();
  s.writeJournal(journalJson(parsed(resume)));
  // The completion comes back without an error but its revisions 4 and 5 do not fit the operation
  // held at revision 1. It is checked before anything is cleared, so all three local records
  // remain and a later run can try again.
  s.completionAnswer = [] { return ZelvaneZ7ExpiredOnboardingCompletion::fromJson(completionJson(4, 5)); };
  EXPECT_EQ(s.reconcile(), "FormatException: Terminal completion does not match the immutable held operation.");
  EXPECT_TRUE(s.expiredJournaled());
  EXPECT_TRUE(s.staged());
  EXPECT_TRUE(s.journaled());
}

TEST(Z7TerminalOnboardingCleanup, ARepeatedReconcileAfterAStopWritesTheSameRecordAgainAndFinishes) {
  Stack s;
  const Json resume = reservedResume("2024-05-01T10:03:00.000000Z");
  s.server->resumes = {resume};
  s.stage();
  s.writeJournal(journalJson(parsed(resume)));
  // The first attempt stops after the expired-onboarding record is written and before a completion
  // arrives. The second run then meets its own record, so writing an equal record again must be
  // accepted, not refused as a conflict.
  s.completionAnswer = []() -> ZelvaneZ7ExpiredOnboardingCompletion {
    throw KeyAuthorityTransportException(503, std::nullopt);
  };
  EXPECT_EQ(s.reconcile(), "KeyAuthorityTransportException: HTTP 503.");
  EXPECT_TRUE(s.expiredJournaled());
  s.completionAnswer = [] { return ZelvaneZ7ExpiredOnboardingCompletion::fromJson(completionJson(1, 2)); };
  // The server queue still holds its single resume, so the second run starts from the same answer
  // as the first and must build the same record.
  EXPECT_EQ(s.reconcile(), "ZelvaneZ7ExpiredOnboardingCompleted");
  EXPECT_FALSE(s.expiredJournaled());
  EXPECT_FALSE(s.staged());
  EXPECT_FALSE(s.journaled());
}

// ----- pending holds -----

TEST(Z7TerminalOnboardingCleanup, APendingHoldIsReplayedByteForByteAndItsAttachedReceiptCompared) {
  Stack s;
  PendingCase c;
  // The first answer is read before the replay and shows the receipt pending; the second is read
  // after it and shows the receipt attached.
  s.server->resumes = {c.resume(), c.attachedResume()};
  s.stage();
  s.writeJournal(journalJson(parsed(c.resume())));
  s.replayResult = c.result();
  EXPECT_EQ(s.reconcile(), "ok");
  ASSERT_EQ(s.replays.size(), 1u);
  const auto& replay = s.replays[0];
  EXPECT_EQ(replay.transitionRequestId, F::kTransitionRequest);
  EXPECT_EQ(replay.userId, F::kUser);
  EXPECT_EQ(replay.sessionToken, "session");
  EXPECT_EQ(replay.stepUpAccessToken, "step-up");
  // Body and digest must equal those the server registered. A body built anew from its fields
  // could differ in bytes, and its digest would then no longer match the registered one.
  EXPECT_EQ(replay.request.canonicalBodyBase64Url(), c.pendingReadback()["request_body_base64url"]);
  EXPECT_EQ(replay.request.bodySha256, c.pendingReadback()["request_body_sha256"]);
  // The session check is handed on, so the replay can test the session during its own steps too.
  EXPECT_TRUE(replay.requireCurrentSession);
  EXPECT_EQ(s.server->reads, 2);
  EXPECT_FALSE(s.staged());
  EXPECT_FALSE(s.journaled());
}

TEST(Z7TerminalOnboardingCleanup, APendingHoldWithoutJournalRecordFailsBeforeAnythingIsSent) {
  // true means a journal without a record, false means no journal at all. Both must end the same
  // way.
  for (const bool withJournal : {true, false}) {
    Stack s;
    PendingCase c;
    s.server->resumes = {c.resume(), c.attachedResume()};
    s.stage();
    // The replay is set up to succeed, so the expected failure can come only from the missing
    // record, and the empty replays list proves that it came first.
    s.replayResult = c.result();
    EXPECT_EQ(s.reconcile(withJournal), orchestration(kZ7TerminalLocalBindingsInconsistent));
    EXPECT_TRUE(s.replays.empty());
    EXPECT_TRUE(s.staged());
  }
}

// A row can spoil either side of the comparison: after shapes the second resume, changeResult
// shapes what the replay returned.
TEST(Z7TerminalOnboardingCleanup, AfterTheReplayTheReceiptMustBeAttachedAndTheSame) {
  struct Row {
    const char* name;
    std::function<Json(const PendingCase&)> after;
    std::function<void(Z7TerminalOnboardingSafetyHoldCompletionResult&)> changeResult;
    std::string outcome;
  };
  const auto same = [](Z7TerminalOnboardingSafetyHoldCompletionResult&) {};
  // Captures change by value, since the returned function is stored in the rows and called long
  // after this call has ended.
  const auto attachedWith = [](std::function<void(Json&)> change) {
    return [change](const PendingCase& c) { return c.attachedResume(change); };
  };
  // Commit times are compared as instants with microsecond precision, not as text.
  // 12:02:00.000000+02:00 is 10:02:00 UTC and matches, while 10:02:00.000001Z is one microsecond
  // off and is refused. The last three rows leave the readback intact and change the replay's
  // result instead.
  const std::vector<Row> rows = {
      {"same receipt", [](const PendingCase& c) { return c.attachedResume(); }, same, "ok"},
      {"still pending", [](const PendingCase& c) { return c.resume(); }, same,
       orchestration(kZ7TerminalReceiptNotAttached)},
      {"commit time one microsecond later",
       attachedWith([](Json& a) { a["receipt_committed_at"] = "2024-05-01T10:02:00.000001Z"; }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"commit time with an offset, same instant",
       attachedWith([](Json& a) { a["receipt_committed_at"] = "2024-05-01T12:02:00.000000+02:00"; }), same, "ok"},
      {"other receipt id", attachedWith([](Json& a) { a["receipt_id"] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1c"; }),
       same, orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"other payload digest", attachedWith([](Json& a) { a["receipt_payload_sha256"] = digestOf("x"); }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"other signature", attachedWith([](Json& a) { a["receipt_signature"] = F::bytesOf(64, 0x6c); }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"other key version", attachedWith([](Json& a) { a["receipt_signing_key_version"] = 3; }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"other transition request",
       attachedWith([](Json& a) { a["transition_request_id"] = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2d"; }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"other body digest", attachedWith([](Json& a) { a["request_body_sha256"] = digestOf("x"); }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"other evidence", attachedWith([](Json& a) { a["evidence_sha256"] = digestOf("x"); }), same,
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"result of another request", [](const PendingCase& c) { return c.attachedResume(); },
       [](auto& r) { r.transitionRequestId = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2d"; },
       orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"result over another body", [](const PendingCase& c) { return c.attachedResume(); },
       [](auto& r) { r.requestBodySha256 = digestOf("x"); }, orchestration(kZ7TerminalReceiptReadbackInconsistent)},
      {"result with another evidence", [](const PendingCase& c) { return c.attachedResume(); },
       [](auto& r) { r.evidenceSha256 = digestOf("x"); }, orchestration(kZ7TerminalReceiptReadbackInconsistent)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    PendingCase c;
    s.server->resumes = {c.resume(), row.after(c)};
    s.stage();
    s.writeJournal(journalJson(parsed(c.resume())));
    auto result = c.result();
    row.changeResult(result);
    s.replayResult = result;
    EXPECT_EQ(s.reconcile(), row.outcome);
    // The replay was sent once in each row, mismatches included: these faults can be found only
    // after the second read. Keeping the local state is then what allows another attempt.
    EXPECT_EQ(s.replays.size(), 1u);
    const bool cleaned = row.outcome == "ok";
    EXPECT_EQ(s.staged(), !cleaned);
    EXPECT_EQ(s.journaled(), !cleaned);
  }
}

TEST(Z7TerminalOnboardingCleanup, AFailedReplayPassesOnAndKeepsTheDeviceState) {
  Stack s;
  PendingCase c;
  s.server->resumes = {c.resume()};
  s.stage();
  s.writeJournal(journalJson(parsed(c.resume())));
  // replayResult is left empty, so the scripted replay throws 503. The error reaches the caller
  // unchanged, and no second read follows because there is no receipt to compare.
  EXPECT_EQ(s.reconcile(), "KeyAuthorityTransportException: HTTP 503.");
  EXPECT_EQ(s.server->reads, 1);
  EXPECT_TRUE(s.staged());
  EXPECT_TRUE(s.journaled());
}

TEST(Z7TerminalOnboardingCleanup, TheRegisteredHoldBodyMustBelongToTheOperationJournalCandidateAndHold) {
  struct Row {
    const char* name;
    std::function<void(PendingCase&)> change;
    std::string outcome;
  };
  const std::string bindings = orchestration(kZ7TerminalRetryBindingsInconsistent);
  const std::string body = orchestration(kZ7TerminalRetryBodyInvalid);
  const std::string other = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  // Two kinds of refusal are kept apart. A body that is invalid in itself, such as an e-mail
  // policy with time 0, gives the body message; a valid body that belongs to something else gives
  // the bindings message.
  const std::vector<Row> rows = {
      {"as registered", [](PendingCase&) {}, "ok"},
      {"sequence 3 with the evidence of revision 2",
       [](PendingCase& c) {
         // The evidence stays at revision 2 while the hold has sequence 3. The evidence describes
         // the state just before the hold, so its revision must be one less than the sequence: 3 -
         // 1 = 2. The next row uses revision 3 and is refused.
         c.operation = preparedHeld(3);
         c.sequence = 3;
       },
       "ok"},
      {"sequence 3 with the evidence of revision 3",
       [](PendingCase& c) {
         c.operation = preparedHeld(3);
         c.sequence = 3;
         c.body.evidence = evidenceAt(c.operation, 3, kFrom);
       },
       bindings},
      {"evidence of another state", [](PendingCase& c) { c.body.evidence = evidenceAt(c.operation, 1, "RESERVED"); },
       bindings},
      {"readback evidence differs from the body's",
       [](PendingCase& c) { c.changeReadback = [](Json& r) { r["evidence_sha256"] = digestOf("x"); }; }, bindings},
      {"not a hold request",
       [](PendingCase& c) {
         c.changeReadback = [](Json& r) {
           const std::string text = R"({"action":"put_candidate_on_safety_hold"})";
           r["request_body_base64url"] = b64(text);
           // The digest is recomputed for the replaced text, so the digest check passes and the
           // refusal must come from reading the body as a hold request.
           r["request_body_sha256"] = digestOf(text);
         };
       },
       body},
      {"e-mail time 0 under device-email-recent",
       [](PendingCase& c) {
         c.body.policy = "device-email-recent";
         c.body.emailConfirmedAt = 0;
       },
       body},
      {"an e-mail time under mfa-aal2", [](PendingCase& c) { c.body.emailConfirmedAt = 1714557000; }, body},
      {"other operation", [other](PendingCase& c) { c.body.operationId = other; }, bindings},
      {"other idempotency key", [other](PendingCase& c) { c.body.idempotencyKey = other; }, bindings},
      {"other owner", [other](PendingCase& c) { c.body.ownerId = other; }, bindings},
      {"other device", [other](PendingCase& c) { c.body.deviceId = other; }, bindings},
      {"other device generation", [](PendingCase& c) { c.body.deviceGeneration = 3; }, bindings},
      {"other install", [other](PendingCase& c) { c.body.clientInstallId = other; }, bindings},
      {"other authority generation", [](PendingCase& c) { c.body.authorityGeneration = 1; }, bindings},
      {"other release generation", [](PendingCase& c) { c.body.releaseGeneration = 2; }, bindings},
      {"other intent", [](PendingCase& c) { c.body.z7Intent = digestOf("x"); }, bindings},
      {"other authority binding", [](PendingCase& c) { c.body.authorityBinding = digestOf("x"); }, bindings},
      {"other policy",
       [](PendingCase& c) {
         // Policy and time agree with each other here, so the body is valid; it fails only because
         // the operation was held under another policy.
         c.body.policy = "device-email-recent";
         c.body.emailConfirmedAt = 1714557000;
       },
       bindings},
      {"other factor", [other](PendingCase& c) { c.body.factorReference = other; }, bindings},
      {"other expected state", [](PendingCase& c) { c.body.expectedState = "HETZNER_CANDIDATE_VERIFIED"; }, bindings},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PendingCase c;
    // The change must come before resume() is called, as the resume and the journal record are
    // both derived from the changed case.
    row.change(c);
    const auto resume = parsed(c.resume());
    const auto record = Z7OwnerKeyOperationJournalRecord::fromJson(journalJson(resume));
    // pending refers into resume, which must therefore stay alive through the check. std::get
    // throws if the fixture ever yields another kind of terminal.
    const auto& pending = std::get<ZelvaneZ7PendingAuthorityReceiptReadback>(*resume.safetyHoldTerminal);
    EXPECT_EQ(errorOf([&] { requireZ7PendingTerminalOnboardingBindings(record, pending, resume, F::kUser); }),
              row.outcome);
  }
}

TEST(Z7TerminalOnboardingCleanup, AnEmailBoundHoldMatchesByPolicyFormAndWholeSecond) {
  struct Row {
    const char* name;
    std::string serverPolicy;
    std::string serverEmailTime;
    std::string bodyPolicy;
    std::int64_t bodyEmailSeconds;
    bool matches;
  };
  // 2024-05-01T09:50:00Z is 1714557000 in Unix seconds. The server's fraction is cut off, so
  // 09:50:00.750000 still matches 1714557000, while 09:50:01 is 1714557001 and does not. Equal
  // times do not help when the policies differ.
  const std::vector<Row> rows = {
      {"chain", "DEVICE_EMAIL_CHAIN", "2024-05-01T09:50:00.000000Z", "device-email-chain", 1714556999 + 1, true},
      {"recent with a fraction", "DEVICE_EMAIL_RECENT", "2024-05-01T09:50:00.750000Z", "device-email-recent",
       1714557000, true},
      {"recent one second off", "DEVICE_EMAIL_RECENT", "2024-05-01T09:50:01.000000Z", "device-email-recent", 1714557000,
       false},
      {"chain against recent", "DEVICE_EMAIL_CHAIN", "2024-05-01T09:50:00.000000Z", "device-email-recent", 1714557000,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PendingCase c;
    c.operation["step_up_policy"] = row.serverPolicy;
    c.operation["email_confirmed_at"] = row.serverEmailTime;
    c.body.policy = row.bodyPolicy;
    c.body.emailConfirmedAt = row.bodyEmailSeconds;
    const auto resume = parsed(c.resume());
    const auto record = Z7OwnerKeyOperationJournalRecord::fromJson(journalJson(resume));
    const auto& pending = std::get<ZelvaneZ7PendingAuthorityReceiptReadback>(*resume.safetyHoldTerminal);
    EXPECT_EQ(errorOf([&] { requireZ7PendingTerminalOnboardingBindings(record, pending, resume, F::kUser); }),
              row.matches ? "ok" : orchestration(kZ7TerminalRetryBindingsInconsistent));
  }
}

TEST(Z7TerminalOnboardingCleanup, TheStepUpPolicyTakesTheKeyAuthorityForm) {
  // The server's upper-case name with underscores becomes lower case with hyphens. The hold body
  // carries the second form, so the binding check needs this conversion before it can compare
  // policies.
  EXPECT_EQ(z7KeyAuthorityStepUpPolicyText("MFA_AAL2"), "mfa-aal2");
  EXPECT_EQ(z7KeyAuthorityStepUpPolicyText("DEVICE_EMAIL_CHAIN"), "device-email-chain");
  EXPECT_EQ(z7KeyAuthorityStepUpPolicyText("DEVICE_EMAIL_RECENT"), "device-email-recent");
}

// ----- local bindings -----

TEST(Z7TerminalOnboardingCleanup, TheJournalRecordMustNameTheHeldOperationAndItsCandidate) {
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::string other = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
  const std::vector<Row> rows = {
      {"owner", [other](Json& r) { r["owner_id"] = other; }},
      {"operation", [other](Json& r) { r["operation_id"] = other; }},
      {"idempotency key", [other](Json& r) { r["idempotency_key"] = other; }},
      {"purpose", [](Json& r) { r["purpose"] = "password-rekey"; }},
      {"generations",
       [](Json& r) {
         r["current_generation"] = 1;
         r["candidate_generation"] = 2;
       }},
      {"candidate owner key", [other](Json& r) { r["candidate_authority_owner_key_id"] = other; }},
      {"factor", [other](Json& r) { r["factor_reference"] = other; }},
      {"factor commitment", [](Json& r) { r["factor_commitment_sha256"] = digestOf("x"); }},
      {"wrapper", [](Json& r) { r["encoded_owner_key_wrapper"] = "z7.kowner.v1.eyJ9"; }},
      {"wrapper digest", [](Json& r) { r["wrapper_sha256"] = digestOf("x"); }},
      {"password kdf", [](Json& r) { r["password_kdf_sha256"] = digestOf("x"); }},
      {"package root", [](Json& r) { r["package_root_sha256"] = digestOf("x"); }},
      {"death root", [](Json& r) { r["death_material_root_sha256"] = digestOf("x"); }},
      {"auth intent", [](Json& r) { r["auth_intent_sha256"] = digestOf("x"); }},
      {"verifier", [](Json& r) { r["candidate_verifier_sha256"] = digestOf("x"); }},
      {"intent", [](Json& r) { r["z7_intent_sha256"] = digestOf("x"); }},
      {"authority binding", [](Json& r) { r["authority_binding_sha256"] = digestOf("x"); }},
  };
  PendingCase c;
  const auto resume = parsed(c.attachedResume());
  // The unchanged record is checked first. Without this baseline the rows below could all fail for
  // a reason unrelated to the field they change.
  const std::optional<Z7OwnerKeyOperationJournalRecord> good =
      Z7OwnerKeyOperationJournalRecord::fromJson(journalJson(resume));
  EXPECT_EQ(errorOf([&] { requireZ7TerminalOnboardingLocalBindings(kCandidateKeyId, good, resume, F::kUser); }), "ok");
  // The check itself refuses a missing record. Reconcile still accepts an attached hold without
  // one, as the next test shows, so whether a record is required depends on the kind of hold.
  EXPECT_EQ(errorOf([&] { requireZ7TerminalOnboardingLocalBindings(kCandidateKeyId, std::nullopt, resume, F::kUser); }),
            orchestration(kZ7TerminalLocalBindingsInconsistent));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json json = journalJson(resume);
    row.change(json);
    // Parsed outside errorOf, so a record that the parser rejects fails the test instead of
    // passing as a binding mismatch.
    const std::optional<Z7OwnerKeyOperationJournalRecord> record = Z7OwnerKeyOperationJournalRecord::fromJson(json);
    EXPECT_EQ(errorOf([&] { requireZ7TerminalOnboardingLocalBindings(kCandidateKeyId, record, resume, F::kUser); }),
              orchestration(kZ7TerminalLocalBindingsInconsistent));
  }
}

// ----- attached holds -----

TEST(Z7TerminalOnboardingCleanup, AnAttachedHoldIsComparedWithItsJournalWhenThereIsOne) {
  struct Row {
    const char* name;
    bool journal;
    bool consistent;
    std::string outcome;
  };
  // The receipt is already attached, so the server has settled the hold and the journal is only a
  // cross-check: absence is accepted, contradiction is not. A pending hold is stricter, because
  // its body must be replayed and a record is required.
  const std::vector<Row> rows = {
      {"with a matching record", true, true, "ok"},
      {"without record", false, true, "ok"},
      {"with a record of another candidate", true, false, orchestration(kZ7TerminalLocalBindingsInconsistent)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    PendingCase c;
    s.server->resumes = {c.attachedResume()};
    s.stage();
    Json record = journalJson(parsed(c.attachedResume()));
    if (!row.consistent) record["wrapper_sha256"] = digestOf("x");
    if (row.journal) s.writeJournal(record);
    EXPECT_EQ(s.reconcile(), row.outcome);
    EXPECT_TRUE(s.replays.empty());
    EXPECT_TRUE(s.completions.empty());
    const bool cleaned = row.outcome == "ok";
    EXPECT_EQ(s.staged(), !cleaned);
    if (row.journal) {
      EXPECT_EQ(s.journaled(), !cleaned);
    }
  }
}

TEST(Z7TerminalOnboardingCleanup, ANotFoundResumeIsTheRestartSignalAndChangesNothing) {
  Stack s;
  // No journal record is written here. Unlike the Key Authority conflict after an expiry, a 404
  // for the operation gives the restart signal without one.
  s.server->failure = std::make_exception_ptr(ZelvaneApiException(404, "not_found", "/v1/x"));
  s.stage();
  EXPECT_EQ(s.reconcile(),
            "Z7InterruptedOnboardingRestartRequiredException: the interrupted onboarding must be restarted.");
  EXPECT_TRUE(s.staged());
}

TEST(Z7TerminalOnboardingCleanup, ALostSessionStopsTheCleanupAtEachCheck) {
  // Count the checks of a full pending run, then lose the session at each.
  int total = 0;
  {
    Stack s;
    PendingCase c;
    s.server->resumes = {c.resume(), c.attachedResume()};
    s.stage();
    s.writeJournal(journalJson(parsed(c.resume())));
    s.replayResult = c.result();
    EXPECT_EQ(s.reconcile(), "ok");
    // Taken from a run that succeeds, so the loop below covers every check even when the service
    // gains more of them.
    total = s.sessionChecks;
  }
  // Eight checks come before the cleanup starts, one after it ends.
  ASSERT_GT(total, 8);
  // Each round needs a fresh Stack, since an interrupted run may already have used up server
  // answers or changed the device state.
  for (int lostAt = 1; lostAt <= total; ++lostAt) {
    SCOPED_TRACE(lostAt);
    Stack s;
    PendingCase c;
    s.server->resumes = {c.resume(), c.attachedResume()};
    s.stage();
    s.writeJournal(journalJson(parsed(c.resume())));
    s.replayResult = c.result();
    auto service = s.service();
    int count = 0;
    Z7TerminalOnboardingSafetyHoldCleanupService::ReconcileRequest request{
        .candidateOwnerKeyId = kCandidateKeyId,
        .emailOtpResolver = {},
        .operationId = F::kOperation,
        .requireCurrentSession =
            [&count, lostAt] {
              // Throws at exactly one check and lets later ones pass. If the service swallowed the
              // exception and went on, the run would end as "ok" and the comparison below would
              // fail.
              if (++count == lostAt) throw StateError("session lost");
            },
        .sessionToken = "session",
        .stepUpAccessToken = "step-up",
        .userId = F::kUser,
    };
    EXPECT_EQ(errorOf([&] { s.run(service.reconcile(std::move(request))); }), "Bad state: session lost");
    // Rounds between 8 and total make no claim about the local state, because the cleanup may then
    // be partly done.
    if (lostAt <= 8) {
      EXPECT_TRUE(s.staged());
      EXPECT_TRUE(s.journaled());
    }
    // The last check follows the cleanup, so the caller sees the lost session although the device
    // state is already gone.
    if (lostAt == total) {
      EXPECT_FALSE(s.staged());
      EXPECT_FALSE(s.journaled());
    }
    // These limits fix the order of the steps: check 1, first read, checks 2 to 5, replay, check
    // 6, second read. Lost at 5 gives 0 replays and 1 read, at 6 gives 1 and 1, at 7 gives 1 and
    // 2. A check added or moved in the service shifts these numbers and the 8 above.
    EXPECT_EQ(s.replays.size(), lostAt <= 5 ? 0u : 1u);
    EXPECT_EQ(s.server->reads, lostAt <= 1 ? 0 : lostAt <= 6 ? 1 : 2);
  }
}

}  // namespace
}  // namespace zelvane
