// The paired-vault unlock through the root, over the real session runtime
// (its vault gate set as a pairing sets it), the real API client against the
// fake app server for the home-ready refresh, and the view model; the
// release-material restore and the package rehydration are scripted, and the
// password dialog is a scripted prompt that notes what it was shown.
#include "app/root/pairing/root_paired_vault_unlock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/platform/preferences_store_fake.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/pairing/paired_vault_unlock_dialog.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using test::FakeRootHydrationRoutes;
using test::kSessionRigUser;

// The one password the scripted restore accepts. Any other either selects a named failure or fails
// as a plain wrong password.
constexpr char kRight[] = "right horse";
// Spelled out here instead of built with pendingPairedVaultUnlockKey, so the tests check the
// stored key text itself. The account id is appended as it is, which works only while
// kSessionRigUser is already trimmed and lower-case.
const std::string kMarkerKey = std::string("zelvane.pendingPairedVaultUnlock.") + kSessionRigUser;

// The copy the root speaks without a prompt context: Italian.
const DevicePairingVaultUnlockCopy& italian() { return DevicePairingVaultUnlockCopy::fromLanguage("it"); }

// Each test queues passwords in `answers`; the password text itself picks how the restore ends.
// The scripted steps capture `this` and log into the vectors below, so one run shows both what was
// asked and what was tried.
class PairedUnlockFixture : public ::testing::Test {
 public:
  PairedUnlockFixture() {
    session = *rig.run(rig.runtime->ensureBootstrapped());
    // Locks the vault before each test, so a later vaultLocked() of false can only come from the
    // unlock under test.
    rig.run(rig.runtime->requireVaultUnlock(kSessionRigUser));
    RootServices& services = rig.context().services;
    rig.context().admissionPresentable = [] { return true; };
    // Needed before any unlock: on an unmounted root the in-flight flag does not change and the
    // password loop ends in a StateError.
    rig.context().mounted = true;
    // This readback leads the restore to the legacy password step scripted below, the only restore
    // step the fixture sets.
    services.readZ7RuntimeReadback = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      ZelvaneZ7RuntimeReadback readback;
      readback.protocolReady = true;
      readback.accountState = ZelvaneZ7AccountState::preCutover;
      readback.legacyReleaseMaterialPresent = true;
      co_return readback;
    };
    RootReleaseMaterialRehydrationSteps steps;
    // Logs the try before it can throw, so failed tries appear in `calls` too. The exception type
    // decides the ending: the 404 becomes missingMaterials, the expired challenge and the plain
    // StateError each lead to another prompt with their own text, and the renewal requirement
    // leaves the loop.
    steps.rehydrateLegacyFromPassword = [this](std::string password, std::string, std::string) -> QCoro::Task<void> {
      calls.push_back("restore " + password);
      if (duringRestore) duringRestore();
      if (password == "expired") throw Z7EmailChallengeExpiredException();
      if (password == "missing") throw ZelvaneApiException(404, "not found", "/v1/users/u/vault-release-materials");
      if (password == "renew") {
        throw DeviceEnrollmentRenewalRequired(test::signedDeviceEnrollmentTicket(), {});
      }
      if (password != kRight) throw StateError("the password does not open the release materials");
      co_return;
    };
    rig.root().vaultUnlock().releaseMaterialRehydration().setSteps(std::move(steps));
    // Logs first and then runs the caller's check, so a check that throws leaves "packages" in
    // `calls` but never yields a complete result.
    services.rehydrateEncryptedPackages = [this](const ZelvaneApiClient&, std::string, std::function<void()> check,
                                                 std::string,
                                                 std::string) -> QCoro::Task<VaultPackageRehydrationResult> {
      calls.push_back("packages");
      check();
      VaultPackageRehydrationResult result;
      result.complete = true;
      co_return result;
    };
    // The flag and the marker are sampled before duringPrompt runs, so a hook that changes state
    // cannot alter what was recorded for its own prompt. With no answers left it returns none at
    // once, so a test that runs out must also drop dialogHost to make the loop wait.
    unlock().setRequestPassword([this](std::optional<std::string> error) -> QCoro::Task<std::optional<std::string>> {
      shownErrors.push_back(error);
      inFlightWhileAsked.push_back(unlock().pairedVaultUnlockInFlight());
      markedWhileAsked.push_back(rig.preferences.getBool(kMarkerKey).value_or(false));
      if (duringPrompt) duringPrompt();
      if (answers.empty()) co_return std::nullopt;
      std::optional<std::string> next = answers.front();
      answers.erase(answers.begin());
      co_return next;
    });
    // Reads the member on every call, so a test can take the dialog host away or bring it back
    // while the loop is running.
    unlock().setDialogHostAvailable([this] { return dialogHost; });
    routes.kycProfiles[kSessionRigUser] =
        FakeRootHydrationRoutes::kycProfileText(kSessionRigUser, "verified", "provider");
    routes.heartbeats[kSessionRigUser] = FakeRootHydrationRoutes::heartbeatText(kSessionRigUser, 60, 4);
    routes.beneficiaries[kSessionRigUser] = FakeRootHydrationRoutes::beneficiariesText({"Anna Rossi"});
    // These are the account preferences the fake server returns, not rig.preferences, the local
    // store that holds the marker.
    Json preferences = Json::object();
    preferences["user_id"] = kSessionRigUser;
    preferences["heartbeat_frequency_days"] = 60;
    preferences["owner_phone_e164"] = nullptr;
    rig.server.state().preferences[kSessionRigUser] = preferences;
  }

  RootPairedVaultUnlock& unlock() { return rig.root().pairedVaultUnlock(); }
  // Reads the current value on each call. A test that needs an outdated generation must copy it
  // before advancing.
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  // A missing key and a stored false both count as not marked.
  bool marked() { return rig.preferences.getBool(kMarkerKey).value_or(false); }

  // Runs the whole completion for the generation current at the call. A failure comes out as an
  // exception, which the tests below catch by type.
  PairedVaultRestoreResult complete() {
    return rig.run(unlock().completePairedDeviceVaultUnlock(*session, generation(), nullptr));
  }

  // Must stay ahead of `routes`, whose initializer takes rig.server: members are built in
  // declaration order and destroyed in reverse.
  test::RootSessionRig rig;
  FakeRootHydrationRoutes routes{rig.server};
  std::optional<ZelvaneRuntimeSession> session;
  std::vector<std::optional<std::string>> answers;
  // One entry per prompt, where none means the prompt opened without an error text. Its size
  // therefore doubles as the number of prompts.
  std::vector<std::optional<std::string>> shownErrors;
  std::vector<bool> inFlightWhileAsked;
  std::vector<bool> markedWhileAsked;
  std::vector<std::string> calls;
  bool dialogHost = true;
  // Runs while the prompt is open, before its answer is taken, which lets a test move the attempt
  // between asking and restoring.
  std::function<void()> duringPrompt;
  std::function<void()> duringRestore;
};

