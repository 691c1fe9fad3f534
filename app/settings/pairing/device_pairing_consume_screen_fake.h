// The root's side of the new device's pairing screen, scripted on virtual
// time for the screen's tests: a candidate or completion request prepared in
// a second, a completer that answers a session or the failure queued, and
// the records of every call; with the packages, completion requests and
// tickets those tests paste.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/iso8601.h"
#include "app/platform/sharing/clipboard_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/settings/pairing/device_pairing_consume_screen.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane::test {

using namespace std::chrono_literals;

inline constexpr char kUser[] = "5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11";
inline constexpr char kInstallId[] = "0e000000-0000-4000-8000-000000000008";
inline constexpr char kDevice[] = "0e000000-0000-4000-8000-000000000007";
inline constexpr char kAuthorizer[] = "0e000000-0000-4000-8000-000000000005";
inline constexpr char kChallenge[] = "0e000000-0000-4000-8000-000000000009";
// The user id is spelled out a second time here, so it has to change together with kUser.
inline constexpr char kDevicesPath[] = "/v1/users/5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11/devices";
// 2026-12-28 10:00:00 UTC.
inline constexpr std::int64_t kStart = 1798452000;

inline const DevicePairingConsumeCopy& english() { return DevicePairingConsumeCopy::fromLanguage("en"); }
// The length is passed explicitly because a string_view need not end in a null character.
inline QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The root's side of the screen, scripted: each call takes a second of
// virtual time and is recorded.
struct DevicePairingConsumeHarness {
  // Only the virtual clock begins at start. The expiries of candidates and packages count from
  // kStart, so with expiresIn 600 and a start of kStart + 700 the first candidate is already 100
  // seconds past its expiry.
  explicit DevicePairingConsumeHarness(std::int64_t expiresIn = 600, UtcInstant start = UtcInstant::fromSeconds(kStart))
      : scheduler(start), candidateExpiresIn(expiresIn) {}

  // The callbacks capture this harness by address, so it has to stay in place and outlive every
  // screen built from these inputs.
  DevicePairingConsumeInputs inputs() {
    DevicePairingConsumeInputs in;
    in.locale = ZelvaneLocale(QStringLiteral("en"));
    in.authenticationGeneration = generation;
    // Read anew at each call, while the line above copies the value once. A test that sets
    // generation to 5 after open() therefore leaves the screen holding 4 and seeing 5, which is
    // how an attempt is invalidated.
    in.currentAuthenticationGeneration = [this] { return generation; };
    // Records without waiting, so a clean-up adds no virtual time.
    in.clearInvalidatedAuthenticationAttempt = [this](std::optional<std::string> userId) -> QCoro::Task<void> {
      cleanUps.push_back(userId.value_or("<none>"));
      co_return;
    };
    in.onPaired = [this](ZelvaneRuntimeSession session, std::int64_t g) -> QCoro::Task<void> {
      co_await scheduler.sleepFor(1s);
      // Recorded before the hook and the failure, so a call that then throws still leaves its
      // entry, such as the device id followed by "@4".
      paired.push_back(session.deviceId() + "@" + std::to_string(g));
      if (duringOnPaired) duringOnPaired();
      if (onPairedFailure) std::rethrow_exception(onPairedFailure);
    };
    in.prepareCompletion = [this](std::int64_t) -> QCoro::Task<std::optional<DeviceKeyAuthorityCompletionRequest>> {
      calls.push_back("completion");
      co_await scheduler.sleepFor(1s);
      // Read after the wait, so a completion request set during that second still counts. None
      // sends the screen to prepareCandidate.
      std::optional<DeviceKeyAuthorityCompletionRequest> answer = completion;
      co_return answer;
    };
    in.prepareCandidate = [this](std::int64_t) -> QCoro::Task<DevicePairingCandidateRequest> {
      calls.push_back("candidate");
      co_await scheduler.sleepFor(1s);
      // Thrown before the counter moves, so a failed preparation uses up no candidate number. The
      // failure is not cleared here: each later preparation fails too until the test resets it.
      if (prepareFailure) std::rethrow_exception(prepareFailure);
      ++prepared;
      co_return candidateNumber(prepared);
    };
    in.discardRequest = [this](std::optional<std::string> payload) { discarded.push_back(payload.value_or("<none>")); };
    in.completePairing = [this](DevicePairingCandidateRequest candidate, DevicePairingAuthorizationPackage package,
                                std::optional<std::string> code, ZelvaneZ2EmailOtpResolverPtr resolver,
                                std::int64_t g) -> QCoro::Task<ZelvaneRuntimeSession> {
      // Recorded before the wait, so an attempt that fails afterwards still counts. completions()
      // relies on the leading "complete " of this text.
      calls.push_back("complete " + candidate.requestId() + " " + package.challengeId() +
                      " code=" + code.value_or("none") + " g=" + std::to_string(g) + (resolver ? " resolver" : ""));
      co_await scheduler.sleepFor(1s);
      // Runs while the screen is still waiting for its answer, which lets a test change the
      // generation or drop the screen in mid-completion.
      if (duringCompletion) duringCompletion();
      // Each call takes one entry from the queue, and a null entry stands for success: a queue of
      // null and then a failure lets the first call through and fails the second. The pointer is
      // copied out first because pop_front destroys the element.
      if (!completionFailures.empty()) {
        const std::exception_ptr failure = completionFailures.front();
        completionFailures.pop_front();
        if (failure) std::rethrow_exception(failure);
      }
      // The session takes its device from the pasted package, and its times count from the clock
      // after the second's wait.
      co_return ZelvaneRuntimeSession(kUser, "session-b", package.deviceId(), 1, "zelvane-api", "token-b",
                                      now() + std::chrono::seconds(3600), now() + std::chrono::seconds(900));
    };
    in.completeAccess = [this](DeviceKeyAuthorityCompletionRequest request, DeviceEnrollmentTicket ticket,
                               std::int64_t g) -> QCoro::Task<ZelvaneRuntimeSession> {
      // The "access " prefix keeps these calls out of completions(). This path consults neither
      // duringCompletion nor completionFailures.
      calls.push_back("access " + request.candidateRequestId() + " " + ticket.sourceZ2ChallengeId() +
                      " g=" + std::to_string(g));
      co_await scheduler.sleepFor(1s);
      co_return ZelvaneRuntimeSession(kUser, "session-a2", ticket.deviceId(), 1, "zelvane-api", "token-a2",
                                      now() + std::chrono::seconds(3600), now() + std::chrono::seconds(900));
    };
    in.addAuthorizedDevice = [this](const AuthorizedDevice& device) { devices.push_back(device); };
    in.observationRoot = this;
    in.observationOwnerChanged = [this](ZelvanePairingObservationOwner&, bool open) {
      owners.push_back(open ? "open" : "closed");
    };
    in.clipboard = clipboard;
    // The screen reads the same clock that the sleeps advance, so expiry checks and waits agree.
    in.clock = &scheduler.clock();
    return in;
  }

  UtcInstant now() const { return scheduler.clock().now(); }

  DevicePairingCandidateRequest candidateNumber(int n) const {
    // The number is appended as the last digit of the id, so 1 gives an ending of 0101. Only 0 to
    // 9 keep the twelve digits of a UUID's last group.
    return DevicePairingCandidateRequest("0e000000-0000-4000-8000-00000000010" + std::to_string(n),
                                         enrollmentTargetSigningPublicKey(), kInstallId, "desktop",
                                         UtcInstant::fromSeconds(kStart) + std::chrono::seconds(candidateExpiresIn));
  }

  // The request id, install id and key hash are copied from the answered candidate, so the package
  // matches that one. Passing another candidate gives a package that does not match the request on
  // screen.
  DevicePairingAuthorizationPackage package(const DevicePairingCandidateRequest& answered, bool otpRequired,
                                            std::int64_t expiresIn = 600) const {
    DevicePairingAuthorizationPackage::Fields f;
    f.requestId = answered.requestId();
    f.challengeId = kChallenge;
    f.deviceId = kDevice;
    f.deviceGeneration = 1;
    f.clientInstallId = answered.clientInstallId();
    f.authorizingDeviceId = kAuthorizer;
    f.authorizingDeviceGeneration = 2;
    f.nonce = "0e000000-0000-4000-8000-00000000000a";
    f.expiresAt = UtcInstant::fromSeconds(kStart) + std::chrono::seconds(expiresIn);
    f.candidatePublicKeySha256 = answered.candidatePublicKeySha256();
    f.otpRequired = otpRequired;
    // Filler of the right form, 64 equal bytes, not computed from the other fields.
    f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x77));
    return DevicePairingAuthorizationPackage(f);
  }

  // The screen, its first request prepared.
  DevicePairingConsumeScreen& open() {
    // On a second open() the new screen is constructed before the assignment destroys the old one.
    screen = std::make_unique<DevicePairingConsumeScreen>(inputs());
    // The constructor only starts the preparation; draining the scheduler carries it through its
    // one-second waits.
    scheduler.runUntilIdle();
    return *screen;
  }
  void run(QCoro::Task<void> task) { scheduler.runTaskUntilIdle(std::move(task)); }
  int completions() const {
    int n = 0;
    // rfind with position 0 tests the start of the text only. The trailing space matters to the
    // match, and "completion" entries are not counted.
    for (const std::string& call : calls) n += call.rfind("complete ", 0) == 0 ? 1 : 0;
    return n;
  }

  VirtualScheduler scheduler;
  std::optional<DeviceKeyAuthorityCompletionRequest> completion;
  std::int64_t candidateExpiresIn;
  std::int64_t generation = 4;
  int prepared = 0;
  std::exception_ptr prepareFailure;
  std::deque<std::exception_ptr> completionFailures;
  std::exception_ptr onPairedFailure;
  std::function<void()> duringCompletion;
  std::function<void()> duringOnPaired;
  std::vector<std::string> calls;
  std::vector<std::string> cleanUps;
  std::vector<std::string> paired;
  std::vector<std::string> discarded;
  std::vector<std::string> owners;
  std::vector<AuthorizedDevice> devices;
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  // Declared last so that it is destroyed first: the screen's destructor may still call
  // discardRequest, which writes to discarded above.
  std::unique_ptr<DevicePairingConsumeScreen> screen;
};

