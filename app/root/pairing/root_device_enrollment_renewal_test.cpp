// The enrolment renewal through the root, over the real session runtime,
// app lock and view model of the session rig, the root's navigator on a
// dialog stage, the rig's frame scheduler and a scripted resume of the
// paired vault unlock that runs on virtual time.
#include "app/root/pairing/root_device_enrollment_renewal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/storage/device_signing_key_store.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/metadata_signing_key_store.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::kSessionRigOtherUser;
using test::kSessionRigUser;

// Both identities are used with the same user, so a step-up session under the second one differs
// only in its session_id claim. That is enough for a pending resume to be refused.
constexpr char kIdentity[] = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
constexpr char kOtherIdentity[] = "6e2b8d41-0a9c-4f7e-9b35-d81c4a7f2e60";
// The preference key the marked() helper reads. It ends in the user id, so the mark is looked for
// under this one user.
const std::string kMarkerKey = std::string("zelvane.pendingPairedVaultUnlock.") + kSessionRigUser;

// Only the metadata reads are answered, from the test's own record of the session's user.
using MetadataOnlyKeys = test::MetadataSigningKeyStore;

// The payload is put together by plain concatenation without escaping, so the arguments must not
// contain quotes or backslashes. The three claims are the ones the tests vary: the user (sub), the
// hosted-auth identity (session_id) and the assurance level (aal).
std::string tokenOf(const std::string& userId, const std::string& identity, const std::string& aal) {
  return accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":")" + identity + R"(","aal":")" + aal +
                                R"("})");
}

// Returns the message only when the error is an E. Another std::exception comes back with a
// prefix, so the comparison in the test fails and prints what was really thrown instead of ending
// the test. The pointer must not be null, which is why the callers assert the error first.
template <typename E>
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("<another failure> ") + e.what();
  }
}

// Sets up a bootstrapped session, a key record that matches it, a navigator and a scripted resume.
// The tests then drive time by hand: draining runs what is ready, drawFrame lets a pending resume
// start, and advancing the scheduler ends it.
class RenewalFixture : public ::testing::Test {
 public:
  RenewalFixture() {
    session = *rig.run(rig.runtime->ensureBootstrapped());
    rig.context().admissionPresentable = [] { return true; };
    rig.context().mounted = true;
    // The test's key record starts as a copy of the rig's own metadata for the user. Cases that
    // unbind or erase the key edit this copy, and the root reads it because the service is
    // replaced on the next line.
    keys->metadata[kSessionRigUser] = *rig.run(rig.keyStore->readMetadata(kSessionRigUser));
    rig.context().services.deviceSigningKeyStore = keys;
    stage.mountWithoutView();
    rig.root().setNavigator(&stage.navigator());
    // The scripted resume records its call and samples the hold on entry, then stays suspended for
    // ten virtual seconds, so a test can look at the state while the resume runs. The failure is
    // thrown only after that wait. The captures live in the closure and not in the coroutine
    // frame, so the closure has to last as long as the suspended call.
    renewal().setResumeStep([this](ZelvaneRuntimeSession resumed, std::int64_t g) -> QCoro::Task<void> {
      resumes.push_back(resumed.sessionToken() + "@" + std::to_string(g));
      heldDuringResume = rig.root().pairingAdmission().windowsResumedRestoreHold() != nullptr;
      co_await rig.base.scheduler.sleepFor(seconds(10));
      if (resumeFails) throw StateError("the resumed unlock failed");
    });
  }
  // The stage is declared after the rig and so is destroyed before it. Taking the navigator back
  // here keeps the root from holding a pointer to one that is already gone.
  ~RenewalFixture() override { rig.root().setNavigator(nullptr); }

  RootDeviceEnrollmentRenewal& renewal() { return rig.root().deviceEnrollmentRenewal(); }
  RootPairingAdmission& admission() { return rig.root().pairingAdmission(); }
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  // A preference that was never written counts as not marked.
  bool marked() { return rig.preferences.getBool(kMarkerKey).value_or(false); }

