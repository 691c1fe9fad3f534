// The password change over the real owner-key saga: the orchestration
// service's commit and safety hold against the fake Key Authority and a
// scripted app server that follows it, the real operation journal and
// authorized owner-key store, and a counting hosted-auth password update. The
// candidate stands prepared with its journal record, as the hand-over leaves
// it.
#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/core/base64.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;

// The ids of the CURRENT key before and after the change: kPrevious goes with generation 1 and
// kCommitted with generation 2. The key bytes are the same under both.
constexpr char kPrevious[] = "7a000000-0000-4000-8000-0000000000e1";
constexpr char kCommitted[] = "7a000000-0000-4000-8000-0000000000e2";
// Must satisfy the password policy, which the transaction checks before it reads the journal; a
// weaker text would end each test there.
constexpr char kNewPassword[] = "Correct-Horse-Battery-9";

// An awaitable that suspends and drops the handle, so nothing can ever resume the coroutine. The
// scheduler then runs out of work, which is how a process dying in mid-call looks to the next run.
struct Crash {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};

QCoro::Task<Bytes> copyOut(SensitiveBytes& key) {
  // The callback copies the bytes out while the key is lent to it. The lambda is a local of this
  // coroutine, so it stays alive for the whole co_await.
  auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); };
  co_return co_await key.use(take);
}

// The scripted candidate server, whose resume also carries the candidate.
class ResumingServer final : public ScriptedZ7CandidateServer {
 public:
  using ScriptedZ7CandidateServer::ScriptedZ7CandidateServer;
  // Ignores its arguments and answers from the operation as it stands at the time of the call, so
  // a resumed run sees the progress of an earlier one.
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(std::string, std::string,
                                                                             std::optional<std::string>, std::string,
                                                                             bool) override {
    // Only a held operation gets a terminal readback, built from the state it was held in and its
    // current revision; in any other state the field is null.
    const Json terminal =
        operation.at("state") == "SAFETY_HOLD"
            ? Z7OperationFixtures::pendingReadback(operation.at("safety_hold_from_state").get<std::string>(),
                                                   operation.at("revision").get<std::int64_t>())
            : Json(nullptr);
    const Json json = Z7OperationFixtures::resume(
        operation, Z7OperationFixtures::candidateResumeFor(operation, kKaOwnerId, part), terminal);
    co_return ZelvaneZ7OwnerKeyOperationResume::fromJson(json, kKaOwnerId, false);
  }
  Z7OperationFixtures::Candidate part;
};