TEST_F(PairedUnlockFixture, TheCompletionAsksUntilThePasswordOpensTheVaultThenUnlocksAndDropsTheMarker) {
  // Four answers give four prompts but only three restores, because the empty password is turned
  // down before the restore step.
  answers = {std::string(""), std::string("wrong"), std::string("expired"), std::string(kRight)};
  EXPECT_TRUE(rig.runtime->vaultLocked());

  EXPECT_EQ(complete(), PairedVaultRestoreResult::restored);

  // Each prompt shows why the one before did not unlock.
  const std::vector<std::optional<std::string>> expected = {std::nullopt, std::string(italian().passwordRequired),
                                                            std::string(italian().unlockFailed),
                                                            std::string(italian().emailCodeExpired)};
  EXPECT_EQ(shownErrors, expected);
  // The packages follow only the successful restore, so they appear once, at the end.
  EXPECT_EQ(calls, (std::vector<std::string>{"restore wrong", "restore expired", std::string("restore ") + kRight,
                                             "packages"}));
  // The marker was written before the first prompt, and the flag raised throughout.
  EXPECT_EQ(markedWhileAsked, std::vector<bool>(4, true));
  EXPECT_EQ(inFlightWhileAsked, std::vector<bool>(4, true));
  // Unlocked: the gate is open, the materials confirmed, the marker gone, the flag down.
  EXPECT_FALSE(rig.runtime->vaultLocked());
  EXPECT_TRUE(rig.appState->vaultReleaseMaterialsConfirmed());
  EXPECT_FALSE(marked());
  EXPECT_FALSE(unlock().pairedVaultUnlockInFlight());
}

