// The Key Authority completion of an existing device through the root: the
// request it prepares and holds, the guarded staging of the ticket, and the
// authorizing device's ticket signing. Over the session rig's real runtime
// and device key store, a remembered hosted-auth session, and scripted server
// and Key Authority steps whose challenges and tickets are the test's own.
#include "app/root/pairing/root_device_key_authority_completion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/method_channel_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/rigs/root_admission_rig.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::kSessionRigUser;

// This value reaches the code only as the session_id claim of the hosted token, and the tests
// expect it back as hostedAuthSessionId of the held request. Swapping it for kOtherIdentity is
// therefore how a test changes the hosted-auth identity while the user stays the same.
constexpr char kIdentity[] = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
constexpr char kOtherIdentity[] = "6e2b8d41-0a9c-4f7e-9b35-d81c4a7f2e60";
constexpr char kChallengeNonce[] = "0e000000-0000-4000-8000-0000000000d2";

// The payload is joined as raw text with no JSON escaping, so both arguments must be free of
// quotes and backslashes.
std::string hostedToken(const std::string& userId, const std::string& identity) {
  return test::accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":")" + identity + R"(","aal":"aal1"})");
}

// The user id goes into both the token's subject and the user record, so the two agree whichever
// user is passed.
ZelvaneSupabaseAuthSession hostedSession(const std::string& userId, const std::string& identity, UtcInstant expiresAt) {
  return ZelvaneSupabaseAuthSession(hostedToken(userId, identity), "bearer", std::string("refresh-1"), expiresAt,
                                    ZelvaneSupabaseUser{userId, "owner@example.com", {}});
}

