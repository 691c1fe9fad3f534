// The authorizing device's pairing through the root, over the real session
// runtime and device key store of the session rig (the owner's installation
// bound to its device and session), a remembered hosted-auth session, and
// scripted server and Key Authority steps whose challenges are the test's own
// JSON objects.
#include "app/root/pairing/root_device_pairing_authorization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_locale.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::kSessionRigUser;

// The fixture remembers its hosted-auth session under kIdentity. A token or session built with
// kOtherIdentity belongs to the same user but to another sign-in, which the access checks must
// refuse.
constexpr char kIdentity[] = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
constexpr char kOtherIdentity[] = "6e2b8d41-0a9c-4f7e-9b35-d81c4a7f2e60";
constexpr char kPairChallengeId[] = "0e000000-0000-4000-8000-000000000009";

// The payload is joined as plain text without JSON escaping, so the arguments must not hold quotes
// or backslashes. The fixture relies on equal arguments giving an equal token: one call builds the
// remembered session, another the step-up token that has to match it.
std::string hostedToken(const std::string& userId, const std::string& identity, const std::string& aal = "aal1") {
  return test::accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":")" + identity + R"(","aal":")" + aal +
                                      R"("})");
}

// The user id goes into both the token's claim and the user record, so the two agree. The expiry
// is given only here and is not in the token payload, so a test can move it without changing the
// token. The token is always at level aal1.
ZelvaneSupabaseAuthSession hostedSession(const std::string& userId, const std::string& identity, UtcInstant expiresAt) {
  return ZelvaneSupabaseAuthSession(hostedToken(userId, identity), "bearer", std::string("refresh-1"), expiresAt,
                                    ZelvaneSupabaseUser{userId, "owner@example.com", {}});
}

// The kinds a refusal is told apart by. A failure that fits none of the named types is "other", so
// a test expecting a certain refusal still fails on an unrelated error.
enum class Kind { none, invalidated, superseded, configuration, format, other };

struct Outcome {
  Kind kind = Kind::none;
  std::string message;
};

// A null pointer means success and gives Kind::none. Handlers are tried in order, so the
// std::exception one has to stay last or it could take the specific types. Invalidated and
// superseded leave the message empty, which is why the table rows for them do not compare one.
Outcome outcomeOf(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return {Kind::invalidated, {}};
  } catch (const ZelvaneVaultSessionSupersededException&) {
    return {Kind::superseded, {}};
  } catch (const ZelvaneApiConfigurationException& e) {
    return {Kind::configuration, e.message()};
  } catch (const FormatException& e) {
    return {Kind::format, e.message()};
  } catch (const std::exception& e) {
    return {Kind::other, e.what()};
  }
}

// The defaults describe a ready protocol and runtime, so a test spoils one value at a time.
// Pairing accepts just two combinations: current with a generation above 0, such as 3, and
// onboardingRequired with generation 0.
ZelvaneZ7RuntimeReadback readbackOf(ZelvaneZ7AccountState state, std::int64_t generation, bool ready = true,
                                    ZelvaneZ7RuntimeState runtime = ZelvaneZ7RuntimeState::ready) {
  ZelvaneZ7RuntimeReadback readback;
  readback.protocolReady = ready;
  readback.runtimeState = runtime;
  readback.accountState = state;
  readback.currentGeneration = generation;
  return readback;
}

