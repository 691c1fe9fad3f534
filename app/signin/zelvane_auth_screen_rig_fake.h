// For the sign-in screen's tests: the screen's controller over the real
// hosted-auth client (against the fake hosted-auth server, TOTP included),
// the real device-bound session runtime (against the fake app server's Z2
// routes) and scripted root callbacks, on the scenario's virtual clock.
#pragma once

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/signin/z7_interrupted_setup_dialog.h"
#include "app/signin/zelvane_auth_screen_controller.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"
#include "tests/support/z2_session_scenario_harness.h"

namespace zelvane::testing {

using session_test::Z2Scenario;

// The rig's constructor registers this address and password as its one hosted account. They are
// also the defaults of submit() and the credentials enrollTotp() signs in with, so the three must
// stay in step.
inline constexpr char kEmail[] = "owner@example.com";
inline constexpr char kPassword[] = "Correct-Horse-9!";
// The constructor adds no account for this address; a test that wants one has to call
// hosted.addUser itself.
inline constexpr char kOtherEmail[] = "other@example.com";

// Held as QString so that they compare directly with the entries of AuthScreenRig::snacks.
inline const QString kAccessCompleted = "Access completed.";
inline const QString kSubmitError = "Access failed. Check your details and try again.";
inline const QString kVerificationFailed =
    "Authentication failed. Check the code in the authenticator app and try again.";

// The bytes a holder lends, read back (a wiped holder reads as nothing).
inline std::optional<std::string> bytesOf(const std::shared_ptr<SensitiveBytes>& holder) {
  if (!holder || holder->isDisposed()) return std::nullopt;
  std::string text;
  // The lambda is a coroutine, and its captures live in the closure, not in the coroutine frame.
  // Keeping it in a named local lets it outlive the run below, and text is complete before it is
  // returned.
  auto action = [&text](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return;
  };
  runToCompletion(holder->use(action));
  return text;
}

// Controllers built from this rig hold raw pointers to its members and callbacks that capture
// this, so the rig must outlive them and must stay at one address.
struct AuthScreenRig {
  AuthScreenRig() : start(z2.start()) {
    // Carries each token the hosted server reports over to the app server, so both know the same
    // token, user and email. It is set before any sign-in, because a token issued earlier would
    // not be passed on.
    hosted.onAccessTokenIssued = [this](const std::string& token, const std::string& userId, const std::string& email) {
      z2.server.addAccessToken(token, userId, email);
    };
    userId = hosted.addUser(kEmail, kPassword);
    page = navigator.push({"/login"});
    navigator.setMounted(true);
    QObject::connect(&messenger, &ZdsSnackBarMessenger::changed, [this]() {
      // The signal can fire several times for one message, so a message is recorded once per id.
      // The empty check covers the first one: lastSnackId starts at 0, and a first message with id
      // 0 would otherwise be skipped.
      if (messenger.showing() && (snacks.empty() || messenger.currentId() != lastSnackId)) {
        lastSnackId = messenger.currentId();
        snacks.push_back(messenger.message());
      }
    });
    initialize = [this](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
      initializePasswords.push_back(bytesOf(request.password).value_or("<wiped>"));
      co_return;
    };
    // The password is read and recorded before the optional wait and the failure, so a held or
    // failing call still leaves its entry. The suspended coroutine reaches the rig through this
    // closure, so do not assign a new function to rehydrate while a call is waiting.
    rehydrate = [this](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
      rehydratePasswords.push_back(bytesOf(request.password).value_or("<wiped>"));
      rehydrateContinuations.push_back(request.initializationContinuation);
      if (holdRehydration) co_await z2.scheduler.sleepFor(Duration(1'000'000));
      if (rehydrateFailure) std::rethrow_exception(rehydrateFailure);
      co_return;
    };
  }