// The message of a configuration or format error; "<invalidated>" for an
// invalidated attempt; the text of anything else.
std::string failureText(const std::function<void()>& call) {
  // Handlers are tried in order, so the specific types must stay ahead of std::exception. Known
  // errors return their bare message, which lets a test compare it with a constant from the
  // header. Other errors gain the "other: " prefix, so an unexpected type cannot pass for an
  // expected refusal even if its text is the same.
  try {
    call();
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "<invalidated>";
  } catch (const ZelvaneApiConfigurationException& e) {
    return e.message();
  } catch (const FormatException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  // Reached only when the call did not throw. The text equals none of the refusal messages, so a
  // refusal test fails if the call succeeds.
  return "<none>";
}

// A self-authorized "key_authority" challenge of the device, in server form.
Json keyAuthorityChallengeJson(const std::string& challengeId, const std::string& userId, const std::string& deviceId,
                               std::int64_t generation, const std::string& installId, UtcInstant issuedAt,
                               UtcInstant expiresAt) {
  // The device appears twice, as the subject of the challenge and as its authorizing device with
  // the same generation, which is what makes the challenge self-authorized.
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = challengeId;
  c["purpose"] = "key_authority";
  c["user_id"] = userId;
  c["device_id"] = deviceId;
  c["device_generation"] = generation;
  c["client_install_id"] = installId;
  c["authorizing_device_id"] = deviceId;
  c["authorizing_device_generation"] = generation;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = kChallengeNonce;
  c["issued_at"] = formatIso8601Utc(issuedAt);
  c["challenge_nonce_base64url"] = "DgAAAAAAQACAAAAAAAAA0g";
  c["expires_at"] = formatIso8601Utc(expiresAt);
  c["candidate_public_key_sha256"] = zelvaneEmptyCandidateKeySha256();
  c["email_confirmation_required"] = false;
  c["signing_input"] = "";
  // The helper is handed the finished object and its result is what callers get, so a new field
  // has to be set above this call.
  return test::withDeviceChallengeSigningInput(c);
}

// The "key_authority" ticket the server prepares for `request`.
Json ticketFor(const DeviceKeyAuthorityCompletionRequest& request, UtcInstant now,
               std::string_view mode = kDeviceEnrollmentZ2ModeKeyAuthority) {
  // Owner, device, generation, install and challenge id are all read from the request's own source
  // challenge, so the ticket matches the request by construction. Only the mode can be made to
  // disagree, which the pair_device row of the refusal table uses.
  const ZelvaneDeviceAuthorizationChallenge& source = request.sourceChallenge();
  Json t = test::deviceEnrollmentTicketJson(mode);
  t["candidate_request_id"] = request.candidateRequestId();
  t["owner_id"] = source.userId();
  t["target_device_id"] = source.deviceId();
  t["target_device_generation"] = source.generation();
  t["target_client_install_id"] = source.clientInstallId();
  test::setEnrollmentTargetKey(t, request.targetSigningPublicKey());
  t["source_z2_challenge_id"] = source.challengeId();
  t["z2_transcript_sha256"] = source.signingInputSha256();
  // Ticket times are whole epoch seconds, while the challenge carries ISO 8601 text. With now at
  // 1000 the ticket runs from 1000 to 1240, which is 40 seconds longer than a 200-second challenge
  // issued at the same moment.
  t["issued_at"] = now.secondsSinceEpoch();
  t["expires_at"] = (now + seconds(240)).secondsSinceEpoch();
  return t;
}

Json contextJson(const Json& ticketJson) {
  // The ticket is parsed first, and the ticket JSON, the digest and the encoded signing input are
  // all taken from that one parsed object. Building any of them from the raw JSON instead could
  // leave the parts of the context disagreeing.
  const DeviceEnrollmentTicket ticket = DeviceEnrollmentTicket::fromJson(ticketJson, false);
  Json context = Json::object();
  context["version"] = kDeviceEnrollmentContextVersion;
  context["ticket"] = ticket.toJson();
  context["ticket_sha256"] = deviceEnrollmentDigest(ticket.signingInput());
  context["signing_input_base64url"] = deviceEnrollmentBase64(ticket.signingInput());
  return context;
}

// The native side: the window's state as an event before the reply to
// "connect", and as the reply to every question.
QCoro::Task<QVariant> answerNatively(FakeMethodChannel* channel, QVariant state, QString method) {
  // The state and method are taken by value because the coroutine may suspend here and resume
  // after the caller's arguments are gone. The channel is a plain pointer and has to outlive the
  // reply.
  if (method == "connect") co_await channel->callApp("event", state);
  co_return state;
}

// Wires scripted steps into the real root and then drives it through the small helpers below. Each
// scripted step checks its arguments against the fixture's own copies of session, key and access
// token, and the main ones add a line to calls, so a test can assert both what was passed and in
// which order. The "during" hooks let a test change state in the middle of a step.
class CompletionFixture : public ::testing::Test {
 public:
  // The default argument keeps the fixture default-constructible, as TEST_F needs, while a derived
  // fixture can still pass other options.
  explicit CompletionFixture(test::RootSessionRig::Options options = {}) : rig(options) {
    // Without a stored session both optionals stay empty. The challenge, prepare, sign and stage
    // steps dereference session, so a test without one must stop before reaching them.
    if (options.storedSession) {
      session = *rig.run(rig.runtime->ensureBootstrapped());
      key = *rig.run(rig.keyStore->readMetadata(kSessionRigUser));
    }
    rig.context().mounted = true;
    startAdmission();
    remember(kIdentity);

    RootKeyAuthorityCompletionSteps& steps = completion().steps();
    steps.resolvePairingAccessToken = [this](std::int64_t, std::vector<std::string> rejected,
                                             std::string user) -> QCoro::Task<std::optional<std::string>> {
      calls.push_back("token");
      EXPECT_TRUE(rejected.empty());
      EXPECT_EQ(user, kSessionRigUser);
      // The member is read when the step runs, not when it is installed, so a test can reset
      // accessToken later and have the next prepare find no token.
      const std::optional<std::string> token = accessToken;
      co_return token;
    };
    steps.startKeyAuthorityChallenge = [this](ZelvaneKeyAuthorityAccessChain chain, std::string bearer,
                                              std::optional<std::string> stepUp,
                                              std::string user) -> QCoro::Task<ZelvaneDeviceAuthorizationChallenge> {
      // The suffix starts at 10 to keep two digits, so the last group has the twelve digits of a
      // UUID: the first id ends in 000000000110 and the second in 000000000111. This holds for 90
      // starts; the next one would yield a thirteenth digit. Candidate request ids below are
      // numbered the same way.
      const std::string id = "0e000000-0000-4000-8000-0000000001" + std::to_string(10 + challengeStarts++);
      calls.push_back("challenge");
      EXPECT_EQ(chain.mode, ZelvaneAccessChainMode::prefer);
      EXPECT_EQ(chain.scope, ZelvaneKeyAuthorityChainScope::deviceEnrollment);
      EXPECT_EQ(bearer, session->sessionToken());
      EXPECT_EQ(stepUp, accessToken);
      EXPECT_EQ(user, kSessionRigUser);
      // The hook runs before the answer is built, yet the challenge still names the original
      // device and install, because session and key are copies taken in the constructor. A rebind
      // made in the hook is therefore visible only in the key store.
      if (duringChallenge) co_await duringChallenge();
      co_return ZelvaneDeviceAuthorizationChallenge::fromJson(
          keyAuthorityChallengeJson(id, kSessionRigUser, session->deviceId(), session->deviceGeneration(),
                                    key->clientInstallId, now(), now() + seconds(200)));
    };
    steps.newCandidateRequestId = [this] {
      return "0e000000-0000-4000-8000-0000000002" + std::to_string(10 + requestIds++);
    };
    steps.prepareZ7DeviceEnrollment = [this](std::string candidateRequestId, std::string bearer,
                                             std::string sourceChallengeId, std::optional<std::string> stepUp,
                                             std::string installId, std::int64_t targetGeneration,
                                             std::string targetDevice, std::string targetKey,
                                             std::string user) -> QCoro::Task<DeviceEnrollmentContext> {
      calls.push_back("prepare " + candidateRequestId);
      EXPECT_EQ(bearer, session->sessionToken());
      EXPECT_EQ(stepUp, accessToken);
      EXPECT_EQ(user, kSessionRigUser);
      // Target values are expected from the peer's request, not from this device's session. A test
      // must set peerRequest before authorizing, since it is dereferenced here without a check.
      const ZelvaneDeviceAuthorizationChallenge& source = peerRequest->sourceChallenge();
      EXPECT_EQ(sourceChallengeId, source.challengeId());
      EXPECT_EQ(installId, source.clientInstallId());
      EXPECT_EQ(targetGeneration, source.generation());
      EXPECT_EQ(targetDevice, source.deviceId());
      EXPECT_EQ(targetKey, peerRequest->targetSigningPublicKey());
      // The ticket is made in whatever mode ticketMode holds at this moment, so a test can have
      // the server answer with a mode other than the one asked for.
      co_return DeviceEnrollmentContext::fromJson(contextJson(ticketFor(*peerRequest, now(), ticketMode)));
    };
    // Signing is a step of the pairing authorization object, not of the completion, so it is
    // scripted there.
    rig.root().devicePairingAuthorization().steps().signDeviceEnrollmentAuthorization =
        [this](std::string user, std::string token, std::function<void()> guard, std::string candidateRequestId,
               DeviceEnrollmentContext enrollment, ZelvaneDeviceAuthorizationChallenge,
               std::string) -> QCoro::Task<DeviceEnrollmentTicket> {
      calls.push_back("sign " + candidateRequestId);
      EXPECT_EQ(user, kSessionRigUser);
      EXPECT_EQ(token, session->sessionToken());
      if (duringSigning) co_await duringSigning();
      // The guard returns nothing and can refuse only by throwing, in which case no signed ticket
      // is returned. It must follow the hook, so that a change made during signing is already in
      // place when the guard looks.
      guard();
      co_return test::signedDeviceEnrollmentTicket(enrollment.ticket().toJson());
    };
    steps.stageDeviceEnrollmentTicket = [this](std::string user, std::string token, std::int64_t g,
                                               std::shared_ptr<ZelvaneAuthFlowObservation>, std::function<void()> guard,
                                               DeviceEnrollmentTicket ticket) -> QCoro::Task<void> {
      calls.push_back("stage " + ticket.candidateRequestId());
      EXPECT_EQ(user, kSessionRigUser);
      EXPECT_EQ(token, session->sessionToken());
      EXPECT_EQ(g, generation());
      if (duringStage) co_await duringStage();
      // As in signing, the guard is asked after the hook, so a key rebound during staging is seen
      // before the step reports success.
      guard();
      co_return;
    };
  }

  // The window's admission over a native side that reports one intact
  // window and answers every later question with it.
  void startAdmission() {
    // The state is set before the handler is installed, and the handler before the admission
    // starts, because starting it may already lead to questions that the handler answers from this
    // member.
    admissionState = test::admissionEvent(1, "initial").toMap();
    channel.setAsyncNativeHandler(
        [this](QString method, QVariant) { return answerNatively(&channel, admissionState, method); });
    rig.root().pairingAdmission().startWindowsPairingAdmission(
        channel, [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t) {}, 3);
    const WindowsPairingAdmissionController* admission = rig.root().pairingAdmission().windowsPairingAdmission();
    // Each turn runs what is due without moving the test clock, then lets queued work finish. The
    // limit of 50 turns turns an admission that never becomes presentable into a failed assertion
    // instead of a hang.
    for (int turn = 0; turn < 50 && !admission->isPresentable(); ++turn) {
      rig.base.scheduler.advanceBy(Duration(0));
      rig.drain(std::chrono::milliseconds(10));
    }
    // A failed ASSERT returns from this function only. The constructor that called it carries on,
    // so later failures in the same test may just follow from this one.
    ASSERT_TRUE(admission->isPresentable());
  }

  RootDeviceKeyAuthorityCompletion& completion() { return rig.root().deviceKeyAuthorityCompletion(); }
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  UtcInstant now() { return rig.base.now(); }
  // Updates the root's hosted session and the fixture's accessToken together. Changing only one
  // would make the step-up checks compare tokens of different identities. The hour of lifetime
  // keeps the hosted session valid when a test moves the clock past the 200 seconds of a
  // challenge.
  void remember(const std::string& identity) {
    rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
        hostedSession(kSessionRigUser, identity, now() + seconds(3600)), generation()));
    accessToken = hostedToken(kSessionRigUser, identity);
  }

  std::optional<DeviceKeyAuthorityCompletionRequest> prepare() {
    return rig.run(completion().prepareDeviceKeyAuthorityCompletionRequest(generation()));
  }
  // Calls the inner step directly and so bypasses the shared pairing guard that
  // completeDeviceKeyAuthorityAccess puts around it. Refusals seen through this helper come from
  // the step's own checks.
  ZelvaneRuntimeSession completeShared(const DeviceKeyAuthorityCompletionRequest& request,
                                       const DeviceEnrollmentTicket& ticket) {
    return rig.run(completion().completeSharedDeviceKeyAuthorityAccess(generation(), request, ticket));
  }
  DeviceEnrollmentTicket signedTicketFor(const DeviceKeyAuthorityCompletionRequest& request) {
    return test::signedDeviceEnrollmentTicket(ticketFor(request, now()));
  }

  // Another device's request (the device the authorizing side signs for).
  DeviceKeyAuthorityCompletionRequest peerRequestFor(const std::string& userId, Duration lifetime = seconds(200)) {
    // The challenge was issued ten seconds ago and expires at now plus lifetime, so a lifetime of
    // 0 gives a request whose expiry is exactly now.
    return DeviceKeyAuthorityCompletionRequest(
        "0e000000-0000-4000-8000-000000000301",
        ZelvaneDeviceAuthorizationChallenge::fromJson(keyAuthorityChallengeJson(
            "0e000000-0000-4000-8000-000000000302", userId, std::string(test::kEnrollmentTargetDeviceId), 1,
            std::string(test::kEnrollmentTargetInstallId), now() - seconds(10), now() + lifetime)),
        test::enrollmentTargetSigningPublicKey());
  }
  // The authorizer is a temporary that lives to the end of the full expression, which covers the
  // whole run of its task. Splitting this line would need the function object kept alive until the
  // task ends.
  DeviceEnrollmentTicket authorize(const std::string& token) {
    return rig.run(completion().completionAuthorizerForGeneration(generation())(*peerRequest, *session, token));
  }

  // The channel outlives the root state's admission.
  FakeMethodChannel channel{kWindowsPairingAdmissionChannel};
  // Declared ahead of rig, like the channel, because the native handler reads it and may still be
  // asked while the root is torn down. The members after rig are destroyed before it, so no
  // scripted step may run that late.
  QVariant admissionState;
  test::RootSessionRig rig;
  std::optional<ZelvaneRuntimeSession> session;
  std::optional<DeviceSigningKeyMetadata> key;
  // Serves both as the resolver's answer and as the step-up token that the challenge and prepare
  // steps expect. Empty stands for a hosted session that yields no token.
  std::optional<std::string> accessToken;
  std::vector<std::string> calls;
  int challengeStarts = 0;
  int requestIds = 0;
  std::optional<DeviceKeyAuthorityCompletionRequest> peerRequest;
  std::string ticketMode = std::string(kDeviceEnrollmentZ2ModeKeyAuthority);
  // An empty hook is skipped. A hook is a coroutine lambda whose captures live in this
  // std::function and not in the coroutine frame, so it must not be reassigned while its task is
  // suspended.
  std::function<QCoro::Task<void>()> duringChallenge;
  std::function<QCoro::Task<void>()> duringSigning;
  std::function<QCoro::Task<void>()> duringStage;
};

