// Interrupted onboardings from end to end: a real fresh onboarding over the
// fakes is stopped at a chosen step, and the next start resumes, completes as
// expired or abandons it through the service and the real Key Authority
// callbacks, with the real owner-key wrap, stores and journals, on virtual
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/onboarding/z7_interrupted_onboarding.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/vault_crypto/owner_key/store/z7_owner_key_store_records.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/onboarding/z7_interrupted_onboarding_server.h"

namespace zelvane {
namespace {

using namespace test;

using Server = Z7InterruptedOnboardingServer;

// An operation journal whose next clears fail, as a storage fault would.
class FaultyClearJournal final : public Z7OwnerKeyOperationJournal {
 public:
  // The wrapped journal does the real reads and writes. Both this object and whoever passed it in
  // hold a share, so a record written through one is visible through the other.
  explicit FaultyClearJournal(std::shared_ptr<Z7OwnerKeyOperationJournal> inner) : inner_(std::move(inner)) {}
  QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> read(std::string userId) override {
    return inner_->read(std::move(userId));
  }
  QCoro::Task<void> write(Z7OwnerKeyOperationJournalRecord record) override { return inner_->write(std::move(record)); }
  // Not a coroutine, unlike the Task it returns suggests: the counted failure is thrown at the
  // call itself, before a task exists. A caller that awaits the call in one expression sees it at
  // the same place.
  QCoro::Task<void> clear(std::string operationId, std::string userId) override {
    if (failingClears > 0) {
      // Each failure uses up one count and never reaches the inner journal, so the record stays
      // stored. With failingClears = 1 the first clear throws and the second one really clears.
      --failingClears;
      throw StateError("journal storage failed");
    }
    return inner_->clear(std::move(operationId), std::move(userId));
  }
  QCoro::Task<void> markProviderCommitAttempted(std::string operationId, std::string userId) override {
    return inner_->markProviderCommitAttempted(std::move(operationId), std::move(userId));
  }
  QCoro::Task<void> markProviderCommitted(std::string operationId, std::string userId) override {
    return inner_->markProviderCommitted(std::move(operationId), std::move(userId));
  }
  int failingClears = 0;

 private:
  std::shared_ptr<Z7OwnerKeyOperationJournal> inner_;
};

// One device, app server and Key Authority for a single table row. The interrupted run and the
// next start share one World, so storage carries over and route counts add up across both runs.
struct World {
  World()
      : flow([](const KeyAuthorityHarness& h) -> std::shared_ptr<Z7OnboardingFlowServer> {
          // The flow is handed a factory so that its server is the interruptible one. The cast in
          // server() relies on exactly this type being built here.
          return std::make_shared<Server>(h);
        }) {
    // Assigned in the constructor body because it needs flow complete. The abandonment API is an
    // aliasing pointer that shares ownership with flow.server. The client pointer aliases an empty
    // shared_ptr, so it owns and deletes nothing and must not be used after flow.h is gone.
    abandonment = Z7OnboardingAbandonmentCallbacks::create(
        flow.server, std::shared_ptr<Z7OnboardingAbandonmentApi>(flow.server, &server()),
        std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), flow.h.client.get()), flow.h.scheduler.clock(),
        flow.h.scheduler);
  }

  // An unchecked downcast, valid because the constructor's factory makes a Server. Changing the
  // factory's type without changing this would be undefined behaviour.
  Server& server() { return static_cast<Server&>(*flow.server); }
  // A new service on each call, over the same store and journals. Nothing the earlier run held in
  // memory reaches it, which is what makes a call here act as the next start of the application.
  Z7OwnerKeyOrchestrationService service() {
    Z7OwnerKeyOrchestrationService::Options options;
    // The fault-injecting wrapper rather than flow.journal, so failingClears takes effect in
    // whatever runs through this service.
    options.operationJournal = journal;
    options.expiredOnboardingJournal = expired;
    options.abandonmentCallbacks = abandonment;
    return Z7OwnerKeyOrchestrationService(flow.server, flow.callbacks, flow.store, flow.timeLock, flow.random, options);
  }

  // Read live from the server's present operation. After a new onboarding it names the new
  // operation, so a test that needs the interrupted id has to copy it first.
  std::string operationId() { return server().operation.at("operation_id").get<std::string>(); }
  std::string candidateOwnerKeyId() { return server().reservation.at("candidate_owner_key_id").get<std::string>(); }
  // In seconds since the epoch, the same unit setTime takes, so offsets such as expiresAt() - 1
  // can be passed straight on.
  std::int64_t expiresAt() { return server().reservedBody().at("expires_at").get<std::int64_t>(); }
  // Moves the clock of the device, the app server and the Key Authority to
  // `seconds`.
  void setTime(std::int64_t seconds) {
    // The scheduler takes a duration, so the target becomes a difference: with the clock at 1000,
    // setTime(1600) advances it by 600 seconds.
    flow.h.scheduler.advanceBy(std::chrono::seconds(seconds - flow.h.scheduler.clock().now().secondsSinceEpoch()));
    // The server keeps its own time value. Left behind, it would judge an expiry differently from
    // the device.
    server().serverNow = seconds;
  }