  // A ticket aimed at this installation's bound key.
  Json ticketJsonForThisInstallation() const {
    // Starts from the shared fixture ticket and overwrites the owner and the target fields with
    // those of the bootstrapped session and the key record. The record is read with at(), so this
    // throws when the user's key has been erased.
    Json ticket = test::deviceEnrollmentTicketJson();
    ticket["owner_id"] = kSessionRigUser;
    ticket["target_device_id"] = session->deviceId();
    ticket["target_device_generation"] = session->deviceGeneration();
    ticket["target_client_install_id"] = keys->metadata.at(kSessionRigUser).clientInstallId;
    test::setEnrollmentTargetKey(ticket, keys->metadata.at(kSessionRigUser).publicKeyBase64Url);
    return ticket;
  }
  DeviceEnrollmentTicket signedTicket() const {
    return test::signedDeviceEnrollmentTicket(ticketJsonForThisInstallation());
  }
  DeviceEnrollmentRenewalEvidence evidence(std::vector<DeviceEnrollmentTicket> retained = {}) const {
    return DeviceEnrollmentRenewalEvidence{signedTicket(), std::move(retained)};
  }
  // The defaults give a step-up that is accepted: aal2, the session's user and the first identity.
  // It expires an hour ahead on the rig's clock, not on the system clock.
  ZelvaneSupabaseAuthSession stepUpSession(const std::string& aal = "aal2", const std::string& userId = kSessionRigUser,
                                           const std::string& identity = kIdentity) {
    return ZelvaneSupabaseAuthSession(tokenOf(userId, identity, aal), "bearer", std::string("refresh-1"),
                                      rig.base.now() + seconds(3600),
                                      ZelvaneSupabaseUser{userId, "owner@example.com", {}});
  }
  void continueRenewal(DeviceEnrollmentRenewalEvidence given, bool hasFactor = true,
                       std::optional<ZelvaneSupabaseAuthSession> stepUp = std::nullopt) {
    // The generation is read at the call, so a test that has advanced it before still starts a
    // current attempt. The continuation ends when the route is open, so on return the pairing
    // route is on top and nothing has been resumed.
    rig.run(renewal().continueAuthenticatedDeviceEnrollmentRenewal(*session, stepUp ? *stepUp : stepUpSession(),
                                                                   hasFactor, generation(), std::move(given)));
  }
  std::string topRoute() { return stage.navigator().top()->name().toStdString(); }
  // A failed ASSERT leaves only this helper, not the test that called it. The drain lets the work
  // that waits for the close run up to the point where it waits for a frame; no frame is drawn
  // here, so the resume cannot have started on return.
  void closeRoute() {
    ASSERT_EQ(topRoute(), "/devices/pair");
    stage.navigator().pop();
    rig.drain(std::chrono::milliseconds(50));
  }

  test::RootSessionRig rig;
  testing::DialogStage stage;
  std::shared_ptr<MetadataOnlyKeys> keys = std::make_shared<MetadataOnlyKeys>();
  // Optional because the session is only known once the constructor body has bootstrapped it; the
  // tests dereference it without a check.
  std::optional<ZelvaneRuntimeSession> session;
  // One entry per started resume, as session token, "@" and generation, so both the number of
  // resumes and their arguments can be checked.
  std::vector<std::string> resumes;
  bool heldDuringResume = false;
  bool resumeFails = false;
};

TEST_F(RenewalFixture, ARenewalHoldsTheSessionLocksTheVaultOpensThePairingRouteAndResumesWhenItCloses) {
  // Checked first so that the locked vault seen further down is known to come from the renewal.
  EXPECT_FALSE(rig.runtime->vaultLocked());
  continueRenewal(evidence({signedTicket()}));

  // Held for this generation and token instance: lease renewal waits.
  ASSERT_TRUE(admission().heldRenewalSession().has_value());
  EXPECT_EQ(admission().heldRenewalSession()->generation, generation());
  EXPECT_TRUE(renewal().isDeviceEnrollmentRenewalHeld(*session));
  EXPECT_TRUE(admission().windowsPairingHoldsSessionToken());
  EXPECT_FALSE(admission().pendingKeyAuthorityCompletion().has_value());
  // Marked pending, the vault gate set, the app locked, the step-up session remembered, the route open.
  EXPECT_TRUE(marked());
  EXPECT_TRUE(rig.runtime->vaultLocked());
  EXPECT_TRUE(rig.appLock->isLocked());
  // A newly built step-up session carries the same claims and so the same token, which makes the
  // comparison valid without keeping the first one.
  EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession()->accessToken(), stepUpSession().accessToken());
  EXPECT_EQ(topRoute(), "/devices/pair");
  EXPECT_NE(renewal().renewalRouteToken(), nullptr);

  // Closed: the token and the held session go, the hold is set, the resume waits for the next frame.
  closeRoute();
  EXPECT_EQ(renewal().renewalRouteToken(), nullptr);
  EXPECT_FALSE(admission().heldRenewalSession().has_value());
  EXPECT_NE(admission().windowsResumedRestoreHold(), nullptr);
  EXPECT_TRUE(resumes.empty());
  // The resume is tied to the next frame: until this call the list stays empty although the route
  // is closed and the hold is set.
  rig.base.frames.drawFrame();
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0], session->sessionToken() + "@" + std::to_string(generation()));
  EXPECT_TRUE(heldDuringResume);
  // Released when the resume ends.
  rig.base.scheduler.advanceBy(seconds(10));
  rig.drain(std::chrono::milliseconds(20));
  EXPECT_EQ(admission().windowsResumedRestoreHold(), nullptr);
}