// ---- Prepare

TEST_F(CompletionFixture, TwoPreparesInOneGenerationGiveOneRequest) {
  const auto first = prepare();
  ASSERT_TRUE(first.has_value());
  const auto second = prepare();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  // A count of one shows that the second prepare answered from the held request; equal values
  // alone would not rule out a second trip to the server.
  EXPECT_EQ(challengeStarts, 1);
  EXPECT_EQ(first->targetSigningPublicKey(), key->publicKeyBase64Url);
  EXPECT_EQ(first->sourceChallenge().deviceId(), session->deviceId());
  const auto& held = rig.root().pairingAdmission().pendingKeyAuthorityCompletion();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->request, *first);
  EXPECT_EQ(held->generation, generation());
  EXPECT_EQ(held->hostedAuthSessionId, kIdentity);
}

TEST_F(CompletionFixture, ANewHostedAuthIdentityGetsANewRequest) {
  const auto first = prepare();
  remember(kOtherIdentity);
  const auto second = prepare();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->candidateRequestId(), second->candidateRequestId());
  EXPECT_EQ(challengeStarts, 2);
  EXPECT_EQ(rig.root().pairingAdmission().pendingKeyAuthorityCompletion()->hostedAuthSessionId, kOtherIdentity);
}

TEST_F(CompletionFixture, ARequestHeldAtAnotherGenerationIsReplaced) {
  const auto first = prepare();
  ASSERT_TRUE(first.has_value());
  // Held at an earlier generation: unusable now.
  rig.root().pairingAdmission().setPendingKeyAuthorityCompletion(
      PendingKeyAuthorityCompletion{*first, generation() - 1, kIdentity});
  // The held request is unexpired and its identity still matches, so the older generation is the
  // only thing that can make it unusable.
  const auto second = prepare();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->candidateRequestId(), second->candidateRequestId());
}

