// The authorizing device's pairing page over scripted services: what it makes
// of each answer of the root's authorizers (the checks of the package and
// the ticket against the request and this device, the API refusals, the
// step-up without a token), the outputs' expiry and e-mail code notes, and
// the rules it reads pasted text with. The records are real and signed with
// the test keys of tests/support; the whole exchange over the root's own
// operations is app/root/pairing/device_pairing_authorize_screen_end_to_end_test.cpp.
#include "app/settings/pairing/device_pairing_authorize_screen.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/platform/sharing/clipboard_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_payload.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "app/settings/pairing/device_pairing_authorize_password_dialog.h"
#include "app/settings/pairing/device_pairing_authorize_rules.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using namespace zelvane::test;

// The times in the tests are offsets from this instant, and the fake clock starts on it. Rome is
// one hour ahead of UTC in November, so kNow + 300 s, 22:18:20 UTC, is shown there as 23:18.
constexpr std::int64_t kNow = kEnrollmentIssuedAt;  // 2023-11-14 22:13:20 UTC
constexpr char kOtherDevice[] = "0e000000-0000-4000-8000-0000000000ee";
constexpr char kCompletionRequestId[] = "0e000000-0000-4000-8000-000000000301";

UtcInstant at(std::int64_t offsetSeconds) { return UtcInstant::fromSeconds(kNow + offsetSeconds); }

// The session is that of the authorizing device, with the ids packageFields() names, so an
// unedited package passes the page's device check. Its default user is also the default owner in
// completionOf(); the two must agree for a completion to reach the authorizer.
ZelvaneRuntimeSession sessionOf(std::string user = std::string(kEnrollmentOwnerId)) {
  return ZelvaneRuntimeSession(std::move(user), "0e000000-0000-4000-8000-0000000000a1",
                               std::string(kEnrollmentAuthorizingDeviceId), kEnrollmentAuthorizingGeneration,
                               "zelvane-api", "z1.c2Vzc2lvbg.dG9rZW4", at(3600), at(900));
}

// A candidate lives 900 s by default, longer than the 300 s of packageFields(), so the package's
// expiry decides unless a test passes a shorter one.
DevicePairingCandidateRequest candidateOf(std::int64_t expiresIn = 900, std::string clientType = "desktop",
                                          std::optional<std::string> clientOs = std::string("windows")) {
  DevicePairingCandidateOptions options;
  options.clientOs = std::move(clientOs);
  return DevicePairingCandidateRequest(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(),
                                       std::string(kEnrollmentTargetInstallId), std::move(clientType), at(expiresIn),
                                       options);
}

// The answer that fits candidateOf() and sessionOf(). The signature is 64 filler bytes, so a test
// can edit a field without signing again.
DevicePairingAuthorizationPackage::Fields packageFields() {
  DevicePairingAuthorizationPackage::Fields f;
  f.requestId = kEnrollmentCandidateRequestId;
  f.challengeId = kEnrollmentZ2ChallengeId;
  f.deviceId = kEnrollmentTargetDeviceId;
  f.clientInstallId = kEnrollmentTargetInstallId;
  f.authorizingDeviceId = kEnrollmentAuthorizingDeviceId;
  f.authorizingDeviceGeneration = kEnrollmentAuthorizingGeneration;
  f.nonce = kEnrollmentNonce;
  f.expiresAt = at(300);
  // The digest is taken over the decoded key bytes, not over their base64url text. The fixture key
  // must decode, because the optional is dereferenced directly.
  f.candidatePublicKeySha256 = deviceEnrollmentDigest(*base64UrlDecodeCanonical(enrollmentTargetSigningPublicKey()));
  f.otpRequired = true;
  f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x77));
  return f;
}

