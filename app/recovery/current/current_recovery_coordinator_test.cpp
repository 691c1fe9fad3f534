// The current-recovery coordinator against the stateful fake app server: the
// intake from the e-mail to the signed request and its promotion into the
// level-2 journal, the reissues, the checks of progress answers, both
// withdrawals, the restarts, reopen, the wrong installation and the chain
// that runs one operation at a time.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/core/async/run_to_completion.h"
#include "app/recovery/current/current_recovery_world_fake.h"
#include "tests/support/app_server/fake_recovery_routes.h"

namespace zelvane::test {
namespace {

// These keys are spelled out here rather than taken from the journal, so a changed storage name
// fails the tests that look for it. The two prefixes are completed with a start id; the active key
// stands alone and its value is the start id of the active intake.
constexpr char kCapabilityPrefix[] = "zelvane.z7.current-recovery-intake.v1.capability.";
constexpr char kRecordPrefix[] = "zelvane.z7.current-recovery-intake.v1.record.";
constexpr char kActiveKey[] = "zelvane.z7.current-recovery-intake.v1.active";

// An absent key gives none, which lets a test tell a removed entry from an empty one. An entry
// that holds something other than text makes std::get throw instead of passing as absent.
std::optional<std::string> storedText(CurrentRecoveryWorld& world, const std::string& key) {
  auto it = world.preferences->values.find(key);
  if (it == world.preferences->values.end()) return std::nullopt;
  return std::get<std::string>(it->second);
}

// Matches the key anywhere inside an entry's name, so a negative answer means that no entry
// mentions it at all, whatever stands before or after it.
bool secureHolds(CurrentRecoveryWorld& world, const std::string& key) {
  for (const auto& [name, value] : world.secure->entries) {
    if (name.find(key) != std::string::npos) return true;
  }
  return false;
}

// The labels of the durable steps that wrote or removed something locally.
std::vector<std::string> localWrites(const DurableStepCut& cut) {
  std::vector<std::string> writes;
  for (const std::string& step : cut.steps()) {
    // rfind with position 0 matches only at the start of the label. A step such as "server POST
    // ..." is dropped, while "preferences set ..." counts as a local write.
    if (step.rfind("server ", 0) != 0) writes.push_back(step);
  }
  return writes;
}

// Binds the recovering user's signing key to a device at a generation.
void bindKey(CurrentRecoveryWorld& world, const std::string& deviceId, std::int64_t generation) {
  // A reference into the fake key store: the edits below change the key the coordinator reads on
  // its next call, with no write step in between.
  auto& key = world.keys->keyOf(kRecoveringUserId);
  // A fatal assertion ends only this helper, not the test that called it. It also stops the lines
  // below from dereferencing an empty optional.
  ASSERT_TRUE(key.has_value());
  key->metadata.deviceId = deviceId;
  key->metadata.generation = generation;
}

// Follows one intake through both stores and the server's view, then reads it back in a second
// process. The same ids must turn up everywhere: the start id as start key and active pointer, the
// request id as the key of the target preparation, the capability as the resume handle.
TEST(CurrentRecoveryCoordinator, MainPathPinsEveryStepAndPromotesTheReceipt) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);

  // The spaces around the address must go while its capital letters stay, as the body sent below
  // shows.
  const CurrentRecoveryIntakeRecord started = run(process.coordinator.start("  Owner@Example.com "));
  ASSERT_TRUE(started.intakeId().has_value());
  EXPECT_EQ(started.state(), "PENDING_EMAIL");
  // The pointer holds the start id and not the server's intake id, because an intake must be
  // findable before the server has answered.
  EXPECT_EQ(storedText(world, kActiveKey), started.startId());
  const std::vector<Json> starts = world.routes.bodies(RecoveryRoute::start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["email"], "Owner@Example.com");
  EXPECT_EQ(starts[0]["start_idempotency_key"], started.startId());
  const std::optional<std::string> capability = run(process.journal.readCapability(started.startId()));
  ASSERT_TRUE(capability.has_value());
  // 32 bytes are 256 bits; at 6 bits a character that takes 42.67 characters, hence 43 in
  // base64url without padding.
  EXPECT_EQ(capability->size(), 43u);
  EXPECT_EQ(starts[0]["resume_handle"], *capability);
  // The capability belongs in the secure store, while the record and the active pointer lie in the
  // preferences.
  EXPECT_TRUE(secureHolds(world, kCapabilityPrefix + started.startId()));

  // A proof of 42 characters (31 bytes) is refused before any request.
  const std::string proof = world.routes.emailProof(*started.intakeId());
  // Counts requests of every route, so a refused proof that still caused some other call would
  // show.
  const std::size_t requestsBefore = world.server.records().size();
  EXPECT_NE(failureText(process.coordinator.verifyEmail(proof.substr(0, 42))).find("emailProof"), std::string::npos);
  EXPECT_EQ(world.server.records().size(), requestsBefore);
  EXPECT_EQ(world.routes.count(RecoveryRoute::verify), 0);