TEST_F(CompletionFixture, AnExpiredRequestIsReplaced) {
  const auto first = prepare();
  // The challenge expires 200 seconds after issue, so this lands exactly on the expiry time. The
  // test thus fixes the boundary: a request counts as expired at that instant, not only after it.
  rig.base.scheduler.advanceBy(seconds(200));
  const auto second = prepare();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->candidateRequestId(), second->candidateRequestId());
  EXPECT_NE(first->sourceChallenge().challengeId(), second->sourceChallenge().challengeId());
}

TEST_F(CompletionFixture, WithoutAnAccessTokenFreshVerificationIsRequired) {
  accessToken.reset();
  EXPECT_EQ(failureText([&] { prepare(); }), kFreshAccountVerificationRequired);
  EXPECT_FALSE(rig.root().pairingAdmission().pendingKeyAuthorityCompletion().has_value());
}

TEST_F(CompletionFixture, AKeyReboundDuringTheChallengeHoldsNothing) {
  duringChallenge = [this]() -> QCoro::Task<void> {
    // Device, generation and user stay the same and only the bound session changes, so the refusal
    // has to come from comparing the session binding again after the challenge returns.
    co_await rig.keyStore->bindSession(session->deviceId(), session->deviceGeneration(),
                                       "77777777-7777-4777-8777-777777777777", kSessionRigUser);
  };
  EXPECT_EQ(failureText([&] { prepare(); }), kOriginalBoundInstallationKeyUnavailable);
  EXPECT_FALSE(rig.root().pairingAdmission().pendingKeyAuthorityCompletion().has_value());
}

