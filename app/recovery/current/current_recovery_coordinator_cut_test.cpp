// The current recovery from the e-mail to the signed request, and the
// restart of an intake in grace, cut at every durable step: each write of
// the journals and the secure store, and each server call (cut before it is
// sent, or after the server acted and before its answer arrived). A new
// process over the same stores and server then repeats what the owner does,
// and the flow ends as the uncut one: nothing lost, nothing done twice,
// nothing left that blocks.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/recovery/current/current_recovery_world_fake.h"

namespace zelvane::test {
namespace {

// What the owner does on each start of the app until the request is
// answered: the e-mail when no intake is known yet, the last mailed proof
// while the e-mail is unverified, else the confirmation of the prepared target.
CurrentRecoveryIntakeRecord recoverOnce(CurrentRecoveryProcess& process) {
  std::optional<CurrentRecoveryIntakeRecord> active = run(process.journal.readActive());
  if (!active || !active->intakeId()) active = run(process.coordinator.start(kRecoveryEmail));
  if (!active->context()) {
    const std::string proof = process.world.routes.emailProof(*active->intakeId());
    return run(process.coordinator.verifyEmail(proof));
  }
  return run(process.coordinator.confirmPrepared());
}

// Every value of `key` in the bodies of `route`.
std::set<std::string> sentValues(const CurrentRecoveryWorld& world, RecoveryRoute route, const char* key) {
  std::set<std::string> values;
  for (const Json& body : world.routes.bodies(route)) {
    if (body.is_object() && body.contains(key)) values.insert(body[key].get<std::string>());
  }
  return values;
}

TEST(CurrentRecoveryCoordinatorCut, EveryDurableStepCutAndRevivedEndsInOneRequestedRecovery) {
  std::vector<std::string> steps;
  {
    CurrentRecoveryWorld reference;
    CurrentRecoveryProcess process(reference);
    const CurrentRecoveryIntakeRecord requested = recoverOnce(process);
    ASSERT_EQ(requested.state(), "RECOVERY_REQUESTED");
    steps = reference.cut.steps();
  }
  ASSERT_GT(steps.size(), 10u);
  // The server calls of the path are among the steps, each once.
  for (const char* call : {"/start", "/email/verify", "/target/prepare", "/request"}) {
    int found = 0;
    for (const std::string& step : steps) {
      if (step.rfind("server POST", 0) == 0 && step.size() >= std::string(call).size() &&
          step.compare(step.size() - std::string(call).size(), std::string::npos, call) == 0) {
        ++found;
      }
    }
    EXPECT_EQ(found, 1) << call;
  }

  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (DurableStepCut::At at : {DurableStepCut::At::before, DurableStepCut::At::after}) {
      const std::string name =
          std::to_string(step) + " " + steps[step] + (at == DurableStepCut::At::before ? " (before)" : " (after)");
      CurrentRecoveryWorld world;
      world.cut.arm(step, at);
      {
        CurrentRecoveryProcess dying(world);
        bool died = false;
        try {
          recoverOnce(dying);
        } catch (const ZelvaneException&) {
          died = true;
        }
        EXPECT_TRUE(died) << name;
      }
      EXPECT_TRUE(world.cut.fired()) << name;
      world.cut.revive();

      CurrentRecoveryProcess revived(world);
      std::optional<CurrentRecoveryIntakeRecord> final;
      try {
        final = recoverOnce(revived);
      } catch (const ZelvaneException& error) {
        ADD_FAILURE() << name << ": the revived run failed: " << error.text();
        continue;
      }
      // Nothing lost: the recovery is requested and its record pinned.
      EXPECT_EQ(final->state(), "RECOVERY_REQUESTED") << name;
      ASSERT_TRUE(final->receipt().has_value()) << name;
      const std::optional<CurrentRecoveryIntakeRecord> stored = run(revived.journal.readActive());
      EXPECT_EQ(stored, final) << name;
      const std::optional<std::string> capability = run(revived.journal.readCapability(final->startId()));
      ASSERT_TRUE(capability.has_value()) << name;

      // Nothing done twice: one start key, one resume handle, one request
      // key; the server's one intake holds the receipt the app pinned.
      EXPECT_EQ(sentValues(world, RecoveryRoute::start, "start_idempotency_key"),
                std::set<std::string>{final->startId()})
          << name;
      EXPECT_EQ(sentValues(world, RecoveryRoute::start, "resume_handle"), std::set<std::string>{*capability}) << name;
      EXPECT_EQ(sentValues(world, RecoveryRoute::verify, "resume_handle"), std::set<std::string>{*capability}) << name;
      EXPECT_EQ(sentValues(world, RecoveryRoute::prepare, "request_idempotency_key"),
                std::set<std::string>{final->requestId()})
          << name;
      EXPECT_EQ(world.routes.lastIntakeId(), final->intakeId()) << name;
      const FakeCurrentRecoveryRoutes::Intake* intake = world.routes.intake(*final->intakeId());
      ASSERT_TRUE(intake != nullptr && intake->receipt.has_value()) << name;
      EXPECT_EQ((*intake->receipt)["receipt_digest"], final->receipt()->receiptDigest()) << name;
      const std::optional<Z7Level2RecoveryRecord> level2 =
          run(revived.level2Journal.read(final->context()->reservedTriggerId));
      ASSERT_TRUE(level2.has_value()) << name;
      EXPECT_EQ(level2->stage(), Z7Level2RecoveryStage::targetPrepared) << name;
      EXPECT_EQ(level2->targetDeviceId(), final->target()->target().targetDeviceId()) << name;
      EXPECT_EQ(level2->candidateAuthorityOwnerKeyId(), final->candidateOwnerKeyId()) << name;

      // Nothing left that blocks: the next operation goes on as usual.
      const std::optional<CurrentRecoveryIntakeRecord> refreshed = run(revived.coordinator.refreshPage());
      ASSERT_TRUE(refreshed.has_value()) << name;
      EXPECT_EQ(refreshed->state(), "RECOVERY_REQUESTED") << name;
    }
  }
}

// An intake in grace whose identity verification came too early, as the
// screen shows it after a refresh.
CurrentRecoveryIntakeRecord restartable(CurrentRecoveryProcess& process) {
  const CurrentRecoveryIntakeRecord requested = recoverOnce(process);
  process.world.routes.enterGrace(*requested.intakeId());
  const std::int64_t now = process.world.clock.now().secondsSinceEpoch();
  process.world.routes.setRestartView(*requested.intakeId(), now + 86400, std::nullopt);
  return *run(process.coordinator.refreshPage());
}

TEST(CurrentRecoveryCoordinatorCut, EveryDurableStepOfTheRestartCutAndRevivedEndsCleared) {
  std::vector<std::string> steps;
  {
    CurrentRecoveryWorld reference;
    CurrentRecoveryProcess process(reference);
    const CurrentRecoveryIntakeRecord shown = restartable(process);
    reference.cut.revive();
    ASSERT_EQ(run(process.coordinator.restartAfterEarlyKyc(shown)), std::nullopt);
    steps = reference.cut.steps();
  }
  ASSERT_GT(steps.size(), 3u);

  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (DurableStepCut::At at : {DurableStepCut::At::before, DurableStepCut::At::after}) {
      const std::string name =
          std::to_string(step) + " " + steps[step] + (at == DurableStepCut::At::before ? " (before)" : " (after)");
      CurrentRecoveryWorld world;
      std::string startId;
      std::string trigger;
      {
        CurrentRecoveryProcess dying(world);
        const CurrentRecoveryIntakeRecord shown = restartable(dying);
        startId = shown.startId();
        trigger = shown.context()->reservedTriggerId;
        world.cut.arm(step, at);
        EXPECT_NE(failureText(dying.coordinator.restartAfterEarlyKyc(shown)), "no error") << name;
      }
      EXPECT_TRUE(world.cut.fired()) << name;
      world.cut.revive();

      // The owner opens the page again and restarts what it shows.
      CurrentRecoveryProcess revived(world);
      try {
        const std::optional<CurrentRecoveryIntakeRecord> shown = run(revived.coordinator.reopen());
        if (shown) {
          EXPECT_EQ(run(revived.coordinator.restartAfterEarlyKyc(*shown)), std::nullopt) << name;
        }
      } catch (const ZelvaneException& error) {
        ADD_FAILURE() << name << ": the revived run failed: " << error.text();
        continue;
      }
      // Cancelled once at the server, cleared here; the ended record stays.
      const std::string intake = *world.routes.lastIntakeId();
      EXPECT_EQ(world.routes.intake(intake)->state, "RECOVERY_CANCELLED") << name;
      EXPECT_EQ(run(revived.journal.readActive()), std::nullopt) << name;
      EXPECT_EQ(run(revived.journal.read(startId))->state(), "RECOVERY_CANCELLED") << name;
      EXPECT_EQ(run(revived.level2Journal.read(trigger)), std::nullopt) << name;
      for (const auto& [key, value] : world.secure->entries) {
        EXPECT_EQ(key.find(startId), std::string::npos) << name << ": " << key;
        EXPECT_EQ(key.find(trigger), std::string::npos) << name << ": " << key;
      }
      // Nothing left that blocks: a new start is a new intake.
      EXPECT_NE(run(revived.coordinator.start(kRecoveryEmail)).startId(), startId) << name;
    }
  }
}

}  // namespace
}  // namespace zelvane::test