// The payload broken into lines of 40 characters, as a mail or a chat would.
inline QString withLineBreaks(const std::string& payload) {
  QString broken;
  // A payload of 100 characters becomes pieces of 40, 40 and 20, each followed by a line break and
  // two blanks; substr shortens the last piece by itself.
  for (std::size_t at = 0; at < payload.size(); at += 40) {
    broken += QString::fromStdString(payload.substr(at, 40)) + QStringLiteral("\r\n  ");
  }
  return QStringLiteral("\n ") + broken;
}
// An installation with a device-bound session but no Key Authority
// enrolment: its self-authorized challenge (issued at the fixtures' time,
// 200 s to live, with or without the e-mail code) and the ticket an active
// device signs for it.
inline constexpr char kSourceChallenge[] = "0e000000-0000-4000-8000-0000000000d1";
inline DeviceKeyAuthorityCompletionRequest completionRequest(bool emailCode) {
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = kSourceChallenge;
  c["purpose"] = "key_authority";
  c["user_id"] = kEnrollmentOwnerId;
  c["device_id"] = kEnrollmentTargetDeviceId;
  c["device_generation"] = 1;
  c["client_install_id"] = kEnrollmentTargetInstallId;
  c["authorizing_device_id"] = kEnrollmentTargetDeviceId;
  c["authorizing_device_generation"] = 1;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = "0e000000-0000-4000-8000-0000000000d2";
  // Issue and expiry count from kEnrollmentIssuedAt, not kStart, so a harness using this request
  // needs a start within the 200 seconds after that time.
  c["issued_at"] = formatIso8601Utc(UtcInstant::fromSeconds(kEnrollmentIssuedAt));
  c["challenge_nonce_base64url"] = "DgAAAAAAQACAAAAAAAAA0g";
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(kEnrollmentIssuedAt + 200));
  c["candidate_public_key_sha256"] = zelvaneBodySha256Base64Url({});
  c["email_confirmation_required"] = emailCode;
  c["signing_input"] = "";
  Json r = Json::object();
  r["version"] = "zelvane-ka-completion-request-v1";
  r["purpose"] = "ka_completion";
  r["candidate_request_id"] = kEnrollmentCandidateRequestId;
  r["target_signing_public_key"] = enrollmentTargetSigningPublicKey();
  // The challenge is taken as it stands at this call, so its fields have to be set above; later
  // changes to c would not reach the request.
  r["source_challenge"] = withDeviceChallengeSigningInput(c);
  // Going through the encoded text gives the tests a request read by the record's own decoder.
  return DeviceKeyAuthorityCompletionRequest::decode(base64UrlEncodeUnpadded(bytesOf(writeJson(r))));
}

// Passing kSourceChallenge gives a ticket that names the request's own challenge; another id gives
// one that does not.
inline std::string ticketPayloadFor(const DeviceKeyAuthorityCompletionRequest& request, const char* sourceChallenge) {
  Json t = deviceEnrollmentTicketJson(kDeviceEnrollmentZ2ModeKeyAuthority);
  t["source_z2_challenge_id"] = sourceChallenge;
  // The digest is taken from this very request, so a ticket made for one request does not fit
  // another with a different signing input.
  t["z2_transcript_sha256"] = deviceEnrollmentDigest(request.sourceChallenge().signingInput());
  // Signing comes after both fields are replaced, so the signed ticket carries the new values.
  return base64UrlEncodeUnpadded(bytesOf(writeJson(signedDeviceEnrollmentTicket(t).toJson())));
}

}  // namespace zelvane::test
