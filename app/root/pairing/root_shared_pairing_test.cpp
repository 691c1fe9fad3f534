// The shared pairing snapshot of the root: its deadline, its timer, the
// refusals of snapshot and re-validation, its end when another hosted-auth
// session is remembered, the candidate epoch and the observed pairing stages.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/with_timeout.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/method_channel.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "app/records/devices/device_pairing_candidate_request.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/metadata_signing_key_store.h"
#include "tests/support/rigs/root_admission_rig.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::admissionEvent;
using test::RootAdmissionRig;

constexpr const char* kUser = "5b0c6a52-29d6-4a39-9d7e-8f5f8b0d7a11";
constexpr const char* kOtherUser = "9a4e1c77-3f20-4d8b-b6a1-52c0e9d4f308";
constexpr const char* kIdentity = "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44";
constexpr const char* kOtherIdentity = "6e2b8d41-0a9c-4f7e-9b35-d81c4a7f2e60";
constexpr const char* kInstallId = "0e000000-0000-4000-8000-000000000008";
constexpr const char* kOtherInstallId = "0e000000-0000-4000-8000-0000000000ee";
constexpr const char* kRequestId = "0e000000-0000-4000-8000-000000000003";
constexpr const char* kOtherRequestId = "0e000000-0000-4000-8000-0000000000dd";
constexpr const char* kChallengeId = "0e000000-0000-4000-8000-0000000000d1";
// Worlds whose clock stands ten seconds after the issue instant have 190 s of the challenge left,
// which is the deadline the completion test expects.
constexpr std::int64_t kChallengeExpiry = test::kEnrollmentIssuedAt + 200;

// Only the metadata reads are answered; the shared pairing makes no other call.
using MetadataSigningKeys = test::MetadataSigningKeyStore;

// The identity travels in the session_id claim alone, as the session object built below has no
// parameter for it. Tests that later compare hostedAuthSessionId with kIdentity are reading this
// claim back.
std::string hostedToken(const std::string& userId, const std::string& identity) {
  return accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":")" + identity + R"(","aal":"aal1"})");
}

// The expiry is a field of the session and not a claim of the token, so a case can shorten the
// session bound while the token text for that user and identity stays the same.
ZelvaneSupabaseAuthSession hostedSession(const std::string& userId, const std::string& identity, UtcInstant expiresAt) {
  return ZelvaneSupabaseAuthSession(hostedToken(userId, identity), "bearer", std::string("refresh-1"), expiresAt,
                                    ZelvaneSupabaseUser{userId, "ada@example.com", {}});
}

// Device, generation and session are left unset, which is why a candidate's snapshot shows no
// device, generation 0 and no session. The public key is the one request() puts into a candidate,
// so key and request agree unless a case changes one of them.
DeviceSigningKeyMetadata unboundKey(const std::string& installId = kInstallId) {
  DeviceSigningKeyMetadata metadata;
  metadata.clientInstallId = installId;
  metadata.publicKeyBase64Url = test::enrollmentTargetSigningPublicKey();
  return metadata;
}

enum class Failure { none, pairingInvalidated, attemptInvalidated, format };

// Sorts a failure by its exception type. A type outside the three known ones records a test
// failure itself, so returning none for it cannot let a case that expects success pass unnoticed.
Failure failureOf(const std::exception_ptr& error) {
  if (!error) return Failure::none;
  try {
    std::rethrow_exception(error);
  } catch (const WindowsPairingInvalidated&) {
    return Failure::pairingInvalidated;
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return Failure::attemptInvalidated;
  } catch (const FormatException&) {
    return Failure::format;
  } catch (...) {
    ADD_FAILURE() << "unexpected failure";
    return Failure::none;
  }
}

// The counter comes in as a parameter because a coroutine keeps its parameters in its own frame. A
// lambda that was itself the coroutine would read its captures from the lambda object, which would
// then have to outlive the task.
QCoro::Task<int> answerSeven(int* runs) {
  ++*runs;
  co_return 7;
}

// No co_ keyword appears here, so this is an ordinary function: the count goes up and StateError
// leaves the call itself, before a task exists. failingStage() further down shows the other form,
// where the error arrives through the awaited task.
QCoro::Task<int> failStep(int* runs) {
  ++*runs;
  throw StateError("step broke");
}

// A signed-in user whose window admission is presentable, with an unbound
// installation key, on the rig's virtual time.
class SharedPairingWorld {
 public:
  // `clockAt` sets the wall clock first (the records of a Key Authority
  // completion carry fixed instants).
  explicit SharedPairingWorld(std::optional<UtcInstant> clockAt = std::nullopt, const std::string& userId = kUser) {
    // The admission is started before the clock is set and before a session is remembered, because
    // remember() needs the root and its generation.
    rig.stream = {admissionEvent(1, "initial")};
    rig.startAdmission();
    // This has to come before now() is read for the session expiry below. Otherwise the 3600 s
    // would count from the rig's old clock and not from the instant the fixtures are built around.
    if (clockAt) rig.base.scheduler.clock().set(*clockAt);
    // The root shares this store with the test, so a case can edit or clear `keys.metadata` after
    // construction and the next snapshot sees the change. The same object counts the reads.
    rig.root().context().services.deviceSigningKeyStore = keyStore;
    keys.metadata[userId] = unboundKey();
    remember(hostedSession(userId, kIdentity, now() + seconds(3600)));
  }

  RootAdmissionRig rig;
  std::shared_ptr<MetadataSigningKeys> keyStore = std::make_shared<MetadataSigningKeys>();
  // Bound to what `keyStore` points at, so it must stay declared after it: members are initialised
  // in declaration order.
  MetadataSigningKeys& keys = *keyStore;
  int stepRuns = 0;

  RootPairingAdmission& pairing() { return rig.root().pairingAdmission(); }
  std::int64_t generation() { return rig.root().authenticationGeneration(); }
  UtcInstant now() const { return rig.base.now(); }
  // Runs what is due without moving virtual time (the pre-auth window and
  // the deadline timer wait).
  void run() { rig.base.scheduler.advanceBy(Duration(0)); }