// For tests that start with session and key empty. They check prepare's answer before any server
// step, since the scripted steps would dereference those empty values.
class CompletionWithoutSessionFixture : public CompletionFixture {
 public:
  CompletionWithoutSessionFixture() : CompletionFixture(test::RootSessionRig::Options{false}) {}
};

TEST_F(CompletionWithoutSessionFixture, NoSessionAndNoBoundKeyGiveNone) {
  EXPECT_FALSE(prepare().has_value());
  // The answer of none must come before any challenge is started, so an installation with nothing
  // to complete costs no server call.
  EXPECT_EQ(challengeStarts, 0);
}

TEST_F(CompletionWithoutSessionFixture, ABoundKeyWithoutItsSessionMustBeResumed) {
  // An unbound key first: still nothing to complete.
  rig.run(rig.runtime->resolveClientDeviceIdentityForUser(kSessionRigUser));
  EXPECT_FALSE(prepare().has_value());
  // Binding the key is the only change between the two prepares. It moves the outcome from none to
  // an error: a bound key proves that there was a device session, which then has to be resumed.
  rig.run(rig.keyStore->bindDevice(test::kSessionRigDevice, 1, kSessionRigUser));
  EXPECT_EQ(failureText([&] { prepare(); }), kOriginalDeviceSessionMustBeResumed);
}

