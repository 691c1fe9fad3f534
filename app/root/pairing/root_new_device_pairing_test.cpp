// The new device's pairing on the root: the held candidate request, the
// completion with the authorizing device's package (registration, its
// reconciliation after a lost answer, the session e-mail code, the checks of
// the issued session) and its refusals, over the real shared pairing guard on
// virtual time with the installation and the server scripted.
#include "app/root/pairing/root_new_device_pairing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/http_client.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/device_signing_key_store.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/metadata_signing_key_store.h"
#include "tests/support/rigs/root_admission_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::admissionEvent;
using test::RootAdmissionRig;

// Each id here is different, so a field filled from the wrong source fails a comparison instead of
// passing by chance. The kOther values are what the refusal cases put in place of the expected
// ones.
constexpr const char* kUser = "5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11";
// Goes into the hosted access token as its session_id claim. It differs from kSessionFamily, the
// id of the device-bound session, so the two kinds of session can't be confused in an assertion.
constexpr const char* kIdentity = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
constexpr const char* kInstallId = "0e000000-0000-4000-8000-000000000008";
constexpr const char* kOtherInstallId = "0e000000-0000-4000-8000-0000000000ee";
constexpr const char* kDevice = "0e000000-0000-4000-8000-000000000007";
constexpr const char* kOtherDevice = "0e000000-0000-4000-8000-0000000000f7";
constexpr const char* kAuthorizer = "0e000000-0000-4000-8000-000000000005";
constexpr const char* kChallenge = "0e000000-0000-4000-8000-000000000009";
constexpr const char* kSessionFamily = "0e000000-0000-4000-8000-0000000000a1";
constexpr const char* kOtherSessionFamily = "0e000000-0000-4000-8000-0000000000a2";

using ScriptedKeys = test::MetadataSigningKeyStore;

// The key store entry, the candidate request, the device identity and the registered device all
// take their key from here. They agree by default, and a mismatch has to be scripted on purpose.
std::string candidateKey() { return test::enrollmentTargetSigningPublicKey(); }

// The state before a registration: an installation id and a public key, but no device id, session
// id or registration intent set. NewDeviceWorld::bindKey fills in the rest the way a finished
// registration leaves it.
DeviceSigningKeyMetadata unboundKey(const std::string& installId = kInstallId) {
  DeviceSigningKeyMetadata metadata;
  metadata.clientInstallId = installId;
  metadata.publicKeyBase64Url = candidateKey();
  return metadata;
}

// The user id goes into both the token's sub claim and the user record, so the two can't disagree.
// The caller picks the expiry because it has to be relative to the virtual clock.
ZelvaneSupabaseAuthSession hostedSession(const std::string& user, UtcInstant expiresAt) {
  const std::string token =
      accessTokenWithPayload(R"({"sub":")" + user + R"(","session_id":")" + kIdentity + R"(","aal":"aal1"})");
  return ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-1"), expiresAt,
                                    ZelvaneSupabaseUser{user, "ada@example.com", {}});
}

// By default this matches what NewDeviceWorld::package() answers with: the same challenge, device
// and installation, and the same authorizing device at generation 2. Changing a single field is
// therefore enough to make a stored intent disagree with the package.
DeviceRegistrationIntent pairedIntent(const std::string& deviceId = kDevice) {
  DeviceRegistrationIntent intent;
  intent.userId = kUser;
  intent.challengeId = kChallenge;
  intent.deviceId = deviceId;
  intent.clientInstallId = kInstallId;
  // The hash comes from a throwaway request over the same key, so the expected value is computed
  // by the same method that package() uses for its own hash field.
  intent.publicKeySha256Base64Url =
      DevicePairingCandidateRequest("0e000000-0000-4000-8000-000000000003", candidateKey(), kInstallId, "desktop",
                                    UtcInstant::fromSeconds(2000000000))
          .candidatePublicKeySha256();
  // These two fields are what make the intent a paired one. Tests reset both to get an initial
  // intent, which a candidate request does not carry.
  intent.authorizingDeviceId = std::string(kAuthorizer);
  intent.authorizingDeviceGeneration = 2;
  return intent;
}