  // Remembers the session under the root's present generation and drains the queue so that the
  // result can be checked at once. The ASSERTs leave this function only; after a failure the test
  // is marked failed, yet the caller carries on.
  void remember(const ZelvaneSupabaseAuthSession& session) {
    auto remembered =
        observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(session, generation()));
    run();
    ASSERT_TRUE(remembered->done);
    ASSERT_FALSE(remembered->error);
  }

  // The expiry counts from the virtual time of the call, so a test that moves the clock has to
  // build its request afterwards. With the default arguments the installation and public key match
  // unboundKey(), and each refusal case departs from that in one chosen respect.
  DevicePairingCandidateRequest request(Duration expiresIn = seconds(600), const std::string& requestId = kRequestId,
                                        const std::string& installId = kInstallId, bool keyAuthority = false) const {
    DevicePairingCandidateOptions options;
    options.clientOs = "windows";
    options.supportsKeyAuthorityEnrollment = keyAuthority;
    return DevicePairingCandidateRequest(requestId, test::enrollmentTargetSigningPublicKey(), installId, "desktop",
                                         now() + expiresIn, options);
  }

  // Request id, installation and key hash are taken from `answered`, so the package fits exactly
  // that request. Handing in a different request is how a case makes a package that answers the
  // wrong one.
  DevicePairingAuthorizationPackage package(const DevicePairingCandidateRequest& answered, bool otpRequired,
                                            Duration expiresIn = seconds(600)) const {
    DevicePairingAuthorizationPackage::Fields f;
    f.requestId = answered.requestId();
    f.challengeId = "0e000000-0000-4000-8000-000000000009";
    f.deviceId = "0e000000-0000-4000-8000-000000000007";
    f.deviceGeneration = 1;
    f.clientInstallId = answered.clientInstallId();
    f.authorizingDeviceId = "0e000000-0000-4000-8000-000000000005";
    f.authorizingDeviceGeneration = 2;
    f.nonce = "0e000000-0000-4000-8000-00000000000a";
    f.expiresAt = now() + expiresIn;
    f.candidatePublicKeySha256 = answered.candidatePublicKeySha256();
    f.otpRequired = otpRequired;
    f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x77));
    // A ticket goes in only if the request announced Key Authority support. It adds its own expiry
    // to the bounds of the deadline, so the plain cases leave it out.
    if (answered.supportsKeyAuthorityEnrollment()) {
      f.supportsKeyAuthorityEnrollment = true;
      f.deviceEnrollmentTicket = test::signedDeviceEnrollmentTicket();
    }
    return DevicePairingAuthorizationPackage(f);
  }

  // Stamps the candidate with the current generation. A case that needs an older one calls
  // setWindowsCandidate() directly, and `userId` changes the owner without touching the request.
  void holdCandidate(const DevicePairingCandidateRequest& held, const std::string& userId = kUser) {
    pairing().setWindowsCandidate(WindowsPairingCandidate{userId, held}, generation());
  }

  // The three slots are positional and their meaning depends on `kind`: here request, package and
  // one-time code. CompletionWorld::input() fills the first two with a completion request and a
  // ticket instead.
  static WindowsPairingInput input(const DevicePairingCandidateRequest& sent,
                                   const DevicePairingAuthorizationPackage& answer,
                                   std::optional<std::string> code = std::nullopt) {
    WindowsPairingInput in;
    in.kind = WindowsPairingInputKind::candidate;
    in.first = sent.encodedPayload();
    in.second = answer.encodedPayload();
    in.third = std::move(code);
    return in;
  }

  // Runs one step under a snapshot for the current generation and returns its outcome after
  // draining the queue. Virtual time stays where it is, so the deadline timer is still waiting
  // when the caller looks. A step for an older generation cannot be made this way.
  std::shared_ptr<const TaskOutcome<int>> start(WindowsPairingInput in, bool stepFails = false) {
    int* runs = &stepRuns;
    // The lambda only picks a function and passes the pointer on. It copies both values, so the
    // step does not depend on the locals of start().
    std::function<QCoro::Task<int>()> step = [runs, stepFails] {
      return stepFails ? failStep(runs) : answerSeven(runs);
    };
    auto outcome = observe(pairing().withWindowsSharedPairing<int>(std::move(in), generation(), step));
    run();
    return outcome;
  }

  // A held candidate expiring in `candidateSeconds` completed under a snapshot.
  std::shared_ptr<const TaskOutcome<int>> pairCandidate(Duration candidateExpiresIn = seconds(600),
                                                        bool stepFails = false) {
    // The package keeps its default 600 s, so a shorter candidate decides the deadline: with 200 s
    // the bounds are 200, 600, 3600 for the session and 900 for the pre-auth window.
    const auto held = request(candidateExpiresIn);
    holdCandidate(held);
    return start(input(held, package(held, false)), stepFails);
  }

  // Asks about the generation the root has at this moment, so a stale generation cannot be the
  // reason for a false answer. That leaves the passed deadline as what the timer test observes.
  bool attemptCurrent() { return isCurrentAuthenticationAttempt(rig.root().context(), generation()); }
  // One entry in the log is enough; how often a purge ran is not told apart.
  bool purged() const {
    for (const auto& entry : rig.lifecycleLog)
      if (entry == "purge") return true;
    return false;
  }
};