TEST_F(RenewalFixture, TheHoldIsReleasedAlsoWhenTheResumedUnlockFails) {
  resumeFails = true;
  continueRenewal(evidence());
  closeRoute();
  rig.base.frames.drawFrame();
  ASSERT_EQ(resumes.size(), 1u);
  // The failure has not happened yet at this point, because the script throws only after its
  // sleep. The hold must therefore still be set here and be gone after the time has moved.
  EXPECT_NE(admission().windowsResumedRestoreHold(), nullptr);
  rig.base.scheduler.advanceBy(seconds(10));
  rig.drain(std::chrono::milliseconds(20));
  EXPECT_EQ(admission().windowsResumedRestoreHold(), nullptr);
}

TEST_F(RenewalFixture, WithoutAScriptedResumeThePairedUnlocksOwnResumeRunsAndTheHoldIsReleased) {
  // An empty step selects the default resume, so nothing is recorded in the list and the released
  // hold is the only sign that it ended.
  renewal().setResumeStep(nullptr);
  continueRenewal(evidence());
  closeRoute();
  rig.base.frames.drawFrame();
  // Without a window admission the identity-bound resume ends at once.
  EXPECT_TRUE(rig.runUntil([this] { return admission().windowsResumedRestoreHold() == nullptr; },
                           std::chrono::milliseconds(3000)));
}

TEST_F(RenewalFixture, AClosedRouteResumesNothingAfterANewSignInAReplacedSessionOrConfirmedMaterials) {
  // beforeFrame decides when the change is applied. When false, it runs before the route is
  // closed; when true, it runs after the close and before the frame is drawn, although the
  // callable is named beforeClose.
  struct Case {
    std::string name;
    std::function<void()> beforeClose;
    bool beforeFrame;
  };
  const std::vector<Case> cases = {
      {"a new sign-in", [this] { rig.root().advanceAuthenticationGeneration(); }, false},
      {"the release materials confirmed", [this] { rig.appState->confirmVaultReleaseMaterials(); }, false},
      {"another hosted-auth identity remembered",
       [this] {
         // Same user and same assurance level, only another session_id: the identity has to match
         // as well as the user.
         rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
             stepUpSession("aal2", kSessionRigUser, kOtherIdentity), generation()));
       },
       false},
      {"the held session dropped", [this] { admission().setHeldRenewalSession(std::nullopt); }, false},
      {"a new sign-in before the frame", [this] { rig.root().advanceAuthenticationGeneration(); }, true},
      {"another hosted-auth identity remembered before the frame",
       [this] {
         rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
             stepUpSession("aal2", kSessionRigUser, kOtherIdentity), generation()));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resumes.clear();
    // The fixture is not rebuilt between cases. A new renewal reads the generation as it is now
    // and remembers the step-up with the first identity again, so a moved generation or a replaced
    // identity from the case before does not decide this one.
    continueRenewal(evidence());
    if (!c.beforeFrame) c.beforeClose();
    closeRoute();
    // Refused at the close: no hold; refused only at the frame: the hold set at the close goes then.
    EXPECT_EQ(admission().windowsResumedRestoreHold() != nullptr, c.beforeFrame);
    if (c.beforeFrame) c.beforeClose();
    // The frame is drawn in the early cases too, to show that a close which was refused has left
    // no resume waiting.
    rig.base.frames.drawFrame();
    rig.drain(std::chrono::milliseconds(20));
    EXPECT_TRUE(resumes.empty());
    EXPECT_EQ(admission().windowsResumedRestoreHold(), nullptr);
    // The app stays locked with the marker in place.
    EXPECT_TRUE(marked());
    EXPECT_TRUE(rig.appLock->isLocked());
    // Lets the next case begin without a held session, whatever this one left behind.
    admission().setHeldRenewalSession(std::nullopt);
  }
}