// Drives a whole authorization against scripted steps. Each step notes its call in `calls`, checks
// what it was given, and may run a hook while the authorization waits on it. The challenge is
// built from the fields below at the moment the step answers, so a test changes fields or hooks
// first and then calls authorize().
class PairingAuthorizationFixture : public ::testing::Test {
 public:
  PairingAuthorizationFixture() {
    // The dereference needs a bootstrapped session; the rig's bound installation provides it. This
    // runs before the hosted-auth session is remembered, because the generation used for that must
    // be the one the tests later authorize under.
    session = *rig.run(rig.runtime->ensureBootstrapped());
    // The attempt check also depends on the admission: when this answers false the operation
    // counts as invalidated, as the admission_lost_during_the_challenge row shows.
    rig.context().admissionPresentable = [] { return true; };
    rig.context().mounted = true;
    rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
        hostedSession(kSessionRigUser, kIdentity, now() + seconds(3600)), generation()));
    // Same user, identity and level as the remembered session's token, so it passes as that
    // session's current step-up token.
    stepUpToken = hostedToken(kSessionRigUser, kIdentity);

    readback = readbackOf(ZelvaneZ7AccountState::current, 3);
    rig.context().services.readZ7RuntimeReadback = [this](std::string token,
                                                          std::string user) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      // Notes which token was used, so the expected "readback session" proves that the runtime
      // session's token, not the step-up token, reached the readback.
      calls.push_back("readback " + std::string(token == session->sessionToken() ? "session" : "other"));
      EXPECT_EQ(user, kSessionRigUser);
      // The hook runs while the authorization is suspended in this await. What it changes must be
      // caught by the check that follows the await, not by the checks made before it.
      if (duringReadback) co_await duringReadback();
      const ZelvaneZ7RuntimeReadback answer = readback;
      co_return answer;
    };
    RootDeviceAccessSteps& steps = access().steps();
    steps.startDeviceAuthorizationChallenge =
        [this](std::string bearer, std::string installId, std::string label, std::string publicKey,
               ZelvaneDeviceAuthorizationPurpose purpose, std::string user,
               ZelvaneDeviceAuthorizationStartOptions options) -> QCoro::Task<ZelvaneDeviceAuthorizationChallenge> {
      // Noted before anything can fail, so finding "challenge" in the list means the server call
      // was made even when the authorization is refused afterwards.
      calls.push_back("challenge");
      startedBearer = bearer;
      startedLabel = label;
      startedOptions = options;
      EXPECT_EQ(installId, test::kEnrollmentTargetInstallId);
      EXPECT_EQ(publicKey, test::enrollmentTargetSigningPublicKey());
      EXPECT_EQ(purpose, ZelvaneDeviceAuthorizationPurpose::pairDevice);
      EXPECT_EQ(user, kSessionRigUser);
      // The hook comes before the JSON is built, so the challenge itself is still a good one and
      // the refusal can only come from the state the hook changed.
      if (duringChallenge) co_await duringChallenge();
      co_return ZelvaneDeviceAuthorizationChallenge::fromJson(challengeJson());
    };
    steps.signPairDeviceAuthorization = [this](ZelvaneDeviceAuthorizationChallenge challenge,
                                               std::string user) -> QCoro::Task<std::string> {
      calls.push_back("sign " + challenge.challengeId());
      EXPECT_EQ(user, kSessionRigUser);
      // A fixed value with the 64-byte length of an Ed25519 signature, so the package can be
      // compared exactly. Signing with the real device key has its own test further down.
      co_return base64UrlEncodeUnpadded(Bytes(64, 0x5a));
    };
    steps.signDeviceEnrollmentAuthorization = [this](std::string user, std::string token, std::function<void()> guard,
                                                     std::string candidateRequestId, DeviceEnrollmentContext enrollment,
                                                     ZelvaneDeviceAuthorizationChallenge challenge,
                                                     std::string candidateKey) -> QCoro::Task<DeviceEnrollmentTicket> {
      calls.push_back("ticket " + candidateRequestId);
      EXPECT_EQ(user, kSessionRigUser);
      EXPECT_EQ(token, session->sessionToken());
      EXPECT_EQ(challenge.challengeId(), kPairChallengeId);
      EXPECT_EQ(candidateKey, test::enrollmentTargetSigningPublicKey());
      if (duringTicket) co_await duringTicket();
      // Called after the hook and before the ticket is returned, so a change that the guard looks
      // at throws here and no ticket comes out.
      guard();
      // Signs the ticket that arrived in the enrolment context instead of building a new one, so
      // the package carries what the challenge delivered.
      co_return test::signedDeviceEnrollmentTicket(enrollment.ticket().toJson());
    };
  }

  RootDevicePairingAuthorization& access() { return rig.root().devicePairingAuthorization(); }
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  UtcInstant now() { return rig.base.now(); }

  // The request id, public key and installation id are the enrolment fixtures' constants, which
  // the scripted steps and the challenge also use. Without an expiry the request lasts 600 seconds
  // on the rig's clock, longer than the challenge's 300.
  DevicePairingCandidateRequest candidate(bool keyAuthority = true, std::string clientType = "desktop",
                                          std::optional<UtcInstant> expiresAt = std::nullopt) {
    DevicePairingCandidateOptions options;
    // Only the desktop type names an operating system here; requests of other client types go out
    // without one.
    if (clientType == "desktop") options.clientOs = "windows";
    options.supportsKeyAuthorityEnrollment = keyAuthority;
    return DevicePairingCandidateRequest(
        std::string(test::kEnrollmentCandidateRequestId), test::enrollmentTargetSigningPublicKey(),
        std::string(test::kEnrollmentTargetInstallId), clientType, expiresAt.value_or(now() + seconds(600)), options);
  }

  // Takes the shared ticket fixture and ties it to the rig: the owner and the authorizing device
  // come from the live session, and the times from the rig's clock in whole epoch seconds. It
  // lasts 240 seconds, inside the challenge's default 300.
  Json ticketJson() {
    Json ticket = test::deviceEnrollmentTicketJson(ticketMode);
    ticket["owner_id"] = kSessionRigUser;
    ticket["authorizing_device_id"] = session->deviceId();
    ticket["authorizing_device_generation"] = session->deviceGeneration();
    ticket["expires_at"] = (now() + seconds(240)).secondsSinceEpoch();
    ticket["issued_at"] = now().secondsSinceEpoch();
    return ticket;
  }

  // The server's "pair_device" challenge for the candidate and this device,
  // with the test's changes.
  Json challengeJson() {
    test::DeviceChallengeFields fields;
    fields.challengeId = kPairChallengeId;
    fields.purpose = "pair_device";
    fields.userId = challengeUser;
    fields.deviceId = std::string(test::kEnrollmentTargetDeviceId);
    fields.generation = 1;
    fields.clientInstallId = challengeInstall;
    fields.authorizingDeviceId = session->deviceId();
    // The shift is 0 for a matching challenge. With 1, a session at device generation n gets a
    // challenge naming n + 1, which must be refused as a changed source.
    fields.authorizingDeviceGeneration = session->deviceGeneration() + authorizingGenerationShift;
    fields.nonce = std::string(test::kEnrollmentNonce);
    // The hash comes from the default candidate. It also fits the browser candidate, because both
    // use the same public key.
    fields.candidatePublicKeySha256 = candidate().candidatePublicKeySha256();
    fields.emailConfirmationRequired = true;
    Json challenge = test::deviceChallengeJson(fields);
    challenge["expires_at"] = formatIso8601Utc(now() + challengeLifetime);
    // The signing input depends on the challenge's fields, so it is made again after the expiry
    // has been replaced; otherwise the two would disagree.
    challenge = test::withDeviceChallengeSigningInput(challenge);
    // The delivery state is added after the signing input was made, and the announcement test
    // changes it without making that input again.
    challenge["email_delivery"] = "sent";
    // Key Authority mode needs this context and onboarding mode refuses it, so the flag has to fit
    // the readback for an authorization to succeed.
    if (withContext) {
      const DeviceEnrollmentTicket ticket = DeviceEnrollmentTicket::fromJson(ticketJson(), false);
      Json context = Json::object();
      context["version"] = kDeviceEnrollmentContextVersion;
      context["ticket"] = ticket.toJson();
      // The digest and the encoded signing input are taken from the same ticket object that is
      // embedded above, so the three parts of the context agree.
      context["ticket_sha256"] = deviceEnrollmentDigest(ticket.signingInput());
      context["signing_input_base64url"] = deviceEnrollmentBase64(ticket.signingInput());
      challenge["ka_enrollment_context"] = context;
    }
    return challenge;
  }

  // Runs the authorizer and answers null on success or the raised exception. `package` is filled
  // only after the whole run succeeded, so an empty one after a refusal shows that nothing was
  // handed out. The generation is read at the call, before any hook can move it.
  std::exception_ptr authorize(std::optional<DevicePairingCandidateRequest> request = std::nullopt,
                               std::optional<std::string> token = std::nullopt) {
    try {
      package.emplace(rig.run(access().pairingAuthorizerForGeneration(generation())(
          request.value_or(candidate()), *session, token.value_or(stepUpToken))));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Binds the installation key to another session of the same device.
  QCoro::Task<void> rebindKey() {
    // Device id, generation and user stay the same and only the session id differs. A refusal
    // after this therefore comes from the key's session binding and nothing else.
    co_await rig.keyStore->bindSession(session->deviceId(), session->deviceGeneration(),
                                       "77777777-7777-4777-8777-777777777777", kSessionRigUser);
  }

  test::RootSessionRig rig;
  // A copy taken at bootstrap and never refreshed. When the runtime signs out or replaces its
  // session, this value goes stale, which is what the superseded test needs.
  std::optional<ZelvaneRuntimeSession> session;
  std::string stepUpToken;
  ZelvaneZ7RuntimeReadback readback;
  std::vector<std::string> calls;
  std::string startedBearer;
  std::string startedLabel;
  ZelvaneDeviceAuthorizationStartOptions startedOptions;
  std::optional<DevicePairingAuthorizationPackage> package;

  // Read each time challengeJson() runs, so changing one of these after construction still affects
  // the next challenge. The defaults give a challenge that is accepted in Key Authority mode.
  std::string challengeUser = kSessionRigUser;
  std::string challengeInstall = std::string(test::kEnrollmentTargetInstallId);
  std::int64_t authorizingGenerationShift = 0;
  Duration challengeLifetime = seconds(300);
  bool withContext = true;
  std::string ticketMode = std::string(kDeviceEnrollmentZ2ModePairDevice);
  // An empty hook is skipped. A set one runs inside its step's await, the only window in which a
  // test can change state in the middle of an authorization.
  std::function<QCoro::Task<void>()> duringReadback;
  std::function<QCoro::Task<void>()> duringChallenge;
  std::function<QCoro::Task<void>()> duringTicket;
};

TEST_F(PairingAuthorizationFixture, KeyAuthorityModeSignsTheChallengeAndTheTicket) {
  ASSERT_EQ(authorize(), nullptr);
  // The exact order matters: the account's mode is read before the server is asked, and the ticket
  // is signed only after the device has signed the challenge.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"readback session", "challenge", std::string("sign ") + kPairChallengeId,
                                      std::string("ticket ") + std::string(test::kEnrollmentCandidateRequestId)}));
  // In this mode the runtime session's token is the bearer and the step-up token travels in the
  // options. Onboarding mode uses the step-up token as the bearer and leaves the option unset.
  EXPECT_EQ(startedBearer, session->sessionToken());
  EXPECT_EQ(startedLabel, "Zelvane desktop device");
  EXPECT_EQ(startedOptions.authorizingDeviceId, session->deviceId());
  EXPECT_EQ(startedOptions.candidateRequestId, std::string(test::kEnrollmentCandidateRequestId));
  EXPECT_TRUE(startedOptions.keyAuthorityEnrollmentCapable);
  EXPECT_EQ(startedOptions.stepUpAccessToken, stepUpToken);
  EXPECT_EQ(startedOptions.clientType, "desktop");
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(package->requestId(), test::kEnrollmentCandidateRequestId);
  EXPECT_EQ(package->challengeId(), kPairChallengeId);
  EXPECT_EQ(package->deviceId(), test::kEnrollmentTargetDeviceId);
  EXPECT_EQ(package->deviceGeneration(), 1);
  EXPECT_EQ(package->authorizingDeviceId(), session->deviceId());
  EXPECT_EQ(package->authorizingDeviceGeneration(), session->deviceGeneration());
  EXPECT_EQ(package->nonce(), test::kEnrollmentNonce);
  // Compared in whole seconds because the rig's clock may carry a fraction: with now at 10.7
  // seconds the challenge ends at 310.7 and the package is expected to say 310.
  EXPECT_EQ(package->expiresAt(), UtcInstant::fromSeconds((now() + seconds(300)).secondsSinceEpoch()));
  EXPECT_TRUE(package->otpRequired());
  EXPECT_TRUE(package->supportsKeyAuthorityEnrollment());
  EXPECT_EQ(package->authorizationSignature(), base64UrlEncodeUnpadded(Bytes(64, 0x5a)));
  ASSERT_TRUE(package->deviceEnrollmentTicket().has_value());
  EXPECT_TRUE(package->deviceEnrollmentTicket()->isSigned());
}