// Both blocks share one fixture: the second starts with the marker still set and the vault still
// locked from the first, and clears only `calls`.
TEST_F(PairedUnlockFixture, EndingsOtherThanRestoredKeepTheMarkerAndTheLockedVault) {
  {
    SCOPED_TRACE("the server has no release materials");
    answers = {std::string("missing")};
    EXPECT_EQ(complete(), PairedVaultRestoreResult::missingMaterials);
    EXPECT_EQ(calls, std::vector<std::string>{"restore missing"});
    EXPECT_TRUE(marked());
    EXPECT_TRUE(rig.runtime->vaultLocked());
    // Reads the stored flag directly, because pairedVaultUnlockInFlight() is also false for a flag
    // left raised by an older generation.
    EXPECT_FALSE(rig.context().pairedVaultUnlockShown);
  }
  {
    SCOPED_TRACE("the attempt moved while the dialog was open");
    calls.clear();
    answers = {std::string(kRight)};
    // The right password is still returned, but to an attempt that is no longer current. The empty
    // `calls` below shows that it is never tried.
    duringPrompt = [this] { rig.root().advanceAuthenticationGeneration(); };
    EXPECT_THROW(complete(), ZelvaneAuthenticationAttemptInvalidatedException);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(marked());
    EXPECT_TRUE(rig.runtime->vaultLocked());
    // Lowered even though the generation has moved, since the lowering carries the same generation
    // that raised the flag.
    EXPECT_FALSE(rig.context().pairedVaultUnlockShown);
  }
}