TEST_F(RenewalFixture, EveryRefusalFailsBeforeAnythingIsHeldWithItsMessage) {
  // Names the exception type the case must end with; the switch in the loop picks the matching
  // check. For attempt only the type is checked, so its message stays empty.
  enum class Kind { configuration, format, state, bridge, attempt };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<DeviceEnrollmentRenewalEvidence()> evidence;
    bool hasFactor;
    std::function<ZelvaneSupabaseAuthSession()> stepUp;
    Kind kind;
    std::string message;
  };
  const auto plain = [this] { return evidence(); };
  const auto fresh = [this] { return stepUpSession(); };
  const std::string original(kEnrollmentRenewalRequiresOriginalInstallation);
  const std::string signedEvidence(kEnrollmentRenewalRequiresSignedEvidence);
  const std::vector<Case> cases = {
      {"the key is bound to another device",
       [this] { keys->metadata.at(kSessionRigUser).deviceId = "66666666-6666-4666-8666-666666666666"; }, plain, true,
       fresh, Kind::configuration, original},
      {"the key is bound at another generation", [this] { keys->metadata.at(kSessionRigUser).generation = 2; }, plain,
       true, fresh, Kind::configuration, original},
      {"the key is not bound",
       [this] {
         // An unbound key has neither a device id nor a positive generation, so both are cleared
         // together.
         keys->metadata.at(kSessionRigUser).deviceId.reset();
         keys->metadata.at(kSessionRigUser).generation = 0;
       },
       plain, true, fresh, Kind::configuration, original},
      {"no key", [this] { keys->metadata.erase(kSessionRigUser); }, plain, true, fresh, Kind::configuration, original},
      {"the current ticket is unsigned", [] {},
       [this] {
         // Has the same content as the accepted ticket and is aimed at this installation, so the
         // signature is the only thing missing.
         return DeviceEnrollmentRenewalEvidence{
             DeviceEnrollmentTicket::fromJson(ticketJsonForThisInstallation(), false), {}};
       },
       true, fresh, Kind::format, signedEvidence},
      {"one retained ticket is unsigned", [] {},
       [this] {
         // The first retained ticket is signed and only the second is not, so checking just the
         // first one would let this evidence through.
         return evidence({signedTicket(), DeviceEnrollmentTicket::fromJson(ticketJsonForThisInstallation(), false)});
       },
       true, fresh, Kind::format, signedEvidence},
      {"a retained ticket of another installation", [] {},
       [this] { return evidence({test::signedDeviceEnrollmentTicket()}); }, true, fresh, Kind::format,
       "Device enrollment ticket target is invalid."},
      {"no navigator", [this] { rig.root().setNavigator(nullptr); }, plain, true, fresh, Kind::state,
       kDeviceAccessContinuationUnavailable},
      {"a step-up without aal2 while a factor is verified", [] {}, plain, true,
       [this] { return stepUpSession("aal1"); }, Kind::bridge, std::string(kZ7FreshStepUpSessionRequired)},
      {"a step-up of another user", [] {}, plain, false, [this] { return stepUpSession("aal2", kSessionRigOtherUser); },
       Kind::bridge, std::string(kZ7FreshStepUpSessionRequired)},
      {"a moved attempt", [this] { rig.root().advanceAuthenticationGeneration(); }, plain, true, fresh, Kind::attempt,
       ""},
  };
  // Kept so that each case starts from the bound key again; the cases edit or erase the record in
  // place.
  const std::map<std::string, DeviceSigningKeyMetadata> bound = keys->metadata;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keys->metadata = bound;
    rig.root().setNavigator(&stage.navigator());
    // The evidence has to be built before arrange runs: the ticket is made from the key record,
    // and in the "no key" case that record is gone afterwards.
    DeviceEnrollmentRenewalEvidence given = c.evidence();
    c.arrange();
    // In the attempt case arrange has just advanced the generation, so the one before it is
    // passed. If it moved from 3 to 4, the call gets 3 and is refused as belonging to an earlier
    // attempt.
    const std::int64_t g = c.kind == Kind::attempt ? generation() - 1 : generation();
    // The failure is collected in the outcome instead of being thrown into the test, so its type
    // and message can be checked and the loop goes on with the next case.
    auto outcome = observe(
        renewal().continueAuthenticatedDeviceEnrollmentRenewal(*session, c.stepUp(), c.hasFactor, g, std::move(given)));
    rig.runUntil([&outcome] { return outcome->done; });
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    switch (c.kind) {
      case Kind::configuration:
        EXPECT_EQ(messageOf<ZelvaneApiConfigurationException>(outcome->error), c.message);
        break;
      case Kind::format:
        EXPECT_EQ(messageOf<FormatException>(outcome->error), c.message);
        break;
      case Kind::state:
        EXPECT_EQ(messageOf<StateError>(outcome->error), c.message);
        break;
      case Kind::bridge:
        EXPECT_EQ(messageOf<KeyAuthorityBridgeException>(outcome->error), c.message);
        break;
      case Kind::attempt:
        EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneAuthenticationAttemptInvalidatedException);
        break;
    }
    // Nothing held, marked, locked or opened.
    EXPECT_FALSE(admission().heldRenewalSession().has_value());
    EXPECT_FALSE(marked());
    EXPECT_FALSE(rig.runtime->vaultLocked());
    EXPECT_FALSE(rig.appLock->isLocked());
    // One route is the stage's own first route, so a pairing route that was pushed would make it
    // two. These checks also guard the cases that follow, since they share the fixture.
    EXPECT_EQ(stage.navigator().routes().size(), 1u);
  }
}