TEST_F(PairingAuthorizationFixture, OnboardingModeUsesTheStepUpTokenAsBearerAndCarriesNoTicket) {
  readback = readbackOf(ZelvaneZ7AccountState::onboardingRequired, 0);
  // Generation 0 selects onboarding, where a challenge that carries an enrolment context would be
  // refused, so the context must be switched off as well.
  withContext = false;
  ASSERT_EQ(authorize(), nullptr);
  EXPECT_EQ(startedBearer, stepUpToken);
  EXPECT_FALSE(startedOptions.candidateRequestId.has_value());
  EXPECT_FALSE(startedOptions.keyAuthorityEnrollmentCapable);
  EXPECT_FALSE(startedOptions.stepUpAccessToken.has_value());
  ASSERT_TRUE(package.has_value());
  EXPECT_FALSE(package->deviceEnrollmentTicket().has_value());
  // The flag is still true although no ticket was made and the start options said false, so it
  // must not be derived from the ticket's presence.
  EXPECT_TRUE(package->supportsKeyAuthorityEnrollment());
  EXPECT_EQ(calls.size(), 3u);  // no ticket signed
}

// One row of the refusal table. An empty message means the text is not compared.
// `challengeStarted` says whether the refusal comes after the server was asked, so a check that
// moves to the other side of that call fails the row even if the error stays the same. The name
// also becomes the test name, so it must be unique and hold only letters, digits and underscores.
struct RefusalCase {
  const char* name;
  std::function<void(PairingAuthorizationFixture&)> arrange;
  Kind kind;
  const char* message;
  bool challengeStarted;
};