TEST_F(PairedUnlockFixture, WithoutADialogHostTheLoopWaitsInsteadOfAskingAgainAndASignOutEndsIt) {
  // Each prompt answers none at once, as it does while no dialog can be shown.
  dialogHost = false;
  // Takes the host away again at each prompt, so bringing it back allows exactly one more question
  // before the loop waits again.
  duringPrompt = [this] { dialogHost = false; };
  // Started without running to completion, because the loop cannot finish until the test advances
  // the scheduler.
  auto loop = observe(unlock().rehydratePairedDeviceVault(*session, generation()));
  // Ten minutes are about 600 of the one-second checks, and still only the first prompt has been
  // shown.
  rig.base.scheduler.advanceBy(std::chrono::minutes(10));
  EXPECT_FALSE(loop->done);
  EXPECT_EQ(shownErrors.size(), 1u);
  // A host appears: the loop asks again, once.
  dialogHost = true;
  // One second is enough to reach the next check, which finds the host and asks again.
  rig.base.scheduler.advanceBy(std::chrono::seconds(1));
  ASSERT_EQ(shownErrors.size(), 2u);
  EXPECT_EQ(shownErrors[1], std::optional<std::string>(italian().passwordRequired));
  rig.base.scheduler.advanceBy(std::chrono::minutes(1));
  EXPECT_EQ(shownErrors.size(), 2u);
  // A sign-out ends the wait.
  rig.root().advanceAuthenticationGeneration();
  rig.base.scheduler.advanceBy(std::chrono::seconds(1));
  ASSERT_TRUE(loop->done);
  ASSERT_FALSE(loop->error);
  // Ending during the wait gives staleSession as a value, unlike an attempt that moves while the
  // prompt is open, which throws.
  EXPECT_EQ(*loop->value, PairedVaultRestoreResult::staleSession);
  EXPECT_EQ(shownErrors.size(), 2u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(PairedUnlockFixture, ARenewalRequirementHoldsTheSessionAndOpensTheRenewalOnlyWithANavigator) {
  answers = {std::string("renew")};
  std::vector<std::int64_t> held;
  RootPairedVaultUnlockRenewal renewal;
  // Records the generation in place of opening a route, so an empty `held` proves the step was
  // never reached.
  renewal.holdAndOpenRenewal = [&held](ZelvaneRuntimeSession, std::int64_t g) { held.push_back(g); };
  unlock().setRenewal(renewal);
  // No navigator: the renewal route cannot open.
  try {
    complete();
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.text(), std::string("Bad state: ") + kDeviceAccessContinuationUnavailable);
  }
  // The session is not held when the route cannot open, and the failure still lowers the flag on
  // its way out.
  EXPECT_TRUE(held.empty());
  EXPECT_FALSE(unlock().pairedVaultUnlockInFlight());
}

TEST_F(PairedUnlockFixture, TheFlagCountsOnlyForTheGenerationThatRaisedItAndAnOlderLoweringLeavesANewerOne) {
  const std::int64_t first = generation();
  EXPECT_FALSE(unlock().pairedVaultUnlockInFlight());
  unlock().setPairedVaultUnlockInFlight(true, first);
  EXPECT_TRUE(unlock().pairedVaultUnlockInFlight());
  const std::int64_t second = rig.root().advanceAuthenticationGeneration();
  // The flag raised for the first generation is still stored here; it reads as down only because
  // the generations differ.
  EXPECT_FALSE(unlock().pairedVaultUnlockInFlight());
  unlock().setPairedVaultUnlockInFlight(true, second);
  EXPECT_TRUE(unlock().pairedVaultUnlockInFlight());
  // A late lowering from the first attempt is ignored, because the stored generation is now the
  // second.
  unlock().setPairedVaultUnlockInFlight(false, first);
  EXPECT_TRUE(unlock().pairedVaultUnlockInFlight());
  unlock().setPairedVaultUnlockInFlight(false, second);
  EXPECT_FALSE(unlock().pairedVaultUnlockInFlight());
}

TEST_F(PairedUnlockFixture, TheHydrationGateStopsForAPendingMarkerAndSchedulesOneResume) {
  // No marker: hydration goes on.
  EXPECT_FALSE(rig.run(unlock().preparePendingPairedVaultUnlockBeforeHydration(*session, generation())));
  // The marker names the trimmed, lower-cased account.
  rig.preferences.setBool(pendingPairedVaultUnlockKey(" " + std::string(kSessionRigUser) + " "), true);
  EXPECT_TRUE(marked());
  // Compared against a baseline because other frame callbacks may already be pending. The resume
  // is only registered, not run, as no frame is pumped here.
  const int framesBefore = static_cast<int>(rig.base.frames.pendingCount());
  EXPECT_TRUE(rig.run(unlock().preparePendingPairedVaultUnlockBeforeHydration(*session, generation())));
  EXPECT_EQ(static_cast<int>(rig.base.frames.pendingCount()), framesBefore + 1);
  // While an unlock runs the gate stops hydration and schedules nothing.
  unlock().setPairedVaultUnlockInFlight(true, generation());
  EXPECT_TRUE(rig.run(unlock().preparePendingPairedVaultUnlockBeforeHydration(*session, generation())));
  EXPECT_EQ(static_cast<int>(rig.base.frames.pendingCount()), framesBefore + 1);
  unlock().setPairedVaultUnlockInFlight(false, generation());
  // Confirmed materials: nothing to unlock.
  rig.appState->confirmVaultReleaseMaterials();
  // The marker is still set at this point, so confirmed materials alone are enough to let
  // hydration go on.
  EXPECT_FALSE(rig.run(unlock().preparePendingPairedVaultUnlockBeforeHydration(*session, generation())));
  // An old generation stops hydration.
  const std::int64_t old = generation();
  rig.root().advanceAuthenticationGeneration();
  // The materials are still confirmed, so the outdated generation takes precedence and stops
  // hydration.
  EXPECT_TRUE(rig.run(unlock().preparePendingPairedVaultUnlockBeforeHydration(*session, old)));
}

TEST_F(PairedUnlockFixture, AResumeForAnOldGenerationEndsWithoutAskingAndOneForTheCurrentUnlocks) {
  unlock().markPendingPairedVaultUnlock(kSessionRigUser);
  const std::int64_t old = generation();
  rig.root().advanceAuthenticationGeneration();
  // An outdated attempt is answered with false, not an exception, and the marker stays for a later
  // resume.
  EXPECT_FALSE(rig.run(unlock().resumePendingPairedVaultUnlockForGeneration(*session, old)));
  EXPECT_TRUE(shownErrors.empty());
  EXPECT_TRUE(marked());

  answers = {std::string(kRight)};
  // The same session object serves the new generation; only the generation passed in separates
  // this call from the refused one.
  EXPECT_TRUE(rig.run(unlock().resumePendingPairedVaultUnlockForGeneration(*session, generation())));
  EXPECT_EQ(shownErrors.size(), 1u);
  EXPECT_FALSE(marked());
  EXPECT_FALSE(rig.runtime->vaultLocked());
}

TEST_F(PairedUnlockFixture, TheIdentityBoundResumeWithoutAnAdmissionPurgesAndAsksNothing) {
  unlock().markPendingPairedVaultUnlock(kSessionRigUser);
  // The fixture sets up no pairing admission, so the resume fails before any prompt. The marker
  // survives, which keeps the unlock pending.
  EXPECT_FALSE(rig.run(unlock().resumeWindowsPairedVaultUnlock(*session, generation())));
  EXPECT_TRUE(shownErrors.empty());
  EXPECT_TRUE(marked());
  EXPECT_TRUE(rig.runtime->vaultLocked());
}

}  // namespace
}  // namespace zelvane