// A device's "key_authority" challenge asking for its Key Authority completion.
DeviceKeyAuthorityCompletionRequest completionOf(std::string user = std::string(kEnrollmentOwnerId),
                                                 bool emailCode = true) {
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = "0e000000-0000-4000-8000-000000000302";
  c["purpose"] = "key_authority";
  c["user_id"] = user;
  c["device_id"] = kEnrollmentTargetDeviceId;
  c["device_generation"] = 1;
  c["client_install_id"] = kEnrollmentTargetInstallId;
  c["authorizing_device_id"] = kEnrollmentTargetDeviceId;
  c["authorizing_device_generation"] = 1;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = "0e000000-0000-4000-8000-0000000000d2";
  // The challenge runs from 60 s before kNow to 240 s after it. In Rome that is 23:12:20 to
  // 23:17:20, so the issue time, the present (23:13) and the expiry fall in different minutes, and
  // a text that shows the wrong one fails.
  c["issued_at"] = formatIso8601Utc(at(-60));
  c["challenge_nonce_base64url"] = "DgAAAAAAQACAAAAAAAAA0g";
  c["expires_at"] = formatIso8601Utc(at(240));
  c["candidate_public_key_sha256"] = zelvaneEmptyCandidateKeySha256();
  c["email_confirmation_required"] = emailCode;
  c["signing_input"] = "";
  // The whole object goes through withDeviceChallengeSigningInput before it is parsed, so a
  // further field change belongs above this line.
  return DeviceKeyAuthorityCompletionRequest(
      kCompletionRequestId, ZelvaneDeviceAuthorizationChallenge::fromJson(withDeviceChallengeSigningInput(c)),
      enrollmentTargetSigningPublicKey());
}

// The "key_authority" ticket a server prepares for `request`, signed by the
// authorizing test key; `edit` changes it before the signature.
DeviceEnrollmentTicket ticketFor(const DeviceKeyAuthorityCompletionRequest& request,
                                 const std::function<void(Json&)>& edit = {}) {
  const ZelvaneDeviceAuthorizationChallenge& source = request.sourceChallenge();
  Json t = deviceEnrollmentTicketJson(kDeviceEnrollmentZ2ModeKeyAuthority);
  t["candidate_request_id"] = request.candidateRequestId();
  t["owner_id"] = source.userId();
  t["target_device_id"] = source.deviceId();
  t["target_device_generation"] = source.generation();
  t["target_client_install_id"] = source.clientInstallId();
  setEnrollmentTargetKey(t, request.targetSigningPublicKey());
  t["source_z2_challenge_id"] = source.challengeId();
  t["z2_transcript_sha256"] = source.signingInputSha256();
  t["issued_at"] = kNow;
  // The ticket ends 40 s before the default challenge does (200 against 240), which lets a test
  // tell the output's expiry, 23:16 in Rome, from that of the e-mail code, 23:17.
  t["expires_at"] = kNow + 200;
  // The edit comes after the fields are set and before signing: setting them later would overwrite
  // it, and an edit after signing would leave a signature over other content.
  if (edit) edit(t);
  return signedDeviceEnrollmentTicket(t);
}

// The page over scripted services: one session, a password dialog that
// answers the right password, a step-up token, and authorizers that answer
// what the test put in `package` or `ticket` (or throw `failure`).
class PageFixture : public ::testing::Test {
 protected:
  // The service lambdas capture the fixture and read its members when called, so a test can change
  // the session, token, answer, package, ticket or failure between two runs without opening a new
  // page.
  void SetUp() override { open(); }