// The parameter interface is added on its own because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class PairingAuthorizationRefusals : public PairingAuthorizationFixture,
                                     public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PairingAuthorizationRefusals, RefusesWithTheTableMessage) {
  const RefusalCase& c = GetParam();
  std::optional<DevicePairingCandidateRequest> request;
  std::optional<std::string> token;
  // These three rows change the arguments of the call, not the fixture, so they are picked by
  // name. Renaming one in the table without changing it here would send a good request, and the
  // row would fail because nothing was refused.
  if (std::string(c.name) == "candidate_without_key_authority") request = candidate(false);
  // The expiry equals the current time exactly, which pins the boundary: a request that ends now
  // has already expired.
  if (std::string(c.name) == "candidate_expired") request = candidate(true, "desktop", now());
  if (std::string(c.name) == "step_up_not_the_fresh_token") token = hostedToken(kSessionRigUser, kOtherIdentity);
  c.arrange(*this);
  const Outcome outcome = outcomeOf(authorize(request, token));
  EXPECT_EQ(outcome.kind, c.kind) << c.name << ": " << outcome.message;
  if (c.message[0] != '\0') {
    EXPECT_EQ(outcome.message, c.message) << c.name;
  }
  const bool started = std::find(calls.begin(), calls.end(), "challenge") != calls.end();
  EXPECT_EQ(started, c.challengeStarted) << c.name;
  // Holds also for the rows that fail late, such as a key rebound during ticket signing, where a
  // signature already exists.
  EXPECT_FALSE(package.has_value());
}

// For the rows whose change is made in the test body.
void nothing(PairingAuthorizationFixture&) {}