// Turns an outcome's error into one comparable string, so a table case can state the exception
// type and its detail together. A null error gives "none", which the tables use to mean success.
std::string messageOf(const std::exception_ptr& error) {
  if (!error) return "none";
  try {
    // Handlers are tried in order, so std::exception has to stay last: placed earlier, it would
    // take every type derived from it and the specific prefixes would be lost. A newly expected
    // type needs its own handler above that one.
    std::rethrow_exception(error);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "invalidated";
  } catch (const WindowsPairingInvalidated&) {
    return "pairing invalidated";
  } catch (const ZelvaneZ2EmailOtpResolutionException& e) {
    // The failure's member name follows the prefix, so an expired code reads "code expired" and a
    // declined one "code cancelled".
    return "code " + std::string(memberName(e.failure()));
  } catch (const HttpTransportException&) {
    return "transport";
  } catch (const ZelvaneApiException& e) {
    return "http " + std::to_string(e.statusCode());
  } catch (const FormatException& e) {
    return "format: " + e.message();
  } catch (const StateError& e) {
    return "state: " + e.message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// How the scripted server answers the registration.
enum class Registration { issuesSession, noSession, transportLost, httpRefused };

// A signed-in user without a device-bound session whose window admission is
// presentable, its installation key unbound, on the rig's virtual time.
class NewDeviceWorld {
 public:
  // `clockAt` sets the wall clock first (an enrolment ticket carries fixed instants).
  explicit NewDeviceWorld(std::string userId = kUser, std::optional<UtcInstant> clockAt = std::nullopt)
      : user(std::move(userId)) {
    // The admission event has to be in the stream before startAdmission() is called, since the
    // tests need a window that is already admitted.
    rig.stream = {admissionEvent(1, "initial")};
    rig.startAdmission();
    // The clock moves before the hosted session is made, because that session expires 3600 seconds
    // after now(). Setting the clock later could leave the session already expired or with a
    // different remaining life.
    if (clockAt) rig.base.scheduler.clock().set(*clockAt);
    rig.root().context().services.deviceSigningKeyStore = keyStore;
    // The key is stored under the same user id that the hosted session names. Cases that write
    // keys.metadata[kUser] directly therefore reach this entry only in a world built with the
    // default user.
    keys.metadata[user] = unboundKey();
    // Remembering the session is a coroutine, so nothing may be assumed about it until run() has
    // driven it. The expectation below catches a failed setup here, before it shows up as a
    // puzzling refusal in a test.
    auto remembered = observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
        hostedSession(user, now() + seconds(3600)), generation()));
    run();
    EXPECT_TRUE(remembered->done && !remembered->error);
    script();
  }

  // Declared first so that it is initialised before everything that reads it; token(), script()
  // and the key store entry all use this id.
  std::string user;
  RootAdmissionRig rig;
  // Shared with the root's services, so a change a test makes through `keys` is what the pairing
  // code reads next.
  std::shared_ptr<ScriptedKeys> keyStore = std::make_shared<ScriptedKeys>();
  // Refers to the object keyStore owns, so it must stay declared after keyStore: members are
  // initialised in declaration order.
  ScriptedKeys& keys = *keyStore;

  // The scripted installation and server.
  int preparedRequests = 0;
  // What the installation reports about itself when the completion asks. Setting it to another id
  // makes the held request belong to a different installation, which the completion refuses.
  std::string identityInstallId = kInstallId;
  // Both an absent and an empty token are refused with the same message, so tests set this to
  // std::nullopt or to an empty string.
  std::optional<std::string> accessToken = std::string("hosted-access");
  Registration registration = Registration::issuesSession;
  // The last registration call received. It is recorded before the scripted answer is chosen, so
  // it is filled even when that answer is an exception.
  std::optional<RootNewDeviceRegistration> registered;
  // What the server claims to have registered. script() fills it to match the candidate, and the
  // refusal cases then change one field at a time.
  ZelvaneDevice device;
  // The device id written into issued sessions. It is separate from device.deviceId, so a session
  // for the wrong device can be scripted while the registered device still matches.
  std::string tokenDevice = kDevice;
  // The session id the key is bound with after the registration.
  std::string boundSessionId = kSessionFamily;
  // Counted on entry, so an attempt that fails while asking for a code still counts as one.
  int reconciliations = 0;
  // The reconciliation asks the code provider for this challenge first.
  std::optional<ZelvaneDeviceAuthorizationChallenge> reconcileChallenge;
  // Stays empty when the code provider throws, which is how a test tells a refused code from one
  // that was handed over.
  std::optional<std::string> providedCode;
  int sessionChallenges = 0;
  // One entry for each completed session challenge. An empty entry means the challenge was
  // completed without a code, while an empty vector means that it was never completed.
  std::vector<std::optional<std::string>> submittedSessionCodes;
  int activations = 0;
  int stagedTickets = 0;

  RootNewDevicePairing& pairing() { return rig.root().newDevicePairing(); }
  RootPairingAdmission& admission() { return rig.root().pairingAdmission(); }
  // Read afresh on each call, so after a generation advance this returns the new value. Work
  // started earlier keeps the number it was given, and the stale-generation cases depend on that
  // difference.
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  UtcInstant now() const { return rig.base.now(); }
  // Lets ready work proceed without moving the virtual clock, so a deadline computed from now()
  // before the call is still exactly as far away after it.
  void run() { rig.base.scheduler.advanceBy(Duration(0)); }

  // Built at the moment of the call, with both expiries relative to the virtual now: 3600 seconds
  // for the session and 600 for the lease. Generation 1 agrees with bindKey(), package() and the
  // registered device.
  ZelvaneUserSessionToken token() const {
    ZelvaneUserSessionToken t;
    t.userId = user;
    t.sessionToken = "z1-paired-bearer";
    t.sessionId = kSessionFamily;
    t.deviceId = tokenDevice;
    t.deviceGeneration = 1;
    t.audience = "zelvane-api";
    t.expiresAt = now() + seconds(3600);
    t.leaseExpiresAt = now() + seconds(600);
    return t;
  }

  // The scripted steps call this before they hand out a session, because the completion compares
  // the issued session with the stored key. Binding afterwards would make the ordinary path fail
  // as a mismatch.
  void bindKey() {
    DeviceSigningKeyMetadata& key = keys.metadata[user];
    key.deviceId = std::string(kDevice);
    key.generation = 1;
    // Normally equal to the session id in token(). A case that sets another value ends with the
    // message that the paired session does not match the original installation key.
    key.sessionId = boundSessionId;
    // A bound key no longer has a registration pending, so the intent goes away in the same step
    // that sets the device and session.
    key.registrationIntent.reset();
  }

  // Replaces the steps that reach the installation or the server and leaves the rest as the root
  // wired it. The lambdas read the world's fields when they run, so a test may change a field
  // after construction. They capture `this`, so a world must not be moved or copied.
  void script() {
    device.deviceId = kDevice;
    device.userId = user;
    device.publicKey = candidateKey();
    device.keyGeneration = 1;
    device.clientInstallId = std::string(kInstallId);
    RootNewDevicePairingSteps& s = pairing().steps();
    s.prepareCandidateRequest = [this](std::string clientType, UtcInstant at,
                                       std::string) -> QCoro::Task<DevicePairingCandidateRequest> {
      ++preparedRequests;
      // The running count is the last digit of the id: the first request ends in 101 and the
      // second in 102. This fits up to nine requests; a tenth would make the last group thirteen
      // digits long.
      co_return DevicePairingCandidateRequest("0e000000-0000-4000-8000-00000000010" + std::to_string(preparedRequests),
                                              candidateKey(), kInstallId, clientType, at + seconds(900));
    };
    s.resolveDeviceIdentity = [this](std::string) -> QCoro::Task<ZelvaneClientDeviceIdentity> {
      // The public key always matches the candidate's, so only identityInstallId can make this
      // identity disagree with the held request.
      co_return ZelvaneClientDeviceIdentity{"Zelvane desktop device", candidateKey(), identityInstallId, {}, 0};
    };
    s.resolveAccessToken = [this](std::int64_t, std::string) -> QCoro::Task<std::optional<std::string>> {
      co_return accessToken;
    };
    s.signCandidateChallenge = [](ZelvaneDeviceAuthorizationChallenge, std::string) -> QCoro::Task<std::string> {
      co_return std::string("candidate-signature");
    };
    s.registerDevice = [this](RootNewDeviceRegistration call) -> QCoro::Task<std::optional<ZelvaneDevice>> {
      registered = call;
      switch (registration) {
        case Registration::issuesSession:
          // The key is bound before the callback reports the session, so whatever checks the
          // session against the key already finds the new binding.
          bindKey();
          call.onSessionIssued(token());
          co_return device;
        // Neither binds the key nor reports a session, so the completion has to obtain one through
        // the session challenge steps below.
        case Registration::noSession:
          co_return device;
        case Registration::transportLost:
          // The server registered the device, the answer never came.
          throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "reset");
        case Registration::httpRefused:
          // A refusal is a definite answer from the server, unlike the lost connection above, so
          // the completion must pass it on and not reconcile.
          throw ZelvaneApiException(409, "conflict", "/v1/users/u/devices");
      }
      co_return std::nullopt;
    };
    s.reconcileRegistration = [this](std::string, ZelvaneEmailCodeResolver provider,
                                     std::string) -> QCoro::Task<std::optional<ZelvaneUserSessionToken>> {
      ++reconciliations;
      // A provider that throws ends this step here: the key stays unbound, no session is returned,
      // and the error travels to the completion's caller.
      if (reconcileChallenge) providedCode = co_await provider(*reconcileChallenge);
      bindKey();
      co_return token();
    };
    s.startSessionChallenge = [this](std::string, std::string,
                                     std::string) -> QCoro::Task<ZelvaneDeviceAuthorizationChallenge> {
      ++sessionChallenges;
      // Valid for 300 seconds and without e-mail confirmation, so the completion is expected to
      // submit no code.
      co_return sessionChallenge(seconds(300), false);
    };
    s.signSessionChallenge = [](ZelvaneDeviceAuthorizationChallenge, std::string) -> QCoro::Task<std::string> {
      co_return std::string("session-signature");
    };
    // Binds the key as the registration would have done, because on this path the registration
    // left it unbound.
    s.completeSessionChallenge = [this](std::string, std::string, std::string, std::string,
                                        std::optional<std::string> code) -> QCoro::Task<ZelvaneUserSessionToken> {
      submittedSessionCodes.push_back(code);
      bindKey();
      co_return token();
    };
    s.activateIssuedSession = [this](std::optional<std::string>,
                                     ZelvaneUserSessionToken t) -> QCoro::Task<ZelvaneRuntimeSession> {
      ++activations;
      // Every field comes from the token received, so the ids asserted on the resulting session
      // show which token was activated.
      co_return ZelvaneRuntimeSession(t.userId, t.sessionId, t.deviceId, t.deviceGeneration, t.audience, t.sessionToken,
                                      t.expiresAt, t.leaseExpiresAt);
    };
    // The defaults say that the runtime still holds the session and that it is current. Tests
    // replace these two steps to script a session lost after activation.
    s.holdsSession = [](const ZelvaneRuntimeSession&) { return true; };
    s.requireCurrentSession = [](const ZelvaneRuntimeSession&) {};
    s.stageEnrollmentTicket = [this](ZelvaneRuntimeSession, DeviceEnrollmentTicket, std::function<void()> guard,
                                     ZelvaneAuthFlowObservationPtr, std::int64_t) -> QCoro::Task<void> {
      // The guard runs before the count, so a guard that throws leaves stagedTickets at zero and
      // its error goes to the caller.
      guard();
      ++stagedTickets;
      co_return;
    };
  }

  // An "issue_session" challenge of the server for the paired device.
  ZelvaneDeviceAuthorizationChallenge sessionChallenge(Duration expiresIn, bool emailRequired,
                                                       const std::string& deviceId = kDevice) const {
    // Device and authorizing device are the same here, both at generation 1: the new device
    // answers for its own session, unlike in the pairing, where kAuthorizer vouches for it.
    test::DeviceChallengeFields fields;
    fields.purpose = "issue_session";
    fields.userId = user;
    fields.deviceId = deviceId;
    fields.generation = 1;
    fields.clientInstallId = kInstallId;
    fields.authorizingDeviceId = deviceId;
    fields.authorizingDeviceGeneration = 1;
    fields.extended = true;
    fields.emailConfirmationRequired = emailRequired;
    Json json = test::deviceChallengeJson(fields);
    // The fixture's times are replaced with ones around the virtual now. With expiresIn at zero
    // the challenge was issued one second ago and ends at this very instant, which the code
    // provider treats as expired.
    json["issued_at"] = formatIso8601Utc(now() - seconds(1));
    json["expires_at"] = formatIso8601Utc(now() + expiresIn);
    if (emailRequired) json["email_delivery"] = "sent";
    // The signing input is added last so that it covers the times and the delivery field set
    // above. A field changed after this step would no longer agree with it.
    return ZelvaneDeviceAuthorizationChallenge::fromJson(test::withDeviceChallengeSigningInput(json));
  }

  // Gives a request as the installation would hold it, valid for 600 seconds. Passing an intent
  // makes it a continued registration; canEnroll alone only announces that the installation can
  // take an enrolment ticket.
  DevicePairingCandidateRequest candidate(std::optional<DeviceRegistrationIntent> intent = std::nullopt,
                                          bool canEnroll = false) const {
    DevicePairingCandidateOptions options;
    options.clientOs = "windows";
    // A continued registration needs an installation that can enrol.
    options.supportsKeyAuthorityEnrollment = canEnroll || intent.has_value();
    options.pairedRegistrationIntent = std::move(intent);
    return DevicePairingCandidateRequest("0e000000-0000-4000-8000-000000000003", candidateKey(), kInstallId, "desktop",
                                         now() + seconds(600), options);
  }

  // With `ticket`, the fixtures' signed enrolment ticket (for their owner,
  // challenge and expiry).
  DevicePairingAuthorizationPackage package(const DevicePairingCandidateRequest& answered, bool otpRequired = false,
                                            const std::string& deviceId = kDevice, bool ticket = false) const {
    // Request id, installation, key hash and enrolment support are copied from the request being
    // answered, so the package fits whichever candidate the test holds. The device and authorizer
    // values match pairedIntent().
    DevicePairingAuthorizationPackage::Fields f;
    f.requestId = answered.requestId();
    f.challengeId = kChallenge;
    f.deviceId = deviceId;
    f.deviceGeneration = 1;
    f.clientInstallId = answered.clientInstallId();
    f.authorizingDeviceId = kAuthorizer;
    f.authorizingDeviceGeneration = 2;
    f.nonce = "0e000000-0000-4000-8000-00000000000a";
    f.expiresAt = now() + seconds(600);
    f.candidatePublicKeySha256 = answered.candidatePublicKeySha256();
    f.otpRequired = otpRequired;
    f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x77));
    f.supportsKeyAuthorityEnrollment = answered.supportsKeyAuthorityEnrollment();
    if (ticket) {
      // The fixture's ticket has a fixed expiry, so the package takes the same one in place of 600
      // seconds from now. The world's clock has to be set near the fixture's times for this to be
      // in the future.
      f.expiresAt = UtcInstant::fromSeconds(test::kEnrollmentExpiresAt);
      // The ticket names the transcript of the challenge the package answers.
      const auto challenge = ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(
          DevicePairingAuthorizationPackage(f), user);
      Json unsignedTicket = test::deviceEnrollmentTicketJson();
      unsignedTicket["z2_transcript_sha256"] = challenge.signingInputSha256();
      // Signed after the transcript hash is written, because a later change to the ticket would
      // not be covered by its signature.
      f.deviceEnrollmentTicket = test::signedDeviceEnrollmentTicket(unsignedTicket);
    }
    return DevicePairingAuthorizationPackage(f);
  }

  // Returns the outcome even if the coroutine has not finished, so callers assert `done` before
  // they look at the value or the error.
  std::shared_ptr<const TaskOutcome<DevicePairingCandidateRequest>> prepare() {
    auto outcome = observe(pairing().prepareDevicePairingCandidateRequest(generation()));
    run();
    return outcome;
  }

  // Holds `held` as this generation's candidate and completes it.
  std::shared_ptr<const TaskOutcome<ZelvaneRuntimeSession>> complete(const DevicePairingCandidateRequest& held,
                                                                     const DevicePairingAuthorizationPackage& answer,
                                                                     std::optional<std::string> code = std::nullopt,
                                                                     ZelvaneZ2EmailOtpResolverPtr resolver = nullptr) {
    // The candidate is stored under the current generation first, because the completion checks
    // the request it is given against the held one. The tests can thus start from a chosen
    // candidate without running prepare().
    admission().setWindowsCandidate(WindowsPairingCandidate{user, held}, generation());
    auto outcome =
        observe(pairing().completeDevicePairingAuthorization(held, answer, generation(), std::move(code), resolver));
    run();
    return outcome;
  }
};