  // The device of this installation, registered for the user as an earlier
  // registration would have done.
  void bindDevice(const std::string& user) {
    // The server record and the local key store must describe one device: the key and install id
    // come from the runtime's own identity, and the same device id goes to both.
    const ZelvaneClientDeviceIdentity identity =
        runToCompletion(start.runtime->resolveClientDeviceIdentityForUser(user));
    // The counter supplies the last digit: the first call gives an id ending in 1, the second in
    // 2. The id keeps its length only while the counter has one digit, so up to nine calls.
    const std::string deviceId = "55555555-5555-4555-8555-55555555555" + std::to_string(++devices);
    z2.routes.registerDevice(user, {deviceId, identity.publicKey, identity.clientInstallId, 1, true});
    runToCompletion(start.keyStore->bindDevice(deviceId, 1, user));
  }

  // Plain values such as generation, locale and vaultUnlockRequired are read once here, so set
  // them before calling. The callbacks read the rig when they run, so later changes to the
  // failures or to level2InFlight still take effect.
  ZelvaneAuthScreenInputs inputs(ZelvaneAuthMode mode = ZelvaneAuthMode::signIn) {
    ZelvaneAuthScreenInputs in;
    in.authClient = &auth;
    in.referralCodeStore = &referrals;
    in.sessionRuntime = start.runtime.get();
    in.locale = locale;
    in.onAuthenticated = [this]() -> QCoro::Task<void> {
      ++authenticated;
      co_return;
    };
    in.authenticationGeneration = generation;
    // Lets a test make an attempt stale. With generation 1 at creation and 2 afterwards, the input
    // above stays 1 while this answers 2. When generationNow is set, it takes precedence.
    in.currentAuthenticationGeneration = [this]() { return generationNow ? generationNow() : generation; };
    in.onInvalidatedAuthenticationAttempt = [this](std::optional<std::string> user) -> QCoro::Task<void> {
      invalidated.push_back(user.value_or("<none>"));
      co_return;
    };
    in.rememberAuthSession = [this](ZelvaneSupabaseAuthSession session) -> QCoro::Task<void> {
      // Recorded before the throw, so a failed attempt to remember the session is counted too.
      remembered.push_back(session.user().id);
      if (rememberFailure) std::rethrow_exception(rememberFailure);
      co_return;
    };
    in.vaultUnlockRequired = vaultUnlockRequired;
    in.initialMode = mode;
    in.vaultReleaseInitializationMarkerStore = &markers;
    // Goes through the member instead of copying it, so a test can replace initialize after the
    // screen exists.
    in.initializeVaultRelease = [this](ZelvaneVaultReleaseStepRequest request) {
      return initialize(std::move(request));
    };
    in.rehydrateVaultRelease = [this](ZelvaneVaultReleaseStepRequest request) { return rehydrate(std::move(request)); };
    in.continueDeviceEnrollmentRenewal = [this](ZelvaneDeviceEnrollmentRenewalRequest request) -> QCoro::Task<void> {
      renewals.push_back(request.authenticationGeneration);
      co_return;
    };
    in.level2CompletionInFlightEmail = [this]() -> QCoro::Task<std::optional<std::string>> {
      co_return std::optional<std::string>(level2InFlight);
    };
    in.purgeLocalAccountAfterDeletion = [this](std::string user) -> QCoro::Task<void> {
      purged.push_back(user);
      co_return;
    };
    in.onboardingRestartIntent = &intent;
    in.dialogContext = ZelvaneDialogContext{&navigator, page, locale};
    in.messenger = &messenger;
    return in;
  }

  std::shared_ptr<ZelvaneAuthScreenController> screen(ZelvaneAuthMode mode = ZelvaneAuthMode::signIn) {
    auto controller = ZelvaneAuthScreenController::create(inputs(mode));
    // Connected after creation, so a clear emitted during create() would not be counted.
    QObject::connect(controller.get(), &ZelvaneAuthScreenController::clearPasswordField,
                     [this]() { ++passwordClears; });
    return controller;
  }

  void submit(ZelvaneAuthScreenController& screen, const QString& email = kEmail, const QString& password = kPassword,
              const QString& invite = {}) {
    runToCompletion(screen.submitAttempt(email, password, invite));
  }

  // Enrols a TOTP factor for the user; verified unless asked otherwise. Answers the secret.
  std::string enrollTotp(bool verify = true) {
    // This is a real sign-in through the client, so it works only while the account still has
    // kPassword.
    const ZelvaneSupabaseAuthSession session = runToCompletion(auth.signInWithPassword(kEmail, kPassword));
    const ZelvaneSupabaseTotpEnrollment enrollment = runToCompletion(auth.enrollTotpFactor("Phone", session));
    if (verify) {
      const ZelvaneSupabaseMfaChallenge challenge =
          runToCompletion(auth.createMfaChallenge(enrollment.factor.id, session));
      runToCompletion(auth.verifyMfaChallenge(challenge.id, totpNow(enrollment.secret), enrollment.factor.id, session));
    }
    // Drops the whole request log, including entries from before this call, so that
    // hostedRequests() counts only what follows the enrolment.
    hosted.clearRequests();
    return enrollment.secret;
  }
  std::string totpNow(const std::string& secret) {
    // Uses the same virtual clock as the hosted server. Compute the code again after advancing
    // time, since a TOTP code depends on the current time step.
    return FakeHostedAuthServer::totpCode(secret, z2.scheduler.clock().now().secondsSinceEpoch());
  }
  std::optional<ZelvaneRuntimeSession> heldSession() {
    return runToCompletion(start.runtime->restorePersistedSessionForLifecycleAction());
  }
  int hostedRequests(const std::string& prefix) const {
    int count = 0;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "/token" counts "/token?x=1" but not "/auth/token". An empty prefix counts every
    // request.
    for (const auto& request : hosted.requests()) count += request.target.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  // Declaration order is construction order: start refers into z2, hosted and auth take its clock,
  // and auth needs the address of hosted. Keep z2 first and hosted before auth.
  Z2Scenario z2;
  Z2Scenario::Start& start;
  FakeHostedAuthServer hosted{z2.scheduler.clock()};
  ZelvaneSupabaseAuthClient auth{
      ZelvaneSupabaseAuthConfig::fromValues(hosted.baseUrl(), hosted.publishableKey(), "", "app.zelvane.example"),
      z2.scheduler, z2.scheduler.clock()};
  PlainPageFactory factory{QUrl(QStringLiteral("qrc:/none.qml"))};
  SteppedFrameScheduler frames;
  RootNavigator navigator{factory, frames};
  std::shared_ptr<NavigatorRoute> page;
  ZdsSnackBarMessenger messenger;
  std::vector<QString> snacks;
  int lastSnackId = 0;
  // Shared by the marker store and the referral store below, so both see the same stored
  // preferences within one rig.
  InMemoryPreferencesStore preferences;
  SharedPreferencesVaultReleaseInitializationMarkerStore markers{preferences};
  ReferralPendingCodeStore referrals{preferences};
  Z7OnboardingRestartIntent intent{z2.scheduler.clock()};

  std::string userId;
  int devices = 0;
  std::int64_t generation = 1;
  // Empty by default, in which case the current value of generation is reported.
  std::function<std::int64_t()> generationNow;
  bool vaultUnlockRequired = false;
  ZelvaneLocale locale{QStringLiteral("en")};
  // The rehydration waits an hour of virtual time (the screen stays busy).
  bool holdRehydration = false;
  std::optional<std::string> level2InFlight;
  // A null pointer means success. Once set, the exception is thrown on every call until the test
  // resets it.
  std::exception_ptr rememberFailure;
  std::exception_ptr rehydrateFailure;
  std::function<QCoro::Task<void>(ZelvaneVaultReleaseStepRequest)> initialize;
  std::function<QCoro::Task<void>(ZelvaneVaultReleaseStepRequest)> rehydrate;

  int authenticated = 0;
  int passwordClears = 0;
  std::vector<std::string> invalidated;
  std::vector<std::string> remembered;
  std::vector<std::string> purged;
  std::vector<std::int64_t> renewals;
  std::vector<std::string> initializePasswords;
  std::vector<std::string> rehydratePasswords;
  // Filled together with rehydratePasswords, so equal indexes belong to the same call.
  std::vector<std::shared_ptr<ZelvaneInitializationSessionContinuation>> rehydrateContinuations;
};

}  // namespace zelvane::testing