  // Replaces the page but not the fixture's state: calls, verified and prompts go on counting
  // across pages. The language is fixed here, at construction, unlike the scripted answers.
  void open(const char* language = "en") {
    DevicePairingScreenServices services;
    services.currentSession = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // A copy: QCoro's co_return moves from a non-const lvalue.
      std::optional<ZelvaneRuntimeSession> current = session;
      co_return current;
    };
    // "expired" stands for an e-mail code that ran out, "broken" for any other failure.
    services.verifyPassword = [this](ZelvaneRuntimeSession, std::string password) -> QCoro::Task<bool> {
      // Recorded ahead of the throws, so verified also lists the passwords whose check failed with
      // an exception.
      verified.push_back(password);
      if (password == "expired") throw Z7EmailChallengeExpiredException();
      if (password == "broken") throw StateError("the restore broke");
      co_return password == "right";
    };
    services.stepUp = [this](ZelvaneRuntimeSession) -> QCoro::Task<std::optional<std::string>> {
      std::optional<std::string> fresh = token;
      co_return fresh;
    };
    services.authorizeCandidate = [this](ZelvaneRuntimeSession, DevicePairingCandidateRequest candidate,
                                         std::string usedToken) -> QCoro::Task<DevicePairingAuthorizationPackage> {
      // The step-up token is part of the entry, so comparing calls also shows that the page handed
      // on the token it was given. The entry is made before the hook and the failure, and so a
      // refused call counts too.
      calls.push_back("candidate " + candidate.requestId() + " " + usedToken);
      // The hook stands for what happens while the server works, such as time passing or the page
      // going away. It runs before the answer; the completion authorizer has no such hook.
      if (duringAuthorizer) duringAuthorizer();
      if (failure) std::rethrow_exception(failure);
      co_return DevicePairingAuthorizationPackage(package);
    };
    services.authorizeCompletion = [this](ZelvaneRuntimeSession, DeviceKeyAuthorityCompletionRequest request,
                                          std::string usedToken) -> QCoro::Task<DeviceEnrollmentTicket> {
      calls.push_back("completion " + request.candidateRequestId() + " " + usedToken);
      // With a failure set, the ticket below is not touched, so the refusal cases can leave it
      // empty. Any other completion that gets here needs ticket set first.
      if (failure) std::rethrow_exception(failure);
      DeviceEnrollmentTicket signedTicket = *ticket;
      co_return signedTicket;
    };
    services.requestPassword = [this](std::optional<std::string> errorText) -> QCoro::Task<std::optional<std::string>> {
      prompts.push_back(errorText);
      // The hook runs before answer is read, which lets it choose the answer to this very prompt.
      if (duringPrompt) duringPrompt();
      std::optional<std::string> typed = answer;
      co_return typed;
    };
    services.clipboard = clipboard;
    services.clock = clock;
    services.locale = ZelvaneLocale(QString::fromLatin1(language));
    services.isShown = [this] { return shown; };
    screen = std::make_unique<DevicePairingAuthorizeScreen>(std::move(services));
  }

  void authorize(const std::string& pasted) {
    screen->setRequestText(QString::fromStdString(pasted));
    runToCompletion(screen->authorizeRequest());
  }
  std::string error() const { return screen->errorText().toStdString(); }
  const DevicePairingCopy& copy() const { return screen->copy(); }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(at(0));
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::optional<ZelvaneRuntimeSession> session = sessionOf();
  std::optional<std::string> token = std::string("step-up-token");
  std::optional<std::string> answer = std::string("right");
  DevicePairingAuthorizationPackage::Fields package = packageFields();
  std::optional<DeviceEnrollmentTicket> ticket;
  std::exception_ptr failure;
  std::function<void()> duringPrompt;
  std::function<void()> duringAuthorizer;
  bool shown = true;
  std::vector<std::string> calls;
  std::vector<std::string> verified;
  std::vector<std::optional<std::string>> prompts;
  // Declared last, so it is destroyed first: the page holds lambdas that refer to the members
  // above.
  std::unique_ptr<DevicePairingAuthorizeScreen> screen;
};

TEST_F(PageFixture, AWindowsCandidatesPackageIsShownWithTheCodeNoteForTheNewDevice) {
  ScopedTimeZone zone("Europe/Rome");
  // The server takes a while to answer: the code went out when this device asked.
  duringAuthorizer = [this] { clock->advance(seconds(90)); };
  authorize(candidateOf().encodedPayload());
  EXPECT_EQ(error(), "");
  EXPECT_EQ(calls,
            std::vector<std::string>{"candidate " + std::string(kEnrollmentCandidateRequestId) + " step-up-token"});
  ASSERT_TRUE(screen->package().has_value());
  EXPECT_EQ(screen->outputText().toStdString(), DevicePairingAuthorizationPackage(package).encodedPayload());
  EXPECT_EQ(screen->statusText().toStdString(), "An authorization was created for this request.");
  // kNow + 300 s is 23:18:20 in Rome; the code went out when this device
  // asked, at kNow (23:13:20), not when the answer came (23:14:50).
  EXPECT_EQ(screen->expiresAtText().toStdString(), "Expires at 23:18");
  EXPECT_EQ(screen->codeInstruction().toStdString(),
            "Email code for the new device (Windows computer): Zelvane sent it to your account at 23:13. Enter it on "
            "the new device, not on this one. Valid until 23:18.");
  // Copy puts the output on the clipboard and says so on its button.
  EXPECT_EQ(screen->copyLabel().toStdString(), "Copy authorization");
  screen->copyAuthorization();
  EXPECT_EQ(clipboard->copies(), std::vector<std::string>{screen->outputText().toStdString()});
  EXPECT_EQ(screen->copyLabel().toStdString(), "Copied");
  // A new authorization is not copied yet.
  authorize(candidateOf().encodedPayload());
  EXPECT_EQ(screen->copyLabel().toStdString(), "Copy authorization");
}