// Gives the same answer every time, and an empty answer means that the user cancelled. If `asked`
// is passed, the counter must outlive the resolver, which keeps only the pointer.
ZelvaneZ2EmailOtpResolverPtr answering(std::optional<std::string> answer, int* asked = nullptr) {
  return std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [answer, asked](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
        if (asked != nullptr) ++*asked;
        co_return answer;
      });
}

// ---- Client identity

TEST(RootNewDevicePairing, NamesTheClientOsOfItsPlatform) {
  // An operating system is named only for the desktop client on a desktop platform. A browser
  // client on Windows and a desktop client in an Android context both give no value.
  EXPECT_EQ(devicePairingClientOsFor("desktop", ZelvaneAuthPlatformContext::windows),
            std::optional<std::string>("windows"));
  EXPECT_EQ(devicePairingClientOsFor("desktop", ZelvaneAuthPlatformContext::macos),
            std::optional<std::string>("macos"));
  EXPECT_EQ(devicePairingClientOsFor("pwa_browser", ZelvaneAuthPlatformContext::windows), std::nullopt);
  EXPECT_EQ(devicePairingClientOsFor("desktop", ZelvaneAuthPlatformContext::android), std::nullopt);
  // This build runs in a Windows context.
  EXPECT_EQ(currentDevicePairingClientOs(), std::optional<std::string>("windows"));
}