  // The first onboarding, stopped by the server's failure at `route` (its
  // `nth` call, counted from 1).
  std::string interruptAt(const std::string& route, int nth = 1) {
    int seen = 0;
    // The hook holds a reference to the local seen, so it may not stay installed once this method
    // returns.
    server().onCall = [route, nth, &seen](const std::string& entered) {
      // The && counts matching routes and no others. For ("context", 4) three context calls pass,
      // the fourth throws, and a fifth would pass again because seen is then 5.
      if (entered == route && ++seen == nth) throw StateError("interrupted at " + route);
    };
    const std::string outcome = flow.initialize();
    // Cleared before returning, both because seen goes out of scope and because the next start
    // must find a server that answers.
    server().onCall = {};
    return outcome;
  }
  // The restart signal shows its flag: "Bad state: restart (true)" when the
  // operation belongs to another device or session.
  static QCoro::Task<void> flagged(QCoro::Task<VaultReleaseInitializationResult> task) {
    // Kept outside the try block so that the flag survives the handler. An empty value means no
    // restart was signalled, which differs from a restart with the flag false.
    std::optional<bool> restart;
    try {
      // The result is dropped and any other exception passes through unchanged, so drive reports
      // those under their own text.
      co_await std::move(task);
    } catch (const Z7InterruptedOnboardingRestartRequiredException& e) {
      restart = e.startedOnAnotherDevice();
    }
    if (restart) throw StateError(*restart ? "restart (true)" : "restart (false)");
  }
  // Returns the outcome as drive words it: "ok", or the text of the exception. The local service
  // stays alive until drive has that outcome.
  std::string resume() {
    auto s = service();
    return flow.drive(flagged(s.resumeInterruptedOnboarding(
        candidateOwnerKeyId(), {}, operationId(), kZ7FlowPassword, [this] { ++flow.sessionChecks; }, "session",
        kKaBearer, kKaOwnerId)));
  }
  // Builds the active operation a client would have been told about from the server's own JSON,
  // with its present state and revision. It must therefore run after the interruption.
  std::string abandon() {
    ZelvaneZ7ActiveOperation active;
    active.operationId = operationId();
    active.idempotencyKey = server().operation.at("idempotency_key").get<std::string>();
    active.purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
    // The JSON holds the state as text. Parsing through fromJson gives the enum value by the
    // production mapping instead of a second mapping kept in the test.
    active.state = ZelvaneZ7OwnerKeyOperation::fromJson(server().operation).state;
    active.revision = server().operation.at("revision").get<std::int64_t>();
    active.candidateOwnerKeyId = candidateOwnerKeyId();
    auto s = service();
    return flow.drive(s.abandonInterruptedOnboarding(
        {}, active, [this] { ++flow.sessionChecks; }, "session", kKaBearer, kKaOwnerId));
  }

  bool staged() { return flow.h.run(flow.store->stagedCandidateOperationId(kKaOwnerId)).has_value(); }
  // Reads the journal beneath the fault-injecting wrapper, so it shows what is really stored after
  // a clear that failed.
  bool journaled() { return flow.h.run(flow.journal->read(kKaOwnerId)).has_value(); }
  bool expiredRecorded() { return flow.h.run(expired->read(kKaOwnerId)).has_value(); }
  // Counts exact route names over the whole life of this World, the interrupted run included. A
  // count of 1 after a resume therefore means the step was not repeated.
  int count(const std::string& route) {
    const auto routes = server().routes();
    return static_cast<int>(std::count(routes.begin(), routes.end(), route));
  }
  // Lists the actions in the order of the posts, taken from the bodies as they arrived. A body
  // without an action appears as "?" and so cannot be mistaken for an expected one.
  std::vector<std::string> keyAuthorityActions() {
    std::vector<std::string> actions;
    for (const auto& post : flow.h.fake.posts()) {
      const Bytes& body = post.bodyAtArrival;
      actions.push_back(parseJson(std::string(body.begin(), body.end()), "not JSON").value("action", std::string("?")));
    }
    return actions;
  }
  // The CURRENT key of generation 1 is the one the reservation bound.
  bool currentIsTheReservedKey() {
    // A matching id would not prove that the right bytes were kept. The verifier is derived again
    // from the stored key and its public half compared with the one in the reservation; no stored
    // key gives false.
    const std::optional<Bytes> stored = flow.current(candidateOwnerKeyId(), 1);
    if (!stored) return false;
    SensitiveBytes held{ByteView(*stored)};
    return flow.h.run(deriveZ7RekeyVerifier(held)).publicKeyBase64Url ==
           server().reservation.at("candidate_rekey_verifier_public_key");
  }

  // Must stay the first member: journal and expired below are initialised from flow.journal and
  // flow.storage, and members are initialised in the order of their declaration.
  Z7OnboardingFlow flow;
  std::shared_ptr<FaultyClearJournal> journal = std::make_shared<FaultyClearJournal>(flow.journal);
  // Built over the flow's own storage, so a record written by one service is found by the next
  // one.
  std::shared_ptr<SecureZ7ExpiredOnboardingJournal> expired =
      std::make_shared<SecureZ7ExpiredOnboardingJournal>(flow.storage);
  // Null until the constructor body sets it. service() hands it on, so it cannot be called from a
  // member initialiser.
  std::shared_ptr<Z7OnboardingAbandonmentCallbacks> abandonment;
};