TEST_F(PageFixture, ANewRequestTextClearsTheErrorOfThePreviousTry) {
  authorize("not a request");
  EXPECT_EQ(error(), "The device request is not valid.");
  screen->setRequestText(QString::fromStdString(candidateOf().encodedPayload()));
  EXPECT_EQ(error(), "");
}

TEST_F(PageFixture, TheOutputExpiresWithTheEarlierOfTheCandidateAndThePackage) {
  ScopedTimeZone zone("UTC");
  package.otpRequired = false;
  authorize(candidateOf(120).encodedPayload());
  // The candidate ends at 120 s and the package at 300 s, so 120 wins: 22:13:20 + 120 s is
  // 22:15:20.
  EXPECT_EQ(screen->outputExpiry(), at(120));
  EXPECT_EQ(screen->expiresAtText().toStdString(), "Expires at 22:15");
  EXPECT_EQ(screen->codeInstruction(), QString());
}

TEST_F(PageFixture, AnAnswerThatDoesNotFitTheRequestOrThisDeviceIsNotShown) {
  struct Case {
    std::string name;
    std::function<void(DevicePairingAuthorizationPackage::Fields&)> edit;
  };
  // Each case spoils one field of an otherwise fitting package, so the refusal can be laid to that
  // field. In the last one the expiry equals the clock's time: a package counts as expired from
  // its expiry second on, not just after it.
  const std::vector<Case> cases = {
      {"signed by another device", [](auto& f) { f.authorizingDeviceId = kOtherDevice; }},
      {"for another request", [](auto& f) { f.requestId = kOtherDevice; }},
      {"already expired", [](auto& f) { f.expiresAt = at(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    package = packageFields();
    c.edit(package);
    authorize(candidateOf().encodedPayload());
    // The three causes share one general text, and nothing of the refused package remains on the
    // page.
    EXPECT_EQ(error(), copy().authorizationFailed);
    EXPECT_FALSE(screen->package().has_value());
    EXPECT_EQ(screen->outputText(), QString());
    EXPECT_FALSE(screen->busy());
  }
}

TEST_F(PageFixture, EachApiRefusalShowsItsText) {
  struct Case {
    int status;
    std::string message;
    std::string path;
    bool completion;
    std::string_view expected;
  };
  const std::string devices = "/v1/users/" + std::string(kEnrollmentOwnerId) + "/devices/challenges";
  const std::string prepare =
      "/v1/users/" + std::string(kEnrollmentOwnerId) + "/key-authority/device-enrollments/prepare";
  const DevicePairingCopy& en = DevicePairingCopy::fromLanguage("en");
  // The text depends on status, message and kind of request together. The "regenerated" refusal
  // has a text of its own for a candidate but gets the general one for a completion; the "intent
  // changed" message counts with 409 and not with 500; 403 asks for verification although its
  // message is not a known one. The locator message with spaces around it shows that messages are
  // trimmed before they are compared.
  const std::vector<Case> cases = {
      {409, "device pairing request must be regenerated", devices, false, en.requestNoLongerValid},
      {409, "device pairing request must be regenerated", devices, true, en.authorizationFailed},
      {409, "device authorization challenge already pending", devices, false, en.authorizationPending},
      {409, "device enrollment intent changed", prepare, true, en.pendingMismatch},
      {409, " device locator already exists ", devices, false, en.alreadyRegistered},
      {409, "device enrollment receipt changed", prepare, true, en.authorizationChanged},
      {403, "anything", devices, false, en.verificationRequired},
      {500, "device enrollment intent changed", prepare, true, en.authorizationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + (c.completion ? " (completion)" : " (candidate)"));
    failure = std::make_exception_ptr(ZelvaneApiException(c.status, c.message, c.path));
    authorize(c.completion ? completionOf().encodedPayload() : candidateOf().encodedPayload());
    EXPECT_EQ(error(), c.expected);
    EXPECT_FALSE(screen->busy());
  }
}

TEST_F(PageFixture, AStepUpWithoutATokenClearsTheEarlierOutput) {
  authorize(candidateOf().encodedPayload());
  ASSERT_TRUE(screen->hasOutput());
  // An absent token and one of white space alone are treated alike: neither is sent to the
  // authorizer.
  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>(" \n ")}) {
    token = none;
    authorize(candidateOf().encodedPayload());
    EXPECT_EQ(error(), copy().verificationRequired);
    EXPECT_EQ(screen->statusText(), QString());
    EXPECT_FALSE(screen->hasOutput());
    EXPECT_EQ(screen->outputText(), QString());
    EXPECT_FALSE(screen->busy());
  }
  // Only the first, successful run reached the authorizer. A cancelled password, tested below,
  // keeps the earlier output where a missing token clears it.
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PageFixture, APasswordLoopThatAsksAgainUntilTheVerifierSaysYes) {
  // The prompt at position i carries the error of the answer at i - 1: the empty one gives
  // prompts[1], "wrong" gives prompts[2], and so on. An exception from the verifier does not end
  // the loop: a code that ran out gets its own text, and the other failure reads like a wrong
  // password.
  const std::vector<std::optional<std::string>> answers = {"", "wrong", "expired", "broken", "right"};
  std::size_t next = 0;
  // The hook indexes the list without a bound, so it serves five prompts and has to be removed
  // before the next run.
  duringPrompt = [&] { answer = answers[next++]; };
  authorize(candidateOf().encodedPayload());
  ASSERT_EQ(prompts.size(), 5u);
  EXPECT_EQ(prompts[0], std::nullopt);
  EXPECT_EQ(prompts[1], std::string("Enter your Zelvane password to continue."));
  EXPECT_EQ(prompts[2], std::string("The password is not valid. Check it and try again."));
  EXPECT_EQ(prompts[3], std::string("The email code has expired. Enter the password again: if a code is needed, "
                                    "Zelvane will send a new one."));
  EXPECT_EQ(prompts[4], std::string("The password is not valid. Check it and try again."));
  // The empty answer never reached the verifier.
  EXPECT_EQ(verified, (std::vector<std::string>{"wrong", "expired", "broken", "right"}));
  EXPECT_TRUE(screen->hasOutput());

  // Cancelled: the authorization is refused and the output stays.
  duringPrompt = {};
  // An empty optional is a cancelled dialog, unlike the empty string, which makes the page ask
  // again.
  answer.reset();
  authorize(candidateOf().encodedPayload());
  EXPECT_EQ(error(), "Your Zelvane password is required to authorize the device.");
  EXPECT_TRUE(screen->hasOutput());
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(PageFixture, ARequestThatExpiresWhileTheDialogIsOpenStillGoesToTheAuthorizer) {
  const DevicePairingCandidateRequest candidate = candidateOf(60);
  // The request has 60 s left and the dialog takes 61. Its expiry is checked before the prompt and
  // does not stop the run after it, so the call still goes out. The package itself would hold
  // until 300 s; the candidate's earlier end makes the answer unusable.
  duringPrompt = [this] { clock->advance(seconds(61)); };
  authorize(candidate.encodedPayload());
  ASSERT_EQ(calls.size(), 1u);
  // The package check at the new time refuses it.
  EXPECT_EQ(error(), copy().authorizationFailed);
}

TEST_F(PageFixture, ACompletionRequestIsAnsweredWithItsTicket) {
  ScopedTimeZone zone("Europe/Rome");
  const DeviceKeyAuthorityCompletionRequest request = completionOf();
  ticket = ticketFor(request);
  authorize(request.encodedPayload());
  EXPECT_EQ(error(), "");
  EXPECT_EQ(calls, std::vector<std::string>{"completion " + std::string(kCompletionRequestId) + " step-up-token"});
  EXPECT_EQ(screen->outputText().toStdString(), encodeDeviceEnrollmentTicket(*ticket));
  // The page keeps the request's challenge next to the ticket. The code note below shows the
  // challenge's times, whereas the expiry shown is the ticket's: kNow + 200 s is 23:16:40 in Rome.
  EXPECT_EQ(screen->sourceChallenge(), request.sourceChallenge());
  EXPECT_EQ(screen->expiresAtText().toStdString(), "Expires at 23:16");
  // The challenge was issued a minute before now and expires 240 s after it.
  EXPECT_EQ(screen->codeInstruction().toStdString(),
            "The device that showed this request will ask for the email code Zelvane sent at 23:12. Enter that code "
            "there, not on this device. Valid until 23:17.");
}

TEST_F(PageFixture, ACompletionTicketMustComeFromThisDeviceForThisOwner) {
  const DeviceKeyAuthorityCompletionRequest request = completionOf();
  // Changed before signing, so the ticket is consistently signed and it is the other device's id
  // that gets it refused.
  ticket = ticketFor(request, [](Json& t) { t["authorizing_device_id"] = kOtherDevice; });
  authorize(request.encodedPayload());
  EXPECT_EQ(error(), copy().authorizationFailed);
  EXPECT_FALSE(screen->hasOutput());
  EXPECT_EQ(calls.size(), 1u);

  // A request of another owner never reaches the authorizer.
  const DeviceKeyAuthorityCompletionRequest foreign = completionOf("0e000000-0000-4000-8000-0000000000f1");
  // This ticket fits the foreign request, so the refusal has to come from comparing the request's
  // owner with the session's user.
  ticket = ticketFor(foreign);
  authorize(foreign.encodedPayload());
  EXPECT_EQ(error(), copy().authorizationFailed);
  EXPECT_EQ(calls.size(), 1u);
}

// A request that expired before Authorize is refused up front: no password
// is asked and no authorizer is called, for either kind of request.
TEST_F(PageFixture, AnExpiredRequestIsRefusedBeforeAnyPasswordPrompt) {
  struct Case {
    const char* name;
    std::string payload;
    std::int64_t now;  // seconds after the requests were made
  };
  // The first and third cases stand exactly on the expiry second: at kNow + 900 s a candidate that
  // lives 900 s is already expired.
  const std::vector<Case> cases = {
      {"candidate at its expiry", candidateOf(900).encodedPayload(), 900},
      {"candidate after it", candidateOf(900).encodedPayload(), 3600},
      {"completion at its challenge's expiry", completionOf().encodedPayload(), 240},
      {"completion after it", completionOf().encodedPayload(), 241},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The times are absolute and go back from 3600 to 240, so the clock is set and not advanced.
    // At 3600 both times of the session have been reached as well, and the page still reports the
    // expired request: that check comes before the one for a live session.
    clock->set(at(c.now));
    ticket = ticketFor(completionOf());
    authorize(c.payload);
    EXPECT_EQ(error(), copy().expiredRequest);
    EXPECT_FALSE(screen->hasOutput());
    EXPECT_FALSE(screen->busy());
  }
  EXPECT_TRUE(prompts.empty());
  EXPECT_TRUE(verified.empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageFixture, WithoutALiveSessionNoPasswordIsAsked) {
  // Two ways of having no live session: none at all, and one whose times both equal the clock's,
  // which counts as ended.
  for (std::optional<ZelvaneRuntimeSession> none :
       {std::optional<ZelvaneRuntimeSession>(),
        std::optional<ZelvaneRuntimeSession>(ZelvaneRuntimeSession(
            std::string(kEnrollmentOwnerId), "0e000000-0000-4000-8000-0000000000a1",
            std::string(kEnrollmentAuthorizingDeviceId), 2, "zelvane-api", "z1.c2Vzc2lvbg.dG9rZW4", at(0), at(0)))}) {
    session = none;
    authorize(candidateOf().encodedPayload());
    EXPECT_EQ(error(), copy().sessionRequired);
  }
  EXPECT_TRUE(prompts.empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageFixture, APageGoneDuringAWaitTakesNoResult) {
  duringAuthorizer = [this] { shown = false; };
  authorize(candidateOf().encodedPayload());
  // The request had already gone out, so the call is counted, but its answer is dropped without an
  // output, a status or an error.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(screen->hasOutput());
  EXPECT_EQ(screen->statusText(), QString());
  EXPECT_EQ(error(), "");

  // Gone while the dialog was open (a page of its own): nothing reaches the verifier.
  shown = true;
  duringAuthorizer = {};
  open();
  duringPrompt = [this] { shown = false; };
  authorize(candidateOf().encodedPayload());
  // The totals include the first page, which had one prompt, one password check and one call. The
  // second page adds its prompt alone.
  EXPECT_EQ(prompts.size(), 2u);
  EXPECT_EQ(verified.size(), 1u);
  EXPECT_EQ(calls.size(), 1u);
}

// ---- The page as a route of the root navigator

// Runs the event loop until the observed task ended (a bounded number of rounds).
bool ended(const std::shared_ptr<const TaskOutcome<void>>& outcome) {
  // A task still waiting after 200 rounds gives false, and so does one that ended with an error,
  // so a true result means that it finished normally.
  for (int round = 0; round < 200 && !outcome->done; ++round) QCoreApplication::processEvents();
  return outcome->done && !outcome->error;
}

class PlainRouteFactory final : public RouteFactory {
 public:
  // Serves just the "/" route under the page; the page itself is pushed as a ready route and does
  // not come from here.
  RouteContent buildRoute(const RouteSettings& settings) override {
    return {new QObject, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
};

TEST_F(PageFixture, AsARouteThePageAsksThroughItsOwnDialogAndStopsOncePopped) {
  PlainRouteFactory factory;
  SteppedFrameScheduler frames;
  RootNavigator navigator(factory, frames);
  navigator.setMounted(true);
  navigator.push(RouteSettings{QStringLiteral("/"), QVariant()});

  // requestPassword and isShown stay unset: the dialog and the stop after the pop have to come
  // from makeDevicePairingScreenRoute and the navigator.
  DevicePairingScreenServices services;
  services.currentSession = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    std::optional<ZelvaneRuntimeSession> current = session;
    co_return current;
  };
  services.verifyPassword = [this](ZelvaneRuntimeSession, std::string password) -> QCoro::Task<bool> {
    verified.push_back(password);
    co_return password == "right";
  };
  services.stepUp = [](ZelvaneRuntimeSession) -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>("step-up-token");
  };
  services.authorizeCandidate = [this](ZelvaneRuntimeSession, DevicePairingCandidateRequest,
                                       std::string) -> QCoro::Task<DevicePairingAuthorizationPackage> {
    calls.push_back("candidate");
    co_return DevicePairingAuthorizationPackage(package);
  };
  services.clock = clock;
  std::shared_ptr<NavigatorRoute> page = makeDevicePairingScreenRoute(std::move(services), navigator);
  navigator.pushRoute(page);
  auto* controller = qobject_cast<DevicePairingAuthorizeScreen*>(page->controller());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(page->viewSource().toString(),
            QStringLiteral("qrc:/qt/qml/Zelvane/settings/pairing/qml/DevicePairingAuthorizeScreen.qml"));

  // The password dialog comes up over the page: an empty answer, then the password.
  controller->setRequestText(QString::fromStdString(candidateOf().encodedPayload()));
  // observe() and not runToCompletion(): the task waits for a dialog that the test has to answer
  // itself, so it must be left pending.
  auto run = observe(controller->authorizeRequest());
  std::vector<QString> errors;
  for (const char* typed : {"", "right"}) {
    // Gives the page a turn of the event loop to put up its next dialog, which must then be the
    // top route.
    QCoreApplication::processEvents();
    std::shared_ptr<NavigatorRoute> top = navigator.top();
    ASSERT_TRUE(top && top->isPopup());
    auto* dialog = qobject_cast<DevicePairingAuthorizePasswordDialogController*>(top->controller());
    ASSERT_NE(dialog, nullptr);
    // Read before confirm() answers this dialog. The first one has no error, and the second one
    // tells of the empty answer.
    errors.push_back(dialog->errorText());
    dialog->confirm(QString::fromLatin1(typed));
  }
  ASSERT_TRUE(ended(run));
  EXPECT_EQ(errors, (std::vector<QString>{QString(), QStringLiteral("Enter your Zelvane password to continue.")}));
  EXPECT_EQ(verified, std::vector<std::string>{"right"});
  EXPECT_TRUE(controller->hasOutput());
  EXPECT_EQ(navigator.top(), page);

  // Popped while its dialog is open: cancelled, nothing else asked or authorized.
  auto again = observe(controller->authorizeRequest());
  QCoreApplication::processEvents();
  ASSERT_TRUE(navigator.top()->isPopup());
  // Takes the page out from under its dialog, which stays on top and can still be confirmed. The
  // local page pointer keeps the route object alive meanwhile.
  navigator.removeRoute(*page);
  qobject_cast<DevicePairingAuthorizePasswordDialogController*>(navigator.top()->controller())->confirm("right");
  ASSERT_TRUE(ended(again));
  // The right password came too late: the run ended, but verified still holds just the first run's
  // entry, and no second authorization was made.
  EXPECT_EQ(verified, std::vector<std::string>{"right"});
  EXPECT_EQ(calls.size(), 1u);
}

// ---- Rules of pasted text and of the texts

TEST(DevicePairingAuthorizeRules, PastedPayloadsLoseTheirWhiteSpace) {
  struct Case {
    std::string pasted;
    std::optional<std::string> payload;
  };
  // The non-ASCII literal is cut into pieces because a hex escape takes in all the hex digits that
  // follow: "\xa0c" would be read as one number. A paste that is empty or all white space gives no
  // payload, which is not the same as an empty one.
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {"  ab\r\nc\td \n", "abcd"},
      {"ab\xc2\xa0"
       "c\xe2\x80\xa8"
       "d\xef\xbb\xbf",
       "abcd"},  // no-break space, line separator, byte-order mark
      {"", std::nullopt},
      {" \n\t\r ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted);
    EXPECT_EQ(normalizeDevicePairingPayload(c.pasted), c.payload);
  }
  // Only the first 64 KiB of a paste is read.
  const std::string huge = std::string(64 * 1024, 'a') + "bbbb";
  // The excess is cut off silently, not refused: 65,536 letters a are kept and the four b are
  // lost.
  EXPECT_EQ(normalizeDevicePairingPayload(huge), std::string(64 * 1024, 'a'));
}

TEST(DevicePairingAuthorizeRules, TheRecipientOfTheCodeByClientTypeAndOs) {
  struct Case {
    std::string type;
    std::optional<std::string> os;
    std::string english;
  };
  // For "desktop" the system picks the label: "linux" and a missing system both fall back to
  // "computer". The unknown client type "watch" becomes "other device" and is not an error.
  const std::vector<Case> cases = {
      {"android", std::nullopt, "Android"},       {"ios", "ios", "iPhone or iPad"},
      {"desktop", "windows", "Windows computer"}, {"desktop", "macos", "Mac"},
      {"desktop", "linux", "computer"},           {"desktop", std::nullopt, "computer"},
      {"pwa_browser", std::nullopt, "browser"},   {"watch", std::nullopt, "other device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.os.value_or("-"));
    EXPECT_EQ(devicePairingRecipientLabel(DevicePairingCopy::fromLanguage("en"), c.type, c.os), c.english);
  }
  // "Android" and "Mac" are the same in every language.
  EXPECT_EQ(devicePairingRecipientLabel(DevicePairingCopy::fromLanguage("ar"), "desktop", std::string("macos")), "Mac");
  EXPECT_EQ(devicePairingRecipientLabel(DevicePairingCopy::fromLanguage("ru"), "android", std::nullopt), "Android");
}

TEST(DevicePairingAuthorizeRules, ACompletionRequestIsToldByItsVersionAlone) {
  const DevicePairingDecodedRequest completion = decodeDevicePairingRequest(completionOf().encodedPayload());
  EXPECT_TRUE(completion.completion.has_value());
  EXPECT_FALSE(completion.candidate.has_value());
  const DevicePairingDecodedRequest candidate = decodeDevicePairingRequest(candidateOf().encodedPayload());
  EXPECT_TRUE(candidate.candidate.has_value());
  EXPECT_FALSE(candidate.completion.has_value());
  // Any other payload is read as a candidate, whose decoder refuses it.
  EXPECT_THROW(decodeDevicePairingRequest(encodeDevicePairingPayload(Json{{"version", "something-else"}})),
               FormatException);
}

}  // namespace
}  // namespace zelvane