TEST(RootNewDevicePairing, TheRootWiresEveryStep) {
  // Uses the bare rig and not NewDeviceWorld, whose script would fill most steps itself and hide
  // one the root forgot. A step added to the struct has to be added to this condition too.
  RootAdmissionRig rig;
  const RootNewDevicePairingSteps& s = rig.root().newDevicePairing().steps();
  EXPECT_TRUE(s.prepareCandidateRequest && s.resolveDeviceIdentity && s.activateIssuedSession && s.holdsSession &&
              s.requireCurrentSession && s.holdsUnlockedSession && s.requireVaultUnlock &&
              s.awaitAuthenticationInFlight && s.resolveAccessToken && s.signCandidateChallenge && s.registerDevice &&
              s.reconcileRegistration && s.startSessionChallenge && s.signSessionChallenge &&
              s.completeSessionChallenge && s.stageEnrollmentTicket && s.completePairedVaultUnlock &&
              s.handleAuthenticated);
}

TEST(RootNewDevicePairing, AnUnsetStepFailsClosed) {
  NewDeviceWorld world;
  // Cleared after the world has scripted it. The completion must answer with an error naming the
  // missing step, and must not go on to activate a session.
  world.pairing().steps().registerDevice = nullptr;
  const auto held = world.candidate();
  auto outcome = world.complete(held, world.package(held));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(messageOf(outcome->error), "state: The device pairing step is unavailable: registration.");
  EXPECT_EQ(world.activations, 0);
}

// ---- Prepare

TEST(RootNewDevicePairing, PreparesOneHeldRequestPerGenerationAndANewOneAfterADiscard) {
  NewDeviceWorld world;
  auto first = world.prepare();
  ASSERT_TRUE(first->done);
  ASSERT_EQ(messageOf(first->error), "none");
  const DevicePairingCandidateRequest& request = *first->value;
  EXPECT_EQ(request.clientType(), "desktop");
  EXPECT_EQ(request.clientOs(), std::optional<std::string>("windows"));
  EXPECT_TRUE(request.supportsKeyAuthorityEnrollment());
  // The virtual clock did not move while the request was prepared, so the 900 seconds can be
  // compared exactly.
  EXPECT_EQ(request.expiresAt(), world.now() + seconds(900));
  EXPECT_FALSE(request.pairedRegistrationIntent().has_value());

  auto again = world.prepare();
  ASSERT_TRUE(again->done && !again->error);
  // The second call returns the held request and does not ask the installation again, so the count
  // stays at one. A new id here would make a code already shown to the user useless.
  EXPECT_EQ(again->value->requestId(), request.requestId());
  EXPECT_EQ(world.preparedRequests, 1);

  // A discard names the payload it is meant for. One that names another payload leaves the held
  // request alone, so a late discard can't remove a newer candidate.
  world.pairing().discardDevicePairingCandidate(std::string("another payload"), world.generation());
  EXPECT_TRUE(world.admission().windowsCandidate().has_value());
  world.pairing().discardDevicePairingCandidate(request.encodedPayload(), world.generation());
  EXPECT_FALSE(world.admission().windowsCandidate().has_value());
  auto fresh = world.prepare();
  ASSERT_TRUE(fresh->done && !fresh->error);
  // The installation was asked a second time, so the ids end in 101 and 102.
  EXPECT_NE(fresh->value->requestId(), request.requestId());
}

TEST(RootNewDevicePairing, CarriesOnlyAPairedRegistrationIntent) {
  {
    NewDeviceWorld world;
    world.keys.metadata[kUser].registrationIntent = pairedIntent();
    auto prepared = world.prepare();
    ASSERT_TRUE(prepared->done && !prepared->error) << messageOf(prepared->error);
    // The stored paired intent travels inside the request, so the authorizing side can tell that
    // this is a registration being continued.
    EXPECT_EQ(prepared->value->pairedRegistrationIntent(), std::optional<DeviceRegistrationIntent>(pairedIntent()));
  }
  {
    NewDeviceWorld world;
    DeviceRegistrationIntent initial = pairedIntent();
    // Without an authorizing device the intent belongs to an initial registration. Preparing still
    // succeeds, but the request must not present that intent as a pairing.
    initial.authorizingDeviceId.reset();
    initial.authorizingDeviceGeneration.reset();
    world.keys.metadata[kUser].registrationIntent = initial;
    auto prepared = world.prepare();
    ASSERT_TRUE(prepared->done && !prepared->error) << messageOf(prepared->error);
    EXPECT_FALSE(prepared->value->pairedRegistrationIntent().has_value());
  }
}