// Rows with `false` must be refused before the server is asked: a wrong account state, a bad
// candidate, a wrong step-up token or a lost attempt. Rows with `true` get a challenge first and
// are refused for what it says or for what changed while a later step ran.
INSTANTIATE_TEST_SUITE_P(
    Table, PairingAuthorizationRefusals,
    ::testing::Values(
        RefusalCase{"current_with_generation_0",
                    [](PairingAuthorizationFixture& f) { f.readback = readbackOf(ZelvaneZ7AccountState::current, 0); },
                    Kind::configuration, kDeviceAccessAuthorityUnavailable, false},
        RefusalCase{"onboarding_with_generation_1",
                    [](PairingAuthorizationFixture& f) {
                      // Onboarding counts only at generation exactly 0, so 1 matches neither mode.
                      f.readback = readbackOf(ZelvaneZ7AccountState::onboardingRequired, 1);
                    },
                    Kind::configuration, kDeviceAccessAuthorityUnavailable, false},
        RefusalCase{
            "protocol_not_ready",
            [](PairingAuthorizationFixture& f) { f.readback = readbackOf(ZelvaneZ7AccountState::current, 3, false); },
            Kind::configuration, kDeviceAccessAuthorityUnavailable, false},
        RefusalCase{"runtime_not_ready",
                    [](PairingAuthorizationFixture& f) {
                      // The protocol flag stays true here, which shows that the runtime state is
                      // checked on its own.
                      f.readback =
                          readbackOf(ZelvaneZ7AccountState::current, 3, true, ZelvaneZ7RuntimeState::installed);
                    },
                    Kind::configuration, kDeviceAccessAuthorityUnavailable, false},
        RefusalCase{
            "pre_cutover_account",
            [](PairingAuthorizationFixture& f) { f.readback = readbackOf(ZelvaneZ7AccountState::preCutover, 0); },
            Kind::configuration, kDeviceAccessAuthorityUnavailable, false},
        RefusalCase{"candidate_without_key_authority", nothing, Kind::format, kCurrentVersionedDeviceRequestRequired,
                    false},
        RefusalCase{"candidate_expired", nothing, Kind::format, kCurrentVersionedDeviceRequestRequired, false},
        RefusalCase{"step_up_not_the_fresh_token", nothing, Kind::invalidated, "", false},
        RefusalCase{"challenge_for_another_user",
                    [](PairingAuthorizationFixture& f) { f.challengeUser = test::kSessionRigOtherUser; }, Kind::format,
                    kDeviceAuthorizationSourceChanged, true},
        RefusalCase{"challenge_for_another_installation",
                    [](PairingAuthorizationFixture& f) { f.challengeInstall = "0e000000-0000-4000-8000-0000000000ee"; },
                    Kind::format, kDeviceAuthorizationSourceChanged, true},
        RefusalCase{"challenge_for_another_authorizing_generation",
                    [](PairingAuthorizationFixture& f) { f.authorizingGenerationShift = 1; }, Kind::format,
                    kDeviceAuthorizationSourceChanged, true},
        RefusalCase{"challenge_already_expired",
                    [](PairingAuthorizationFixture& f) { f.challengeLifetime = seconds(0); }, Kind::format,
                    kDeviceAuthorizationSourceChanged, true},
        RefusalCase{"key_authority_challenge_without_context",
                    [](PairingAuthorizationFixture& f) { f.withContext = false; }, Kind::format,
                    kDeviceAuthorizationSourceChanged, true},
        RefusalCase{"onboarding_challenge_with_context",
                    [](PairingAuthorizationFixture& f) {
                      // Only the readback changes; `withContext` keeps its default of true, so the
                      // onboarding challenge arrives with a context it must not have.
                      f.readback = readbackOf(ZelvaneZ7AccountState::onboardingRequired, 0);
                    },
                    Kind::format, kDeviceAuthorizationSourceChanged, true},
        RefusalCase{"ticket_not_for_pair_device",
                    [](PairingAuthorizationFixture& f) { f.ticketMode = "key_authority"; }, Kind::format,
                    kDeviceAuthorityModeChanged, true},
        RefusalCase{"key_rebound_before_the_signature",
                    [](PairingAuthorizationFixture& f) { f.duringChallenge = [&f] { return f.rebindKey(); }; },
                    Kind::configuration, kOriginalBoundInstallationKeyUnavailable, true},
        RefusalCase{"key_rebound_while_the_ticket_is_signed",
                    [](PairingAuthorizationFixture& f) { f.duringTicket = [&f] { return f.rebindKey(); }; },
                    Kind::configuration, kOriginalBoundInstallationKeyUnavailable, true},
        RefusalCase{"generation_moved_during_the_readback",
                    [](PairingAuthorizationFixture& f) {
                      // The authorizer was made for the old generation. Moving it during the
                      // readback must stop the run before the challenge is requested.
                      f.duringReadback = [&f]() -> QCoro::Task<void> {
                        f.rig.root().advanceAuthenticationGeneration();
                        co_return;
                      };
                    },
                    Kind::invalidated, "", false},
        RefusalCase{"hosted_session_replaced_during_the_challenge",
                    [](PairingAuthorizationFixture& f) {
                      // The new session has the same user, a valid expiry and the current
                      // generation. Only its identity differs, so the identity comparison alone
                      // must refuse it.
                      f.duringChallenge = [&f]() -> QCoro::Task<void> {
                        co_await f.rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
                            hostedSession(kSessionRigUser, kOtherIdentity, f.now() + seconds(3600)), f.generation());
                      };
                    },
                    Kind::invalidated, "", true},
        RefusalCase{"admission_lost_during_the_challenge",
                    [](PairingAuthorizationFixture& f) {
                      // Replaces the predicate while the server step is waiting, so the check
                      // after the await sees an admission that was still there before it.
                      f.duringChallenge = [&f]() -> QCoro::Task<void> {
                        f.rig.context().admissionPresentable = [] { return false; };
                        co_return;
                      };
                    },
                    Kind::invalidated, "", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(PairingAuthorizationFixture, SupersededRuntimeSessionIsReportedAsSuch) {
  // Signs out on the runtime side only, during the challenge. The hosted-auth session and the
  // generation still fit, so the failure must be reported as a superseded session and not as an
  // invalidated attempt.
  duringChallenge = [this]() -> QCoro::Task<void> { co_await rig.runtime->signOutLocal(std::string(kSessionRigUser)); };
  EXPECT_EQ(outcomeOf(authorize()).kind, Kind::superseded);
}

TEST(DevicePairingCandidateLabel, NamesEachClientTypeAndRefusesOthers) {
  EXPECT_EQ(devicePairingCandidateLabel("android"), "Zelvane Android device");
  EXPECT_EQ(devicePairingCandidateLabel("ios"), "Zelvane iOS device");
  EXPECT_EQ(devicePairingCandidateLabel("desktop"), "Zelvane desktop device");
  EXPECT_EQ(devicePairingCandidateLabel("pwa_browser"), "Zelvane browser");
  // The type must match exactly: "Desktop" is refused for its capital letter, and an empty type
  // gets no default label.
  for (const char* other : {"watch", "", "Desktop"}) {
    try {
      devicePairingCandidateLabel(other);
      ADD_FAILURE() << other;
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "Unsupported pairing client type.");
    }
  }
}

TEST_F(PairingAuthorizationFixture, BrowserCandidateIsLabelledZelvaneBrowser) {
  // Runs the full authorization for a candidate without an operating system, so the label and
  // client type are checked as the server step receives them.
  ASSERT_EQ(authorize(candidate(true, "pwa_browser")), nullptr);
  EXPECT_EQ(startedLabel, "Zelvane browser");
  EXPECT_EQ(startedOptions.clientType, "pwa_browser");
}

// The machine's time zone for one test, restored after it.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* zone) {
    // The value is copied into a string at once, because the pointer from getenv may stop being
    // valid when setenv changes the variable.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // The C library may keep the zone it read earlier; tzset makes it read TZ again.
    tzset();
  }
  // TZ belongs to the whole process, so it is put back even when the test leaves early. Otherwise
  // later tests would format times in this zone.
  ~LocalTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is different from being set to an empty string; the
  // destructor unsets it in the first case.
  std::optional<std::string> previous_;
};