// ---- Complete (the guarded step)

TEST_F(CompletionFixture, TheHeldRequestsTicketIsStaged) {
  const auto request = prepare();
  ASSERT_TRUE(request.has_value());
  const DeviceEnrollmentTicket ticket = signedTicketFor(*request);
  const ZelvaneRuntimeSession completed = completeShared(*request, ticket);
  EXPECT_EQ(completed, *session);
  // Staging must be the last recorded call, and its candidate id ties the staged ticket to the
  // request that was prepared.
  EXPECT_EQ(calls.back(), "stage " + request->candidateRequestId());
  // The held request stays: the same completion passes again.
  EXPECT_TRUE(rig.root().pairingAdmission().pendingKeyAuthorityCompletion().has_value());
  EXPECT_NO_THROW(completeShared(*request, ticket));
}

TEST_F(CompletionFixture, CompleteRefusals) {
  const auto request = prepare();
  ASSERT_TRUE(request.has_value());
  const DeviceEnrollmentTicket ticket = signedTicketFor(*request);

  // A request this device never held.
  const DeviceKeyAuthorityCompletionRequest other("0e000000-0000-4000-8000-000000000399", request->sourceChallenge(),
                                                  request->targetSigningPublicKey());
  // The other request shares the held one's source challenge and target key and differs only in
  // its candidate id, which is enough for a refusal.
  EXPECT_EQ(failureText([&] { completeShared(other, ticket); }), kCurrentExistingDeviceRequestChanged);

  // Held for another hosted-auth identity.
  remember(kOtherIdentity);
  EXPECT_EQ(failureText([&] { completeShared(*request, ticket); }), kCurrentExistingDeviceRequestChanged);
  // Going back to the first identity makes the same held request usable again, as it was never
  // dropped. Without this the last case would be refused for its identity and never reach staging.
  remember(kIdentity);

  // A key rebound while the ticket is staged.
  duringStage = [this]() -> QCoro::Task<void> {
    co_await rig.keyStore->bindSession(session->deviceId(), session->deviceGeneration(),
                                       "77777777-7777-4777-8777-777777777777", kSessionRigUser);
  };
  // This case has to stay last, because the rebind remains in the key store and would affect
  // whatever ran after it.
  EXPECT_EQ(failureText([&] { completeShared(*request, ticket); }), kOriginalBoundInstallationKeyUnavailable);
}