TEST(RootNewDevicePairing, DiscardsAHeldRequestThatIsNoLongerCurrent) {
  struct Case {
    std::string name;
    std::function<void(NewDeviceWorld&)> change;
  };
  // Each case changes one thing between two calls of prepare(). For expiry, the clock moves to
  // exactly 900 seconds, the request's own deadline, so the boundary instant already counts as
  // expired. The hosted session lasts 3600 seconds and is still valid then.
  const std::vector<Case> cases = {
      {"the key became bound", [](NewDeviceWorld& w) { w.bindKey(); }},
      {"another installation key", [](NewDeviceWorld& w) { w.keys.metadata[kUser] = unboundKey(kOtherInstallId); }},
      {"the key is gone", [](NewDeviceWorld& w) { w.keys.metadata.erase(kUser); }},
      {"expired", [](NewDeviceWorld& w) { w.rig.base.scheduler.clock().set(w.now() + seconds(900)); }},
      {"a paired intent stored since",
       [](NewDeviceWorld& w) { w.keys.metadata[kUser].registrationIntent = pairedIntent(); }},
      {"prepared at another generation",
       [](NewDeviceWorld& w) { w.admission().setWindowsCandidateGeneration(w.generation() - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDeviceWorld world;
    auto first = world.prepare();
    ASSERT_TRUE(first->done && !first->error);
    c.change(world);
    auto again = world.prepare();
    ASSERT_TRUE(again->done);
    // The call reports that the original request has lapsed and does not quietly return a
    // different one, and the stale candidate is dropped in the same call.
    EXPECT_EQ(messageOf(again->error), "format: The original pairing request is no longer current.");
    EXPECT_FALSE(world.admission().windowsCandidate().has_value());
  }
}

TEST(RootNewDevicePairing, RefusesToPrepareWithoutAHostedAuthSession) {
  NewDeviceWorld world;
  // Signing in is a precondition of preparing. The zero count below shows that the refusal comes
  // before the installation is asked for a request.
  world.rig.root().hostedAuthSession().forgetSupabaseAuthSession();
  auto prepared = world.prepare();
  ASSERT_TRUE(prepared->done);
  EXPECT_EQ(messageOf(prepared->error), "state: A current Supabase session is required to pair this device.");
  EXPECT_EQ(world.preparedRequests, 0);
}

// ---- Complete

TEST(RootNewDevicePairing, RegistersAndActivatesThePairedSession) {
  NewDeviceWorld world;
  const auto held = world.candidate();
  // The package demands a code and the caller supplies it up front, so it goes straight into the
  // registration call and no resolver is needed.
  auto outcome = world.complete(held, world.package(held, true), std::string("123456"));
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(messageOf(outcome->error), "none");
  EXPECT_EQ(outcome->value->deviceId(), kDevice);
  EXPECT_EQ(outcome->value->sessionId(), kSessionFamily);
  ASSERT_TRUE(world.registered.has_value());
  EXPECT_EQ(world.registered->accessToken, "hosted-access");
  EXPECT_EQ(world.registered->candidateSignature, "candidate-signature");
  EXPECT_EQ(world.registered->emailOtp, std::optional<std::string>("123456"));
  EXPECT_EQ(world.registered->deviceLabel, "Zelvane desktop device");
  EXPECT_EQ(world.registered->clientType, "desktop");
  // The challenge is derived from the package, so its id is the one the authorizing device
  // answered for.
  EXPECT_EQ(world.registered->challenge.challengeId(), kChallenge);
  // The registration itself issued the session, so it is activated once, and neither the session
  // challenge nor the reconciliation is used.
  EXPECT_EQ(world.activations, 1);
  EXPECT_EQ(world.sessionChallenges, 0);
  EXPECT_EQ(world.reconciliations, 0);
  // No ticket in the package: the ticket stage is skipped.
  EXPECT_EQ(world.stagedTickets, 0);
  // The snapshot stays stored for the vault unlock that follows.
  EXPECT_TRUE(world.admission().windowsSharedPairing() != nullptr);
}

TEST(RootNewDevicePairing, AsksForASessionWhenTheRegistrationIssuedNone) {
  NewDeviceWorld world;
  world.registration = Registration::noSession;
  // The key is bound once the session exists (by the session call).
  const auto held = world.candidate();
  auto outcome = world.complete(held, world.package(held));
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(messageOf(outcome->error), "none");
  // Exactly one challenge is requested and completed. The scripted challenge asks for no e-mail
  // confirmation, hence the empty code below.
  EXPECT_EQ(world.sessionChallenges, 1);
  ASSERT_EQ(world.submittedSessionCodes.size(), 1u);
  EXPECT_EQ(world.submittedSessionCodes[0], std::nullopt);
}

TEST(RootNewDevicePairing, RefusesACompletionThatDoesNotAddUp) {
  struct Case {
    std::string name;
    std::function<void(NewDeviceWorld&)> change;
    std::string expected;
    // Zero means that the refusal came before the session reached the runtime. Only the case in
    // which the runtime does not hold the session expects one, since that question is asked after
    // activation.
    int activations = 0;
  };
  // Every case starts from a completion that would succeed and breaks one link. For example, a
  // boundSessionId ending in a2 meets a token whose session id ends in a1, so the key check
  // refuses it before activation.
  const std::vector<Case> cases = {
      {"no access token", [](NewDeviceWorld& w) { w.accessToken = std::nullopt; },
       "state: A current Supabase access token is unavailable."},
      {"an empty access token", [](NewDeviceWorld& w) { w.accessToken = std::string(); },
       "state: A current Supabase access token is unavailable."},
      {"another installation", [](NewDeviceWorld& w) { w.identityInstallId = kOtherInstallId; },
       "state: The pairing request no longer matches this device."},
      {"a device of another id", [](NewDeviceWorld& w) { w.device.deviceId = kOtherDevice; },
       "format: Registered device does not match the authorized candidate."},
      {"a device of another key generation", [](NewDeviceWorld& w) { w.device.keyGeneration = 2; },
       "format: Registered device does not match the authorized candidate."},
      {"a device of another installation", [](NewDeviceWorld& w) { w.device.clientInstallId = kOtherInstallId; },
       "format: Registered device does not match the authorized candidate."},
      {"a device of another key",
       [](NewDeviceWorld& w) { w.device.publicKey = test::enrollmentTargetSigningPublicKey(0x22); },
       "format: Registered device does not match the authorized candidate."},
      {"a session of another device", [](NewDeviceWorld& w) { w.tokenDevice = kOtherDevice; },
       "format: Issued session does not match the paired candidate."},
      {"the key bound to another session", [](NewDeviceWorld& w) { w.boundSessionId = kOtherSessionFamily; },
       "format: Paired session does not match the original installation key."},
      {"the key replaced before the session check",
       [](NewDeviceWorld& w) {
         // The first read is the snapshot's, the second its re-validation's,
         // the third the completion's own.
         w.keys.afterRead[2] = [](DeviceSigningKeyMetadata& key) { key.clientInstallId = kOtherInstallId; };
       },
       "format: The pairing installation key changed."},
      {"the runtime does not hold the session",
       [](NewDeviceWorld& w) { w.pairing().steps().holdsSession = [](const ZelvaneRuntimeSession&) { return false; }; },
       "invalidated", 1},
      {"the candidate discarded during the registration",
       [](NewDeviceWorld& w) {
         // The original step is copied and captured by value, because this local is gone by the
         // time the wrapper runs.
         auto inner = w.pairing().steps().registerDevice;
         w.pairing().steps().registerDevice = [&w, inner](RootNewDeviceRegistration call) {
           // The candidate disappears while the call is under way, yet the registration still
           // succeeds and issues a session. The completion therefore has to check again after the
           // step returns and not rely on its earlier check.
           w.admission().discardWindowsCandidate();
           return inner(std::move(call));
         };
       },
       "invalidated"},
      {"the hosted-auth session forgotten during the registration",
       [](NewDeviceWorld& w) {
         auto inner = w.pairing().steps().registerDevice;
         w.pairing().steps().registerDevice = [&w, inner](RootNewDeviceRegistration call) {
           // Forgetting the sign-in while the request is out must have the same effect as losing
           // the candidate: the issued session is not activated.
           w.rig.root().hostedAuthSession().forgetSupabaseAuthSession();
           return inner(std::move(call));
         };
       },
       "invalidated"},
      {"a new generation during the registration",
       [](NewDeviceWorld& w) {
         auto inner = w.pairing().steps().registerDevice;
         w.pairing().steps().registerDevice = [&w, inner](RootNewDeviceRegistration call) {
           // The completion keeps the generation it started with, so after this advance it no
           // longer belongs to the current attempt and must give up its result.
           w.rig.root().advanceAuthenticationGeneration();
           return inner(std::move(call));
         };
       },
       "invalidated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDeviceWorld world;
    // The change is applied before the completion starts. The wrapped steps, by contrast, take
    // effect only when the completion reaches them.
    c.change(world);
    const auto held = world.candidate();
    auto outcome = world.complete(held, world.package(held));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), c.expected);
    EXPECT_EQ(world.activations, c.activations);
    // A failed completion ends the snapshot it ran under.
    EXPECT_TRUE(world.admission().windowsSharedPairing() == nullptr);
  }
}

TEST(RootNewDevicePairing, StagesTheEnrolmentTicketForTheNewSession) {
  struct Case {
    std::string name;
    bool sessionDropped;
    std::string expected;
    int staged;
  };
  const std::vector<Case> cases = {
      {"the session stays current", false, "none", 1},
      {"the runtime dropped the session", true, "state: session superseded", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's ticket names a fixed owner and fixed times, so the world is built for that
    // owner with its clock ten seconds after the ticket's issue.
    NewDeviceWorld world(std::string(test::kEnrollmentOwnerId),
                         UtcInstant::fromSeconds(test::kEnrollmentIssuedAt + 10));
    std::optional<DeviceEnrollmentTicket> staged;
    int sessionChecks = 0;
    world.pairing().steps().stageEnrollmentTicket = [&](ZelvaneRuntimeSession session, DeviceEnrollmentTicket ticket,
                                                        std::function<void()> guard, ZelvaneAuthFlowObservationPtr,
                                                        std::int64_t) -> QCoro::Task<void> {
      EXPECT_EQ(session.deviceId(), kDevice);
      // The guard comes before the ticket is recorded. When the session was dropped, the guard
      // throws and `staged` stays empty.
      guard();
      staged = ticket;
      ++world.stagedTickets;
      co_return;
    };
    world.pairing().steps().requireCurrentSession = [&](const ZelvaneRuntimeSession&) {
      // Counted before the possible throw, so each check is seen whether it passes or not.
      ++sessionChecks;
      if (c.sessionDropped) throw StateError("session superseded");
    };
    // The candidate has to announce enrolment support, because the package copies that flag and
    // this one carries a ticket.
    const auto held = world.candidate(std::nullopt, true);
    const auto answer = world.package(held, false, kDevice, true);
    auto outcome = world.complete(held, answer);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), c.expected);
    EXPECT_EQ(world.stagedTickets, c.staged);
    if (c.staged == 1) {
      // The ticket reaches the stage unchanged, as it stood in the package.
      EXPECT_EQ(staged, answer.deviceEnrollmentTicket());
      // Checked in the stage's guard and once more after it.
      EXPECT_EQ(sessionChecks, 2);
    }
  }
}

// ---- Reconciliation

TEST(RootNewDevicePairing, ReconcilesOnlyARegistrationWhoseAnswerWasLost) {
  struct Case {
    std::string name;
    Registration registration;
    // The stored intent is what the key store holds when the answer is lost, and the carried one
    // is what the held request was prepared with. They are set separately because the completion
    // reads both.
    std::optional<DeviceRegistrationIntent> storedIntent;
    std::optional<DeviceRegistrationIntent> carriedIntent;
    std::string expected;
    int reconciliations;
  };
  // Each variant differs from the package in a single respect: the device id, the challenge, the
  // authorizer's generation (3 against the package's 2) or the missing authorizer. That shows each
  // of them is compared.
  DeviceRegistrationIntent otherDevice = pairedIntent(kOtherDevice);
  DeviceRegistrationIntent otherChallenge = pairedIntent();
  otherChallenge.challengeId = "0e000000-0000-4000-8000-0000000000c9";
  DeviceRegistrationIntent otherAuthorizer = pairedIntent();
  otherAuthorizer.authorizingDeviceGeneration = 3;
  DeviceRegistrationIntent initial = pairedIntent();
  initial.authorizingDeviceId.reset();
  initial.authorizingDeviceGeneration.reset();
  // A lost answer leaves open whether the device was registered, so it is reconciled if the stored
  // intent fits. With no stored intent the transport error goes through as it is, while a
  // differing intent gives an error of its own.
  const std::vector<Case> cases = {
      {"a lost answer with the stored paired intent", Registration::transportLost, pairedIntent(), std::nullopt, "none",
       1},
      {"the same intent carried by the candidate", Registration::transportLost, pairedIntent(), pairedIntent(), "none",
       1},
      {"an HTTP refusal is not reconciled", Registration::httpRefused, pairedIntent(), std::nullopt, "http 409", 0},
      {"no stored intent", Registration::transportLost, std::nullopt, std::nullopt, "transport", 0},
      {"an intent for another device", Registration::transportLost, otherDevice, std::nullopt,
       "format: The pairing registration intent changed.", 0},
      {"an intent of another challenge", Registration::transportLost, otherChallenge, std::nullopt,
       "format: The pairing registration intent changed.", 0},
      {"an intent of another authorizing generation", Registration::transportLost, otherAuthorizer, std::nullopt,
       "format: The pairing registration intent changed.", 0},
      {"an initial intent", Registration::transportLost, initial, std::nullopt,
       "format: The pairing registration intent changed.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDeviceWorld world;
    world.registration = c.registration;
    world.keys.metadata[kUser].registrationIntent = c.storedIntent;
    const auto held = world.candidate(c.carriedIntent);
    auto outcome = world.complete(held, world.package(held));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), c.expected);
    EXPECT_EQ(world.reconciliations, c.reconciliations);
    // A reconciled registration ends in an activated session just as a direct one does; in the
    // other cases nothing may be activated.
    EXPECT_EQ(world.activations, c.expected == "none" ? 1 : 0);
  }
}