// Each row makes a different bound the smallest and keeps the others clearly above it, so a bound
// that was ignored would show up as a later deadline in its own row.
TEST(RootSharedPairing, TheSnapshotDeadlineIsTheEarliestOfItsBounds) {
  struct Case {
    std::string name;
    Duration candidate;
    Duration package;
    Duration hostedSession;
    Duration preAuthStartedAgo;
    Duration expected;
  };
  // The last row, worked through: candidate and package end 1000 s after the start and the session
  // 3600 s after it, while the 900 s window has already used 300 s. The smallest remainder is 900
  // - 300 = 600 s.
  const std::vector<Case> cases = {
      {"nothing earlier than 900 s", seconds(1000), seconds(1000), seconds(3600), seconds(0), seconds(900)},
      {"a candidate expiring in 200 s", seconds(200), seconds(600), seconds(3600), seconds(0), seconds(200)},
      {"the package expiring first", seconds(600), seconds(150), seconds(3600), seconds(0), seconds(150)},
      {"the hosted-auth session expiring first", seconds(600), seconds(600), seconds(100), seconds(0), seconds(100)},
      {"a pre-auth window begun 300 s ago", seconds(1000), seconds(1000), seconds(3600), seconds(300), seconds(600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPairingWorld world;
    // The session is remembered before the clock moves, so the coming wait is added to its expiry.
    // In the last row 3600 + 300 s from now leaves the intended 3600 s at `started`.
    world.remember(hostedSession(kUser, kIdentity, world.now() + c.hostedSession + c.preAuthStartedAgo));
    world.rig.base.scheduler.advanceBy(c.preAuthStartedAgo);
    const UtcInstant started = world.now();
    // Built after the wait on purpose: the candidate and package durations then count from
    // `started`, the same instant the expected deadline is measured from.
    const auto held = world.request(c.candidate);
    world.holdCandidate(held);
    const auto outcome = world.start(SharedPairingWorld::input(held, world.package(held, false, c.package)));
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(failureOf(outcome->error), Failure::none);
    EXPECT_EQ(*outcome->value, 7);
    EXPECT_EQ(world.stepRuns, 1);
    const auto& stored = world.pairing().windowsSharedPairing();
    ASSERT_TRUE(stored);
    EXPECT_EQ(UtcInstant::fromMicroseconds(stored->expiresAtUtcMicroseconds), started + c.expected);
    // The deadline is held in two places, the snapshot and the root's context, and they must name
    // the same instant. Ending the pairing has to clear both, which the re-validation test checks.
    EXPECT_EQ(world.rig.root().context().sharedPairingIntentDeadline, started + c.expected);
    EXPECT_EQ(world.pairing().windowsSharedPairingGeneration(), world.generation());
    EXPECT_EQ(stored->userId, kUser);
    EXPECT_EQ(stored->hostedAuthSessionId, kIdentity);
    EXPECT_EQ(stored->clientInstallId, kInstallId);
    EXPECT_EQ(stored->devicePublicKey, test::enrollmentTargetSigningPublicKey());
    // The installation key is not bound to a device yet, so these three stay empty. A Key
    // Authority completion fills them in.
    EXPECT_FALSE(stored->deviceId.has_value());
    EXPECT_EQ(stored->deviceGeneration, 0);
    EXPECT_FALSE(stored->sessionId.has_value());
    EXPECT_EQ(stored->input.first, held.encodedPayload());
    // Read once for the snapshot and once for the re-validation.
    EXPECT_EQ(world.keys.reads, 2);
    // True although the snapshot has no device-bound session id: a candidate's pairing counts as
    // holding a token as well, and ending it early leads to a purge.
    EXPECT_TRUE(world.pairing().windowsPairingHoldsSessionToken());
  }
}

TEST(RootSharedPairing, TheEnrolmentTicketOfAPackageBoundsTheDeadline) {
  // Ten seconds after the fixtures' ticket was issued: it expires in 290 s.
  SharedPairingWorld world(UtcInstant::fromSeconds(test::kEnrollmentIssuedAt + 10));
  const UtcInstant started = world.now();
  // The last argument is what makes package() attach the ticket. Its 290 s are then the least of
  // 600 s for the candidate, 600 s for the package, 3600 s for the session and 900 s for the
  // window.
  const auto held = world.request(seconds(600), kRequestId, kInstallId, true);
  world.holdCandidate(held);
  const auto outcome = world.start(SharedPairingWorld::input(held, world.package(held, false)));
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(failureOf(outcome->error), Failure::none);
  ASSERT_TRUE(world.pairing().windowsSharedPairing());
  EXPECT_EQ(UtcInstant::fromMicroseconds(world.pairing().windowsSharedPairing()->expiresAtUtcMicroseconds),
            started + seconds(290));
}

// The three rows tell a pairing that is still open at its deadline from two that ended sooner,
// once by an explicit clear and once through a failing step. Only the open one may purge, lock and
// invalidate the attempt.
TEST(RootSharedPairing, AtTheDeadlineTheTimerPurgesAndEveryAttemptCheckFailsFromThatInstant) {
  struct Case {
    std::string name;
    bool stepFails;
    bool clearedBefore;
    bool purges;
  };
  const std::vector<Case> cases = {
      {"the pairing still open", false, false, true},
      {"the pairing ended before the deadline", false, true, false},
      {"the step failed", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPairingWorld world;
    const auto outcome = world.pairCandidate(seconds(200), c.stepFails);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->error != nullptr, c.stepFails);
    // A failing step takes its snapshot and timer with it, whereas a successful step leaves both
    // in place, because the pairing goes on after the step that opened it.
    EXPECT_EQ(world.pairing().windowsSharedPairing() != nullptr, !c.stepFails);
    EXPECT_EQ(world.pairing().windowsSharedPairingTimerPending(), !c.stepFails);
    // The clear has to lift the deadline as well as the snapshot. If the instant stayed behind in
    // the context, the attempt check would still turn false at 200 s with no pairing open.
    if (c.clearedBefore) world.pairing().clearWindowsSharedPairing();
    // 199 s and then one more second put the checks on both sides of the 200 s deadline. The
    // second step lands exactly on it, so the test fixes that the deadline instant itself already
    // counts as expired.
    world.rig.base.scheduler.advanceBy(seconds(199));
    EXPECT_TRUE(world.attemptCurrent());
    EXPECT_FALSE(world.purged());
    world.rig.base.scheduler.advanceBy(seconds(1));
    // Asked before run(), because the check must fail from the deadline on without waiting for
    // further queued work. The drain after it lets the purge finish before the log is read.
    EXPECT_EQ(world.attemptCurrent(), !c.purges);
    world.run();
    EXPECT_EQ(world.purged(), c.purges);
    EXPECT_EQ(world.rig.lifecycle->isLocked(), c.purges);
  }
}

// Each row prepares one departure from a valid pairing and names the kind of failure it must end
// in. The kinds matter as much as the refusal: a mismatch with the held state, a malformed or
// expired input and a stale attempt are reported as different exceptions.
TEST(RootSharedPairing, TheSnapshotRefusesEveryMismatch) {
  struct Case {
    std::string name;
    std::function<WindowsPairingInput(SharedPairingWorld&)> prepare;
    Failure failure;
  };
  using World = SharedPairingWorld;
  // Holds and sends the same request, so that in the rows using it only the code rule can decide.
  // The code must be present exactly when the package asks for one, and be six digits with nothing
  // around them.
  const auto heldAndAnswered = [](World& w, bool otp, std::optional<std::string> code) {
    const auto held = w.request();
    w.holdCandidate(held);
    return World::input(held, w.package(held, otp), std::move(code));
  };
  // The rows hold functions instead of finished inputs, because an input depends on the clock,
  // generation and held candidate of a world that the loop creates later.
  const std::vector<Case> cases = {
      {"six digits asked and given", [&](World& w) { return heldAndAnswered(w, true, std::string("123456")); },
       Failure::none},
      {"no code asked, none given", [&](World& w) { return heldAndAnswered(w, false, std::nullopt); }, Failure::none},
      {"no code asked but one given", [&](World& w) { return heldAndAnswered(w, false, std::string("123456")); },
       Failure::pairingInvalidated},
      {"a code asked, none given", [&](World& w) { return heldAndAnswered(w, true, std::nullopt); },
       Failure::pairingInvalidated},
      {"five digits", [&](World& w) { return heldAndAnswered(w, true, std::string("12345")); },
       Failure::pairingInvalidated},
      {"seven digits", [&](World& w) { return heldAndAnswered(w, true, std::string("1234567")); },
       Failure::pairingInvalidated},
      {"a letter", [&](World& w) { return heldAndAnswered(w, true, std::string("12345a")); },
       Failure::pairingInvalidated},
      {"blanks around the digits", [&](World& w) { return heldAndAnswered(w, true, std::string(" 123456")); },
       Failure::pairingInvalidated},
      {"no candidate held",
       [](World& w) {
         // The input is complete and consistent in itself; what is missing is the holdCandidate()
         // call. A request has to be known to the pairing before an answer to it is accepted.
         const auto sent = w.request();
         return World::input(sent, w.package(sent, false));
       },
       Failure::pairingInvalidated},
      {"the candidate of another user",
       [](World& w) {
         const auto held = w.request();
         w.holdCandidate(held, kOtherUser);
         return World::input(held, w.package(held, false));
       },
       Failure::pairingInvalidated},
      {"a candidate of an earlier generation",
       [](World& w) {
         const auto held = w.request();
         // Set directly since holdCandidate() would stamp the current generation. The request is
         // the same as the one sent, which leaves the generation as the sole difference.
         w.pairing().setWindowsCandidate(WindowsPairingCandidate{kUser, held}, w.generation() - 1);
         return World::input(held, w.package(held, false));
       },
       Failure::pairingInvalidated},
      {"another request than the held one",
       [](World& w) {
         // Held and sent requests share key, installation and expiry and differ in the request id,
         // so comparing the other fields would not be enough to refuse this.
         w.holdCandidate(w.request(seconds(600), kOtherRequestId));
         const auto sent = w.request();
         return World::input(sent, w.package(sent, false));
       },
       Failure::pairingInvalidated},
      {"a request of another installation",
       [](World& w) {
         // Held, sent and answered requests agree with each other here. The refusal comes from the
         // installation key, which belongs to kInstallId.
         const auto held = w.request(seconds(600), kRequestId, kOtherInstallId);
         w.holdCandidate(held);
         return World::input(held, w.package(held, false));
       },
       Failure::pairingInvalidated},
      {"no installation key",
       [](World& w) {
         w.keys.metadata.clear();
         const auto held = w.request();
         w.holdCandidate(held);
         return World::input(held, w.package(held, false));
       },
       Failure::pairingInvalidated},
      {"no hosted-auth session",
       [](World& w) {
         w.rig.root().hostedAuthSession().forgetSupabaseAuthSession();
         const auto held = w.request();
         w.holdCandidate(held);
         return World::input(held, w.package(held, false));
       },
       Failure::pairingInvalidated},
      {"a package answering another request",
       [](World& w) {
         const auto held = w.request();
         w.holdCandidate(held);
         // The request sent is the held one, so the candidate checks pass and the package fails
         // against it. That counts as a malformed answer, hence `format` and not an invalidated
         // pairing.
         return World::input(held, w.package(w.request(seconds(600), kOtherRequestId), false));
       },
       Failure::format},
      {"an expired candidate",
       [](World& w) {
         // Expires at the present instant, the edge of the range: an expiry equal to now is
         // already too late. The package still has 600 s, so the candidate alone causes the
         // refusal.
         const auto held = w.request(seconds(0));
         w.holdCandidate(held);
         return World::input(held, w.package(held, false));
       },
       Failure::format},
      {"a snapshot already stored",
       [](World& w) {
         // The first pairing runs its step and stores a snapshot before the call under test. This
         // is why the loop counts steps from a baseline and compares with the snapshot seen
         // before.
         EXPECT_FALSE(w.pairCandidate()->error);
         const auto held = w.request();
         return World::input(held, w.package(held, false));
       },
       Failure::attemptInvalidated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // The preparation must run before the two baselines are taken, since it may itself store a
    // snapshot and run a step.
    WindowsPairingInput in = c.prepare(world);
    const int runsBefore = world.stepRuns;
    // Copied and not bound as a reference, so that it keeps naming the earlier snapshot. The later
    // comparison is by pointer and would notice a new snapshot with equal contents.
    const auto before = world.pairing().windowsSharedPairing();
    const auto outcome = world.start(std::move(in));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(failureOf(outcome->error), c.failure);
    EXPECT_EQ(world.stepRuns - runsBefore, c.failure == Failure::none ? 1 : 0);
    if (c.failure != Failure::none) {
      // A refused step stores nothing; the snapshot seen before stays.
      EXPECT_EQ(world.pairing().windowsSharedPairing(), before);
    }
  }
}

// The candidate and the step both belong to the older generation and so agree with one another.
// The root has moved on, and that alone must stop the step before a snapshot is stored.
TEST(RootSharedPairing, AStepOfAnOlderGenerationNeverTakesASnapshot) {
  SharedPairingWorld world;
  const auto held = world.request();
  world.holdCandidate(held);
  // Read before the advance and passed by hand further down, because start() would take the new
  // generation and miss the point of the test.
  const std::int64_t old = world.generation();
  world.rig.root().advanceAuthenticationGeneration();
  int* runs = &world.stepRuns;
  std::function<QCoro::Task<int>()> step = [runs] { return answerSeven(runs); };
  auto outcome = observe(world.pairing().withWindowsSharedPairing<int>(
      SharedPairingWorld::input(held, world.package(held, false)), old, step));
  world.run();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(failureOf(outcome->error), Failure::attemptInvalidated);
  EXPECT_EQ(world.stepRuns, 0);
  EXPECT_EQ(world.pairing().windowsSharedPairing(), nullptr);
}

TEST(RootSharedPairing, TheReValidationRefusesAStoredSessionOfAnotherIdentity) {
  // The session in memory is the user's; the stored record was replaced by
  // another identity's meanwhile: the fresh restore does not bring the
  // intent's session back, so the step never runs and the snapshot goes.
  SharedPairingWorld world;
  // User, refresh token and a valid expiry stay as remembered; the session_id claim differs. The
  // snapshot itself can still be taken from the session in memory, so the refusal has to come from
  // the restore that follows.
  world.rig.base.storeHostedAuthSession(R"({"access_token":")" + hostedToken(kUser, kOtherIdentity) +
                                        R"(","token_type":"bearer",)" + R"("refresh_token":"refresh-1","expires_at":)" +
                                        std::to_string(world.now().secondsSinceEpoch() + 3600) + R"(,"user":{"id":")" +
                                        kUser + R"(","email":"ada@example.com"}})");
  const auto outcome = world.pairCandidate();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(failureOf(outcome->error), Failure::pairingInvalidated);
  EXPECT_EQ(world.stepRuns, 0);
  // A refused re-validation has to undo the whole snapshot. A timer left pending, or a deadline
  // left in the context, would go on to end an attempt for a pairing that never got to run its
  // step.
  EXPECT_EQ(world.pairing().windowsSharedPairing(), nullptr);
  EXPECT_FALSE(world.pairing().windowsSharedPairingTimerPending());
  EXPECT_FALSE(world.rig.root().context().sharedPairingIntentDeadline.has_value());
}