TEST_F(CompletionFixture, CompleteWithoutASessionReportsItUnavailable) {
  const auto request = prepare();
  ASSERT_TRUE(request.has_value());
  const DeviceEnrollmentTicket ticket = signedTicketFor(*request);
  // The sign-out comes after the request and ticket are made, since prepare itself needs the
  // session. The request is still held, so what the completion lacks is the session.
  rig.run(rig.runtime->signOutLocal(std::string(kSessionRigUser)));
  EXPECT_EQ(failureText([&] { completeShared(*request, ticket); }), kOriginalDeviceSessionUnavailable);
}

TEST_F(CompletionFixture, CompleteRunsOnlyUnderTheSharedPairingGuard) {
  // No admission is connected: the guard refuses before any staging.
  const auto request = prepare();
  ASSERT_TRUE(request.has_value());
  const DeviceEnrollmentTicket ticket = signedTicketFor(*request);
  // Preparing the request already logged its token and challenge calls. Clearing them lets the
  // final check prove that the refused completion ran none of the logging steps.
  calls.clear();
  EXPECT_NE(
      failureText([&] { rig.run(completion().completeDeviceKeyAuthorityAccess(*request, ticket, generation())); }),
      "<none>");
  EXPECT_TRUE(calls.empty());
}

// ---- The authorizing device

TEST_F(CompletionFixture, TheAuthorizingDeviceSignsAKeyAuthorityTicket) {
  peerRequest = peerRequestFor(kSessionRigUser);
  // This readback is the accepted baseline: protocol ready, account current and a generation above
  // 0. The refusal table below departs from it.
  rig.context().services.readZ7RuntimeReadback = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    ZelvaneZ7RuntimeReadback readback;
    readback.protocolReady = true;
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.accountState = ZelvaneZ7AccountState::current;
    readback.currentGeneration = 2;
    co_return readback;
  };
  const DeviceEnrollmentTicket ticket = authorize(*accessToken);
  EXPECT_TRUE(ticket.isSigned());
  EXPECT_EQ(ticket.candidateRequestId(), peerRequest->candidateRequestId());
  // The exact list also shows what does not happen: the authorizing device resolves no pairing
  // token, starts no challenge of its own through these steps and stages nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare " + peerRequest->candidateRequestId(),
                                             "sign " + peerRequest->candidateRequestId()}));
}