TEST(RootNewDevicePairing, PassesTheLostAnswerOnForABoundKey) {
  NewDeviceWorld world;
  // The stored intent would allow a reconciliation, so only the key's state at the later read can
  // prevent it. The original transport error then reaches the caller.
  world.registration = Registration::transportLost;
  world.keys.metadata[kUser].registrationIntent = pairedIntent();
  // The key is found bound when the reconciliation reads it.
  world.keys.afterRead[2] = [](DeviceSigningKeyMetadata& key) {
    key.deviceId = std::string(kDevice);
    key.generation = 1;
    key.sessionId = std::string(kSessionFamily);
    key.registrationIntent.reset();
  };
  const auto held = world.candidate();
  auto outcome = world.complete(held, world.package(held));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(messageOf(outcome->error), "transport");
  EXPECT_EQ(world.reconciliations, 0);
}

TEST(RootNewDevicePairing, AnswersTheReconciliationsSessionCodeRequest) {
  struct Case {
    std::string name;
    Duration expiresIn;
    std::string deviceId;
    std::optional<std::string> answer;
    bool resolver;
    std::string expected;
    std::optional<std::string> provided;
  };
  // Blanks around the code are dropped, so "  123456 " is passed on as "123456". What remains must
  // be exactly six digits, which rules out "12345" and "12a456". An expired challenge or one for
  // another device is refused before the user is asked.
  const std::vector<Case> cases = {
      {"six digits with blanks, trimmed", seconds(300), kDevice, std::string("  123456 "), true, "none",
       std::string("123456")},
      {"five digits", seconds(300), kDevice, std::string("12345"), true, "code invalid", std::nullopt},
      {"letters", seconds(300), kDevice, std::string("12a456"), true, "code invalid", std::nullopt},
      {"no answer", seconds(300), kDevice, std::nullopt, true, "code cancelled", std::nullopt},
      {"no resolver", seconds(300), kDevice, std::string("123456"), false, "code unavailable", std::nullopt},
      {"a challenge past its expiry", seconds(0), kDevice, std::string("123456"), true, "code expired", std::nullopt},
      {"a challenge for another device", seconds(300), kOtherDevice, std::string("123456"), true,
       "format: The pairing session challenge changed.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewDeviceWorld world;
    world.registration = Registration::transportLost;
    world.keys.metadata[kUser].registrationIntent = pairedIntent();
    // Built before the completion starts, on a clock that does not move, so an expiresIn of zero
    // is already over when the provider looks at it.
    world.reconcileChallenge = world.sessionChallenge(c.expiresIn, true, c.deviceId);
    int asked = 0;
    const auto held = world.candidate();
    auto outcome =
        world.complete(held, world.package(held), std::nullopt, c.resolver ? answering(c.answer, &asked) : nullptr);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), c.expected);
    // The reconciliation receives a code only in the accepted case. After each refusal the
    // provider throws, so nothing is recorded here.
    EXPECT_EQ(world.providedCode, c.provided);
    // The resolver is asked once when the challenge is usable, even if the answer is then
    // rejected. It is not asked when there is none, or when the challenge has expired or changed;
    // rfind at position 0 is a prefix test for those "format" errors.
    EXPECT_EQ(
        asked,
        c.expected == "code unavailable" || c.expected == "code expired" || c.expected.rfind("format", 0) == 0 ? 0 : 1);
  }
}

TEST(RootNewDevicePairing, ACodeAnsweredAfterTheChallengeExpiredIsNotReturned) {
  NewDeviceWorld world;
  world.registration = Registration::transportLost;
  world.keys.metadata[kUser].registrationIntent = pairedIntent();
  world.reconcileChallenge = world.sessionChallenge(seconds(60), true);
  NewDeviceWorld* w = &world;
  auto slow = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [w](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
        // The challenge lasts 60 seconds and the answer takes 61, so a check made only before
        // asking would let this code through. The package and the candidate last 600 seconds, so
        // nothing else has expired.
        w->rig.base.scheduler.clock().set(w->now() + seconds(61));
        co_return std::string("123456");
      });
  const auto held = world.candidate();
  auto outcome = world.complete(held, world.package(held), std::nullopt, slow);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(messageOf(outcome->error), "code expired");
  EXPECT_EQ(world.providedCode, std::nullopt);
}

// ---- After the pairing

struct CapturedLines {
  // Installing the writer returns the one it replaces, which is kept so that the destructor can
  // put it back.
  CapturedLines()
      : previous(setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); })) {}
  // The writer captures this object, so it must be removed before the object is gone; otherwise
  // later lines would be appended to a destroyed vector.
  ~CapturedLines() { setZelvaneAuthFlowLineWriter(std::move(previous)); }
  bool has(const std::string& stage, const std::string& outcome) const {
    // Matches the raw text of a line, so stage and outcome must be neighbours in this order and
    // without spaces.
    const std::string wanted = "\"stage\":\"" + stage + "\",\"outcome\":\"" + outcome + "\"";
    for (const std::string& line : lines)
      if (line.find(wanted) != std::string::npos) return true;
    return false;
  }
  // Must stay declared before `previous`: initialising that member installs the writer, which
  // appends to this vector.
  std::vector<std::string> lines;
  ZelvaneAuthFlowLineWriter previous;
};

// A pairing that completed: the paired session is active, the snapshot stored.
class PairedWorld : public NewDeviceWorld {
 public:
  PairedWorld() {
    // Set before the completion runs, so the pairing code and the assertions work on the same app
    // state from the start.
    rig.root().context().services.appState = &appState;
    const auto held = candidate();
    // A real completion runs here so that the shared snapshot, the bound key and the session fit
    // together as they would after a pairing, instead of being assembled by hand.
    auto outcome = complete(held, package(held));
    EXPECT_TRUE(outcome->done && !outcome->error) << messageOf(outcome->error);
    // Left empty if the completion failed. Tests therefore assert has_value() before they call
    // finish(), which dereferences it.
    if (outcome->value) session.emplace(*outcome->value);
    RootNewDevicePairingSteps& s = pairing().steps();
    s.requireVaultUnlock = [this](std::string) -> QCoro::Task<void> {
      ++gates;
      co_return;
    };
    s.holdsUnlockedSession = [](const ZelvaneRuntimeSession&) { return true; };
    s.completePairedVaultUnlock = [this](ZelvaneRuntimeSession, std::int64_t,
                                         ZelvaneAuthFlowObservationPtr) -> QCoro::Task<PairedVaultRestoreResult> {
      // Sampled in the middle of the unlock, because the owner is no longer registered when the
      // test gets control back.
      ownerHeldDuringUnlock = owner != nullptr && admission().pairingObservationOwners().contains(owner);
      if (unlockFails) throw StateError("the unlock broke");
      // Only a restored vault confirms its release materials, and the pairing checks for that
      // afterwards. The other results leave the state unconfirmed.
      if (result == PairedVaultRestoreResult::restored) appState.confirmVaultReleaseMaterials();
      // Runs after the confirmation, so a hook can take back what was just confirmed, or change
      // the key or the generation, before the result is examined.
      if (duringUnlock) duringUnlock();
      co_return result;
    };
    s.handleAuthenticated = [this](std::int64_t) -> QCoro::Task<void> {
      ++hydrations;
      co_return;
    };
  }