TEST(FormatPairingLocalTime, ShowsLocalHoursAndMinutes) {
  const UtcInstant at = *parseIso8601("2027-01-15T09:05:00Z");
  {
    // In a POSIX zone string the sign is reversed: "CET-1" is one hour ahead of UTC, so 09:05 UTC
    // becomes 10:05. No daylight saving rule is given, so the date does not matter.
    LocalTimeZone zone("CET-1");
    EXPECT_EQ(formatPairingLocalTime(at), "10:05");
  }
  {
    LocalTimeZone zone("UTC0");
    EXPECT_EQ(formatPairingLocalTime(at), "09:05");
    // Seconds are cut off, not rounded: 00:07:59 stays 00:07. The hour after midnight is written
    // 00, with its leading zero.
    EXPECT_EQ(formatPairingLocalTime(*parseIso8601("2027-01-15T00:07:59Z")), "00:07");
  }
}

TEST_F(PairingAuthorizationFixture, AnnouncesWhereTheEmailCodeWent) {
  LocalTimeZone zone("UTC0");
  testing::DialogStage stage;
  stage.mountWithoutView();
  rig.root().setNavigator(&stage.navigator());
  rig.root().setMessenger(&rig.base.messenger);
  rig.root().locale().setLocale(ZelvaneLocale("en"));
  // Must match the default `challengeLifetime` of 300 seconds, since the messages quote the
  // challenge's expiry. The fixed zone above makes the text the same on every machine.
  const std::string time = formatPairingLocalTime(now() + seconds(300));

  // Shows that a normal authorization announces the delivery by itself; the cases below call the
  // announcement directly.
  ASSERT_EQ(authorize(), nullptr);
  EXPECT_EQ(rig.base.messenger.message().toStdString(),
            "Zelvane emailed a 6-digit code to your account address. Enter it on the new device before " + time + ".");

  // Cleared here and after each case, so "not showing" really means that this case brought up no
  // message.
  rig.base.messenger.clear();
  struct Delivery {
    const char* wire;
    bool required;
    const char* expected;
  };
  for (const Delivery& d :
       {Delivery{"resumed", true, "resumed"}, Delivery{"other", true, ""}, Delivery{"sent", false, ""}}) {
    Json json = challengeJson();
    json["email_delivery"] = d.wire;
    if (!d.required) {
      json["email_confirmation_required"] = false;
      // Unlike the delivery state, this flag is changed together with a new signing input, so that
      // the challenge stays consistent when it is parsed.
      json = test::withDeviceChallengeSigningInput(json);
    }
    access().announcePairingEmailDelivery(ZelvaneDeviceAuthorizationChallenge::fromJson(json));
    if (std::string(d.expected) == "resumed") {
      EXPECT_EQ(rig.base.messenger.message().toStdString(),
                "No new email was sent: this request was already authorized. Use the 6-digit code from the earlier "
                "Zelvane email; it stays valid until " +
                    time + ".");
    } else {
      // An unknown delivery state stays silent, and so does "sent" when the challenge asks for no
      // e-mail code.
      EXPECT_FALSE(rig.base.messenger.showing()) << d.wire;
    }
    rig.base.messenger.clear();
  }

  // The locale is switched after the earlier messages, so this also shows that the language is
  // looked up at each announcement.
  rig.root().locale().setLocale(ZelvaneLocale("it"));
  access().announcePairingEmailDelivery(ZelvaneDeviceAuthorizationChallenge::fromJson(challengeJson()));
  EXPECT_EQ(rig.base.messenger.message().toStdString(),
            "Zelvane ha inviato un codice di 6 cifre all\u2019email del tuo account. Inseriscilo sul nuovo dispositivo "
            "entro le " +
                time + ".");
}