TEST_F(RenewalFixture, AFailureAfterTheHoldWasSetDropsIt) {
  // The navigator goes while the vault state is cleared: the route cannot open.
  rig.appState->confirmVaultReleaseMaterials();
  // Connected after the confirmation above, so that change does not already remove the navigator.
  // It has to be there when the renewal starts, or the call would be refused before anything is
  // held. The navigator is also the context object, so the connection ends with it.
  QObject::connect(rig.appState.get(), &ZelvaneAppState::changed, &stage.navigator(),
                   [this] { rig.root().setNavigator(nullptr); });
  auto outcome = observe(renewal().continueAuthenticatedDeviceEnrollmentRenewal(*session, stepUpSession(), true,
                                                                                generation(), evidence()));
  rig.runUntil([&outcome] { return outcome->done; });
  ASSERT_TRUE(outcome->done);
  ASSERT_TRUE(outcome->error);
  // The same error and message as the refusal without a navigator at the start. What tells the two
  // apart is the pending mark checked at the end: it is set here, and it is not after the early
  // refusal.
  EXPECT_EQ(messageOf<StateError>(outcome->error), kDeviceAccessContinuationUnavailable);
  EXPECT_FALSE(admission().heldRenewalSession().has_value());
  EXPECT_FALSE(admission().windowsPairingHoldsSessionToken());
  // The pending mark stays for the next hydration.
  EXPECT_TRUE(marked());
}

TEST_F(RenewalFixture, ThePairedUnlocksRenewalHooksHoldAndOpenTheRouteAndDropTheHold) {
  RootPairedVaultUnlockRenewal hooks = renewal().pairedVaultUnlockHooks();
  EXPECT_FALSE(hooks.isHeldFor(*session));
  // The hook takes no evidence and no step-up session, and it is not awaited: the hold and the
  // open route are there as soon as it returns.
  hooks.holdAndOpenRenewal(*session, generation());
  EXPECT_TRUE(hooks.isHeldFor(*session));
  EXPECT_EQ(topRoute(), "/devices/pair");
  // Another generation does not hold it.
  rig.root().advanceAuthenticationGeneration();
  EXPECT_FALSE(hooks.isHeldFor(*session));
  // The held entry is still stored although it no longer counts for the current generation.
  // Dropping it must work in that state too.
  hooks.dropHeld();
  EXPECT_FALSE(admission().heldRenewalSession().has_value());
}

}  // namespace
}  // namespace zelvane