  // Uses the rig's virtual clock, so the app state and the pairing agree on the time. The rig
  // belongs to the base class and is already built here.
  ZelvaneAppState appState{rig.base.scheduler.clock()};
  std::optional<ZelvaneRuntimeSession> session;
  PairedVaultRestoreResult result = PairedVaultRestoreResult::restored;
  bool unlockFails = false;
  std::function<void()> duringUnlock;
  // Set by a test that creates an observation owner. While it is null, ownerHeldDuringUnlock
  // simply stays false.
  ZelvanePairingObservationOwner* owner = nullptr;
  bool ownerHeldDuringUnlock = false;
  int gates = 0;
  int hydrations = 0;

  std::shared_ptr<const TaskOutcome<PairedVaultRestoreResult>> finish() {
    // The generation is read when the call is made, so an advance during the unlock leaves this
    // call with the older number.
    auto outcome = observe(pairing().handleDevicePairingCompleted(*session, generation()));
    run();
    return outcome;
  }
  // Looks for a purge anywhere in the rig's log, so it tells whether one happened but not how
  // often or at what point.
  bool purged() const {
    for (const auto& entry : rig.lifecycleLog)
      if (entry == "purge") return true;
    return false;
  }
};

TEST(RootNewDevicePairing, UnlocksThePairedVaultAndEndsThePairing) {
  struct Case {
    std::string name;
    PairedVaultRestoreResult result;
    std::string outcomeLine;
    bool snapshotCleared;
    int hydrations;
  };
  // A result other than restored is returned as a value and not thrown. The snapshot then stays
  // stored and nothing is hydrated, and the result's own name appears as the outcome in the
  // diagnostic line.
  const std::vector<Case> cases = {
      {"restored", PairedVaultRestoreResult::restored, "success", true, 1},
      {"missing materials", PairedVaultRestoreResult::missingMaterials, "missingMaterials", false, 0},
      {"stale session", PairedVaultRestoreResult::staleSession, "staleSession", false, 0},
      {"authorization required", PairedVaultRestoreResult::authorizationRequired, "authorizationRequired", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairedWorld world;
    ASSERT_TRUE(world.session.has_value());
    world.result = c.result;
    // Created after the world, so lines written during the pairing itself are not captured and
    // only those from finish() can satisfy the assertions.
    CapturedLines lines;
    // Tied to this window's observation root. It is declared after the world, so it is destroyed
    // first, while the admission it was created from still exists.
    ZelvanePairingObservationOwner owner(world.admission().pairingObservationRoot());
    world.owner = &owner;
    auto outcome = world.finish();
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(messageOf(outcome->error), "none");
    EXPECT_EQ(*outcome->value, c.result);
    // The vault unlock requirement is passed once whatever the result, since it comes before the
    // result is known.
    EXPECT_EQ(world.gates, 1);
    EXPECT_EQ(world.admission().windowsSharedPairing() == nullptr, c.snapshotCleared);
    EXPECT_EQ(world.hydrations, c.hydrations);
    EXPECT_FALSE(world.purged());
    EXPECT_TRUE(lines.has("pairingVaultUnlock", "start"));
    EXPECT_TRUE(lines.has("pairingVaultUnlock", c.outcomeLine));
    // The screen's owner is held while the unlock runs, and only then.
    EXPECT_TRUE(world.ownerHeldDuringUnlock);
    EXPECT_FALSE(world.admission().pairingObservationOwners().contains(&owner));
  }
}

TEST(RootNewDevicePairing, AFailureAfterThePairingPurgesBeforeItPassesOn) {
  struct Case {
    std::string name;
    std::function<void(PairedWorld&)> change;
    std::string expected;
  };
  // In the unlockFails case the step itself throws. The others have no error of their own from the
  // unlock: the pairing finds the missing snapshot, the rebound key or the vault that is not
  // released, and then refuses.
  const std::vector<Case> cases = {
      {"the unlock fails", [](PairedWorld& w) { w.unlockFails = true; }, "state: the unlock broke"},
      {"no snapshot", [](PairedWorld& w) { w.admission().clearWindowsSharedPairing(); }, "invalidated"},
      {"the key rebound to another session during the unlock",
       [](PairedWorld& w) {
         // The stored key moves from the session ending in a1 to the one ending in a2. The
         // snapshot no longer matches it, which gives the pairing guard's own exception and not
         // the general one for an invalidated attempt.
         w.duringUnlock = [&w] { w.keys.metadata[kUser].sessionId = std::string(kOtherSessionFamily); };
       },
       "pairing invalidated"},
      {"the release materials not confirmed",
       [](PairedWorld& w) { w.duringUnlock = [&w] { w.appState.clearVaultState(); }; }, "invalidated"},
      {"the vault not unlocked in the runtime",
       [](PairedWorld& w) {
         w.pairing().steps().holdsUnlockedSession = [](const ZelvaneRuntimeSession&) { return false; };
       },
       "invalidated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairedWorld world;
    ASSERT_TRUE(world.session.has_value());
    c.change(world);
    auto outcome = world.finish();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(messageOf(outcome->error), c.expected);
    // The caller gets the error, and the state left by the half-finished pairing is purged as
    // well. Without the purge, a paired session would remain with no unlocked vault behind it.
    EXPECT_TRUE(world.purged());
    EXPECT_EQ(world.hydrations, 0);
  }
}

TEST(RootNewDevicePairing, AFailureOfAnotherGenerationPurgesNothing) {
  PairedWorld world;
  ASSERT_TRUE(world.session.has_value());
  // The unlock reports success, but by then another authentication generation is current. A purge
  // now would hit the state of that newer attempt, so the outdated call may only report that it
  // was invalidated.
  world.duringUnlock = [&world] { world.rig.root().advanceAuthenticationGeneration(); };
  auto outcome = world.finish();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(messageOf(outcome->error), "invalidated");
  EXPECT_FALSE(world.purged());
}

}  // namespace
}  // namespace zelvane