TEST(RootSharedPairing, ANewHostedAuthSessionEndsThePairingOfAnotherUserOrIdentityOnly) {
  struct Case {
    std::string name;
    bool snapshot;
    std::string userId;
    std::string identity;
    bool candidateKept;
    // Each discard advances the epoch: the candidate of another user is
    // discarded, and the hard cancellation discards again.
    std::int64_t discards;
    bool snapshotKept;
    bool purged;
  };
  // The third row adds up to two epochs: the candidate of the former user is discarded once, then
  // the cancellation of the running pairing discards again. For the same user under another
  // identity only the cancellation applies, so the epoch moves by one.
  const std::vector<Case> cases = {
      {"another user, candidate only", false, kOtherUser, kOtherIdentity, false, 1, false, false},
      {"the same user, candidate only", false, kUser, kOtherIdentity, true, 0, false, false},
      {"another user, snapshot running", true, kOtherUser, kOtherIdentity, false, 2, false, true},
      {"the same user with another identity, snapshot running", true, kUser, kOtherIdentity, false, 1, false, true},
      {"the same user and identity, snapshot running", true, kUser, kIdentity, true, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPairingWorld world;
    if (c.snapshot) {
      ASSERT_FALSE(world.pairCandidate()->error);
    } else {
      world.holdCandidate(world.request());
    }
    // Taken after the pairing is set up, so the comparison measures what remembering the new
    // session does and nothing from the preparation.
    const std::int64_t epoch = world.pairing().windowsCandidateEpoch();
    world.remember(hostedSession(c.userId, c.identity, world.now() + seconds(3600)));
    EXPECT_EQ(world.pairing().windowsCandidate().has_value(), c.candidateKept);
    EXPECT_EQ(world.pairing().windowsCandidateEpoch(), epoch + c.discards);
    EXPECT_EQ(world.pairing().windowsSharedPairing() != nullptr, c.snapshotKept);
    // The purge follows the running snapshot, not the lost candidate: in the first row the
    // candidate goes and nothing is purged.
    EXPECT_EQ(world.purged(), c.purged);
  }
}

TEST(RootSharedPairing, ASignOutKeepsTheCandidateOnlyWhileCredentialsReopenForItsEpoch) {
  struct Case {
    std::string name;
    std::optional<std::int64_t> markerEpochOffset;  // from the current epoch
    bool reopening;
    // The sign-out names the marker's own token (else another one).
    bool markerToken = true;
    // Follows the `reopening` member unless a row sets it, which works because that member is
    // declared and initialised first. The last row overrides it: the marker is current, yet a
    // sign-out with another token does not keep the candidate.
    bool kept = reopening;
  };
  const std::vector<Case> cases = {
      {"no marker", std::nullopt, false},
      {"a marker of the current epoch", 0, true},
      {"a marker of an earlier epoch", -1, false},
      {"a marker of the current epoch, another token", 0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPairingWorld world;
    // One discard first, so that an earlier epoch exists.
    world.holdCandidate(world.request());
    world.pairing().discardWindowsCandidate();
    world.holdCandidate(world.request());
    const std::int64_t epoch = world.pairing().windowsCandidateEpoch();
    ASSERT_EQ(epoch, 1);
    if (c.markerEpochOffset) {
      // With the epoch at 1 the offsets 0 and -1 give markers for epochs 1 and 0. The second
      // belongs to a candidate that has been discarded already, so it must not protect the present
      // one.
      world.pairing().setWindowsCredentialReopen(
          WindowsCredentialReopen{epoch + *c.markerEpochOffset, makeRootPairingHold()});
    }
    EXPECT_EQ(world.pairing().isWindowsCandidateReopening(), c.reopening);
    // The owner's sign-out (it cancels the pairing first; this rig has no
    // lifecycle controller for the logout that follows).
    const auto& marker = world.pairing().windowsCredentialReopen();
    // The token is copied out before the sign-out. `marker` refers to the pairing's own state,
    // which the sign-out may clear. A newly made hold stands for a sign-out that did not come from
    // this reopening.
    const RootPairingHold token = marker && c.markerToken ? marker->token : makeRootPairingHold();
    // Nothing drains the queue afterwards, so the checks below hold only if the pairing is
    // cancelled before the handler first waits.
    observe(world.rig.root().signOut().handleSignOut(token));
    // Candidate, epoch and marker move together: either all three stay as they were, or the
    // candidate and marker go and the epoch rises from 1 to 2.
    EXPECT_EQ(world.pairing().windowsCandidate().has_value(), c.kept);
    EXPECT_EQ(world.pairing().windowsCandidateEpoch(), c.kept ? epoch : epoch + 1);
    EXPECT_EQ(world.pairing().windowsCredentialReopen().has_value(), c.kept);
  }
}

TEST(RootSharedPairing, ACancellationDropsTheHeldRenewalSessionAndTheResumedRestoreHold) {
  SharedPairingWorld world;
  const ZelvaneRuntimeSession session(kUser, "22222222-2222-4222-8222-222222222222",
                                      "33333333-3333-4333-8333-333333333333", 1, "zelvane-api", "z1.aGVhZA.c2ln",
                                      world.now() + seconds(3600), world.now() + seconds(900));
  // No snapshot is stored in this test, so the renewal session is the one reason for the pairing
  // to report a session token, and its removal must turn that report false.
  world.pairing().setHeldRenewalSession(HeldRenewalSession{session, world.generation()});
  EXPECT_TRUE(world.pairing().windowsPairingHoldsSessionToken());
  EXPECT_TRUE(world.pairing().isDeviceEnrollmentRenewalHeld(session));
  const RootPairingHold hold = makeRootPairingHold();
  // Set separately from the renewal session, because the cancellation has to drop both. A hold
  // that survived it would belong to a pairing that is over.
  world.pairing().setWindowsResumedRestoreHold(hold);
  world.pairing().cancelWindowsPairing(true);
  world.run();
  EXPECT_FALSE(world.pairing().heldRenewalSession().has_value());
  EXPECT_EQ(world.pairing().windowsResumedRestoreHold(), nullptr);
  EXPECT_FALSE(world.pairing().windowsPairingHoldsSessionToken());
  // The renewal session held a token: the hard invalidation purges.
  EXPECT_TRUE(world.purged());
}

// The sessions compared are built anew for each check and share user, ids and times, so the match
// is made by value and the token text decides it.
TEST(RootSharedPairing, ARenewalIsHeldOnlyForTheSameTokenOfTheCurrentGeneration) {
  SharedPairingWorld world;
  const auto sessionWith = [&world](const std::string& token) {
    return ZelvaneRuntimeSession(kUser, "22222222-2222-4222-8222-222222222222", "33333333-3333-4333-8333-333333333333",
                                 1, "zelvane-api", token, world.now() + seconds(3600), world.now() + seconds(900));
  };
  world.pairing().setHeldRenewalSession(HeldRenewalSession{sessionWith("z1.aGVhZA.c2ln"), world.generation()});
  EXPECT_TRUE(world.pairing().isDeviceEnrollmentRenewalHeld(sessionWith("z1.aGVhZA.c2ln")));
  EXPECT_FALSE(world.pairing().isDeviceEnrollmentRenewalHeld(sessionWith("z1.b3RoZXI.c2ln")));
  // The held session stays as it was and its token still matches. The moved generation alone makes
  // it stale, so renewal state from before an advance is not honoured.
  world.rig.root().advanceAuthenticationGeneration();
  EXPECT_FALSE(world.pairing().isDeviceEnrollmentRenewalHeld(sessionWith("z1.aGVhZA.c2ln")));
}

TEST(RootSharedPairing, OnlyTheCurrentResumedRestoreHoldIsReleased) {
  SharedPairingWorld world;
  const RootPairingHold hold = makeRootPairingHold();
  world.pairing().setWindowsResumedRestoreHold(hold);
  // Read after the hold was set, so that the change this caused is not counted. Releasing with a
  // foreign hold or with null must leave the count alone, and the real release adds exactly one.
  const int changes = world.rig.base.rootChanges;
  world.pairing().releaseWindowsResumedRestoreHold(makeRootPairingHold());
  world.pairing().releaseWindowsResumedRestoreHold(nullptr);
  EXPECT_EQ(world.pairing().windowsResumedRestoreHold(), hold);
  EXPECT_EQ(world.rig.base.rootChanges, changes);
  world.pairing().releaseWindowsResumedRestoreHold(hold);
  EXPECT_EQ(world.pairing().windowsResumedRestoreHold(), nullptr);
  EXPECT_EQ(world.rig.base.rootChanges, changes + 1);
}

// B's self-authorized Key Authority challenge in its server form, issued at
// the fixtures' instant and expiring 200 s later.
Json sourceChallengeJson() {
  Json c = Json::object();
  c["audience"] = "zelvane-api";
  c["challenge_id"] = kChallengeId;
  c["purpose"] = "key_authority";
  c["user_id"] = test::kEnrollmentOwnerId;
  c["device_id"] = test::kEnrollmentTargetDeviceId;
  c["device_generation"] = 1;
  c["client_install_id"] = test::kEnrollmentTargetInstallId;
  c["authorizing_device_id"] = test::kEnrollmentTargetDeviceId;
  c["authorizing_device_generation"] = 1;
  c["recovery_authorization_id"] = nullptr;
  c["nonce"] = "0e000000-0000-4000-8000-0000000000d2";
  c["issued_at"] = formatIso8601Utc(UtcInstant::fromSeconds(test::kEnrollmentIssuedAt));
  c["challenge_nonce_base64url"] = "DgAAAAAAQACAAAAAAAAA0g";
  c["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(kChallengeExpiry));
  c["candidate_public_key_sha256"] = zelvaneBodySha256Base64Url({});
  c["email_confirmation_required"] = false;
  c["signing_input"] = "";
  return test::withDeviceChallengeSigningInput(c);
}

// Goes through the encoded text and decode() instead of filling an object, so the tests work with
// a request that has passed the decoder. Calling it twice with the same id gives requests that
// match, which the pending completion relies on.
DeviceKeyAuthorityCompletionRequest completionRequest(const std::string& candidateRequestId = kRequestId) {
  Json r = Json::object();
  r["version"] = "zelvane-ka-completion-request-v1";
  r["purpose"] = "ka_completion";
  r["candidate_request_id"] = candidateRequestId;
  r["target_signing_public_key"] = test::enrollmentTargetSigningPublicKey();
  r["source_challenge"] = sourceChallengeJson();
  return DeviceKeyAuthorityCompletionRequest::decode(base64UrlEncodeUnpadded(bytesOf(writeJson(r))));
}

// The ticket A signs for that request (or, with another challenge, for none).
DeviceEnrollmentTicket completionTicket(const std::string& challengeId = kChallengeId) {
  Json t = test::deviceEnrollmentTicketJson(kDeviceEnrollmentZ2ModeKeyAuthority);
  // This ties the ticket to the request: kChallengeId is the challenge_id in
  // sourceChallengeJson(). A ticket naming another challenge ends in a format failure in the
  // refusal test.
  t["source_z2_challenge_id"] = challengeId;
  t["z2_transcript_sha256"] = "MT1Cny_Fw8UiMiZYMfTflvWyWHTiSSCWLrG9br-q_m4";
  return test::signedDeviceEnrollmentTicket(t);
}

// The Key Authority completion of an installation B bound to its device with a
// device-bound session, ten seconds after the fixtures' challenge was issued.
class CompletionWorld : public SharedPairingWorld {
 public:
  static constexpr const char* kSessionId = "22222222-2222-4222-8222-222222222222";

  // Builds the state of a device that is already enrolled, in dependency order: bind the key,
  // write the stored session, let the runtime restore it, then give the root the runtime, the
  // access check and the pending completion. Key, token and restored session must name the same
  // device, generation and session, or the snapshot refuses.
  CompletionWorld()
      : SharedPairingWorld(UtcInstant::fromSeconds(test::kEnrollmentIssuedAt + 10),
                           std::string(test::kEnrollmentOwnerId)) {
    // The base constructor has already put an unbound key under this user. Editing that entry
    // keeps its installation and public key and adds the binding.
    DeviceSigningKeyMetadata& bound = keys.metadata[std::string(test::kEnrollmentOwnerId)];
    bound.deviceId = std::string(test::kEnrollmentTargetDeviceId);
    bound.generation = 1;
    bound.sessionId = std::string(kSessionId);
    ZelvaneUserSessionToken token;
    token.userId = test::kEnrollmentOwnerId;
    token.sessionToken = "z1.aGVhZA.c2ln";
    token.sessionId = kSessionId;
    token.deviceId = test::kEnrollmentTargetDeviceId;
    token.deviceGeneration = 1;
    token.audience = "zelvane-api";
    token.expiresAt = now() + seconds(3600);
    // The lease ends after 600 s, well beyond the 190 s the challenge has left, so it does not
    // decide the deadline.
    token.leaseExpiresAt = now() + seconds(600);
    const ZelvaneRuntimeSession stored = ZelvaneRuntimeSession::fromZ2Token(token, now());
    // Record and active user are written straight into the backings that the stores below share.
    // Both have to be there before ensureBootstrapped() runs, as the runtime finds its session by
    // restoring it.
    secureBacking->entries["zelvane.user." + std::string(test::kEnrollmentOwnerId) + ".session.record.v2"] =
        ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
    preferenceBacking->values["zelvane.session.activeUserId"] = std::string(test::kEnrollmentOwnerId);
    runtimeKeys = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, rig.native, runtimeRandom);
    ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, rig.base.scheduler.clock(), runtimeRandom,
                                                     std::make_shared<NamedLocks>()};
    runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(runtimeKeys, session_test::unscriptedSessionSteps(),
                                                                 environment);
    auto restored = observe(runtime->ensureBootstrapped());
    run();
    // A restore that failed or found nothing leaves this empty, so the tests assert it first.
    // Without that check a broken setup would look like one of the refusals under test.
    session = restored->value ? *restored->value : std::nullopt;
    rig.root().context().services.sessionRuntime = runtime.get();
    // The check notes its arguments before it may refuse, so refused calls are recorded too. It
    // captures `this` and reads `refuseAccess` when called, which lets a case flip the flag after
    // construction.
    pairing().setDeviceAccessAttemptCheck([this](const std::string& identity, std::int64_t checkedGeneration,
                                                 const ZelvaneRuntimeSession& checked, bool allowVaultLocked) {
      accessChecks.push_back(identity + " " + std::to_string(checkedGeneration) + " " + checked.sessionId() +
                             (allowVaultLocked ? " vault-locked allowed" : ""));
      if (refuseAccess) throwAuthenticationAttemptInvalidated();
    });
    // Matches what the base constructor set up: the current generation and the kIdentity session.
    // The refusal cases replace this entry with one that is wrong in a single field.
    pairing().setPendingKeyAuthorityCompletion(
        PendingKeyAuthorityCompletion{completionRequest(), generation(), std::string(kIdentity)});
  }
  // The root holds a plain pointer to `runtime`, and the members of this class are destroyed
  // before the base's rig. The pointer is therefore withdrawn, and queued work drained, while the
  // runtime is still alive.
  ~CompletionWorld() {
    rig.root().context().services.sessionRuntime = nullptr;
    run();
  }

  static WindowsPairingInput input(const DeviceKeyAuthorityCompletionRequest& request,
                                   const DeviceEnrollmentTicket& ticket,
                                   std::optional<std::string> code = std::nullopt) {
    WindowsPairingInput in;
    in.kind = WindowsPairingInputKind::keyAuthorityCompletion;
    in.first = request.encodedPayload();
    in.second = encodeDeviceEnrollmentTicket(ticket);
    in.third = std::move(code);
    return in;
  }
  // Fits the pending completion of the constructor, since completionRequest() yields the same
  // contents each time. Refusal cases can thus send this and change the world around it.
  static WindowsPairingInput input() { return input(completionRequest(), completionTicket()); }

  // Declaration order matters from here on: the stores take the backings, `storage` takes a store,
  // and the runtime uses them all. Being declared later, the runtime is destroyed before what it
  // refers to.
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  InMemoryPreferencesStore preferences{preferenceBacking};
  ZelvaneSecureStorage storage{secureStore, rig.native};
  SystemSecureRandom runtimeRandom;
  // The runtime has a key store of its own, apart from the one the root reads. Its bootstrap
  // therefore does not add to `keys.reads`, which the refusal test expects to be exactly 1.
  std::shared_ptr<SecureDeviceSigningKeyStore> runtimeKeys;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  std::optional<ZelvaneRuntimeSession> session;
  std::vector<std::string> accessChecks;
  bool refuseAccess = false;
};

TEST(RootSharedPairing, AKeyAuthorityCompletionRunsUnderTheSessionBoundSnapshot) {
  CompletionWorld world;
  ASSERT_TRUE(world.session.has_value());
  const UtcInstant started = world.now();
  // Goes through the inherited start() and so the same admission as a candidate; the `kind` of the
  // input selects the completion's own checks.
  const auto outcome = world.start(CompletionWorld::input());
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(failureOf(outcome->error), Failure::none);
  EXPECT_EQ(world.stepRuns, 1);
  const auto& stored = world.pairing().windowsSharedPairing();
  ASSERT_TRUE(stored);
  // The source challenge expires first: 190 s after now.
  EXPECT_EQ(UtcInstant::fromMicroseconds(stored->expiresAtUtcMicroseconds), started + seconds(190));
  EXPECT_EQ(stored->userId, test::kEnrollmentOwnerId);
  // Filled from the binding, in contrast to a candidate's snapshot, so the completion stays tied
  // to this device and session.
  EXPECT_EQ(stored->deviceId, std::optional<std::string>(test::kEnrollmentTargetDeviceId));
  EXPECT_EQ(stored->deviceGeneration, 1);
  EXPECT_EQ(stored->sessionId, std::optional<std::string>(CompletionWorld::kSessionId));
  // The device access check, at the snapshot and at the re-validation.
  const std::string check = std::string(kIdentity) + " 0 " + CompletionWorld::kSessionId + " vault-locked allowed";
  EXPECT_EQ(world.accessChecks, (std::vector<std::string>{check, check}));
}

TEST(RootSharedPairing, AKeyAuthorityCompletionRefusesEveryMismatch) {
  struct Case {
    std::string name;
    std::function<WindowsPairingInput(CompletionWorld&)> prepare;
    Failure failure;
  };
  // Replaces the pending completion and sends the standard input, so the difference lies in what
  // the root was waiting for and not in what arrives.
  const auto pendingWith = [](CompletionWorld& w, std::int64_t generation, const std::string& identity,
                              const DeviceKeyAuthorityCompletionRequest& request) {
    w.pairing().setPendingKeyAuthorityCompletion(PendingKeyAuthorityCompletion{request, generation, identity});
    return CompletionWorld::input();
  };
  const std::vector<Case> cases = {
      {"a code given",
       [](CompletionWorld&) {
         return CompletionWorld::input(completionRequest(), completionTicket(), std::string("123456"));
       },
       Failure::pairingInvalidated},
      {"no pending completion",
       [](CompletionWorld& w) {
         w.pairing().setPendingKeyAuthorityCompletion(std::nullopt);
         return CompletionWorld::input();
       },
       Failure::pairingInvalidated},
      {"a pending completion of another generation",
       [&](CompletionWorld& w) { return pendingWith(w, w.generation() + 1, kIdentity, completionRequest()); },
       Failure::pairingInvalidated},
      {"a pending completion of another hosted-auth identity",
       [&](CompletionWorld& w) { return pendingWith(w, w.generation(), kOtherIdentity, completionRequest()); },
       Failure::pairingInvalidated},
      {"a pending completion of another request",
       [&](CompletionWorld& w) {
         return pendingWith(w, w.generation(), kIdentity, completionRequest(kOtherRequestId));
       },
       Failure::pairingInvalidated},
      {"the key bound to another session",
       [](CompletionWorld& w) {
         // The runtime's session keeps its id while the key now names another, so the two sources
         // disagree about the session and the completion must not choose between them.
         w.keys.metadata[std::string(test::kEnrollmentOwnerId)].sessionId =
             std::string("33333333-3333-4333-8333-333333333333");
         return CompletionWorld::input();
       },
       Failure::pairingInvalidated},
      {"no device-bound session runtime",
       [](CompletionWorld& w) {
         w.rig.root().context().services.sessionRuntime = nullptr;
         return CompletionWorld::input();
       },
       Failure::pairingInvalidated},
      {"the device access refused",
       [](CompletionWorld& w) {
         w.refuseAccess = true;
         return CompletionWorld::input();
       },
       Failure::attemptInvalidated},
      {"no device access check",
       [](CompletionWorld& w) {
         // An empty function is a missing check, and it must end like a refusal. Treating it as
         // permission would let a completion through before the root has been wired up.
         w.pairing().setDeviceAccessAttemptCheck({});
         return CompletionWorld::input();
       },
       Failure::attemptInvalidated},
      {"a ticket of another challenge",
       [](CompletionWorld&) {
         return CompletionWorld::input(completionRequest(), completionTicket("0e000000-0000-4000-8000-0000000000ee"));
       },
       Failure::format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionWorld world;
    ASSERT_TRUE(world.session.has_value());
    WindowsPairingInput in = c.prepare(world);
    const auto outcome = world.start(std::move(in));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(failureOf(outcome->error), c.failure);
    EXPECT_EQ(world.stepRuns, 0);
    EXPECT_EQ(world.pairing().windowsSharedPairing(), nullptr);
    // Every refusal comes from the snapshot, before the re-validation reads the key again.
    EXPECT_EQ(world.keys.reads, 1);
  }
}

// Starts the same completion twice. The second start meets a stored snapshot, which is normally a
// reason to refuse, and a held renewal of this generation is what opens the exception.
TEST(RootSharedPairing, OnlyTheCompletionOfAHeldRenewalReplacesAStoredSnapshot) {
  struct Case {
    std::string name;
    bool renewalHeld;
    Failure failure;
  };
  const std::vector<Case> cases = {
      {"a renewal of this generation held", true, Failure::none},
      {"no renewal held", false, Failure::attemptInvalidated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionWorld world;
    ASSERT_FALSE(world.start(CompletionWorld::input())->error);
    const auto first = world.pairing().windowsSharedPairing();
    ASSERT_TRUE(first);
    // Leaves 160 of the 190 s. The deadline is an absolute instant, so time that has passed must
    // not push it back when the snapshot is replaced.
    world.rig.base.scheduler.advanceBy(seconds(30));
    if (c.renewalHeld) {
      world.pairing().setHeldRenewalSession(HeldRenewalSession{*world.runtime->currentSession(), world.generation()});
    }
    const auto second = world.start(CompletionWorld::input());
    ASSERT_TRUE(second->done);
    EXPECT_EQ(failureOf(second->error), c.failure);
    const auto& now = world.pairing().windowsSharedPairing();
    ASSERT_TRUE(now);
    // Compared by pointer: a replacement is a new object even where its contents are equal, and a
    // refusal must leave the very same one.
    EXPECT_EQ(now != first, c.failure == Failure::none);
    // The replacement keeps the first deadline.
    EXPECT_EQ(now->expiresAtUtcMicroseconds, first->expiresAtUtcMicroseconds);
  }
}

// Collects the diagnostic lines for the lifetime of the object and puts the former writer back at
// the end, so one test's capture does not leak into the next. The writer keeps `this`, so the
// object has to stay in place while it is installed.
class CapturedLines {
 public:
  CapturedLines() {
    previous_ = setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLines() { setZelvaneAuthFlowLineWriter(previous_); }
  std::vector<std::string> lines;

 private:
  ZelvaneAuthFlowLineWriter previous_;
};

QCoro::Task<int> countedStage(int* runs) {
  ++*runs;
  co_return 3;
}

TEST(RootSharedPairing, ObservedStagesWriteStartAndSuccessAndOnASpentBudgetNothing) {
  SharedPairingWorld world;
  CapturedLines captured;
  int runs = 0;
  std::function<QCoro::Task<int>()> body = [&runs] { return countedStage(&runs); };
  const auto fresh = beginZelvaneAuthFlowObservation();
  auto observed = observe(world.pairing().observePairingBoundary<int>(body, world.generation(), fresh,
                                                                      ZelvaneAuthFlowStage::pairingTicketStage));
  world.run();
  ASSERT_TRUE(observed->done);
  EXPECT_EQ(*observed->value, 3);
  EXPECT_EQ(captured.lines, (std::vector<std::string>{
                                R"(ZELVANE_AUTH_FLOW {"stage":"pairingTicketStage","outcome":"start"})",
                                R"(ZELVANE_AUTH_FLOW {"stage":"pairingTicketStage","outcome":"success"})",
                            }));
  captured.lines.clear();
  const auto spent = beginZelvaneAuthFlowObservation();
  // Spends the whole budget with unrelated lines, one per call, so that the stages below start
  // with none left. The ASSERT makes sure of it, since otherwise missing lines would prove
  // nothing.
  for (int i = 0; i < ZelvaneAuthFlowObservation::initialLineBudget; ++i) {
    emitZelvaneAuthFlowDiagnostic(spent, ZelvaneAuthFlowOutcome::ready, ZelvaneAuthFlowStage::lifecycle);
  }
  ASSERT_EQ(spent->remainingLines(), 0);
  // Drops the lines just written to use up the budget, which would make the final emptiness check
  // fail.
  captured.lines.clear();
  runs = 0;
  for (const auto stage : {ZelvaneAuthFlowStage::pairingTicketStage, ZelvaneAuthFlowStage::pairingAuthorityMount}) {
    auto stageRun = observe(world.pairing().observePairingBoundary<int>(body, world.generation(), spent, stage));
    world.run();
    ASSERT_TRUE(stageRun->done);
    EXPECT_EQ(*stageRun->value, 3);
  }
  // Both bodies ran and returned their value although no line was written: the observation must
  // not affect the work it observes.
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(captured.lines.empty());
}

// The co_return is not reached but makes this a coroutine, so the error is kept in the task and
// surfaces when it is awaited, like a failure in the middle of a real stage.
QCoro::Task<void> failingStage(std::exception_ptr error) {
  std::rethrow_exception(error);
  co_return;
}

TEST(RootSharedPairing, TheFailureLineNamesTheErrorCategory) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    bool generationGiven;
    bool generationMoved;
    std::string line;
  };
  const std::string prefix = R"(ZELVANE_AUTH_FLOW {"stage":"pairingKeyAuthorityCompletion","outcome":"failure",)";
  // The extra fields belong to certain categories. httpStatus comes with an API error, and
  // generationChanged with an invalidated attempt for which a generation was given. The state
  // error row moves the generation too and still has no such field.
  const std::vector<Case> cases = {
      {"a server refusal", std::make_exception_ptr(ZelvaneApiException(409, "conflict", "/devices")), true, false,
       prefix + R"("errorCategory":"api","httpStatus":409})"},
      {"a server refusal's subclass", std::make_exception_ptr(KycProviderException(429, "busy", "/kyc", std::nullopt)),
       true, false, prefix + R"("errorCategory":"api","httpStatus":429})"},
      {"a configuration refusal", std::make_exception_ptr(ZelvaneApiConfigurationException("no")), true, false,
       prefix + R"("errorCategory":"configuration"})"},
      {"an invalidated attempt, same generation",
       std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException()), true, false,
       prefix + R"("errorCategory":"invalidated","generationChanged":false})"},
      {"an invalidated attempt, generation moved",
       std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException()), true, true,
       prefix + R"("errorCategory":"invalidated","generationChanged":true})"},
      {"an invalidated attempt, no generation",
       std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException()), false, false,
       prefix + R"("errorCategory":"invalidated"})"},
      {"a platform channel error",
       std::make_exception_ptr(MethodChannelException(MethodChannelException::Kind::platformError, "E", "m")), true,
       false, prefix + R"("errorCategory":"platform"})"},
      {"a format error", std::make_exception_ptr(FormatException("bad")), true, false,
       prefix + R"("errorCategory":"format"})"},
      {"a state error", std::make_exception_ptr(StateError("bad")), true, true, prefix + R"("errorCategory":"state"})"},
      {"a time-out", std::make_exception_ptr(AsyncTimeoutException(seconds(5))), true, false,
       prefix + R"("errorCategory":"timeout"})"},
      {"anything else", std::make_exception_ptr(std::runtime_error("x")), true, false,
       prefix + R"("errorCategory":"other"})"},
      {"the admission's own failure", std::make_exception_ptr(WindowsPairingInvalidated()), true, false,
       prefix + R"("errorCategory":"other"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedPairingWorld world;
    CapturedLines captured;
    const auto observation = beginZelvaneAuthFlowObservation();
    // Taken before the advance, so in the rows that move the generation the boundary receives the
    // old value. It still runs the body and compares the generations when it reports the failure.
    const std::int64_t generation = world.generation();
    std::exception_ptr error = c.error;
    std::function<QCoro::Task<void>()> body = [error] { return failingStage(error); };
    if (c.generationMoved) world.rig.root().advanceAuthenticationGeneration();
    auto outcome = observe(world.pairing().observePairingBoundary<void>(
        body, c.generationGiven ? std::optional<std::int64_t>(generation) : std::nullopt, observation,
        ZelvaneAuthFlowStage::pairingKeyAuthorityCompletion));
    world.run();
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);  // the failure passes on
    // The start line comes first and is followed by the failure line, so index 1 is the one that
    // carries the category.
    ASSERT_EQ(captured.lines.size(), 2u);
    EXPECT_EQ(captured.lines[1], c.line);
  }
}