  // White space around a pasted proof is dropped. This one call verifies the e-mail, prepares the
  // target, sends the signed request and pins the receipt, so the state that comes back is already
  // the requested one.
  const CurrentRecoveryIntakeRecord requested = run(process.coordinator.verifyEmail(" " + proof + "\n"));
  EXPECT_EQ(requested.state(), "RECOVERY_REQUESTED");
  // Fatal, because the lines below dereference all four optionals.
  ASSERT_TRUE(requested.context() && requested.target() && requested.receipt() && requested.candidateOwnerKeyId());
  EXPECT_EQ(requested.context()->userId, kRecoveringUserId);
  EXPECT_EQ(requested.receipt()->intakeId(), *started.intakeId());
  // The trigger was reserved in the context when the e-mail was verified; the receipt has to name
  // that same trigger, which is also the key of the level-2 record read further down.
  EXPECT_EQ(requested.receipt()->triggerId(), requested.context()->reservedTriggerId);
  EXPECT_TRUE(requested.receipt()->target().matches(*requested.target()));
  // The request id is made together with the intake and does not change on the way, which is what
  // lets a repeated preparation carry the same idempotency key.
  EXPECT_EQ(requested.requestId(), started.requestId());
  const std::vector<Json> prepares = world.routes.bodies(RecoveryRoute::prepare);
  ASSERT_EQ(prepares.size(), 1u);
  EXPECT_EQ(prepares[0]["request_idempotency_key"], started.requestId());
  EXPECT_EQ(prepares[0]["resume_handle"], *capability);
  // The target sent to the server and the one pinned locally must be the same JSON, since later
  // progress answers are compared with the pinned one.
  EXPECT_EQ(prepares[0]["level2"], requested.target()->toJson());
  // The target is this installation: its signing key and its recipient key.
  const auto& key = world.keys->keyOf(kRecoveringUserId);
  ASSERT_TRUE(key.has_value());
  // Ties the target to the key store: public key and install id come from the signing key held for
  // the recovering user, not from anything the server chose.
  EXPECT_EQ(requested.target()->target().targetSigningPublicKey(), key->metadata.publicKeyBase64Url);
  EXPECT_EQ(requested.target()->target().targetClientInstallId(), key->metadata.clientInstallId);
  ASSERT_TRUE(world.bridge->recipientKey.has_value());
  EXPECT_EQ(world.routes.count(RecoveryRoute::request), 1);
  EXPECT_EQ(world.routes.intake(*started.intakeId())->state, "RECOVERY_REQUESTED");

  // A new process reads what was pinned: the intake and its level-2 record.
  CurrentRecoveryProcess restarted(world);
  // Compares the whole record, so a field that is lost on its way through storage fails here even
  // when the state is right.
  EXPECT_EQ(run(restarted.journal.readActive()), requested);
  const std::optional<Z7Level2RecoveryRecord> level2 =
      run(restarted.level2Journal.read(requested.context()->reservedTriggerId));
  ASSERT_TRUE(level2.has_value());
  EXPECT_EQ(level2->stage(), Z7Level2RecoveryStage::targetPrepared);
  EXPECT_EQ(level2->userId(), kRecoveringUserId);
  EXPECT_EQ(level2->triggerId(), requested.context()->reservedTriggerId);
  EXPECT_EQ(level2->targetDeviceId(), requested.target()->target().targetDeviceId());
  EXPECT_EQ(level2->targetClientInstallId(), requested.target()->target().targetClientInstallId());
  // The candidate is the generation after the current one: the authority stands at 1, so the
  // recovery prepares 2.
  EXPECT_EQ(level2->currentAuthorityGeneration(), 1);
  EXPECT_EQ(level2->candidateGeneration(), 2);
  EXPECT_EQ(level2->signingKeySha256(), requested.target()->signingKeySha256());
  EXPECT_EQ(level2->sealingKeySha256(), requested.target()->sealingKeySha256());
  // The candidate owner key is pinned in both journals. When they disagree the promotion is
  // refused, as a later test shows.
  EXPECT_EQ(level2->candidateAuthorityOwnerKeyId(), requested.candidateOwnerKeyId());
}

// An ended intake has to be cleared by a restart before a new start. A start that sent something
// here would act on an intake the journal already counts as over.
TEST(CurrentRecoveryCoordinator, StartOfATerminalIntakeSendsNothing) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
  // Changes only what is stored here. The fake server still has the intake as requested, so the
  // refusal comes from the local state.
  storeState(process, requested, "EXPIRED");
  const std::size_t before = world.server.records().size();
  EXPECT_EQ(failureText(process.coordinator.start(kRecoveryEmail)), "Bad state: Recovery intake is terminal.");
  EXPECT_EQ(world.server.records().size(), before);
}

// Shows when a reissue keeps its two ids and when it takes new ones: an acknowledged reissue is
// finished and the next start makes a new pair, an unacknowledged one is repeated with the pair
// already pinned.
TEST(CurrentRecoveryCoordinator, ReissuesKeepTheirIdsUntilAcknowledgedAndThenTakeNewOnes) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord started = run(process.coordinator.start(kRecoveryEmail));

  // The intake is active and has its server id, so the same call now asks for another e-mail
  // instead of starting a second intake.
  const CurrentRecoveryIntakeRecord first = run(process.coordinator.start(kRecoveryEmail));
  ASSERT_TRUE(first.reissueId().has_value());
  EXPECT_TRUE(first.reissueAcknowledged());
  // Each new reissue also replaces the verification id, because the proof in the new e-mail is
  // verified under a key of its own.
  EXPECT_NE(first.verificationId(), started.verificationId());

  const CurrentRecoveryIntakeRecord second = run(process.coordinator.start(kRecoveryEmail));
  EXPECT_TRUE(second.reissueAcknowledged());
  EXPECT_NE(second.reissueId(), first.reissueId());
  EXPECT_NE(second.verificationId(), first.verificationId());

  // A reissue whose answer is lost keeps both ids for its retry.
  world.routes.scriptNext(RecoveryRoute::reissue, RecoveryFault::lostAfterActing());
  // The server has acted on this reissue although the caller sees a failure. New ids on the retry
  // would ask for yet another e-mail.
  EXPECT_NE(failureText(process.coordinator.start(kRecoveryEmail)), "no error");
  const CurrentRecoveryIntakeRecord pending = *run(process.journal.readActive());
  // The pending record was written before the call was sent. Without that write the retry could
  // not know which ids the server has already seen.
  EXPECT_FALSE(pending.reissueAcknowledged());
  const CurrentRecoveryIntakeRecord retried = run(process.coordinator.start(kRecoveryEmail));
  EXPECT_EQ(retried.reissueId(), pending.reissueId());
  EXPECT_EQ(retried.verificationId(), pending.verificationId());
  EXPECT_TRUE(retried.reissueAcknowledged());

  const std::vector<Json> reissues = world.routes.bodies(RecoveryRoute::reissue);
  // Four bodies: the first two reissues, the one whose answer was lost at index 2, and its retry
  // at index 3.
  ASSERT_EQ(reissues.size(), 4u);
  EXPECT_EQ(reissues[0]["reissue_idempotency_key"], *first.reissueId());
  EXPECT_EQ(reissues[1]["reissue_idempotency_key"], *second.reissueId());
  EXPECT_EQ(reissues[2]["reissue_idempotency_key"], reissues[3]["reissue_idempotency_key"]);
  for (const Json& body : reissues) {
    // Start id and intake id stay fixed over all reissues; only the reissue and verification ids
    // move.
    EXPECT_EQ(body["start_idempotency_key"], started.startId());
    EXPECT_EQ(body["intake_id"], *started.intakeId());
  }
  // The last mailed proof verifies with the last verification id.
  const std::string proof = world.routes.emailProof(*started.intakeId());
  EXPECT_EQ(run(process.coordinator.verifyEmail(proof)).state(), "RECOVERY_REQUESTED");
  // The verification carries the id of the last reissue, not the one made with the intake.
  EXPECT_EQ(world.routes.bodies(RecoveryRoute::verify)[0]["verification_idempotency_key"], retried.verificationId());
}