// ---- Access checks

TEST_F(PairingAuthorizationFixture, AccessCheckRefusesEachStaleValue) {
  // The good case comes first, so each refusal below is due to the one value that was changed. The
  // later blocks replace the remembered session and do not put it back, so their order matters.
  EXPECT_NO_THROW(access().requireDeviceAccessAttempt(kIdentity, generation(), *session));
  EXPECT_EQ(outcomeOf([&] {
              try {
                access().requireDeviceAccessAttempt(kOtherIdentity, generation(), *session);
              } catch (...) {
                return std::current_exception();
              }
              return std::exception_ptr();
            }())
                .kind,
            Kind::invalidated);
  EXPECT_THROW(access().requireDeviceAccessAttempt(kIdentity, generation() + 1, *session),
               ZelvaneAuthenticationAttemptInvalidatedException);

  // A hosted-auth session of another user.
  rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      hostedSession(test::kSessionRigOtherUser, kIdentity, now() + seconds(3600)), generation()));
  // The identity still matches here; the user alone makes the session unfit.
  EXPECT_THROW(access().requireDeviceAccessAttempt(kIdentity, generation(), *session),
               ZelvaneAuthenticationAttemptInvalidatedException);

  // The owner's hosted-auth session, expiring now.
  rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      hostedSession(kSessionRigUser, kIdentity, now()), generation()));
  // The session expires exactly now, and that already counts as expired.
  EXPECT_THROW(access().requireDeviceAccessAttempt(kIdentity, generation(), *session),
               ZelvaneAuthenticationAttemptInvalidatedException);

  rig.root().hostedAuthSession().forgetSupabaseAuthSession();
  EXPECT_THROW(access().requireDeviceAccessAttempt(kIdentity, generation(), *session),
               ZelvaneAuthenticationAttemptInvalidatedException);
}

TEST_F(PairingAuthorizationFixture, StepUpMustBeTheFreshTokenAtTheSessionsLevel) {
  // The accepted token is also the return value, so a caller can go on with the answer instead of
  // its own copy.
  EXPECT_EQ(access().requireDeviceAccessStepUp(kIdentity, generation(), *session, stepUpToken), stepUpToken);
  EXPECT_THROW(access().requireDeviceAccessStepUp(kIdentity, generation(), *session, "another-token"),
               ZelvaneAuthenticationAttemptInvalidatedException);
  // An aal2 session's own token passes: aal2 is asked and it has it.
  const std::string aal2 = hostedToken(kSessionRigUser, kIdentity, "aal2");
  // Replaces the remembered aal1 session, so the level that is asked for now comes from this one.
  rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      ZelvaneSupabaseAuthSession(aal2, "bearer", std::string("refresh-2"), now() + seconds(3600),
                                 ZelvaneSupabaseUser{kSessionRigUser, "owner@example.com", {}}),
      generation()));
  EXPECT_EQ(access().requireDeviceAccessStepUp(kIdentity, generation(), *session, aal2), aal2);
}