struct Fixture {
  Fixture() {
    // Purpose and generations must be set before the resume and the journal record are built from
    // this operation, since the transaction compares them with one another.
    server->operation["purpose"] = "password-rekey";
    server->operation["current_generation"] = 1;
    server->operation["candidate_generation"] = 2;
    // The same serialized text is both encoded and hashed. Serializing twice would risk a digest
    // that does not match the bytes.
    const std::string body = writeJson(h.reserveCandidateBody("password-rekey", 1));
    Json request = Json::object();
    request["body_base64url"] = base64UrlEncodeUnpadded(Bytes(body.begin(), body.end()));
    request["body_sha256"] = Z7OperationFixtures::digest(body);
    server->operation["key_authority_request"] = request;
    server->factorReference = server->part.factorReference;
    h.fake.owner(kKaOwnerId).authorityGeneration = 1;
    at("KA_CANDIDATE_PREPARED");
    // The client pointer has an empty owner and only points into the harness, so it deletes
    // nothing. The harness must outlive the callbacks, which holds because it is the first member
    // and is destroyed last.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random);
    service = std::make_shared<const Z7OwnerKeyOrchestrationService>(server, callbacks, store, timeLock, random);

    // CURRENT at generation 1, the server's material once committed, and
    // the journal record of the prepared candidate.
    SensitiveBytes key{ByteView(keyBytes)};
    h.run(store->writeCurrent(kPrevious, 1, key, kKaOwnerId));
    // The lease hands over the id derived from the key. candidate() puts that id in its result, so
    // this has to run before the first call of candidate() below.
    auto derivedOf = [](SensitiveBytes&, std::string derived,
                        Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::string> { co_return derived; };
    derived = h.run(store->withCurrentLease(kKaOwnerId, kPrevious, 1, derivedOf)).value();
    ZelvaneZ7CurrentOwnerKeyMaterial material;
    material.ownerKeyId = kCommitted;
    material.generation = 2;
    material.wrapperSha256 = candidate().candidate.wrapperSha256();
    material.factorReference = server->part.factorReference;
    server->currentMaterial = material;
    // With this record in place the transaction takes its resume branch and rebuilds the candidate
    // from journal and server, and does not ask the saga to prepare a new one.
    h.run(journal->write(z7PasswordChangeJournalRecord(candidate(), kKaOwnerId)));
  }

  // Moves the Key Authority and the app server to the same state in one step; the saga talks to
  // both. The Key Authority's candidate is replaced as a whole, so nothing of an earlier one is
  // left.
  void at(const std::string& state) {
    FakeKeyAuthority::Candidate c;
    c.operationId = kKaOperationId;
    c.state = state;
    c.factorReference = server->part.factorReference;
    c.expectedGeneration = 1;
    c.proposedGeneration = 2;
    h.fake.owner(kKaOwnerId).candidates[kKaOperationId] = c;
    server->setState(state);
  }
  std::string kaState() { return h.fake.owner(kKaOwnerId).candidates[kKaOperationId].state; }

  // Built anew from the server's present operation on each call. The share registration carries
  // generation 2, the candidate's generation and not the current one.
  Z7PreparedOwnerKeyCandidate candidate() const {
    const ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(server->operation);
    ZelvaneZ7OwnerRecoveryShareARegistration::Fields share;
    share.registrationId = "7a000000-0000-4000-8000-0000000000d1";
    share.authorityGeneration = 2;
    share.currentVerifierSha256 = kaDigest("verifier");
    share.factorCommitmentSha256 = kaDigest("factor commitment");
    share.packageRootSha256 = kaDigest("package root");
    share.deathMaterialRootSha256 = kaDigest("death root");
    share.timeLockCiphertextBase64Url = base64UrlEncodeUnpadded(Bytes(96, 0x7c));
    share.timeLockRound = 1000;
    share.shareACommitmentSha256 = kaDigest("share a");
    share.registrationReceiptSha256 = kaDigest("receipt");
    share.registeredAt = UtcInstant::fromSeconds(kKaStart);
    return Z7PreparedOwnerKeyCandidate{
        operation,
        ZelvaneZ7OwnerKeyCandidateResume::fromJson(
            Z7OperationFixtures::candidateResumeFor(server->operation, kKaOwnerId, server->part), kKaOwnerId,
            operation),
        "7a000000-0000-4000-8000-0000000000d2",
        derived,
        ZelvaneZ7OwnerRecoveryShareARegistration(share),
        ""};
  }

  Z7PasswordChangeDependencies dependencies() {
    Z7PasswordChangeDependencies d;
    d.apiClient = server;
    d.journal = journal;
    d.saga = std::make_shared<Z7OrchestrationPasswordChangeSaga>(service);
    // Counts the call and notes the server's state before it may hang, so a lost answer still
    // counts as a password that was sent. The lambda holds a raw pointer to the fixture, which has
    // to outlive the run.
    d.updatePassword = [this](std::string, std::string password) -> QCoro::Task<void> {
      ++updates;
      statesAtUpdate.push_back(server->operation.at("state").get<std::string>());
      EXPECT_EQ(password, kNewPassword);
      if (crashAfterUpdate) co_await Crash{};
    };
    d.requireCurrent = [] {};
    return d;
  }
  // Turns each outcome into text: the state's name on success, "crashed" for a hung task, or the
  // exception's message.
  std::string run() {
    try {
      const auto result = h.run(executeZ7PasswordChangeTransaction(
          dependencies(), ZelvanePasswordChangeRequest::authenticated(kKaOwnerId, "session", kKaBearer,
                                                                      "current vault password", kNewPassword, {})));
      return std::string(memberName(result.state));
    } catch (const StateError& e) {
      // The exact message the harness gives when a task is still suspended and no work is left. If
      // that wording changes, a simulated crash shows up as an ordinary error.
      if (e.message() == "The task did not finish before virtual time ran out of work.") return "crashed";
      return e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // The CURRENT key's bytes under the authority id and generation, or none.
  std::optional<Bytes> current(const char* authority, std::int64_t generation) {
    // The store refuses a lease whose authority id or generation does not match, and that
    // StateError is read as "no such CURRENT key".
    auto bytesOf = [](SensitiveBytes& k, std::string, Z7OwnerKeyLeaseWriteScheduler) { return copyOut(k); };
    try {
      return h.run(store->withCurrentLease(kKaOwnerId, authority, generation, bytesOf));
    } catch (const StateError&) {
      return std::nullopt;
    }
  }
  bool journaled() { return h.run(journal->read(kKaOwnerId)).has_value(); }

  KeyAuthorityHarness h;
  SystemSecureRandom random;
  std::shared_ptr<ResumingServer> server = std::make_shared<ResumingServer>(h.fake);
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  // Declaration order matters here: the storage refers to the two members above it, and the store
  // and the journal below are built from the storage.
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal =
      std::make_shared<SecureZ7OwnerKeyOperationJournal>(storage);
  FakeTimeLockShareProvider timeLock;
  std::shared_ptr<const Z7OwnerKeyOrchestrationService> service;
  Bytes keyBytes = Bytes(32, 0x6b);
  std::string derived;
  int updates = 0;
  std::vector<std::string> statesAtUpdate;
  bool crashAfterUpdate = false;
};

TEST(Z7PasswordChangeOverTheSaga, ThePendingChangeCommitsWithTheHostedUpdateAtTheAuthenticationStep) {
  Fixture f;
  // The first readback finds the journal still at prepared, the commit runs, and the last readback
  // must see COMMITTED on the server before the run may answer "committed".
  EXPECT_EQ(f.run(), "committed");
  EXPECT_EQ(f.updates, 1);
  EXPECT_EQ(f.statesAtUpdate, std::vector<std::string>{"AUTH_COMMIT_REQUIRED"});
  EXPECT_EQ(f.kaState(), "COMMITTED");
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(f.current(kCommitted, 2), f.keyBytes) << "CURRENT promoted: the same key under the next generation";
  // The old id and generation no longer open a lease, so the promotion replaced the key record and
  // did not add a second one.
  EXPECT_FALSE(f.current(kPrevious, 1));
  EXPECT_FALSE(f.journaled());
}

TEST(Z7PasswordChangeOverTheSaga, ARerunAfterALostHostedAnswerSendsAgainAndCommits) {
  Fixture f;
  f.crashAfterUpdate = true;
  EXPECT_EQ(f.run(), "crashed");
  // The run stopped inside the hosted update. By then the journal already holds the attempt, but
  // not its success.
  EXPECT_EQ(f.server->operation.at("state"), "AUTH_COMMIT_REQUIRED");
  f.crashAfterUpdate = false;
  // The journaled attempt makes the readback answer providerCommittedPendingVault, which is not
  // final, so the commit runs again and sends the password a second time. That explains the two
  // updates below.
  EXPECT_EQ(f.run(), "committed");
  EXPECT_EQ(f.updates, 2);
  EXPECT_EQ(f.current(kCommitted, 2), f.keyBytes);
  EXPECT_FALSE(f.journaled());
}

TEST(Z7PasswordChangeOverTheSaga, ACommitFailingBeforeTheProviderStepEndsOnTheSagasSafetyHold) {
  Fixture f;
  // The failure comes before the saga asks for the hosted update, so the journal still says
  // prepared. That alone permits the abort, which puts the candidate on hold.
  f.server->failNext("context", std::make_exception_ptr(StateError("lifecycle context refused")));
  EXPECT_EQ(f.run(),
            "ZelvanePasswordChangeConsistencyInDoubtException(" + std::string(kKaOperationId) + ", safetyHold)");
  EXPECT_EQ(f.updates, 0);
  EXPECT_EQ(f.server->operation.at("state"), "SAFETY_HOLD");
  EXPECT_TRUE(f.current(kPrevious, 1)) << "CURRENT untouched";
  // The record stays: it is cleared on a committed outcome only, and a hold is not one.
  EXPECT_TRUE(f.journaled());
}

}  // namespace
}  // namespace zelvane