// A progress answer before the receipt may only repeat what was pinned. Each case alters or leaves
// out one part of an answer that would otherwise pass, so a failing case points at one check.
TEST(CurrentRecoveryCoordinator, ProgressAnswersThatDifferFromThePinsAreRefusedAndStoreNothing) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
  ASSERT_EQ(prepared.state(), "TARGET_PREPARED");
  // The server's own answer before the request repeats the pins.
  EXPECT_EQ(run(process.coordinator.refreshPage()), prepared);

  const std::string intake = *prepared.intakeId();
  const Json context = prepared.context()->toJson();
  const Json target = prepared.target()->toJson();
  // A copy with one field replaced; the other members still equal the pins.
  Json otherDevice = target;
  otherDevice["target_device_id"] = "9f8e7d6c-5b4a-4321-8fed-cba987654321";
  Json otherUser = context;
  otherUser["user_id"] = "0f1e2d3c-4b5a-4697-8877-665544332211";
  struct Case {
    const char* name;
    Json answer;
    std::string failure;
  };
  // An answer that names another intake, or none, has its own failure text, apart from the one for
  // a context, target or state that differs.
  const std::string changedIntake = "FormatException: Recovery progress changed intake.";
  const std::string differs = "FormatException: Recovery preparation progress differs from pinned target.";
  const Case cases[] = {
      {"another intake",
       {{"intake_id", "0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718"},
        {"state", "TARGET_PREPARED"},
        {"context", context},
        {"target", target}},
       changedIntake},
      {"no intake", {{"state", "TARGET_PREPARED"}, {"context", context}, {"target", target}}, changedIntake},
      {"another target device",
       {{"intake_id", intake}, {"state", "TARGET_PREPARED"}, {"context", context}, {"target", otherDevice}},
       differs},
      {"another user",
       {{"intake_id", intake}, {"state", "TARGET_PREPARED"}, {"context", otherUser}, {"target", target}},
       differs},
      {"no context", {{"intake_id", intake}, {"state", "TARGET_PREPARED"}, {"target", target}}, differs},
      {"a live state other than prepared",
       {{"intake_id", intake}, {"state", "RECOVERY_REQUESTED"}, {"context", context}, {"target", target}},
       differs},
      {"no state",
       {{"intake_id", intake}, {"context", context}, {"target", target}},
       "FormatException: Recovery progress state is missing."},
  };
  for (const Case& c : cases) {
    // The fault named "refused" carries status 200 here: the answer arrives as a success, so only
    // the coordinator's own checks can turn it down.
    world.routes.scriptNext(RecoveryRoute::progress, RecoveryFault::refused(200, c.answer));
    // Starts the list of durable steps afresh, so that the writes made while preparing the intake
    // do not count against the refresh below.
    world.cut.revive();
    EXPECT_EQ(failureText(process.coordinator.refreshPage()), c.failure) << c.name;
    EXPECT_TRUE(localWrites(world.cut).empty()) << c.name;
    // The pinned record must survive a bad answer unchanged, or the next case would start from
    // another state.
    EXPECT_EQ(run(process.journal.readActive()), prepared) << c.name;
  }
}