// Each row stops the first run at one point, checks what that left behind, then resumes once. The
// final checks are shared by the rows, apart from the number of session rebinds.
TEST(Z7InterruptedOnboardingEndToEnd, AnOnboardingStoppedAnywhereIsResumedWithItsOwnKeyToCommitted) {
  struct Row {
    const char* name;
    const char* route;
    int nth;
    std::string stateBefore;
    bool journalBefore;
    bool replacedSession;
  };
  // The same route serves for two stops: the first context call finds the server at
  // KA_CANDIDATE_PREPARED, the fourth at AUTH_COMMITTED. The journal is expected from the prepared
  // state on, not while the operation is merely reserved.
  const std::vector<Row> rows = {
      {"reserved, before the Key Authority prepared", "heartbeat", 1, "RESERVED", false, false},
      {"prepared, before the first commit step", "context", 1, "KA_CANDIDATE_PREPARED", true, false},
      {"in the commit, at AUTH_COMMITTED", "context", 4, "AUTH_COMMITTED", true, false},
      {"prepared, under a replaced session", "context", 1, "KA_CANDIDATE_PREPARED", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    EXPECT_EQ(w.interruptAt(row.route, row.nth), std::string("Bad state: interrupted at ") + row.route);
    // The ASSERT lines fix the starting point. A failure returns from the whole test, so the later
    // rows do not run either.
    ASSERT_EQ(w.server().operation.at("state"), row.stateBefore);
    ASSERT_TRUE(w.staged());
    ASSERT_EQ(w.journaled(), row.journalBefore);
    // Set after the interruption, so the first run went through under its original session and the
    // resume alone meets the replacement.
    w.server().sessionReplaced = row.replacedSession;

    EXPECT_EQ(w.resume(), "ok") << w.flow.h.fake.lastRefusal();
    EXPECT_EQ(w.server().operation.at("state"), "COMMITTED");
    EXPECT_EQ(w.flow.h.fake.owner(kKaOwnerId).candidates[w.operationId()].state, "COMMITTED");
    EXPECT_EQ(w.flow.h.fake.owner(kKaOwnerId).authorityGeneration, 1);
    EXPECT_EQ(w.count("reserve"), 1) << "the interrupted operation goes on, no new one";
    EXPECT_EQ(w.count("candidatePrepared"), 1) << "the candidate is prepared once";
    // A replaced session is bound to the operation exactly once; an unchanged session must not
    // cause a rebind at all.
    EXPECT_EQ(w.count("rebind"), row.replacedSession ? 1 : 0);
    EXPECT_EQ(w.count("ackFinalize"), 1);
    EXPECT_TRUE(w.currentIsTheReservedKey());
    EXPECT_FALSE(w.staged());
    EXPECT_FALSE(w.journaled());
  }
}

// What cannot go on is held at the server and cleared here, or refused with
// nothing changed.
TEST(Z7InterruptedOnboardingEndToEnd, AnOnboardingThatCannotGoOnIsHeldOrRefused) {
  // change alters the world between the stop and the resume. deviceKept tells the two endings
  // apart: true means a refusal that touches neither device nor Key Authority, false means staged
  // key and journal are gone afterwards.
  struct Row {
    const char* name;
    const char* route;
    std::function<void(World&)> change;
    std::string outcome;
    std::string stateAfter;
    bool deviceKept;
  };
  const std::vector<Row> rows = {
      {"reserved, staged key lost", "heartbeat",
       [](World& w) { w.flow.h.run(w.flow.store->clearStagedCandidate(w.operationId(), kKaOwnerId)); },
       "Z7OwnerKeyOrchestrationException: Interrupted Z7 onboarding lost transient K_owner and entered SAFETY_HOLD.",
       "SAFETY_HOLD", false},
      {"reserved, session replaced", "heartbeat", [](World& w) { w.server().sessionReplaced = true; },
       "Z7OwnerKeyOrchestrationException: Interrupted Z7 onboarding detected a replacement session and entered "
       "SAFETY_HOLD.",
       "SAFETY_HOLD", false},
      {"reserved, another key staged under its id", "heartbeat",
       [](World& w) {
         // The old candidate is cleared first, then different bytes are staged under the same
         // candidate id, generation and operation id. Nothing but the key itself differs, so a
         // comparison of ids would not notice.
         w.flow.h.run(w.flow.store->clearStagedCandidate(w.operationId(), kKaOwnerId));
         SensitiveBytes other{ByteView(Bytes(32, 0x6d))};
         w.flow.h.run(w.flow.store->stageCandidate(w.candidateOwnerKeyId(), 1, w.operationId(), other, kKaOwnerId));
       },
       "Z7OwnerKeyOrchestrationException: Interrupted Z7 onboarding staged K_owner is inconsistent.", "RESERVED", true},
      {"prepared, session replaced, journal lost", "context",
       [](World& w) {
         // Compare with the next row: a lost journal alone is refused and leaves the state as it
         // was, while a lost journal together with a replaced session ends in SAFETY_HOLD and asks
         // for a restart.
         w.server().sessionReplaced = true;
         w.flow.h.run(w.flow.journal->clear(w.operationId(), kKaOwnerId));
       },
       "Bad state: restart (false)", "SAFETY_HOLD", false},
      {"prepared, journal lost", "context",
       [](World& w) { w.flow.h.run(w.flow.journal->clear(w.operationId(), kKaOwnerId)); },
       "Z7OwnerKeyOrchestrationException: Interrupted Z7 onboarding journal is inconsistent.", "KA_CANDIDATE_PREPARED",
       true},
      {"not visible to this session", "context", [](World& w) { w.server().abandoned = true; },
       "Bad state: restart (true)", "KA_CANDIDATE_PREPARED", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    EXPECT_EQ(w.interruptAt(row.route), std::string("Bad state: interrupted at ") + row.route);
    row.change(w);
    // Taken after change, since change may itself remove something. In "prepared, journal lost"
    // journalBefore is false already, and the later comparison asks that it is still false.
    const bool stagedBefore = w.staged();
    const bool journalBefore = w.journaled();
    const auto postsBefore = w.flow.h.fake.posts().size();

    EXPECT_EQ(w.resume(), row.outcome);
    EXPECT_EQ(w.server().operation.at("state"), row.stateAfter);
    const auto& candidates = w.flow.h.fake.owner(kKaOwnerId).candidates;
    // A row stopped at heartbeat has no prepared candidate to look up, and at() would throw, hence
    // the check for presence first.
    if (candidates.contains(w.operationId())) {
      // The Key Authority holds what the server holds.
      EXPECT_EQ(candidates.at(w.operationId()).state,
                row.stateAfter == "SAFETY_HOLD" ? "SAFETY_HOLD" : "KA_CANDIDATE_PREPARED");
    }
    // Compared as std::string because == on two const char* would compare addresses. For "context"
    // the 1 comes from the interrupted run, so the resume added none; for "heartbeat" it stays 0.
    EXPECT_EQ(w.count("candidatePrepared"), std::string(row.route) == "context" ? 1 : 0) << "nothing prepared anew";
    EXPECT_EQ(w.count("ackFinalize"), 0);
    if (row.deviceKept) {
      EXPECT_EQ(w.staged(), stagedBefore);
      EXPECT_EQ(w.journaled(), journalBefore);
      // Equal sizes are enough here because posts accumulate: a single post during the resume
      // would make the number larger.
      EXPECT_EQ(w.flow.h.fake.posts().size(), postsBefore) << "nothing reached the Key Authority";
    } else {
      EXPECT_FALSE(w.staged());
      EXPECT_FALSE(w.journaled());
    }
    // Neither a hold nor a refusal may leave a usable CURRENT key, whatever happened to the staged
    // one.
    EXPECT_FALSE(w.flow.current(w.candidateOwnerKeyId(), 1));
  }
}

// Pins the boundary: a reservation counts as expired from expires_at itself. With offset 0 it is
// held and completed as expired; with -1 there is still one second and the same resume commits.
TEST(Z7InterruptedOnboardingEndToEnd, AReservationPastItsExpiryIsHeldAndCompletedAsExpired) {
  struct Row {
    const char* name;
    std::int64_t secondsAfterExpiry;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"at expires_at", 0, "ZelvaneZ7ExpiredOnboardingCompleted"},
      {"one second earlier", -1, "ok"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    ASSERT_EQ(w.interruptAt("heartbeat"), "Bad state: interrupted at heartbeat");
    w.setTime(w.expiresAt() + row.secondsAfterExpiry);
    // Copied before the resume so that the receipt's binding is compared with the operation that
    // was interrupted.
    const std::string operationId = w.operationId();

    EXPECT_EQ(w.resume(), row.outcome);
    // Repeats the boundary rule of the table: offset 0 gives true, -1 gives false. The
    // expectations below follow from this one flag.
    const bool expired = row.secondsAfterExpiry >= 0;
    EXPECT_EQ(w.server().operation.at("state"), expired ? "SAFETY_HOLD" : "COMMITTED");
    EXPECT_EQ(w.count("expiredFinalize"), expired ? 1 : 0);
    EXPECT_EQ(w.count("candidatePrepared"), expired ? 0 : 1);
    const auto actions = w.keyAuthorityActions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "complete_expired_onboarding"), expired ? 1 : 0);
    if (expired) {
      // The hold registered at the app server, and the Key Authority's
      // receipt is the one the server holds.
      ASSERT_FALSE(w.server().intents.empty());
      // The first intent is the hold, so it was registered ahead of any other intent the server
      // took.
      EXPECT_EQ(w.server().intents.front().at("action"), "put_candidate_on_safety_hold");
      EXPECT_EQ(w.server().operation.at("safety_hold_from_state"), "RESERVED");
      // ABSENT fits the stop at heartbeat: the operation was still RESERVED, and the Key Authority
      // had no candidate prepared for it.
      EXPECT_EQ(w.server().completion.at("receipt").at("payload").at("outcome"), "ABSENT");
      EXPECT_EQ(w.server().completion.at("binding").at("operation_id"), operationId);
      // The Key Authority received the server-authored body byte for byte.
      const auto& posts = w.flow.h.fake.posts();
      ASSERT_FALSE(posts.empty());
      // Looks at the last post, so it also requires that nothing was sent to the Key Authority
      // after the completion.
      EXPECT_EQ(posts.back().bodyAtArrival, w.server().expiredBody);
    }
    EXPECT_FALSE(w.staged());
    EXPECT_FALSE(w.journaled());
    // Holds for both rows. The expired one writes a record on its way and must have removed it by
    // the end.
    EXPECT_FALSE(w.expiredRecorded());
    EXPECT_EQ(w.currentIsTheReservedKey(), !expired);
  }
}

// A stop after the expired-onboarding record was written is finished at the
// next start: before the server completed, by the terminal reconcile of the
// held operation; after it, by the fresh onboarding, which sends nothing
// again. Then a new operation onboards.
TEST(Z7InterruptedOnboardingEndToEnd, AnExpiredCompletionStoppedAfterItsRecordIsFinishedAtTheNextStart) {
  // serverCompleted says on which side of the server's completion the stop falls, and with it who
  // finishes the work: the terminal reconcile or the fresh onboarding.
  struct Row {
    const char* name;
    const char* route;
    bool serverCompleted;
  };
  const std::vector<Row> rows = {
      {"before the server completed", "expiredAuthorize", false},
      {"after the server completed", "expiredRead", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    ASSERT_EQ(w.interruptAt("heartbeat"), "Bad state: interrupted at heartbeat");
    w.setTime(w.expiresAt());
    const std::string expiredOperation = w.operationId();
    const std::string expiredCandidate = w.candidateOwnerKeyId();
    // The failure is set after the first interruption, so it hits the resume's expired completion
    // and not the original onboarding.
    w.server().failNext(row.route, std::make_exception_ptr(StateError("stopped")));
    EXPECT_EQ(w.resume(), "Bad state: stopped");
    ASSERT_TRUE(w.expiredRecorded()) << "the record was written before the completion";
    // The starting value for the later check: 0 here must become 1 through the reconcile, while 1
    // must stay 1 through the fresh onboarding.
    EXPECT_EQ(w.count("expiredFinalize"), row.serverCompleted ? 1 : 0);

    if (!row.serverCompleted) {
      // A copy of the shared pointer for the callback below to capture by value, so the callback
      // does not depend on w.
      auto callbacks = w.flow.callbacks;
      const Z7TerminalOnboardingSafetyHoldCleanupService cleanup(
          w.flow.server, w.flow.store, w.flow.journal, {},
          [callbacks](Z7ExpiredCompletionRequest request) {
            return callbacks->completeExpiredOnboarding(std::move(request));
          },
          w.expired);
      // The reconcile ends with the completed signal rather than "ok", the same outcome a resume
      // gives for an expired reservation.
      EXPECT_EQ(w.flow.drive(cleanup.reconcile({.candidateOwnerKeyId = expiredCandidate,
                                                .emailOtpResolver = {},
                                                .operationId = expiredOperation,
                                                .requireCurrentSession = [] {},
                                                .sessionToken = "session",
                                                .stepUpAccessToken = kKaBearer,
                                                .userId = kKaOwnerId})),
                "ZelvaneZ7ExpiredOnboardingCompleted");
      EXPECT_EQ(w.count("expiredFinalize"), 1);
      // Checked before the fresh onboarding starts, so that the removal is credited to the
      // reconcile and not to the later run.
      EXPECT_FALSE(w.expiredRecorded());
    }

    auto s = w.service();
    // Runs for both rows. In the row the server had completed, this call is also what removes the
    // leftover record. The 30 is the frequencyDays argument.
    EXPECT_EQ(w.flow.drive(s.initializeFreshOwnerKey(
                  {}, 30, kZ7FlowPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
              "ok");
    EXPECT_FALSE(w.expiredRecorded());
    EXPECT_EQ(w.count("expiredFinalize"), 1) << "the completion is sent once";
    EXPECT_NE(w.operationId(), expiredOperation);
    EXPECT_EQ(w.server().operation.at("state"), "COMMITTED");
    EXPECT_TRUE(w.currentIsTheReservedKey());
    EXPECT_FALSE(w.staged());
    EXPECT_FALSE(w.journaled());
  }
}

// A local clear that fails must not fail the abandonment, since the server and the Key Authority
// have their part done. The leftover is dealt with by the next onboarding.
TEST(Z7InterruptedOnboardingEndToEnd, AnAbandonmentWhoseLocalCleanupFailsCompletesAndANewOnboardingSucceeds) {
  struct Row {
    const char* name;
    const char* route;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"prepared at the Key Authority", "context", "PRECOMMIT_ABORTED"},
      {"reserved only", "heartbeat", "ABSENT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    ASSERT_EQ(w.interruptAt(row.route), std::string("Bad state: interrupted at ") + row.route);
    const std::string abandonedOperation = w.operationId();
    // The staged candidate goes; the journal record cannot be cleared.
    w.journal->failingClears = 1;

    // Still "ok" although the wrapper is set to throw on the first clear.
    EXPECT_EQ(w.abandon(), "ok");
    EXPECT_TRUE(w.server().abandoned);
    EXPECT_EQ(w.count("abandonFinalize"), 1);
    // The receipt's outcome shows what the Key Authority found: PRECOMMIT_ABORTED where a
    // candidate was prepared, ABSENT where the operation was only reserved.
    EXPECT_EQ(w.server().abandonmentReceipt.at("payload").at("outcome"), row.outcome);
    EXPECT_FALSE(w.flow.h.fake.owner(kKaOwnerId).candidates.contains(abandonedOperation));
    const auto actions = w.keyAuthorityActions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "abandon_onboarding_candidate"), 1);
    EXPECT_FALSE(w.staged());
    // In the "context" row the failed clear never reached storage, so the record remains. The
    // "heartbeat" row had no record to begin with and gives false.
    EXPECT_EQ(w.journaled(), std::string(row.route) == "context") << "the failed clear leaves the record";

    // A later fresh onboarding clears the leftover and commits a new key.
    EXPECT_EQ(w.flow.initialize(), "ok");
    EXPECT_NE(w.operationId(), abandonedOperation);
    EXPECT_EQ(w.server().operation.at("state"), "COMMITTED");
    EXPECT_TRUE(w.currentIsTheReservedKey());
    EXPECT_FALSE(w.staged());
    EXPECT_FALSE(w.journaled());
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// The release router over the service, as the application root wires them:
// the runtime readback as the server's state gives it, the initializer that
// resumes a pending onboarding or starts a fresh one, and the abandonment.
struct RoutedWorld : World {
  // Works out the account state anew from the server on each read, so the router sees the effect
  // of a resume or an abandonment at its next look.
  QCoro::Task<ZelvaneZ7RuntimeReadback> readRuntime() {
    ZelvaneZ7RuntimeReadback r;
    r.runtimeState = ZelvaneZ7RuntimeState::ready;
    r.protocolReady = true;
    r.receiptVerificationPublicJwk = Json::object();
    r.receiptVerificationKeyVersion = 1;
    const std::string state = server().operation.at("state").get<std::string>();
    // Must be tested before the state. An operation completed as expired still reads SAFETY_HOLD,
    // and the last branch would report it as pending again.
    if (server().abandoned || !server().completion.is_null()) {
      // Abandoned, or completed as expired: nothing is pending any more.
      r.accountState = ZelvaneZ7AccountState::onboardingRequired;
    } else if (state == "COMMITTED") {
      // Generation 1, because the accounts here have gone through no more than a first onboarding.
      r.accountState = ZelvaneZ7AccountState::current;
      r.currentGeneration = 1;
      r.currentOwnerKeyId = candidateOwnerKeyId();
    } else {
      // Takes in whatever is neither ended nor COMMITTED, SAFETY_HOLD included. A held operation
      // without a completion therefore still counts as pending.
      r.accountState = ZelvaneZ7AccountState::operationPending;
      ZelvaneZ7ActiveOperation active;
      active.operationId = operationId();
      active.idempotencyKey = server().operation.at("idempotency_key").get<std::string>();
      active.state = ZelvaneZ7OwnerKeyOperation::fromJson(server().operation).state;
      active.revision = server().operation.at("revision").get<std::int64_t>();
      active.candidateOwnerKeyId = candidateOwnerKeyId();
      r.activeOperation = active;
    }
    co_return r;
  }
  // The callbacks capture this, so a router must not outlive its RoutedWorld.
  VaultReleaseProtocolRouter router() {
    VaultReleaseProtocolRouterParts parts;
    parts.readRuntime = [this](std::string, std::string) { return readRuntime(); };
    parts.initialize = [this](VaultReleaseInitializationRequest request) { return initialize(std::move(request)); };
    parts.abandonOnboarding = [this](Z7OnboardingAbandonmentRequest request) {
      return abandonThroughService(std::move(request));
    };
    // The same object the test arms, not a copy: a restart asked for on w.restartIntent is what
    // the router finds.
    parts.restartIntent = restartIntent;
    return VaultReleaseProtocolRouter(std::move(parts));
  }
  // Counts first, so resumes and reconciles are part of initializations. An expired onboarding
  // that is then started anew gives 2 initializations and 1 resume.
  QCoro::Task<VaultReleaseInitializationResult> initialize(VaultReleaseInitializationRequest request) {
    ++initializations;
    // Held by a local of the coroutine, so the service lives across the suspensions until the
    // awaited call has ended.
    const auto s = std::make_shared<Z7OwnerKeyOrchestrationService>(service());
    const std::string stepUp = request.stepUpAccessToken.value_or("");
    // As the application's initializer: a committed account is reconciled.
    if (request.reconcileCurrentZ7) {
      VaultReleaseInitializationResult result = co_await s->reconcileCommittedOnboarding(
          {}, request.password, request.requireCurrentSession, request.sessionToken, stepUp, request.userId);
      co_return result;
    }
    // Both ids are required. With either one missing the request falls through to a fresh
    // onboarding.
    if (request.pendingOnboardingOperationId && request.pendingOnboardingCandidateOwnerKeyId) {
      ++resumes;
      VaultReleaseInitializationResult result = co_await s->resumeInterruptedOnboarding(
          *request.pendingOnboardingCandidateOwnerKeyId, {}, *request.pendingOnboardingOperationId, request.password,
          request.requireCurrentSession, request.sessionToken, stepUp, request.userId);
      co_return result;
    }
    VaultReleaseInitializationResult result =
        co_await s->initializeFreshOwnerKey({}, request.frequencyDays, request.password, request.requireCurrentSession,
                                            request.sessionToken, stepUp, request.userId);
    co_return result;
  }
  QCoro::Task<void> abandonThroughService(Z7OnboardingAbandonmentRequest request) {
    ++abandonments;
    const auto s = std::make_shared<Z7OwnerKeyOrchestrationService>(service());
    co_await s->abandonInterruptedOnboarding({}, request.operation, request.requireCurrentSession, request.sessionToken,
                                             request.stepUpAccessToken, request.userId);
  }
  // Leaves the pending ids and the reconcile flag unset: the test gives a plain password request,
  // and the path taken has to come from the readback and the restart intent.
  std::string initializeThroughRouter() {
    auto r = std::make_shared<VaultReleaseProtocolRouter>(router());
    VaultReleaseInitializationRequest request;
    request.userId = kKaOwnerId;
    request.sessionToken = "session";
    request.stepUpAccessToken = kKaBearer;
    request.password = kZ7FlowPassword;
    request.requireCurrentSession = [] {};
    // Takes the router and the request as parameters, not captures. Parameters are kept in the
    // coroutine's frame, while captures would live in the lambda object and could be gone when the
    // task resumes.
    auto run = [](std::shared_ptr<VaultReleaseProtocolRouter> r,
                  VaultReleaseInitializationRequest request) -> QCoro::Task<void> {
      co_await r->initializeFromPassword(std::move(request));
    };
    return flow.drive(run(r, std::move(request)));
  }

  // The World base is complete by now, so the intent can use the same virtual clock that setTime
  // moves.
  std::shared_ptr<Z7OnboardingRestartIntent> restartIntent =
      std::make_shared<Z7OnboardingRestartIntent>(flow.h.scheduler.clock());
  int initializations = 0;
  int resumes = 0;
  int abandonments = 0;
};

// The counters show which path was taken, as all three rows end in "ok". A restart gives 0 resumes
// and 1 abandonment; without one, the same interruption gives 1 and 0.
TEST(Z7InterruptedOnboardingEndToEnd, TheRouterResumesAPendingOnboardingOrAbandonsItWhenARestartWasAsked) {
  struct Row {
    const char* name;
    const char* route;
    bool expired;
    bool restartAsked;
    int resumes;
    int abandonments;
    int initializations;
  };
  const std::vector<Row> rows = {
      {"resumed", "context", false, false, 1, 0, 1},
      {"restarted", "context", false, true, 0, 1, 1},
      {"expired, then onboarded anew", "heartbeat", true, false, 1, 0, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RoutedWorld w;
    ASSERT_EQ(w.interruptAt(row.route), std::string("Bad state: interrupted at ") + row.route);
    const std::string interrupted = w.operationId();
    if (row.expired) w.setTime(w.expiresAt());
    // Armed after the interruption and for this user, so it concerns the next start alone.
    if (row.restartAsked) w.restartIntent->arm(kKaOwnerId);

    EXPECT_EQ(w.initializeThroughRouter(), "ok");
    EXPECT_EQ(w.resumes, row.resumes);
    EXPECT_EQ(w.abandonments, row.abandonments);
    EXPECT_EQ(w.initializations, row.initializations);
    // Restart and expiry both end the old operation, so they share the expectations: another
    // operation id and a second reservation.
    const bool anew = row.restartAsked || row.expired;
    EXPECT_EQ(w.operationId() == interrupted, !anew) << "a restart onboards a new operation";
    EXPECT_EQ(w.count("reserve"), anew ? 2 : 1);
    EXPECT_EQ(w.count("expiredFinalize"), row.expired ? 1 : 0);
    EXPECT_EQ(w.server().operation.at("state"), "COMMITTED");
    EXPECT_TRUE(w.currentIsTheReservedKey());
    EXPECT_FALSE(w.staged());
    EXPECT_FALSE(w.journaled());
    EXPECT_FALSE(w.expiredRecorded());
  }
}

// A fresh onboarding cut at every change of the device's store (the staged
// candidate, the operation journal and its checkpoints, the CURRENT key, the
// clean-up) and at every Key Authority post, before the step acts or after it
// acted with its answer lost (the dying process reaches nothing after it).
// The next start goes on through the router with
// the interrupted attempt's own key and candidate, and ends COMMITTED with
// one reservation and one prepared candidate. Only a cut of the staging
// itself leaves nothing to go on with: the operation is held, and a fresh
// onboarding then commits a new one.
TEST(Z7InterruptedOnboardingEndToEnd, AnOnboardingCutAtAnyJournalChangeOrKeyAuthorityPostGoesOnWithItsCandidate) {
  // Installs the hooks on a new RoutedWorld before its first run. They hold references into w, so
  // they serve that one World.
  const auto cutPosts = [](RoutedWorld& w) {
    DurableStepCut& cut = w.flow.cut;
    // The app server's calls are not cut points here, but a dead process makes none.
    w.server().onCall = [&cut](const std::string&) { cut.requireAlive(); };
    // Called twice for a post: with answered false as it arrives and true once it was handled.
    // Cutting on entry means the Key Authority did nothing; cutting on leaving means it acted and
    // the device never learned of it.
    w.flow.h.fake.setPostHook([&cut](const std::string& action, bool answered) {
      const std::string label = "Key Authority " + action;
      if (answered) {
        cut.leave(label);
      } else {
        cut.enter(label);
      }
    });
  };
  const auto onboard = [](RoutedWorld& w) {
    auto s = w.service();
    return w.flow.drive(s.initializeFreshOwnerKey(
        {}, 30, kZ7FlowPassword, [] {}, "session", kKaBearer, kKaOwnerId));
  };
  // The distinct complete_candidate bodies the Key Authority took.
  const auto completions = [](RoutedWorld& w) {
    // A set, so a post repeated byte for byte counts once. A retry after a lost answer is allowed,
    // but a second, different completion would raise the size to 2.
    std::set<Bytes> bodies;
    for (const auto& post : w.flow.h.fake.posts()) {
      const std::optional<Json> body = tryParseJson(textOf(post.bodyAtArrival));
      // Bodies that are not JSON are passed over, and a refused post does not count as taken.
      if (post.answeredStatus == 200 && body && body->value("action", std::string()) == "complete_candidate")
        bodies.insert(post.bodyAtArrival);
    }
    return bodies.size();
  };

  // The store keys of the CURRENT owner key end in ids of the fresh key:
  // the steps are compared without them.
  const auto kindsOf = [](std::vector<std::string> labels) {
    for (std::string& label : labels) {
      const std::size_t current = label.find(".vault.kOwner.v1.g");
      // Cuts the label at the marker and puts a fixed ending in its place. The verb and the user
      // stay, so a write to the key remains distinct from a removal; labels without the marker are
      // left as they are.
      if (current != std::string::npos) label = label.substr(0, current) + ".vault.kOwner.v1.<generation and ids>";
    }
    return labels;
  };
  // Recorded from an uncut run in a World of its own. The loop below takes its indexes and labels
  // from this list.
  std::vector<std::string> steps;
  {
    RoutedWorld w;
    cutPosts(w);
    w.flow.cut.revive();
    ASSERT_EQ(onboard(w), "ok");
    steps = kindsOf(w.flow.cut.steps());
  }
  // The staging is two writes: its metadata, then the key.
  const std::string stagedMetadataWrite = "store write " + z7OwnerKeyStagedCandidateMetadataStorageKey(kKaOwnerId);
  const std::string stagedKeyWrite = "store write " + z7OwnerKeyStagedCandidateStorageKey(kKaOwnerId);
  const std::string ownerKeys = std::string("zelvane.user.") + kKaOwnerId + ".vault.kOwner.v1.<generation and ids>";
  // Pins number and order of the durable steps: the key is staged before the Key Authority
  // reserves, the owner key is written before the pointer to it, and the journal goes last. A new
  // step fails here until it is added, and then the loop cuts at it too.
  ASSERT_EQ(steps, (std::vector<std::string>{
                       stagedMetadataWrite,
                       stagedKeyWrite,
                       "Key Authority reserve_candidate",
                       "store write " + z7OwnerKeyJournalStorageKey(kKaOwnerId),
                       "Key Authority complete_candidate",
                       "Key Authority advance_candidate",
                       "Key Authority advance_candidate",
                       "Key Authority advance_candidate",
                       "Key Authority activate_candidate",
                       "Key Authority advance_candidate",
                       "Key Authority advance_candidate",
                       "Key Authority acknowledge_onboarding_commit",
                       "store write " + ownerKeys,
                       "store write " + z7OwnerKeyCurrentPointerStorageKey(kKaOwnerId),
                       "store remove " + z7OwnerKeyStagedCandidateStorageKey(kKaOwnerId),
                       "store remove " + z7OwnerKeyStagedCandidateMetadataStorageKey(kKaOwnerId),
                       "store remove " + z7OwnerKeyJournalStorageKey(kKaOwnerId),
                   }));

  // With 17 steps cut on two sides this makes 34 runs, each in a new World.
  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (DurableStepCut::At at : {DurableStepCut::At::before, DurableStepCut::At::after}) {
      SCOPED_TRACE("step " + std::to_string(step) + (at == DurableStepCut::At::before ? ", before " : ", after ") +
                   steps[step]);
      RoutedWorld w;
      cutPosts(w);
      // For example, step 4 with after: the Key Authority has taken complete_candidate, its answer
      // is lost, and the next start must go on without a second, different completion.
      w.flow.cut.arm(step, at);
      const std::string cutRun = onboard(w);
      // Without this, a cut that never struck would let the run pass as an ordinary onboarding and
      // prove nothing about interruption.
      ASSERT_TRUE(w.flow.cut.fired());
      // The cut run must have reached the same step at this index as the uncut one, or the trace
      // would name the wrong step.
      ASSERT_EQ(kindsOf(w.flow.cut.steps())[step], steps[step]);
      // Needed before the next start: the hooks are still installed, and until the cut is revived
      // the server's calls fail as those of a dead process.
      w.flow.cut.revive();
      const std::string interrupted = w.operationId();
      const std::string stateAfterCut = w.server().operation.at("state").get<std::string>();
      SCOPED_TRACE("cut run: " + cutRun + ", server at " + stateAfterCut);

      const std::string resumed = w.initializeThroughRouter();
      // True for 3 of the 34 runs: both sides of the metadata write, and the key write cut before
      // it acts. Once the key write has acted both halves are stored, and that run goes on like
      // the rest.
      const bool stagingCut =
          steps[step] == stagedMetadataWrite || (steps[step] == stagedKeyWrite && at == DurableStepCut::At::before);
      if (stagingCut) {
        // The server had reserved before the device staged anything, so an operation exists whose
        // key the device does not have.
        EXPECT_EQ(stateAfterCut, "RESERVED");
        EXPECT_EQ(resumed, std::string("Z7OwnerKeyOrchestrationException: ") + kZ7InterruptedOnboardingLostKeyHeld);
        EXPECT_EQ(w.server().operation.at("state"), "SAFETY_HOLD");
        EXPECT_FALSE(w.staged());
        EXPECT_FALSE(w.journaled());
        // Calls the service directly. The held operation has no completion, so readRuntime would
        // still report it as pending.
        EXPECT_EQ(onboard(w), "ok");
        EXPECT_NE(w.operationId(), interrupted);
        EXPECT_EQ(w.server().operation.at("state"), "COMMITTED");
        EXPECT_TRUE(w.currentIsTheReservedKey());
        // The checks below are for runs that kept their operation and key; a held one has a new
        // operation and a second reservation.
        continue;
      }
      EXPECT_EQ(resumed, "ok") << w.flow.h.fake.lastRefusal();
      // The same id before and after shows that the interrupted operation was finished, not
      // replaced by a new one that also ends COMMITTED.
      EXPECT_EQ(w.operationId(), interrupted);
      EXPECT_EQ(w.server().operation.at("state"), "COMMITTED");
      EXPECT_EQ(w.flow.h.fake.owner(kKaOwnerId).candidates[interrupted].state, "COMMITTED");
      EXPECT_EQ(w.flow.h.fake.owner(kKaOwnerId).authorityGeneration, 1);
      EXPECT_EQ(w.count("reserve"), 1) << "the interrupted operation goes on, no new one";
      EXPECT_EQ(w.count("candidatePrepared"), 1) << "the candidate is prepared once";
      // Counts both runs together. Cuts around complete_candidate are where a resume could send a
      // body that differs from the one already taken.
      EXPECT_EQ(completions(w), 1u) << "the Key Authority completed one candidate";
      EXPECT_TRUE(w.currentIsTheReservedKey());
      EXPECT_FALSE(w.staged());
      EXPECT_FALSE(w.journaled());
      // No cut here moves the clock past the expiry, so the expired-onboarding record must not
      // appear on this path.
      EXPECT_FALSE(w.expiredRecorded());
    }
  }
}

}  // namespace
}  // namespace zelvane