TEST_F(PairingAuthorizationFixture, KeyReadRequiresTheSessionsBindingAndTheExpectedKey) {
  // The guard does nothing, so a failure here can come only from the attempt check or the key
  // comparison.
  auto check = [] {};
  const DeviceSigningKeyMetadata key = rig.run(access().readDeviceAccessKey(generation(), check, *session));
  EXPECT_EQ(key.sessionId, session->sessionId());

  // A copy that differs from the stored key in the public key alone, so the refusal proves that
  // `expected` is compared beyond the session binding.
  DeviceSigningKeyMetadata other = key;
  other.publicKeyBase64Url = test::enrollmentTargetSigningPublicKey();
  try {
    rig.run(access().readDeviceAccessKey(generation(), check, *session, other));
    ADD_FAILURE() << "another expected key passed";
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_EQ(e.message(), kOriginalBoundInstallationKeyUnavailable);
  }
  // Comes last because it is not undone. The read after it passes no expected key, so the session
  // binding by itself must refuse.
  rig.run(rebindKey());
  try {
    rig.run(access().readDeviceAccessKey(generation(), check, *session));
    ADD_FAILURE() << "a rebound key passed";
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_EQ(e.message(), kOriginalBoundInstallationKeyUnavailable);
  }
}

TEST_F(PairingAuthorizationFixture, TheDefaultSignatureIsThisDevicesKeyOverTheChallenge) {
  // A collaborator with its own steps: the root's API client and the bound key.
  RootDevicePairingAuthorization fresh(rig.context(), rig.root().runtimeSession(), rig.root().hostedAuthSession(),
                                       rig.root().leaseRenewal(), rig.root().keyAuthorityMount(), rig.root().locale());
  const ZelvaneDeviceAuthorizationChallenge challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(challengeJson());
  // The fixture replaced the steps of the root's own collaborator, so the default step can be
  // reached only through this fresh one.
  const std::string signature =
      rig.run(fresh.steps().signPairDeviceAuthorization(challenge, std::string(kSessionRigUser)));
  const DeviceSigningKeyMetadata key = *rig.run(rig.keyStore->readMetadata(kSessionRigUser));
  // Checks against the public key from the store over the challenge's signing input, so signing
  // with another key or over other bytes would fail. The dereferences need both texts to decode as
  // canonical base64url.
  EXPECT_TRUE(ed25519Verify(*base64UrlDecodeCanonical(key.publicKeyBase64Url), challenge.signingInput(),
                            *base64UrlDecodeCanonical(signature)));
}

// ---- Password verification

class PairingPasswordFixture : public PairingAuthorizationFixture {
 public:
  // The password chooses how the restore ends, so each test names its result through the password
  // it enters. The expectations also fix what the verifier passes on: the same generation, the
  // authorizeDevice reason, no onboarding recovery and a session of the same family.
  PairingPasswordFixture() {
    access().steps().rehydratePairedDeviceVaultWithPassword =
        [this](std::int64_t g, ZelvaneEmailCodeReason reason, std::string password, bool recovery,
               ZelvaneRuntimeSession used) -> QCoro::Task<PairedVaultRestoreResult> {
      EXPECT_EQ(g, generation());
      EXPECT_EQ(reason, ZelvaneEmailCodeReason::authorizeDevice);
      EXPECT_FALSE(recovery);
      EXPECT_TRUE(used.sameSessionFamily(*session));
      // Noted before the throws below, so failed attempts show up in the list as well.
      restores.push_back(password);
      if (password == "expired") throw Z7EmailChallengeExpiredException();
      if (password == "broken") throw StateError("the restore broke");
      if (password == "missing") co_return PairedVaultRestoreResult::missingMaterials;
      if (password == "stale") co_return PairedVaultRestoreResult::staleSession;
      co_return PairedVaultRestoreResult::restored;
    };
  }
  bool verify(const std::string& password) {
    // Goes through the verifier handed to the shell, so the generation binding is exercised along
    // with the restore.
    return rig.run(access().pairingVerifierForGeneration(generation())(password, *session));
  }
  std::vector<std::string> restores;
};

TEST_F(PairingPasswordFixture, TrueOnlyForARestoredVault) {
  EXPECT_TRUE(verify("right"));
  EXPECT_FALSE(verify("missing"));
  EXPECT_FALSE(verify("stale"));
  // The StateError from the restore is turned into a plain false, the same answer as for missing
  // materials or a stale session.
  EXPECT_FALSE(verify("broken"));
  // The one failure that must reach the caller, since false would make an expired e-mail challenge
  // look like a wrong password.
  EXPECT_THROW(verify("expired"), Z7EmailChallengeExpiredException);
  EXPECT_EQ(restores, (std::vector<std::string>{"right", "missing", "stale", "broken", "expired"}));
}

TEST_F(PairingPasswordFixture, WithoutTheRestoreStepTheAnswerIsNo) {
  // Assigning {} leaves an empty function. The resulting StateError is handled like any other
  // failed restore, so the caller gets false and not an exception.
  access().steps().rehydratePairedDeviceVaultWithPassword = {};
  EXPECT_FALSE(verify("right"));
}

}  // namespace
}  // namespace zelvane