// Crosses the stored end of an intake with what the server reports. A withdrawn record stays as it
// is whatever the answer; a stale one is not known to have ended, so it may still show a restart
// or take over a final state.
TEST(CurrentRecoveryCoordinator, AnEndedIntakeIsNotReopenedByProgressButAStaleOneLearnsItsEnd) {
  enum class Server { grace, graceWithRestart, expired, completed };
  // The three results differ in what is returned and what is written: the stored record with no
  // write, a changed record with no write, or a changed record that is also saved.
  enum class Outcome { stored, shownNotStored, written };
  struct Case {
    const char* name;
    const char* storedState;
    Server server;
    Outcome outcome;
    const char* resultState;
  };
  // Reading the stale rows in order: plain grace leaves "STALE", grace with a restart view is
  // shown as "RECOVERY_GRACE" but not saved, and "COMPLETED" is shown and saved.
  const Case cases[] = {
      {"withdrawn, in grace at the server", "WITHDRAWN", Server::grace, Outcome::stored, "WITHDRAWN"},
      {"withdrawn, a restart view at the server", "WITHDRAWN", Server::graceWithRestart, Outcome::stored, "WITHDRAWN"},
      {"withdrawn, expired at the server", "WITHDRAWN", Server::expired, Outcome::stored, "WITHDRAWN"},
      {"stale, in grace at the server", "STALE", Server::grace, Outcome::stored, "STALE"},
      {"stale, a restart view at the server", "STALE", Server::graceWithRestart, Outcome::shownNotStored,
       "RECOVERY_GRACE"},
      {"stale, completed at the server", "STALE", Server::completed, Outcome::written, "COMPLETED"},
  };
  for (const Case& c : cases) {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
    const std::string intake = *requested.intakeId();
    // Stored after the request was answered, so the record keeps its target and receipt and a
    // refresh still makes the signed progress call.
    const CurrentRecoveryIntakeRecord stored = storeState(process, requested, c.storedState);
    switch (c.server) {
      case Server::grace:
        world.routes.enterGrace(intake);
        break;
      case Server::graceWithRestart:
        world.routes.enterGrace(intake);
        world.routes.setRestartView(intake, world.clock.now().secondsSinceEpoch() + 86400, std::nullopt);
        break;
      case Server::expired:
        world.routes.setState(intake, "EXPIRED");
        break;
      case Server::completed:
        world.routes.setState(intake, "COMPLETED");
        break;
    }
    // Forgets the steps of the set-up; the write lists checked below then hold the refresh alone.
    world.cut.revive();
    const std::optional<CurrentRecoveryIntakeRecord> shown = run(process.coordinator.refreshPage());
    ASSERT_TRUE(shown.has_value()) << c.name;
    EXPECT_EQ(shown->state(), c.resultState) << c.name;
    // The server is asked in every case, so an unchanged record is the result of judging the
    // answer and not of skipping the call.
    EXPECT_EQ(world.routes.count(RecoveryRoute::progress), 1) << c.name;
    switch (c.outcome) {
      case Outcome::stored:
        EXPECT_EQ(shown, stored) << c.name;
        EXPECT_TRUE(localWrites(world.cut).empty()) << c.name;
        break;
      case Outcome::shownNotStored:
        EXPECT_TRUE(shown->receipt()->restart().has_value()) << c.name;
        EXPECT_TRUE(localWrites(world.cut).empty()) << c.name;
        // Showing the restart view must leave the journal at "STALE"; only the returned record
        // carries the grace state.
        EXPECT_EQ(run(process.journal.readActive()), stored) << c.name;
        break;
      case Outcome::written:
        // A signed-progress write: the record, never the active pointer.
        EXPECT_EQ(shown->receipt()->state(), c.resultState) << c.name;
        // Exactly one local write, and it is the record. The comparison is on the full list, so an
        // extra write of any other key fails it.
        EXPECT_EQ(localWrites(world.cut),
                  std::vector<std::string>{"preferences set " + std::string(kRecordPrefix) + requested.startId()})
            << c.name;
        EXPECT_EQ(run(process.journal.readActive()), shown) << c.name;
        break;
    }
  }
}

// Three stages, three rules: without a target the capability alone authorises the withdrawal, with
// a target the device must sign it, and once a receipt is pinned the app refuses to withdraw at
// all.
TEST(CurrentRecoveryCoordinator, WithdrawsUnsignedBeforeTheTargetAndSignedAfterItButNotAfterTheReceipt) {
  {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord started = run(process.coordinator.start(kRecoveryEmail));
    // Read before the withdrawal, since an ended intake no longer has a usable capability.
    const std::string capability = *run(process.journal.readCapability(started.startId()));
    const CurrentRecoveryIntakeRecord withdrawn = run(process.coordinator.withdraw());
    EXPECT_EQ(withdrawn.state(), "WITHDRAWN");
    const std::vector<Json> bodies = world.routes.bodies(RecoveryRoute::withdraw);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(writeJson(bodies[0]),
              R"({"intake_id":")" + *started.intakeId() + R"(","resume_handle":")" + capability + R"("})");
    EXPECT_FALSE(world.routes.requests(RecoveryRoute::withdraw)[0].header("x-zelvane-recovery-signature"));
    // An unsigned withdrawal needs no nonce, so no challenge may be fetched for it.
    EXPECT_EQ(world.routes.count(RecoveryRoute::challenge), 0);
    EXPECT_EQ(world.routes.intake(*started.intakeId())->state, "WITHDRAWN");
    EXPECT_EQ(run(process.journal.readActive())->state(), "WITHDRAWN");
  }
  {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
    const CurrentRecoveryIntakeRecord withdrawn = run(process.coordinator.withdraw());
    EXPECT_EQ(withdrawn.state(), "WITHDRAWN");
    const auto& sent = world.routes.requests(RecoveryRoute::withdraw);
    ASSERT_EQ(sent.size(), 1u);
    // Compares the raw bytes because the signature is made over the body. The resume handle is
    // absent here: the signature takes its place.
    EXPECT_EQ(textOf(sent[0].body), R"({"intake_id":")" + *prepared.intakeId() + R"("})");
    EXPECT_TRUE(sent[0].header("x-zelvane-recovery-signature"));
    EXPECT_TRUE(sent[0].header("x-zelvane-recovery-nonce-id"));
    EXPECT_EQ(world.routes.intake(*prepared.intakeId())->state, "WITHDRAWN");
  }
  {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
    // The refusal is local; the count below shows that no withdrawal reached the server, and the
    // pinned record stays as it was.
    EXPECT_EQ(failureText(process.coordinator.withdraw()),
              "Bad state: Recovery withdrawal requires the owner email cancellation link.");
    EXPECT_EQ(world.routes.count(RecoveryRoute::withdraw), 0);
    EXPECT_EQ(run(process.journal.readActive()), requested);
  }
}

// An intake in grace whose identity verification came too early, as the
// screen shows it: the progress answer's restart view.
CurrentRecoveryIntakeRecord restartableIntake(CurrentRecoveryProcess& process) {
  // The steps depend on each other: the receipt must exist before the intake can enter grace, and
  // the restart view must be set before the refresh that brings it into the returned record.
  const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
  process.world.routes.enterGrace(*requested.intakeId());
  const std::int64_t now = process.world.clock.now().secondsSinceEpoch();
  process.world.routes.setRestartView(*requested.intakeId(), now + 86400, now + 3600);
  const std::optional<CurrentRecoveryIntakeRecord> shown = run(process.coordinator.refreshPage());
  // Throws because a fatal gtest assertion can only be used in a function that returns void. The
  // callers may then dereference receipt and restart view without a check.
  if (!shown || !shown->receipt() || !shown->receipt()->restart()) throw StateError("no restart view");
  return *shown;
}

// The restart uses the challenge that came with the shown record, so it needs no further progress
// call. Afterwards the intake is gone from everything that would make it active, while its record
// remains readable by start id.
TEST(CurrentRecoveryCoordinator, RestartAfterEarlyKycCancelsAndClearsTheIntake) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord shown = restartableIntake(process);
  const std::string trigger = shown.context()->reservedTriggerId;
  // Proves that the level-2 record exists beforehand; otherwise its absence at the end would show
  // nothing.
  ASSERT_TRUE(run(process.level2Journal.read(trigger)).has_value());
  const int progressBefore = world.routes.count(RecoveryRoute::progress);

  EXPECT_EQ(run(process.coordinator.restartAfterEarlyKyc(shown)), std::nullopt);
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), progressBefore);
  const auto& sent = world.routes.requests(RecoveryRoute::withdraw);
  ASSERT_EQ(sent.size(), 1u);
  // The intent member tells this withdrawal apart from the ordinary signed one, whose body holds
  // the intake id alone.
  EXPECT_EQ(textOf(sent[0].body), R"({"intake_id":")" + *shown.intakeId() + R"(","intent":"restart"})");
  // The nonce id is the one in the shown restart view: the signature was made for that very
  // challenge.
  EXPECT_EQ(sent[0].header("x-zelvane-recovery-nonce-id"), shown.receipt()->restart()->challenge.nonceId());
  EXPECT_EQ(world.routes.intake(*shown.intakeId())->state, "RECOVERY_CANCELLED");
  // Cleared: no active intake, no capability, no level-2 trigger; the ended
  // record stays.
  EXPECT_EQ(run(process.journal.readActive()), std::nullopt);
  EXPECT_FALSE(storedText(world, kActiveKey).has_value());
  EXPECT_FALSE(secureHolds(world, kCapabilityPrefix + shown.startId()));
  EXPECT_EQ(run(process.level2Journal.read(trigger)), std::nullopt);
  EXPECT_EQ(run(process.journal.read(shown.startId()))->state(), "RECOVERY_CANCELLED");
  // The next start is a new intake.
  EXPECT_NE(run(process.coordinator.start(kRecoveryEmail)).startId(), shown.startId());
}

TEST(CurrentRecoveryCoordinator, RestartWithAnExpiredChallengeFetchesANewOneThroughProgress) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord shown = restartableIntake(process);
  // 301 seconds make the shown challenge too old to sign for, yet both times given to the restart
  // view, 3600 and 86400 seconds ahead, still lie in the future. Only the challenge has to be
  // replaced.
  world.clock.advance(std::chrono::seconds(301));
  const int progressBefore = world.routes.count(RecoveryRoute::progress);

  EXPECT_EQ(run(process.coordinator.restartAfterEarlyKyc(shown)), std::nullopt);
  // Exactly one progress call more: it brings a fresh restart view, and the withdrawal is then
  // signed for the challenge in it.
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), progressBefore + 1);
  const auto& sent = world.routes.requests(RecoveryRoute::withdraw);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].header("x-zelvane-recovery-nonce-id"), shown.receipt()->restart()->challenge.nonceId());
  EXPECT_EQ(world.routes.intake(*shown.intakeId())->state, "RECOVERY_CANCELLED");
}

// A lost answer or a 5xx status leaves open what the server did, so the same request goes out once
// more. A 409 or 429 is an answer and ends the attempt, and so does a second failure.
TEST(CurrentRecoveryCoordinator, RestartWithdrawalIsResentOnceOnlyAfterAFailureOnTheWayOrAtTheServer) {
  const Json unavailable{{"error", "unavailable"}};
  // The faults hit the first sends in order; a send beyond the list gets the server's normal
  // answer. With one 503 in the list the first send fails and the second cancels the intake.
  struct Case {
    const char* name;
    std::vector<RecoveryFault> faults;
    int sends;
    bool cancelled;
  };
  const Case cases[] = {
      {"503 then success", {RecoveryFault::refused(503, unavailable)}, 2, true},
      {"500 then success", {RecoveryFault::refused(500, unavailable)}, 2, true},
      {"answer lost after acting, the resend answers the same", {RecoveryFault::lostAfterActing()}, 2, true},
      {"409 is final", {RecoveryFault::refused(409, Json{{"error", "restart_not_available"}})}, 1, false},
      {"429 is final", {RecoveryFault::refused(429, Json{{"error", "slow_down"}})}, 1, false},
      {"503 twice: the second failure is final",
       {RecoveryFault::refused(503, unavailable), RecoveryFault::refused(503, unavailable)},
       2,
       false},
  };
  for (const Case& c : cases) {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord shown = restartableIntake(process);
    for (std::size_t i = 0; i < c.faults.size(); ++i) {
      // The route counts its requests from 1, so the fault at index 0 belongs to request 1.
      world.routes.script(RecoveryRoute::withdraw, static_cast<int>(i) + 1, c.faults[i]);
    }
    const std::string failure = failureText(process.coordinator.restartAfterEarlyKyc(shown));
    // Compares two truth values: a cancelled intake must come with no failure, and an intake left
    // standing must come with one.
    EXPECT_EQ(failure == "no error", c.cancelled) << c.name << ": " << failure;
    const auto& sent = world.routes.requests(RecoveryRoute::withdraw);
    ASSERT_EQ(static_cast<int>(sent.size()), c.sends) << c.name;
    // The resend has to be the same signed request, with equal body, signature and nonce id. That
    // is how the server can recognise it and, after a lost answer, give the same result instead of
    // acting again.
    if (sent.size() == 2) {
      EXPECT_EQ(sent[1].body, sent[0].body) << c.name;
      EXPECT_EQ(sent[1].header("x-zelvane-recovery-signature"), sent[0].header("x-zelvane-recovery-signature"))
          << c.name;
      EXPECT_EQ(sent[1].header("x-zelvane-recovery-nonce-id"), sent[0].header("x-zelvane-recovery-nonce-id")) << c.name;
    }
    // After a final failure the intake must stay active so that the owner can try again; only a
    // confirmed cancellation clears it.
    EXPECT_EQ(run(process.journal.readActive()).has_value(), !c.cancelled) << c.name;
  }
}

TEST(CurrentRecoveryCoordinator, RestartRefusesARecordThatNoLongerMatches) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
  // The stored receipt carries no restart view.
  EXPECT_EQ(failureText(process.coordinator.restartAfterEarlyKyc(requested)),
            "Bad state: Recovery restart no longer matches this intake.");
  // The mismatch is found before anything is signed or sent.
  EXPECT_EQ(world.routes.count(RecoveryRoute::withdraw), 0);
}

// Clearing is allowed only for a state that is surely final. "STALE" is refused like a live state,
// because the server may still hold a running recovery that a signed refresh would reveal.
TEST(CurrentRecoveryCoordinator, RestartAfterTerminalClearsOnlyAnEndedIntake) {
  struct Case {
    const char* state;
    std::string failure;
  };
  const Case cases[] = {
      {"EXPIRED", "no error"},
      {"COMPLETED", "no error"},
      {"STALE", "Bad state: Refresh the signed recovery state before restarting."},
      {"RECOVERY_REQUESTED", "Bad state: Refresh the signed recovery state before restarting."},
  };
  for (const Case& c : cases) {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
    // The live case needs no change: the intake is already in that state after its request.
    if (std::string(c.state) != "RECOVERY_REQUESTED") storeState(process, requested, c.state);
    EXPECT_EQ(failureText(process.coordinator.restartAfterTerminal(requested.startId())), c.failure) << c.state;
    // The active pointer disappears exactly in the cases that succeed, so a refused restart has
    // changed nothing here.
    EXPECT_EQ(storedText(world, kActiveKey).has_value(), c.failure != "no error") << c.state;
    // Another start id leaves everything as it is.
    EXPECT_EQ(failureText(process.coordinator.restartAfterTerminal("01234567-89ab-4cde-8f01-23456789abcd")),
              "no error");
  }
}

// On the first load an ended intake can be shown without the server, since its state will not
// change. A stale or live one may be out of date, so the failure has to reach the screen.
TEST(CurrentRecoveryCoordinator, ReopenKeepsAnEndedStateWhenProgressFailsButNotAStaleOrLiveOne) {
  struct Case {
    const char* state;
    bool returnsStored;
  };
  const Case cases[] = {{"EXPIRED", true}, {"WITHDRAWN", true}, {"STALE", false}, {"RECOVERY_REQUESTED", false}};
  for (const Case& c : cases) {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
    const CurrentRecoveryIntakeRecord stored =
        std::string(c.state) == "RECOVERY_REQUESTED" ? requested : storeState(process, requested, c.state);
    // The challenge is the first call of a signed progress, so failing it stops the refresh before
    // the progress request itself is sent.
    world.routes.scriptNext(RecoveryRoute::challenge, RecoveryFault::refused(503, Json{{"error", "unavailable"}}));
    if (c.returnsStored) {
      EXPECT_EQ(run(process.coordinator.reopen()), stored) << c.state;
    } else {
      EXPECT_NE(failureText(process.coordinator.reopen()).find("ZelvaneApiException(503)"), std::string::npos)
          << c.state;
    }
  }
}

// The signing key is the right one by its bytes; only its binding has moved on to generation 2.
// Each signed step must notice that before it sends anything under the pinned target.
TEST(CurrentRecoveryCoordinator, ASigningKeyBoundAtGenerationTwoIsTheWrongInstallationForEverySignedStep) {
  const std::string wrong = "CurrentRecoveryWrongInstallationException";
  {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
    // Uses the device id of the pinned target itself, so the generation is the only thing that
    // differs.
    bindKey(world, prepared.target()->target().targetDeviceId(), 2);
    // The preparation has already run once by now, so the checks compare with these counts and not
    // with zero.
    const int prepares = world.routes.count(RecoveryRoute::prepare);
    const int requests = world.routes.count(RecoveryRoute::request);
    EXPECT_EQ(failureText(process.coordinator.confirmPrepared()), wrong);
    EXPECT_EQ(world.routes.count(RecoveryRoute::prepare), prepares);
    EXPECT_EQ(failureText(process.coordinator.withdraw()), wrong);
    EXPECT_EQ(failureText(process.coordinator.refreshPage()), wrong);
    // Although the proof is the real one, the operation must not go on to prepare a target or send
    // the request.
    EXPECT_EQ(failureText(process.coordinator.verifyEmail(world.routes.emailProof(*prepared.intakeId()))), wrong);
    EXPECT_EQ(world.routes.count(RecoveryRoute::request), requests);
    EXPECT_EQ(world.routes.count(RecoveryRoute::prepare), prepares);
    EXPECT_EQ(world.routes.count(RecoveryRoute::withdraw), 0);
    EXPECT_EQ(world.routes.count(RecoveryRoute::progress), 0);
  }
  {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord shown = restartableIntake(process);
    bindKey(world, shown.target()->target().targetDeviceId(), 2);
    // The set-up has already made a progress call, so later counts are compared with this one.
    const int progress = world.routes.count(RecoveryRoute::progress);
    EXPECT_EQ(failureText(process.coordinator.refreshPage()), wrong);
    EXPECT_EQ(failureText(process.coordinator.reopen()), wrong);
    EXPECT_EQ(failureText(process.coordinator.restartAfterEarlyKyc(shown)), wrong);
    const std::string trigger = shown.context()->reservedTriggerId;
    const FakeCurrentRecoveryRoutes::ClaimLink link = *world.routes.claimLink(trigger);
    // A link for the trigger this installation pinned, so the claim would be the signed one and
    // the local target is checked before it starts.
    RecoveryPublicLinkRoute route;
    route.triggerId = trigger;
    route.token = link.token;
    route.handle = link.handle;
    EXPECT_EQ(failureText(process.coordinator.startClaim(route)), wrong);
    EXPECT_EQ(world.routes.count(RecoveryRoute::pinnedClaimStart), 0);
    EXPECT_EQ(world.routes.count(RecoveryRoute::progress), progress);
    EXPECT_EQ(world.routes.count(RecoveryRoute::withdraw), 0);
    // At generation 1 of the pinned device the same key is still the target.
    bindKey(world, shown.target()->target().targetDeviceId(), 1);
    EXPECT_EQ(failureText(process.coordinator.refreshPage()), "no error");
  }
}

// Walks through the intakes an operation can meet too early or too late: none, one the server has
// not confirmed, one without a context, and one already withdrawn. Each has its own failure text
// and, apart from the calls that set it up, nothing is sent.
TEST(CurrentRecoveryCoordinator, RefusesOperationsTheIntakeIsNotReadyFor) {
  const std::string unavailable = "Bad state: Recovery intake is unavailable.";
  {
    // No active intake at all: nothing is sent.
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    // "proof" is far from 43 characters, yet the failure speaks of the intake: the active record
    // is looked up before the proof is checked.
    EXPECT_EQ(failureText(process.coordinator.verifyEmail("proof")), unavailable);
    EXPECT_EQ(failureText(process.coordinator.confirmPrepared()), unavailable);
    EXPECT_EQ(failureText(process.coordinator.withdraw()), unavailable);
    // Unlike the operations above, loading the page without an intake is no error; it answers
    // none.
    EXPECT_EQ(run(process.coordinator.refreshPage()), std::nullopt);
    EXPECT_EQ(run(process.coordinator.reopen()), std::nullopt);
    EXPECT_TRUE(world.server.records().empty());
  }
  {
    // The start was refused: the intake has no server id yet.
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    // The start fails at the server after the intake was pinned locally, which leaves an active
    // record without a server id.
    world.routes.scriptNext(RecoveryRoute::start, RecoveryFault::refused(503, Json{{"error", "unavailable"}}));
    EXPECT_NE(failureText(process.coordinator.start(kRecoveryEmail)).find("503"), std::string::npos);
    // Here too the state of the intake is judged before the form of the proof.
    EXPECT_EQ(failureText(process.coordinator.verifyEmail("proof")),
              "Bad state: Recovery email verification is unavailable.");
    EXPECT_EQ(failureText(process.coordinator.withdraw()),
              "Bad state: Recovery intake response is not yet reconciled.");
    // Its page is the stored record, unrefreshed.
    EXPECT_EQ(run(process.coordinator.refreshPage())->state(), "PENDING_EMAIL");
  }
  {
    // Started, not verified: no context to prepare a target for.
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    run(process.coordinator.start(kRecoveryEmail));
    // Without a verified e-mail there is no context, and so no account or trigger for which a
    // target could be prepared.
    EXPECT_EQ(failureText(process.coordinator.confirmPrepared()),
              "Bad state: Recovery preparation context is unavailable.");
    EXPECT_EQ(world.routes.count(RecoveryRoute::prepare), 0);
    // Withdrawn before its target: an ended intake has no capability to use.
    run(process.coordinator.withdraw());
    // The three refusals after the withdrawal happen locally; the count at the end still shows the
    // single withdrawal that was sent.
    EXPECT_EQ(failureText(process.coordinator.withdraw()), "Bad state: Recovery needs fresh mailbox verification.");
    EXPECT_EQ(failureText(process.coordinator.confirmPrepared()),
              "Bad state: Recovery needs fresh email verification.");
    EXPECT_EQ(failureText(process.coordinator.verifyEmail("proof")),
              "Bad state: Recovery email verification is unavailable.");
    EXPECT_EQ(world.routes.count(RecoveryRoute::withdraw), 1);
  }
}

// Answers with status 200 that contradict something pinned. Each is refused by its own check, and
// the assertions on the journal show how far the record had come at that moment.
TEST(CurrentRecoveryCoordinator, RefusesServerAnswersThatBreakThePins) {
  struct Case {
    const char* name;
    std::string failure;
  };
  {
    // Another context for an intake that already has one.
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    // The intake already has its context, so verifying again must return the same one and not a
    // second version.
    const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
    Json other = prepared.context()->toJson();
    // Another reserved trigger would point the recovery at a different level-2 record.
    other["reserved_trigger_id"] = "0f1e2d3c-4b5a-4697-8877-665544332211";
    world.routes.scriptNext(RecoveryRoute::verify, RecoveryFault::refused(200, other));
    EXPECT_EQ(failureText(process.coordinator.verifyEmail(world.routes.emailProof(*prepared.intakeId()))),
              "FormatException: Recovery context changed.");
    EXPECT_EQ(run(process.journal.readActive()), prepared);

    // A signed withdrawal answered for another intake or state.
    const Case withdrawals[] = {
        {"another state", "FormatException: Recovery withdrawal receipt is invalid."},
        {"another intake", "FormatException: Recovery withdrawal receipt is invalid."},
    };
    // The two answers pair by index with the two cases: the first has the right intake and the
    // wrong state, the second the reverse.
    const Json answers[] = {Json{{"intake_id", *prepared.intakeId()}, {"state", "EXPIRED"}},
                            Json{{"intake_id", "0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718"}, {"state", "WITHDRAWN"}}};
    for (int i = 0; i < 2; ++i) {
      world.routes.scriptNext(RecoveryRoute::withdraw, RecoveryFault::refused(200, answers[i]));
      EXPECT_EQ(failureText(process.coordinator.withdraw()), withdrawals[i].failure) << withdrawals[i].name;
      // The refused answer must leave the record as prepared; the second round relies on that,
      // since a withdrawn intake could not be withdrawn again.
      EXPECT_EQ(run(process.journal.readActive()), prepared) << withdrawals[i].name;
    }
  }
  {
    // A receipt whose binding moved, and a restart answered in another state.
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord shown = restartableIntake(process);
    Json receipt = *world.routes.intake(*shown.intakeId())->receipt;
    Json moved = receipt;
    // Only the digest changes. State, intake and target still fit, so the comparison with the
    // pinned receipt is the check that fails.
    moved["receipt_digest"] = recovery_fixtures::b64(32, 0x11);
    world.routes.scriptNext(RecoveryRoute::progress, RecoveryFault::refused(200, moved));
    EXPECT_EQ(failureText(process.coordinator.refreshPage()), "FormatException: Recovery receipt changed binding.");
    Json grace = receipt;
    // A valid receipt of the right intake that still reports grace: the restart withdrawal is
    // accepted only when the answer says that the recovery was cancelled.
    grace["state"] = "RECOVERY_GRACE";
    world.routes.scriptNext(RecoveryRoute::withdraw, RecoveryFault::refused(200, grace));
    EXPECT_EQ(failureText(process.coordinator.restartAfterEarlyKyc(shown)),
              "FormatException: Recovery restart receipt is invalid.");
    // The stored state stays in grace, so a refused answer has not cleared the intake.
    EXPECT_EQ(run(process.journal.readActive())->state(), "RECOVERY_GRACE");
  }
  {
    // A level-2 record of the trigger that names another candidate owner key.
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
    // Every field follows the pinned intake except the candidate owner key, so that one difference
    // has to be enough for the refusal.
    Z7Level2RecoveryRecord::Fields fields;
    fields.userId = kRecoveringUserId;
    fields.triggerId = prepared.context()->reservedTriggerId;
    fields.targetDeviceId = prepared.target()->target().targetDeviceId();
    fields.targetClientInstallId = prepared.target()->target().targetClientInstallId();
    fields.currentAuthorityGeneration = 1;
    fields.candidateGeneration = 2;
    fields.candidateAuthorityOwnerKeyId = "0f1e2d3c-4b5a-4697-8877-665544332211";
    fields.signingKeySha256 = prepared.target()->signingKeySha256();
    fields.sealingKeySha256 = prepared.target()->sealingKeySha256();
    // Written before the confirmation, so the promotion finds a record under this trigger and
    // compares it instead of writing its own.
    run(process.level2Journal.write(Z7Level2RecoveryRecord(fields)));
    EXPECT_EQ(failureText(process.coordinator.confirmPrepared()),
              "FormatException: Recovery Z7 journal differs from pinned intake.");
    // The receipt itself was pinned before the level-2 record was compared.
    EXPECT_EQ(run(process.journal.readActive())->state(), "RECOVERY_REQUESTED");
  }
}

// Shows the chain from outside: the order of the server calls proves that operations do not
// overlap, and the failure of the first reaches its own caller and nobody else.
TEST(CurrentRecoveryCoordinator, OperationsRunOneAfterAnotherAndAFailureDoesNotBlockTheNext) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  requestRecovery(process);
  std::vector<std::string> calls;
  // Records the route names in the order in which requests arrive; that order is the evidence for
  // the check at the end.
  world.routes.onRequest = [&calls](RecoveryRoute route, const LoopbackHttpRequest&) {
    calls.emplace_back(FakeCurrentRecoveryRoutes::nameOf(route));
  };
  // The fault covers one progress request, which falls to the operation asked for first.
  world.routes.scriptNext(RecoveryRoute::progress, RecoveryFault::refused(503, Json{{"error", "unavailable"}}));

  // Three operations asked for at once; the first fails at the server.
  auto first = observe(process.coordinator.refreshPage());
  auto second = observe(process.coordinator.refreshPage());
  auto third = observe(process.coordinator.reopen());
  run(process.coordinator.hasProvenKycRecoveryNotice());  // queued last: all before it have ended
  // Fatal, because the results below can be judged only once all three operations have ended.
  ASSERT_TRUE(first->done && second->done && third->done);
  EXPECT_TRUE(first->error);
  EXPECT_FALSE(second->error);
  EXPECT_FALSE(third->error);
  // Every operation needs a challenge and then its progress call. Had two of them overlapped, two
  // challenges could stand next to each other; three clean pairs mean one after another. The
  // notice query adds no call of its own.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"challenge", "progress", "challenge", "progress", "challenge", "progress"}));
  // The lock must be free again even though one of the operations on it failed.
  EXPECT_FALSE(process.locks->isHeld(kCurrentRecoveryOperationChain));
}

}  // namespace
}  // namespace zelvane::test
