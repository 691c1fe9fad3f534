// The password-change transaction over the real operation journal (in-memory
// secure storage), a scripted owner-key saga and app server that share one
// server operation, and a counting hosted-auth password update: the crash
// table (a crash leaves its task suspended for good; the rerun starts over
// the same journal and server state), the commit failure that ends on hold,
// the in-doubt outcomes and the refusals.
#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using State = ZelvanePasswordChangeTransactionState;

constexpr char kCandidateKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kChallenge[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
// Start of the challenge window. The body expires 300 seconds later, at 1797674700, and the
// fixture's clock stands 10 seconds in, so 290 seconds are left.
constexpr std::int64_t kIssuedAt = 1797674400;
constexpr char kNewPassword[] = "Correct-Horse-Battery-9";

// Never resumes: the task that awaits it stops there for good, as a process
// that crashed at that point.
struct Crash {
  // Returning false makes the awaiting coroutine suspend; returning true would let it run on past
  // the crash point.
  bool await_ready() const noexcept { return false; }
  // The handle is dropped, so nothing can resume the task. The scheduler then runs out of work,
  // and Fixture::run reports that as "crashed".
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};

// The canonical request that the journal record is built from. Each ServerState gets its own copy,
// so a test can edit or erase one member without touching another fixture.
Json canonicalBody() {
  Json body = Json::object();
  body["owner_id"] = F::kUser;
  body["operation_id"] = F::kOperation;
  body["idempotency_key"] = F::kIdempotencyKey;
  body["purpose"] = "password-rekey";
  body["challenge_id"] = kChallenge;
  body["challenge_nonce"] = "c2VydmVyLW5vbmNl";
  body["issued_at"] = kIssuedAt;
  body["expires_at"] = kIssuedAt + 300;
  body["z7_intent_sha256"] = F::digest("intent");
  body["authority_binding_sha256"] = F::digest("binding");
  return body;
}

// The server's one operation and what happened to it.
struct ServerState {
  Json body = canonicalBody();
  std::string state;  // "" until reserved
  // The state the operation was in when it was put on hold. It is reported only while the state is
  // SAFETY_HOLD.
  std::string holdOrigin;
  std::int64_t revision = 0;
  // Counts the calls of the saga's commit, including those that then crash or fail, so a crash at
  // the commit's start followed by a good rerun gives 2.
  int commits = 0;
  int holds = 0;
  int prepares = 0;
  // Set only once the commit has walked through to COMMITTED, so it tells a finished commit from
  // one that stopped on the way.
  bool promoted = false;

  // Renders the operation in its present state for generation 1 to 2. The body is serialized anew
  // on each call, so an edited body shows up in the next read.
  Json operationJson() const {
    Json op = F::operation();
    op["purpose"] = "password-rekey";
    op["current_generation"] = 1;
    op["candidate_generation"] = 2;
    op["state"] = state;
    op["revision"] = revision;
    if (state == "SAFETY_HOLD") op["safety_hold_from_state"] = holdOrigin;
    // The same text is both encoded and hashed, so an edited body still carries a matching digest
    // and the tests reach the checks on its members.
    const std::string text = writeJson(body);
    Json request = Json::object();
    request["body_base64url"] = base64UrlEncodeUnpadded(Bytes(text.begin(), text.end()));
    request["body_sha256"] = F::digest(text);
    op["key_authority_request"] = request;
    return op;
  }
  // Works on a copy, so the shared operation keeps its real state and revision while a candidate
  // is built as it looked right after preparation.
  Json preparedOperationJson() const {
    ServerState prepared = *this;
    prepared.state = "KA_CANDIDATE_PREPARED";
    prepared.revision = 1;
    return prepared.operationJson();
  }
  // Each move raises the revision by one. From the prepared revision 1, a full commit makes six
  // moves and ends at COMMITTED with revision 7.
  void moveTo(const std::string& next) {
    state = next;
    ++revision;
  }
};

// The values are fixed, so two calls give equal registrations; the journal record test relies on
// this when it compares the JSON. Generation 2 is the operation's candidate generation.
ZelvaneZ7OwnerRecoveryShareARegistration registration() {
  ZelvaneZ7OwnerRecoveryShareARegistration::Fields fields;
  fields.registrationId = "11111111-1111-4111-9111-111111111111";
  fields.authorityGeneration = 2;
  fields.currentVerifierSha256 = F::digest("rekey-verifier");
  fields.factorCommitmentSha256 = F::digest("factor-commitment");
  fields.packageRootSha256 = F::digest("package-root");
  fields.deathMaterialRootSha256 = F::digest("death-material-root");
  fields.timeLockCiphertextBase64Url = F::bytesOf(64, 0x33);
  fields.timeLockRound = 1000;
  fields.shareACommitmentSha256 = F::digest("share-a");
  fields.registrationReceiptSha256 = F::digest("receipt");
  fields.registeredAt = UtcInstant::fromSeconds(kIssuedAt);
  return ZelvaneZ7OwnerRecoveryShareARegistration(fields);
}

// Builds the candidate through the same resume parser that the scripted server uses, always from
// the prepared form at revision 1, whatever state the server is in now.
Z7PreparedOwnerKeyCandidate candidateOf(const ServerState& server) {
  const Json op = server.preparedOperationJson();
  const Json resume = F::resume(op, F::candidateResumeFor(op), nullptr);
  ZelvaneZ7OwnerKeyOperationResume read = ZelvaneZ7OwnerKeyOperationResume::fromJson(resume, F::kUser, false);
  return Z7PreparedOwnerKeyCandidate{
      read.operation, *read.candidate, kCandidateKey, "z7.kowner.v1." + F::digest("owner-key"), registration(), ""};
}

class ScriptedServer final : public test::UnusedZ7AppServer {
 public:
  explicit ScriptedServer(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> getZ7OwnerKeyOperation(std::string, std::string sessionToken,
                                                                 std::string) override {
    // Recorded as received, so a test can see whether the blanks around the request's token were
    // removed before the call.
    sessionTokens.push_back(sessionToken);
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(state_->operationJson());
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    ++resumes;
    const Json op = state_->operationJson();
    Json candidate = F::candidateResumeFor(op);
    if (tamperCandidate) tamperCandidate(candidate);
    // A held operation needs a terminal readback that names the state it was held from; in the
    // other states this part of the answer is null.
    const Json terminal =
        state_->state == "SAFETY_HOLD" ? F::pendingReadback(state_->holdOrigin, state_->revision) : Json(nullptr);
    co_return ZelvaneZ7OwnerKeyOperationResume::fromJson(F::resume(op, candidate, terminal), F::kUser, false);
  }
  std::vector<std::string> sessionTokens;
  int resumes = 0;
  std::function<void(Json&)> tamperCandidate;

 private:
  std::shared_ptr<ServerState> state_;
};

// The saga over the shared server state: preparation reserves and prepares
// the operation and hands the candidate over (a failing hand-over holds it);
// the commit walks the states, running the commit-auth function at
// AUTH_COMMIT_REQUIRED, and promotes CURRENT at COMMITTED.
class ScriptedSaga final : public Z7PasswordChangeSaga {
 public:
  explicit ScriptedSaga(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}

  // Stands for the server work and the hand-over to the transaction. The passwords and tokens are
  // ignored; the resolver is kept for the e-mail code test.
  QCoro::Task<Z7PreparedOwnerKeyCandidate> preparePasswordRekey(std::string, ZelvaneEmailOtpResolver resolver,
                                                                std::string, OnPrepared onPrepared, SessionCheck,
                                                                std::string, std::string, std::string) override {
    resolvers.push_back(resolver);
    ++state_->prepares;
    // Set directly instead of through moveTo, so state and revision equal those of
    // preparedOperationJson, from which the candidate is built.
    state_->state = "KA_CANDIDATE_PREPARED";
    state_->revision = 1;
    Z7PreparedOwnerKeyCandidate candidate = candidateOf(*state_);
    // The exception is kept until the handler has ended, so the operation is put on hold first and
    // the caller then gets the very same failure, for example "storage full".
    std::exception_ptr failure;
    try {
      co_await onPrepared(candidate);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      hold("KA_CANDIDATE_PREPARED");
      std::rethrow_exception(failure);
    }
    co_return candidate;
  }
  // Each step tests the state it starts from, so a second commit goes on where the first one
  // stopped. After a crash at AUTH_COMMIT_REQUIRED, for instance, it skips the first two moves and
  // calls commitAuth again.
  QCoro::Task<void> commitPasswordRekey(CommitAuth commitAuth, ZelvaneEmailOtpResolver resolver,
                                        Z7PreparedOwnerKeyCandidate, SessionCheck, std::string, std::string,
                                        std::string) override {
    resolvers.push_back(resolver);
    // Counted before the crash and failure points, so an attempt that stops at once still shows in
    // the tests.
    ++state_->commits;
    // Stops before the first move: the operation stays at KA_CANDIDATE_PREPARED and commitAuth has
    // not run, so the journal still says prepared.
    if (crashAt == "commit start") co_await Crash{};
    if (failAt == "commit start") throw StateError("advance refused");
    // A hold is final for this saga. Without the refusal a held operation would fall through the
    // state tests below and be marked as promoted.
    if (state_->state == "SAFETY_HOLD") throw StateError("not committable");
    if (state_->state == "KA_CANDIDATE_PREPARED") state_->moveTo("HETZNER_CANDIDATE_VERIFIED");
    if (state_->state == "HETZNER_CANDIDATE_VERIFIED") state_->moveTo("AUTH_COMMIT_REQUIRED");
    if (state_->state == "AUTH_COMMIT_REQUIRED") {
      // A failure thrown in here leaves the operation at AUTH_COMMIT_REQUIRED, because the move to
      // AUTH_COMMITTED comes only after the call has returned.
      co_await commitAuth();
      // Sits between the hosted-auth change and the server's move. The journal knows of the
      // provider commit while the operation still waits at AUTH_COMMIT_REQUIRED, so a rerun must
      // get through commitAuth without sending the password again.
      if (crashAt == "after commit-auth") co_await Crash{};
      if (failAt == "after commit-auth") throw StateError("advance timed out");
      state_->moveTo("AUTH_COMMITTED");
    }
    if (state_->state == "AUTH_COMMITTED") state_->moveTo("KA_ACTIVATED");
    if (state_->state == "KA_ACTIVATED") state_->moveTo("HETZNER_ACTIVATED");
    if (state_->state == "HETZNER_ACTIVATED") state_->moveTo("COMMITTED");
    state_->promoted = true;
    // The operation is already COMMITTED, but the saga does not return, so the transaction cannot
    // go on to clear its journal.
    if (crashAt == "after promotion") co_await Crash{};
  }
  QCoro::Task<void> putPreparedCandidateOnSafetyHold(std::string, ZelvaneEmailOtpResolver, Z7PreparedOwnerKeyCandidate,
                                                     SessionCheck, std::string, std::string, std::string) override {
    // Holds from whatever state the operation has reached, unlike a failed hand-over, which names
    // the prepared state itself.
    hold(state_->state);
    co_return;
  }

  // Names the point where the commit suspends for good: "commit start", "after commit-auth" or
  // "after promotion". Empty lets it run through.
  std::string crashAt;
  // Names the point where the commit throws, "commit start" or "after commit-auth". It differs
  // from a crash in that the transaction sees the failure and can react to it.
  std::string failAt;
  // The e-mail code resolver of each preparation and commit, in call order.
  std::vector<ZelvaneEmailOtpResolver> resolvers;

 private:
  void hold(const std::string& origin) {
    ++state_->holds;
    // Must come before the move. The safety-hold call passes the live state by reference, so after
    // moveTo the origin would read SAFETY_HOLD itself.
    state_->holdOrigin = origin;
    state_->moveTo("SAFETY_HOLD");
  }
  std::shared_ptr<ServerState> state_;
};

// Holds all that survives a crash: the secure storage with its journal, the server operation and
// the hosted password. Each run builds its dependencies and transaction anew over them. The
// members are initialized in the order declared, and later ones use earlier ones.
struct Fixture {
  VirtualScheduler scheduler{UtcInstant::fromSeconds(kIssuedAt + 10)};
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal =
      std::make_shared<SecureZ7OwnerKeyOperationJournal>(storage);
  std::shared_ptr<ServerState> server = std::make_shared<ServerState>();
  std::shared_ptr<ScriptedServer> api = std::make_shared<ScriptedServer>(server);
  std::shared_ptr<ScriptedSaga> saga = std::make_shared<ScriptedSaga>(server);
  // Hosted-auth password updates that reached the service / were answered.
  std::shared_ptr<int> passwordUpdates = std::make_shared<int>(0);
  // Where the password update suspends for good: "before" the service sees the request or "after"
  // it has changed the password. Empty means no crash.
  std::shared_ptr<std::string> updateCrash = std::make_shared<std::string>();
  std::shared_ptr<std::vector<std::string>> sentPasswords = std::make_shared<std::vector<std::string>>();
  // Starts as the request's current password. An accepted update replaces it, which makes a second
  // send of the new password a refusal.
  std::shared_ptr<std::string> hostedPassword = std::make_shared<std::string>("current vault password");

  // Can be called for each run. The objects behind the pointers are shared, so the counts and the
  // hosted password add up over a crash and its rerun.
  Z7PasswordChangeDependencies dependencies() {
    Z7PasswordChangeDependencies d;
    d.apiClient = api;
    d.journal = journal;
    d.saga = saga;
    auto count = passwordUpdates;
    auto crash = updateCrash;
    auto sent = sentPasswords;
    auto hosted = hostedPassword;
    d.updatePassword = [count, crash, sent, hosted](std::string, std::string password) -> QCoro::Task<void> {
      // Comes ahead of the count, so a request that never left leaves the number of updates at 0.
      if (*crash == "before") co_await Crash{};
      // Counts a request that reached the service whether it is then accepted or refused; a resend
      // after a lost answer therefore gives 2.
      ++*count;
      sent->push_back(password);
      // As the hosted service: the password it already has is refused.
      if (password == *hosted) {
        throw ZelvaneSupabaseAuthException(422, "New password should be different from the old password.",
                                           "/auth/v1/user", std::string("same_password"));
      }
      *hosted = password;
      // The password has changed by now, but the caller gets no answer and cannot journal the
      // provider commit.
      if (*crash == "after") co_await Crash{};
    };
    d.requireCurrent = [] {};
    return d;
  }
  ZelvanePasswordChangeRequest request() const {
    // The session token has blanks around it so that a test can check the trimming. The empty last
    // argument means there is no e-mail code callback.
    return ZelvanePasswordChangeRequest::authenticated(F::kUser, " session-token ", "access-token",
                                                       "current vault password", kNewPassword, {});
  }
  // "committed", the in-doubt text, another failure's text, or "crashed".
  std::string run(std::optional<ZelvanePasswordChangeRequest> given = std::nullopt) {
    // Turns each outcome into one string. Refusals keep the "Bad state: " prefix that what() puts
    // before the message of a StateError.
    try {
      const ZelvanePasswordChangeResult result =
          scheduler.runTaskUntilIdle(executeZ7PasswordChangeTransaction(dependencies(), given ? *given : request()));
      EXPECT_EQ(result.transactionId, F::kOperation);
      return std::string(memberName(result.state));
    } catch (const StateError& e) {
      // Compares with the scheduler's exact text for a task that is still suspended when no work
      // is left. If that text changes, the crash tests get the raw message instead of "crashed".
      if (e.message() == "The task did not finish before virtual time ran out of work.") return "crashed";
      return e.what();
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  // Reads the journal itself, not the transaction's view of it. No value means there is no record
  // for the owner, as after a finished change.
  std::optional<Z7OwnerKeyOperationCheckpoint> checkpoint() {
    auto record = scheduler.runTaskUntilIdle(journal->read(F::kUser));
    if (!record) return std::nullopt;
    return record->checkpoint();
  }
};

TEST(Z7PasswordChangeTransaction, AChangeCommitsWithOneHostedAuthUpdateAndClearsItsJournal) {
  Fixture f;
  EXPECT_EQ(f.run(), "committed");
  EXPECT_EQ(*f.passwordUpdates, 1);
  EXPECT_EQ(*f.sentPasswords, std::vector<std::string>{kNewPassword});
  EXPECT_EQ(f.server->state, "COMMITTED");
  EXPECT_TRUE(f.server->promoted);
  EXPECT_FALSE(f.checkpoint()) << "journal cleared";
  for (const auto& token : f.api->sessionTokens) EXPECT_EQ(token, "session-token") << "trimmed";
}

struct CrashCase {
  const char* name;
  std::string sagaCrash;
  std::string updateCrash;
  // Read between the crash and the rerun, since the successful rerun clears the record.
  std::optional<Z7OwnerKeyOperationCheckpoint> checkpointAtCrash;
  // The total over both runs, counting refused requests too.
  int updatesAfterRerun;
  // The total over both runs. It is 1 only when the rerun finds the operation already COMMITTED
  // and has nothing left to commit.
  int commitsAfterRerun;
};

TEST(Z7PasswordChangeTransaction, EveryRerunAfterACrashEndsCommittedWithTheDecidedHostedAuthCalls) {
  using C = Z7OwnerKeyOperationCheckpoint;
  // In the third row the second request is refused as the same password, yet the run commits,
  // because the journal already held an attempt. That is why it expects 2 updates where the other
  // rows expect 1.
  const std::vector<CrashCase> table = {
      // Prepared and journaled; the commit never started.
      {"at PREPARED", "commit start", "", C::prepared, 1, 2},
      // The attempt is journaled, the password request never left.
      {"at PROVIDER_COMMIT_ATTEMPTED before the hosted-auth call", "", "before", C::providerCommitAttempted, 1, 2},
      // The password changed but the answer was lost: sent again, never aborted.
      {"at PROVIDER_COMMIT_ATTEMPTED after the hosted-auth call", "", "after", C::providerCommitAttempted, 2, 2},
      // The provider commit is journaled: never sent again.
      {"at PROVIDER_COMMITTED", "after commit-auth", "", C::providerCommitted, 1, 2},
      // The saga committed and promoted; the journal clear never ran.
      {"after COMMITTED before the journal clear", "after promotion", "", C::providerCommitted, 1, 1},
  };
  for (const CrashCase& row : table) {
    SCOPED_TRACE(row.name);
    // A new fixture for each row, so counts, journal and server state do not carry over; within a
    // row both runs share it.
    Fixture f;
    f.saga->crashAt = row.sagaCrash;
    *f.updateCrash = row.updateCrash;
    EXPECT_EQ(f.run(), "crashed");
    EXPECT_EQ(f.checkpoint(), row.checkpointAtCrash);
    // Both crash points are cleared so that the rerun can get past the place where the first run
    // stopped.
    f.saga->crashAt.clear();
    f.updateCrash->clear();
    EXPECT_EQ(f.run(), "committed");
    EXPECT_EQ(*f.passwordUpdates, row.updatesAfterRerun);
    EXPECT_EQ(f.server->commits, row.commitsAfterRerun);
    EXPECT_EQ(f.server->prepares, 1) << "the rerun resumes the journaled candidate";
    EXPECT_EQ(f.server->holds, 0) << "never aborted";
    EXPECT_EQ(f.server->state, "COMMITTED");
    EXPECT_TRUE(f.server->promoted);
    EXPECT_FALSE(f.checkpoint());
  }
}

// The failure comes before commitAuth, so the journal still says prepared and the hosted password
// is surely unchanged. This is the case where the abort may run, and the state read back
// afterwards is the hold.
TEST(Z7PasswordChangeTransaction, ACommitFailingAtPreparedEndsOnHoldInDoubt) {
  Fixture f;
  f.saga->failAt = "commit start";
  EXPECT_EQ(f.run(),
            "ZelvanePasswordChangeConsistencyInDoubtException(" + std::string(F::kOperation) + ", safetyHold)");
  EXPECT_EQ(f.server->holds, 1);
  EXPECT_EQ(f.server->holdOrigin, "KA_CANDIDATE_PREPARED");
  EXPECT_EQ(*f.passwordUpdates, 0);
  EXPECT_EQ(f.checkpoint(), Z7OwnerKeyOperationCheckpoint::prepared) << "the journal stays for the held candidate";
}

// The password has changed and that is journaled, so a hold would leave it apart from the owner
// key's wrapper. The transaction reports doubt and leaves the operation where a rerun can finish
// it.
TEST(Z7PasswordChangeTransaction, ACommitFailingAfterTheAttemptIsNeverAborted) {
  Fixture f;
  f.saga->failAt = "after commit-auth";
  EXPECT_EQ(f.run(), "ZelvanePasswordChangeConsistencyInDoubtException(" + std::string(F::kOperation) +
                         ", providerCommittedPendingVault)");
  EXPECT_EQ(f.server->holds, 0);
  EXPECT_EQ(*f.passwordUpdates, 1);
  // A rerun finishes without sending the password again.
  f.saga->failAt.clear();
  // The saga calls commitAuth again from AUTH_COMMIT_REQUIRED; the journaled provider commit makes
  // that call pass without a request.
  EXPECT_EQ(f.run(), "committed");
  EXPECT_EQ(*f.passwordUpdates, 1);
}

TEST(Z7PasswordChangeTransaction, AHeldOperationAtTheFirstReadbackIsInDoubtAndNothingCommits) {
  Fixture f;
  f.saga->failAt = "commit start";
  f.run();  // ends on hold with its journal
  f.saga->failAt.clear();
  // Is 1 here, from the failed first run; the second run must not add to it.
  const int commits = f.server->commits;
  EXPECT_EQ(f.run(),
            "ZelvanePasswordChangeConsistencyInDoubtException(" + std::string(F::kOperation) + ", safetyHold)");
  EXPECT_EQ(f.server->commits, commits);
}

TEST(Z7PasswordChangeTransaction, AJournalWriteFailureHoldsTheFreshCandidate) {
  Fixture f;
  // The journal refuses the record of the fresh candidate.
  class RefusingJournal final : public Z7OwnerKeyOperationJournal {
   public:
    explicit RefusingJournal(std::shared_ptr<Z7OwnerKeyOperationJournal> inner) : inner_(std::move(inner)) {}
    QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> read(std::string userId) override {
      return inner_->read(std::move(userId));
    }
    // Throws in the call itself, since this is not a coroutine. The failure rises through the
    // hand-over into the saga's preparation, which holds the candidate.
    QCoro::Task<void> write(Z7OwnerKeyOperationJournalRecord) override { throw StateError("storage full"); }
    QCoro::Task<void> clear(std::string o, std::string u) override { return inner_->clear(o, u); }
    QCoro::Task<void> markProviderCommitAttempted(std::string o, std::string u) override {
      return inner_->markProviderCommitAttempted(o, u);
    }
    QCoro::Task<void> markProviderCommitted(std::string o, std::string u) override {
      return inner_->markProviderCommitted(o, u);
    }

   private:
    std::shared_ptr<Z7OwnerKeyOperationJournal> inner_;
  };
  auto d = f.dependencies();
  d.journal = std::make_shared<RefusingJournal>(f.journal);
  try {
    f.scheduler.runTaskUntilIdle(executeZ7PasswordChangeTransaction(d, f.request()));
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "storage full") << "a preparation failure passes on unchanged";
  }
  // The one hold is the saga's own after the failed hand-over. A count of 2 would mean that the
  // transaction had aborted the candidate as well.
  EXPECT_EQ(f.server->holds, 1);
  EXPECT_EQ(*f.passwordUpdates, 0);
}

// The first run leaves a COMMITTED operation with a journal record at the provider commit. The
// rerun's first read-back sees the final state, clears the record and returns without calling the
// saga's commit.
TEST(Z7PasswordChangeTransaction, AnAlreadyCommittedOperationClearsTheJournalWithoutCommitting) {
  Fixture f;
  f.saga->crashAt = "after promotion";
  EXPECT_EQ(f.run(), "crashed");
  f.saga->crashAt.clear();
  const int commits = f.server->commits;
  EXPECT_EQ(f.run(), "committed");
  EXPECT_EQ(f.server->commits, commits) << "no second commit";
  EXPECT_FALSE(f.checkpoint());
}

TEST(Z7PasswordChangeTransaction, ThePolicyRefusesANewPasswordBeforeAnythingIsRead) {
  Fixture f;
  auto r = f.request();
  r.newPassword = "short";
  EXPECT_NE(f.run(r), "committed");
  EXPECT_EQ(f.server->prepares, 0);
  EXPECT_TRUE(f.api->sessionTokens.empty());
  // Shows that the policy itself rejects this password, since the run above checks only that the
  // change did not commit.
  EXPECT_THROW(requireZelvanePasswordPolicy("short"), ZelvanePasswordPolicyException);
}

TEST(Z7PasswordChangeTransaction, RequestRefusalsComeBeforeTheJournalIsRead) {
  struct Row {
    const char* name;
    std::function<void(ZelvanePasswordChangeRequest&)> change;
    std::string message;
  };
  const std::vector<Row> table = {
      {"empty current password", [](ZelvanePasswordChangeRequest& r) { r.currentPassword.clear(); },
       kZ7PasswordChangeRequiresCurrentProof},
      {"no session", [](ZelvanePasswordChangeRequest& r) { r.sessionToken.reset(); },
       kZ7PasswordChangeRequiresCurrentProof},
      {"blank session", [](ZelvanePasswordChangeRequest& r) { r.sessionToken = "  \t"; },
       kZ7PasswordChangeRequiresCurrentProof},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Fixture f;
    auto r = f.request();
    row.change(r);
    // A missing and a blank session token give the same text as an empty current password, because
    // these refusals share one message.
    EXPECT_EQ(f.run(r), std::string("Bad state: ") + row.message);
    EXPECT_EQ(f.server->prepares, 0);
  }
}

TEST(Z7PasswordChangeTransaction, APendingRecordThatDoesNotMatchIsRefusedAndChangesNothing) {
  struct Row {
    const char* name;
    std::function<void(Fixture&, Z7OwnerKeyOperationJournalRecord::Fields&)> change;
    std::string message;
  };
  const std::vector<Row> table = {
      {"onboarding record", [](Fixture&, auto& r) { r.purpose = "onboarding"; }, kZ7PasswordChangeJournalIncomplete},
      {"record without candidate key id", [](Fixture&, auto& r) { r.candidateAuthorityOwnerKeyId.reset(); },
       kZ7PasswordChangeJournalIncomplete},
      {"record of another factor",
       [](Fixture&, auto& r) { r.factorReference = "0a000000-0000-4000-8000-0000000000a1"; },
       kZ7PasswordChangeReadbackMismatch},
      {"record of another generation",
       [](Fixture&, auto& r) {
         // Both generations move up together, so the record still steps by one, 2 to 3, and
         // differs only from the server's 1 to 2.
         r.currentGeneration = 2;
         r.candidateGeneration = 3;
       },
       kZ7PasswordChangeReadbackMismatch},
      {"body nonce changed", [](Fixture& f, auto&) { f.server->body["challenge_nonce"] = "b3RoZXI"; },
       kZ7PasswordChangeBindingChanged},
      {"body expiry changed", [](Fixture& f, auto&) { f.server->body["expires_at"] = kIssuedAt + 301; },
       kZ7PasswordChangeBindingChanged},
      {"body without binding", [](Fixture& f, auto&) { f.server->body.erase("authority_binding_sha256"); },
       kZ7PasswordChangeCanonicalIncomplete},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Fixture f;
    // A pending record of the prepared candidate, as the hand-over wrote it.
    f.server->state = "KA_CANDIDATE_PREPARED";
    f.server->revision = 1;
    // Built while the server's body is still unedited. Only then does the row change the record or
    // the body, so exactly one side differs from what was prepared.
    auto fields = z7PasswordChangeJournalRecord(candidateOf(*f.server), F::kUser).fields();
    row.change(f, fields);
    f.scheduler.runTaskUntilIdle(f.journal->write(Z7OwnerKeyOperationJournalRecord(fields)));
    EXPECT_EQ(f.run(), std::string("Bad state: ") + row.message);
    EXPECT_EQ(f.server->prepares, 0);
    EXPECT_EQ(f.server->commits, 0);
    EXPECT_EQ(*f.passwordUpdates, 0);
    // A refusal must not clear the record: it is the only local trace of an operation that may be
    // pending on the server.
    EXPECT_TRUE(f.checkpoint()) << "the record is kept";
  }
}

// The first half checks where each value of a good record comes from; the table then edits the
// canonical body and expects the builder to refuse it.
TEST(Z7PasswordChangeTransaction, TheJournalRecordIsBuiltFromTheCandidateAndItsCanonicalBody) {
  ServerState server;
  server.state = "KA_CANDIDATE_PREPARED";
  const Z7PreparedOwnerKeyCandidate candidate = candidateOf(server);
  const auto record = z7PasswordChangeJournalRecord(candidate, F::kUser);
  const Json json = record.toJson();
  EXPECT_EQ(json["owner_id"], F::kUser);
  EXPECT_EQ(json["purpose"], "password-rekey");
  EXPECT_EQ(json["current_generation"], 1);
  EXPECT_EQ(json["candidate_generation"], 2);
  EXPECT_EQ(json["candidate_authority_owner_key_id"], kCandidateKey);
  EXPECT_EQ(json["challenge_id"], kChallenge);
  EXPECT_EQ(json["challenge_nonce"], "c2VydmVyLW5vbmNl");
  EXPECT_EQ(record.fields().challengeIssuedAt, UtcInstant::fromSeconds(kIssuedAt));
  // The expiry comes from the body's expires_at, 1797674400 + 300 = 1797674700.
  EXPECT_EQ(record.fields().factorExpiresAt, UtcInstant::fromSeconds(kIssuedAt + 300));
  EXPECT_EQ(json["z7_intent_sha256"], F::digest("intent"));
  EXPECT_EQ(json["authority_binding_sha256"], F::digest("binding"));
  EXPECT_EQ(json["wrapper_sha256"], candidate.candidate.wrapperSha256());
  EXPECT_EQ(json["candidate_verifier_sha256"], candidate.candidate.rekeyVerifierSha256());
  EXPECT_EQ(json["owner_recovery_share_a_registration"], registration().toJson());
  EXPECT_EQ(json["checkpoint"], "PREPARED");
  EXPECT_FALSE(record.fields().currentKeyProofSignature);

  struct Row {
    const char* name;
    // Edits the body as sent. A member that is absent, empty, zero or of the wrong type counts as
    // incomplete, while a well-formed but different owner or purpose counts as a mismatch.
    std::function<void(Json&)> edit;
    std::string message;
  };
  const std::vector<Row> table = {
      {"another owner", [](Json& b) { b["owner_id"] = "0b000000-0000-4000-8000-0000000000b1"; },
       kZ7PasswordChangeCanonicalMismatch},
      {"another purpose", [](Json& b) { b["purpose"] = "onboarding"; }, kZ7PasswordChangeCanonicalMismatch},
      {"no owner", [](Json& b) { b.erase("owner_id"); }, kZ7PasswordChangeCanonicalIncomplete},
      {"empty nonce", [](Json& b) { b["challenge_nonce"] = ""; }, kZ7PasswordChangeCanonicalIncomplete},
      {"issued-at zero", [](Json& b) { b["issued_at"] = 0; }, kZ7PasswordChangeCanonicalIncomplete},
      {"expiry as text", [](Json& b) { b["expires_at"] = "1797674700"; }, kZ7PasswordChangeCanonicalIncomplete},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    ServerState edited;
    edited.state = "KA_CANDIDATE_PREPARED";
    // Must come before candidateOf, which serializes and hashes the body; a later edit would not
    // reach the candidate.
    row.edit(edited.body);
    try {
      z7PasswordChangeJournalRecord(candidateOf(edited), F::kUser);
      ADD_FAILURE() << "accepted";
    } catch (const StateError& e) {
      // Compares message(), which has no "Bad state: " prefix, unlike the what() text that
      // Fixture::run returns.
      EXPECT_EQ(e.message(), row.message);
    }
  }
}

// Fixes the text that the tests above compare with: the operation id first, then the state's
// member name.
TEST(Z7PasswordChangeTransaction, TheInDoubtExceptionNamesTheTransactionAndState) {
  const ZelvanePasswordChangeConsistencyInDoubtException e("op-1", State::providerCommittedPendingVault);
  EXPECT_EQ(std::string(e.what()),
            "ZelvanePasswordChangeConsistencyInDoubtException(op-1, providerCommittedPendingVault)");
  EXPECT_EQ(e.transactionId(), "op-1");
  EXPECT_EQ(e.state(), State::providerCommittedPendingVault);
}

// The first run changes the password and loses the answer. The second is refused with
// same_password, and only the attempt already in the journal lets the transaction read that
// refusal as its own earlier success.
TEST(Z7PasswordChangeTransaction, AResentPasswordThatTheServiceAlreadyHasCountsAsTheProviderCommit) {
  Fixture f;
  *f.updateCrash = "after";
  EXPECT_EQ(f.run(), "crashed");
  EXPECT_EQ(*f.hostedPassword, kNewPassword) << "the first update reached the service";
  f.updateCrash->clear();
  EXPECT_EQ(f.run(), "committed");
  EXPECT_EQ(*f.sentPasswords, (std::vector<std::string>{kNewPassword, kNewPassword}));
}

// The counterpart of the test before. No earlier run had journaled an attempt, so the refusal does
// not show that this transaction changed the password, and the vault side must not go on.
TEST(Z7PasswordChangeTransaction, AFirstAttemptRefusedAsTheSamePasswordIsNotTakenAsCommitted) {
  Fixture f;
  *f.hostedPassword = kNewPassword;  // the owner picked the password the service already has
  EXPECT_EQ(f.run(), "ZelvanePasswordChangeConsistencyInDoubtException(" + std::string(F::kOperation) +
                         ", providerCommittedPendingVault)");
  // The attempt is journaled before the request goes out, so it stays recorded although the
  // request was refused, and the state reads as pending rather than prepared.
  EXPECT_EQ(f.checkpoint(), Z7OwnerKeyOperationCheckpoint::providerCommitAttempted);
  EXPECT_NE(f.server->state, "COMMITTED");
}

// The hosted-auth update of the app's own dependencies, against the fake
// hosted-auth service over loopback.
TEST(Z7PasswordChangeHostedAuth, TheUpdateReachesTheServiceOnceAndTheSameAgainIsRefused) {
  constexpr char kEmail[] = "owner@example.com";
  FakeClock clock(UtcInstant::fromSeconds(1'700'000'000));
  // The requests go over a real loopback connection, so this part needs a real scheduler; the
  // virtual one further down serves only to build the service.
  RealScheduler scheduler;
  FakeHostedAuthServer hosted(clock);
  hosted.addUser(kEmail, "Current-horse-1");
  auto client = std::make_shared<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues(hosted.baseUrl(), hosted.publishableKey(), "", "app.zelvane.example"),
      scheduler, clock);
  const auto session = runToCompletion(client->signInWithPassword(kEmail, "Current-horse-1"));

  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  SystemSecureRandom random;
  test::FakeTimeLockShareProvider timeLock;
  // The update does not go through this server. It is here so that the service can be built and
  // its identity compared below.
  auto api = std::make_shared<test::UnusedZ7AppServer>();
  VirtualScheduler virtualTime;
  auto callbacks = Z7KeyAuthorityCallbacks::create(api, nullptr, virtualTime.clock(), virtualTime, random);
  auto service = std::make_shared<const Z7OwnerKeyOrchestrationService>(
      api, callbacks, createZ7AuthorizedOwnerKeyStore(storage), timeLock, random);
  auto journal = std::make_shared<SecureZ7OwnerKeyOperationJournal>(storage);
  const Z7PasswordChangeDependencies d = z7PasswordChangeDependencies(service, client, journal, [] {});
  // The same object, not merely an equal one: the transaction must read back from the server that
  // the saga's service works with.
  EXPECT_EQ(d.apiClient, api);

  runToCompletion(d.updatePassword(session.accessToken(), kNewPassword));
  EXPECT_EQ(hosted.passwordUpdateRequests(), 1);
  EXPECT_EQ(hosted.passwordOf(kEmail), kNewPassword);
  try {
    runToCompletion(d.updatePassword(session.accessToken(), kNewPassword));
    ADD_FAILURE() << "the same password was accepted again";
  } catch (const ZelvaneSupabaseAuthException& e) {
    EXPECT_EQ(e.statusCode(), 422);
    EXPECT_EQ(e.code(), std::optional<std::string>("same_password"));
  }
  // The refused request reached the service as well, so it is counted. The update function passes
  // the refusal on and leaves its meaning to the transaction.
  EXPECT_EQ(hosted.passwordUpdateRequests(), 2);
}

TEST(Z7PasswordChangeTransaction, EachSagaStepGetsItsOwnCountingEmailCodeResolver) {
  Fixture f;
  auto attempts = std::make_shared<std::vector<int>>();
  auto r = f.request();
  r.emailCode = [attempts](ZelvaneZ2EmailOtpRequest request) -> QCoro::Task<std::optional<std::string>> {
    // Keeps the attempt number the resolver put in the request, which is what the check at the end
    // compares.
    attempts->push_back(request.attempt);
    co_return std::string("123456");
  };
  EXPECT_EQ(f.run(r), "committed");
  // One resolver from the preparation and one from the commit. This is an assertion that stops the
  // test, as the expected attempts below hold only for two.
  ASSERT_EQ(f.saga->resolvers.size(), 2u);
  test::DeviceChallengeFields fields;
  fields.purpose = "key_authority";
  fields.extended = true;
  fields.emailConfirmationRequired = true;
  const auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields));
  // The first round gives 1, 1 and the second 2, 2. A counter shared by the two resolvers would
  // give 1, 2, 3, 4.
  for (int round = 0; round < 2; ++round) {
    for (const auto& resolver : f.saga->resolvers) {
      ASSERT_TRUE(resolver);
      EXPECT_EQ(f.scheduler.runTaskUntilIdle(resolver(challenge)), std::optional<std::string>("123456"));
    }
  }
  // Calls alternate between the two resolvers; each counts its own attempts.
  EXPECT_EQ(*attempts, (std::vector<int>{1, 1, 2, 2}));

  // Without a callback the steps must get an empty resolver, so that they can tell that no code
  // can be asked for.
  Fixture without;
  EXPECT_EQ(without.run(), "committed");
  for (const auto& resolver : without.saga->resolvers) EXPECT_FALSE(resolver) << "no callback, no resolver";
}

}  // namespace
}  // namespace zelvane