// One row of the refusal table, filled by position, so a new field must be added in the same place
// in each row. The strings are plain pointers and need static storage, which literals and the
// header's constants have.
struct AuthorizeCase {
  const char* name;
  ZelvaneZ7AccountState state;
  std::int64_t authorityGeneration;
  const char* requestUser;
  Duration lifetime;
  const char* ticketMode;
  bool rebindWhileSigning;
  bool otherStepUp;
  const char* expected;
};

class CompletionAuthorizeRefusals : public CompletionFixture, public ::testing::WithParamInterface<AuthorizeCase> {};

TEST_P(CompletionAuthorizeRefusals, RefusesWithTheTableMessage) {
  const AuthorizeCase& c = GetParam();
  peerRequest = peerRequestFor(c.requestUser, c.lifetime);
  ticketMode = c.ticketMode;
  // Capturing the reference by name copies the row into the lambda, so the stored service does not
  // depend on the lifetime of the local reference.
  rig.context().services.readZ7RuntimeReadback = [c](std::string,
                                                     std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    ZelvaneZ7RuntimeReadback readback;
    readback.protocolReady = true;
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.accountState = c.state;
    readback.currentGeneration = c.authorityGeneration;
    co_return readback;
  };
  if (c.rebindWhileSigning) {
    duringSigning = [this]() -> QCoro::Task<void> {
      co_await rig.keyStore->bindSession(session->deviceId(), session->deviceGeneration(),
                                         "77777777-7777-4777-8777-777777777777", kSessionRigUser);
    };
  }
  // The alternative token names the same user and differs only in its session identity, while the
  // root still remembers kIdentity. The refusal therefore cannot be put down to a wrong user.
  const std::string token = c.otherStepUp ? hostedToken(kSessionRigUser, kOtherIdentity) : *accessToken;
  EXPECT_EQ(failureText([&] { authorize(token); }), c.expected) << c.name;
}

constexpr Duration kLive = seconds(200);

// Rows differ from the accepted baseline in one respect, except authority_onboarding, which
// changes both account state and generation. The expired row has lifetime 0, so its expiry equals
// now, and it gets the same message as a foreign owner; the text alone does not tell the two
// apart. Generation 0 is refused even for a current account. Row names become test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletionAuthorizeRefusals,
    ::testing::Values(
        AuthorizeCase{"request_of_another_owner", ZelvaneZ7AccountState::current, 2, test::kSessionRigOtherUser, kLive,
                      "key_authority", false, false, kExistingDeviceRequestOwnerMismatch},
        AuthorizeCase{"request_expired", ZelvaneZ7AccountState::current, 2, kSessionRigUser, seconds(0),
                      "key_authority", false, false, kExistingDeviceRequestOwnerMismatch},
        AuthorizeCase{"authority_onboarding", ZelvaneZ7AccountState::onboardingRequired, 0, kSessionRigUser, kLive,
                      "key_authority", false, false, kCurrentTrustedDeviceAuthorityRequired},
        AuthorizeCase{"authority_current_generation_0", ZelvaneZ7AccountState::current, 0, kSessionRigUser, kLive,
                      "key_authority", false, false, kCurrentTrustedDeviceAuthorityRequired},
        AuthorizeCase{"ticket_for_pair_device", ZelvaneZ7AccountState::current, 2, kSessionRigUser, kLive,
                      "pair_device", false, false, kExistingDeviceAuthorityModeChanged},
        AuthorizeCase{"key_rebound_while_signing", ZelvaneZ7AccountState::current, 2, kSessionRigUser, kLive,
                      "key_authority", true, false, kOriginalBoundInstallationKeyUnavailable},
        AuthorizeCase{"step_up_not_the_fresh_token", ZelvaneZ7AccountState::current, 2, kSessionRigUser, kLive,
                      "key_authority", false, true, "<invalidated>"}),
    [](const ::testing::TestParamInfo<AuthorizeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvane
