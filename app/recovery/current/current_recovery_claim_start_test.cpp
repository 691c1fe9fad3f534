// The claim start of a recovery e-mail link through the current-recovery
// coordinator, against the stateful fake app server: the link routes, the
// public level-2 claim for a link without intake, the signed claim of the
// pinned intake with its body, every check of the preflight against the pin,
// the refusals of an intake not ready for its claim, and the
// identity-verification notice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/recovery/current/current_recovery_world_fake.h"
#include "app/recovery/current/recovery_public_link_route.h"

namespace zelvane::test {
namespace {

// Has to stay a canonical id and equal to the id spelled out in the link paths below, because the
// route test compares the parsed trigger with it. Elsewhere it stands for a trigger other than the
// pinned one.
constexpr char kLevel2Trigger[] = "7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998";
constexpr char kLinkToken[] = "link-token-0123456789";

// Copies both credentials as the link holds them and checks nothing. A pinned claim needs exactly
// one of the two, so a link with both or neither would be refused by the coordinator.
RecoveryPublicLinkRoute claimRoute(const std::string& trigger, const FakeCurrentRecoveryRoutes::ClaimLink& link) {
  RecoveryPublicLinkRoute route;
  route.triggerId = trigger;
  route.token = link.token;
  route.handle = link.handle;
  return route;
}

// The claim route of the intake's e-mailed link, once the recovery is in grace.
RecoveryPublicLinkRoute graceClaimRoute(CurrentRecoveryProcess& process, const CurrentRecoveryIntakeRecord& record) {
  // Grace is entered before the link is looked up, because the lookup result is dereferenced and
  // the link has to exist by then. The record must carry an intake id and a context.
  process.world.routes.enterGrace(*record.intakeId());
  const std::string trigger = record.context()->reservedTriggerId;
  return claimRoute(trigger, *process.world.routes.claimLink(trigger));
}

// The preflight the server answers for the intake's trigger, as it stands.
Json realPreflight(CurrentRecoveryProcess& process, const RecoveryPublicLinkRoute& route) {
  // Asks the API client directly, past the coordinator, so that a test gets a genuine answer it
  // can alter one member at a time.
  return run(process.api.currentRecoveryClaimPreflight(route.handle, route.token, route.triggerId));
}

// Accepted paths end in claim/start, four segments in all, or in continue, three in all. Mixed
// forms such as .../claim or .../claim/continue are refused as a route before the credential
// matters.
TEST(CurrentRecoveryClaimStart, LinkRoutesNeedOneCredentialAndAClaimOrContinuePath) {
  struct Case {
    const char* name;
    std::optional<std::string> routeName;
    std::string failure;  // empty: accepted
  };
  const std::string route = "FormatException: Recovery link route is invalid.";
  const std::string credential = "FormatException: Recovery link credential is required.";
  // A token of %20%20 decodes to two blanks and counts as no credential. Giving both credentials
  // is refused with the same message as giving none.
  const Case cases[] = {
      {"claim with token", "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/claim/start?token=abc", ""},
      {"continue with handle", "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/continue?handle=h", ""},
      {"both credentials", "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/claim/start?token=abc&handle=h",
       credential},
      {"token of blanks", "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/claim/start?token=%20%20",
       credential},
      {"no credential", "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/claim/start", credential},
      {"three segments ending in claim", "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/claim?token=abc",
       route},
      {"four segments ending in continue",
       "/recovery-requests/7d6c5b4a-3928-4716-a5f4-e3d2c1b0a998/claim/continue?token=abc", route},
      {"a trigger that is no canonical id", "/recovery-requests/T1/claim/start?token=abc", route},
      {"another first segment", "/recovery-request/t1/continue?token=abc", route},
      {"no name", std::nullopt, route},
  };
  for (const Case& c : cases) {
    try {
      // The conditional turns the optional string into an optional view. The view points into the
      // table row, which outlives the call.
      const RecoveryPublicLinkRoute parsed = RecoveryPublicLinkRoute::fromRouteName(
          c.routeName ? std::optional<std::string_view>(*c.routeName) : std::nullopt);
      // Reached only when the route was accepted, so a row that expects a failure is reported here
      // with its name.
      EXPECT_EQ(c.failure, "") << c.name;
      EXPECT_EQ(parsed.triggerId, kLevel2Trigger) << c.name;
    } catch (const ZelvaneException& error) {
      // Catching the base type lets text() show which exception it was. An accepted row that
      // throws fails here too, because its expected text is empty.
      EXPECT_EQ(error.text(), c.failure) << c.name;
    }
  }
}

// The journal deliberately holds a pin for the same trigger. If the coordinator looked there, it
// would find the pin and take the signed route, so the outcome shows that the preflight alone
// decides.
TEST(CurrentRecoveryClaimStart, APreflightWithoutIntakeStartsThePublicClaimWithoutTheJournal) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  // A pinned intake for that very trigger is in the journal, under a start
  // id of its own; the server knows the trigger only as a level-2 claim.
  const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
  // The pin is made from a copy of the prepared record's fields, with another start id and
  // trigger, so the prepared record itself stays unchanged.
  CurrentRecoveryIntakeRecord::Fields fields = prepared.fields();
  fields.startId = "6e5d4c3b-2a19-4807-b6f5-e4d3c2b1a099";
  fields.context->reservedTriggerId = kLevel2Trigger;
  const CurrentRecoveryIntakeRecord pinned{fields};
  run(process.journal.write(pinned));
  world.routes.addLevel2Trigger(kLevel2Trigger, kRecoveringUserId, 1);
  world.routes.setClaimLink(kLevel2Trigger, {std::string(kLinkToken), std::nullopt});
  // Taken after the pin is written and before the claim starts, so that later differences come
  // from the claim.
  const auto preferencesBefore = world.preferences->values;

  world.cut.revive();
  // The set-up above works with the journal as well. Emptying the list here leaves only what
  // startClaim reads for the check below.
  process.preferences.reads.clear();
  const RecoveryPublicLinkRoute route = claimRoute(kLevel2Trigger, *world.routes.claimLink(kLevel2Trigger));
  const RecoveryClaimSession session = run(process.coordinator.startClaim(route));
  EXPECT_EQ(session.triggerId, kLevel2Trigger);
  // claimStart counts the public claim and pinnedClaimStart the signed one; exactly one public
  // claim and no progress request mean the intake branch was never entered.
  EXPECT_EQ(world.routes.count(RecoveryRoute::claimStart), 1);
  EXPECT_EQ(world.routes.count(RecoveryRoute::pinnedClaimStart), 0);
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), 0);
  for (const std::string& step : world.cut.steps()) {
    EXPECT_EQ(step.find("current-recovery-intake"), std::string::npos) << step;
  }
  for (const std::string& read : process.preferences.reads) {
    EXPECT_EQ(read.find("current-recovery-intake"), std::string::npos) << read;
  }
  for (const auto& [key, value] : world.preferences->values) {
    if (key.find("current-recovery-intake") == std::string::npos) continue;
    // at() throws for a key the snapshot lacks, so an intake entry added by the claim fails the
    // test just as a changed one does.
    EXPECT_EQ(preferencesBefore.at(key), value) << key;
  }
  // The level-2 coordinator prepared and pinned this installation's target.
  const std::optional<Z7Level2RecoveryRecord> level2 = run(process.level2Journal.read(kLevel2Trigger));
  ASSERT_TRUE(level2.has_value());
  const Json sentTarget = world.routes.bodies(RecoveryRoute::claimStart)[0]["level2"];
  EXPECT_EQ(sentTarget["target_device_id"], level2->targetDeviceId());

  // A repeated claim start on this installation sends the same target.
  run(process.coordinator.startClaim(route));
  const std::vector<Json> bodies = world.routes.bodies(RecoveryRoute::claimStart);
  // Fatal on purpose, because the next line indexes the second body.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], bodies[0]);
}

// The stored receipt lets startClaim skip progress and go straight to promoting the record, asking
// for a challenge and signing the body.
TEST(CurrentRecoveryClaimStart, APinnedIntakeIsClaimedWithASignedBodyOfItsTarget) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
  const RecoveryPublicLinkRoute route = graceClaimRoute(process, requested);
  // The expected body below is written with "token". A route with only a handle would produce
  // "handle" instead.
  ASSERT_TRUE(route.token.has_value());
  // Earlier steps may have asked for progress already, so the claim is judged by the difference
  // and not by an absolute count.
  const int progressBefore = world.routes.count(RecoveryRoute::progress);

  const RecoveryClaimSession session = run(process.coordinator.startClaim(route));
  EXPECT_EQ(session.triggerId, requested.context()->reservedTriggerId);
  EXPECT_EQ(session.level2Recovery.targetDeviceId, requested.target()->target().targetDeviceId());
  // The stored receipt is not refreshed before the claim.
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), progressBefore);
  EXPECT_EQ(world.routes.count(RecoveryRoute::claimStart), 0);

  const auto& sent = world.routes.requests(RecoveryRoute::pinnedClaimStart);
  ASSERT_EQ(sent.size(), 1u);
  const Z7Level2RecoveryTarget& target = requested.target()->target();
  const Json jwk = target.targetSealingPublicJwk();
  // The body is compared as text because the signature is made over its bytes: the order of
  // members and the lack of spaces matter, not only the values. The variable values come from the
  // record and the route, while the literal pins the layout, including kty, crv, x, y inside the
  // key.
  const std::string expected = R"({"token":")" + *route.token + R"(","level2":{"target_device_id":")" +
                               target.targetDeviceId() + R"(","target_client_install_id":")" +
                               target.targetClientInstallId() + R"(","candidate_generation":2,)" +
                               R"("target_signing_public_key":")" + target.targetSigningPublicKey() +
                               R"(","target_sealing_public_jwk":{"kty":"EC","crv":"P-256","x":")" +
                               jwk["x"].get<std::string>() + R"(","y":")" + jwk["y"].get<std::string>() + R"("}}})";
  EXPECT_EQ(textOf(sent[0].body), expected);
  // The signature and the challenge's nonce id travel as headers, outside the signed body. Only
  // their presence is checked here.
  EXPECT_TRUE(sent[0].header("x-zelvane-recovery-signature"));
  EXPECT_TRUE(sent[0].header("x-zelvane-recovery-nonce-id"));
  // The recovery request may have drawn challenges of its own, so the claim's challenge is taken
  // as the last one.
  const std::vector<Json> challenges = world.routes.bodies(RecoveryRoute::challenge);
  EXPECT_EQ(challenges.back()["action"], "claim_start");

  // The level-2 journal holds the pinned target; a repeated start sends the
  // same body and answers the same session.
  const std::optional<Z7Level2RecoveryRecord> level2 =
      run(process.level2Journal.read(requested.context()->reservedTriggerId));
  ASSERT_TRUE(level2.has_value());
  EXPECT_EQ(level2->targetDeviceId(), target.targetDeviceId());
  const RecoveryClaimSession again = run(process.coordinator.startClaim(route));
  EXPECT_EQ(again.level2Recovery, session.level2Recovery);
  ASSERT_EQ(world.routes.requests(RecoveryRoute::pinnedClaimStart).size(), 2u);
  // The repeated body is byte for byte the first one, so a second click on the link cannot move
  // the claim to another target.
  EXPECT_EQ(world.routes.requests(RecoveryRoute::pinnedClaimStart)[1].body, sent[0].body);
}

// Each row alters one member of a genuine preflight. The comparison with the pin comes before
// progress, promotion and signing, so a mismatch must leave no request beyond the preflight
// itself.
TEST(CurrentRecoveryClaimStart, APreflightThatDiffersFromThePinIsTheWrongInstallationBeforeAnyProgress) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord prepared = prepareWithoutRequest(process);
  const std::string trigger = prepared.context()->reservedTriggerId;
  // No recovery was requested here, so the link is set by hand, with a token and no handle.
  world.routes.setClaimLink(trigger, {std::string(kLinkToken), std::nullopt});
  const RecoveryPublicLinkRoute route = claimRoute(trigger, *world.routes.claimLink(trigger));
  const Json real = realPreflight(process, route);
  // Without an intake id the coordinator would take the public route and none of the rows below
  // would reach the comparison.
  ASSERT_TRUE(real.contains("intake_id"));

  // Works on a copy, so that the rows do not build on each other's changes.
  auto changed = [&real](const char* key, Json value) {
    Json answer = real;
    answer[key] = std::move(value);
    return answer;
  };
  // Only the device id differs. The target still decodes, and it is the comparison with the pinned
  // target that refuses it.
  Json otherTarget = real["target"];
  otherTarget["target_device_id"] = "9f8e7d6c-5b4a-4321-8fed-cba987654321";
  const std::string wrong = "CurrentRecoveryWrongInstallationException";
  struct Case {
    const char* name;
    Json answer;
    std::string failure;
  };
  // The last two rows fail at different points. A string in place of the target is stopped by the
  // object check and counts as the wrong installation. A target without digests passes that check
  // and then fails in the decoder, whose FormatException comes through unchanged.
  const Case cases[] = {
      {"candidate generation off by one",
       changed("candidate_generation", real["candidate_generation"].get<std::int64_t>() + 1), wrong},
      {"current generation off by one",
       changed("current_authority_generation", real["current_authority_generation"].get<std::int64_t>() + 1), wrong},
      {"another intake", changed("intake_id", "0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718"), wrong},
      {"another user", changed("user_id", "0f1e2d3c-4b5a-4697-8877-665544332211"), wrong},
      {"another trigger", changed("trigger_id", kLevel2Trigger), wrong},
      {"another target device", changed("target", otherTarget), wrong},
      {"a target that is no object", changed("target", "target"), wrong},
      {"a target without its digests", changed("target", prepared.target()->toJson()), "FormatException"},
  };
  for (const Case& c : cases) {
    // Despite the name refused, this answers with status 200 and the altered body. It applies to
    // the next preflight only, so each row scripts its own.
    world.routes.scriptNext(RecoveryRoute::preflight, RecoveryFault::refused(200, c.answer));
    // Only the leading part is compared: the decoder's row names just the exception type and
    // leaves the rest of its message open.
    EXPECT_EQ(failureText(process.coordinator.startClaim(route)).substr(0, c.failure.size()), c.failure) << c.name;
  }
  // These counts cover all the rows together, so one request too many in one of them shows here.
  EXPECT_EQ(world.routes.count(RecoveryRoute::challenge), 0);
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), 0);
  EXPECT_EQ(world.routes.count(RecoveryRoute::pinnedClaimStart), 0);

  // An ended intake, or none for the trigger, is the wrong installation too.
  storeState(process, prepared, "EXPIRED");
  // Nothing is scripted for this call, so the server's own preflight comes back. The refusal is
  // due to the ended state in the journal, which is tested before the preflight is compared.
  EXPECT_EQ(failureText(process.coordinator.startClaim(route)), wrong);
}

// Both rows end in the same error but at different checks. In the first, progress brings a state
// other than grace; in the second, grace is reached and the restart view in the new receipt stops
// the claim.
TEST(CurrentRecoveryClaimStart, AnIntakeNotInGraceOrWithARestartViewIsNotReadyForItsClaim) {
  struct Case {
    const char* name;
    bool grace;
    bool restartView;
  };
  const Case cases[] = {
      {"no stored receipt, progress in RECOVERY_REQUESTED", false, false},
      {"no stored receipt, progress in grace with a restart view", true, true},
  };
  for (const Case& c : cases) {
    CurrentRecoveryWorld world;
    CurrentRecoveryProcess process(world);
    // The request reached the server but its answer was lost: no stored receipt.
    const CurrentRecoveryIntakeRecord started = run(process.coordinator.start(kRecoveryEmail));
    const std::string intake = *started.intakeId();
    world.routes.scriptNext(RecoveryRoute::request, RecoveryFault::lostAfterActing());
    // The fake acts on the request and then loses the answer, so the call has to fail on this side
    // while the server already knows the recovery.
    EXPECT_NE(failureText(process.coordinator.verifyEmail(world.routes.emailProof(intake))), "no error");
    const CurrentRecoveryIntakeRecord pinned = *run(process.journal.readActive());
    // A stored receipt would make startClaim skip progress, and the state check that belongs to
    // it.
    ASSERT_FALSE(pinned.receipt().has_value()) << c.name;
    const std::string trigger = pinned.context()->reservedTriggerId;
    if (c.grace) world.routes.enterGrace(intake);
    // A recovery that is not in grace may have no link yet. One is supplied so that the claim gets
    // as far as the state check.
    if (!world.routes.claimLink(trigger)) world.routes.setClaimLink(trigger, {std::string(kLinkToken), std::nullopt});
    if (c.restartView) {
      // The time is taken from the world's clock and not the machine's; 86400 seconds put it one
      // day ahead.
      const std::int64_t now = world.clock.now().secondsSinceEpoch();
      world.routes.setRestartView(intake, now + 86400, std::nullopt);
    }
    const RecoveryPublicLinkRoute route = claimRoute(trigger, *world.routes.claimLink(trigger));
    EXPECT_EQ(failureText(process.coordinator.startClaim(route)), "Bad state: Recovery is not ready for its claim.")
        << c.name;
    EXPECT_EQ(world.routes.count(RecoveryRoute::progress), 1) << c.name;
    EXPECT_EQ(world.routes.count(RecoveryRoute::pinnedClaimStart), 0) << c.name;
    EXPECT_EQ(world.routes.count(RecoveryRoute::claimStart), 0) << c.name;
    // A live receipt is handed over to the level-2 journal; one that shows a
    // restart is not.
    EXPECT_EQ(run(process.level2Journal.read(trigger)).has_value(), !c.restartView) << c.name;
  }
}

// The successful counterpart of the rows above: the receipt is missing here too, but progress
// reports grace without a restart, so the claim goes on to the signed request.
TEST(CurrentRecoveryClaimStart, ThePinnedClaimOfAnIntakeWhoseReceiptWasLostIsStartedAfterProgress) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord started = run(process.coordinator.start(kRecoveryEmail));
  world.routes.scriptNext(RecoveryRoute::request, RecoveryFault::lostAfterActing());
  EXPECT_NE(failureText(process.coordinator.verifyEmail(world.routes.emailProof(*started.intakeId()))), "no error");
  const CurrentRecoveryIntakeRecord pinned = *run(process.journal.readActive());
  const RecoveryPublicLinkRoute route = graceClaimRoute(process, pinned);

  run(process.coordinator.startClaim(route));
  EXPECT_EQ(world.routes.count(RecoveryRoute::pinnedClaimStart), 1);
  // The progress receipt was stored and promoted.
  const CurrentRecoveryIntakeRecord stored = *run(process.journal.readActive());
  ASSERT_TRUE(stored.receipt().has_value());
  EXPECT_EQ(stored.state(), "RECOVERY_GRACE");
  EXPECT_TRUE(run(process.level2Journal.read(pinned.context()->reservedTriggerId)).has_value());
}

// Walks through the conditions of the notice in turn: no reserved claim, a reserved claim without
// an outcome, a reported outcome, and finally a key already bound to a device.
TEST(CurrentRecoveryClaimStart, TheNoticeOfAProvenVerificationIsRememberedForReopen) {
  CurrentRecoveryWorld world;
  CurrentRecoveryProcess process(world);
  const CurrentRecoveryIntakeRecord requested = requestRecovery(process);
  const RecoveryPublicLinkRoute route = graceClaimRoute(process, requested);
  // Without a reserved claim there is nothing to notice, and nothing is asked.
  const std::size_t before = world.server.records().size();
  EXPECT_FALSE(run(process.coordinator.hasProvenKycRecoveryNotice()));
  EXPECT_EQ(world.server.records().size(), before);

  const RecoveryClaimSession session = run(process.coordinator.startClaim(route));
  // Saving the session brings the level-2 record to its reserved stage with an authorization.
  // Without it the notice stays false whatever the server reports.
  run(process.level2.persistClaimSession(session));
  // Reserved, but the server reports no outcome yet.
  EXPECT_FALSE(run(process.coordinator.hasProvenKycRecoveryNotice()));

  world.routes.setKycOutcome(*requested.intakeId(), "verified_after_deadline");
  EXPECT_TRUE(run(process.coordinator.hasProvenKycRecoveryNotice()));
  // Counted after the notice, which makes a progress request itself, so that the next check
  // measures reopen alone.
  const int progress = world.routes.count(RecoveryRoute::progress);
  const std::optional<CurrentRecoveryIntakeRecord> reopened = run(process.coordinator.reopen());
  ASSERT_TRUE(reopened && reopened->receipt());
  EXPECT_EQ(reopened->receipt()->kycOutcome(), CurrentRecoveryKycOutcome::verifiedAfterDeadline);
  // An unchanged count shows that reopen returned the remembered record and did not ask the
  // server.
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), progress);
  // Remembered once: the next reopen asks the server again.
  run(process.coordinator.reopen());
  EXPECT_EQ(world.routes.count(RecoveryRoute::progress), progress + 1);

  // A signing key already bound to a device: false, without a request.
  auto& key = world.keys->keyOf(kRecoveringUserId);
  // Both values are needed. A device id with generation 0 would still count as awaiting
  // verification, as would generation 1 without a device id.
  key->metadata.deviceId = requested.target()->target().targetDeviceId();
  key->metadata.generation = 1;
  const std::size_t boundBefore = world.server.records().size();
  EXPECT_FALSE(run(process.coordinator.hasProvenKycRecoveryNotice()));
  // The key is examined before progress is asked for, so a bound key ends the check with local
  // reads only.
  EXPECT_EQ(world.server.records().size(), boundBefore);
}

}  // namespace
}  // namespace zelvane::test