TEST(RootSharedPairing, ObservationOwnersOfThisRootJoinAndLeaveAndAreClosedAfterDisposal) {
  SharedPairingWorld world;
  RootPairingAdmission& pairing = world.pairing();
  int otherRoot = 0;
  // An owner is matched to a root by address. The address of a local variable gives it a root that
  // is not this one, and its joining must change nothing here.
  ZelvanePairingObservationOwner foreign(&otherRoot);
  pairing.handlePairingObservationOwnerChanged(foreign, true);
  EXPECT_TRUE(pairing.pairingObservationOwners().empty());
  ZelvanePairingObservationOwner owner(pairing.pairingObservationRoot());
  pairing.handlePairingObservationOwnerChanged(owner, true);
  // The set stores the owner's address and not a copy, so an owner has to leave before it is
  // destroyed, as this one does two lines on.
  EXPECT_EQ(pairing.pairingObservationOwners().count(&owner), 1u);
  pairing.handlePairingObservationOwnerChanged(owner, false);
  EXPECT_TRUE(pairing.pairingObservationOwners().empty());
  world.rig.root().dispose();
  ZelvanePairingObservationOwner late(pairing.pairingObservationRoot());
  // An owner starts open even after the disposal, so the closing seen next is the work of the
  // join. A disposed root closes a latecomer and does not add it to its owners.
  EXPECT_FALSE(late.isClosed());
  pairing.handlePairingObservationOwnerChanged(late, true);
  EXPECT_TRUE(late.isClosed());
  EXPECT_TRUE(pairing.pairingObservationOwners().empty());
}

}  // namespace
}  // namespace zelvane
