// Device registration and pairing against the fake app server: challenge
// starts, candidate signing with its stored intent, supersession of an
// unfinished initial registration, and completion with the pinned pairing
// ticket and the inline session.
#include "app/api/devices/zelvane_device_registration_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/records/devices/device_pairing_authorization_package.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

// Both fixtures register this token with the fake server for their own user, and the routes answer
// under Access::accessToken. One test deliberately uses a different token to reach the step-up
// check.
constexpr char kAccessToken[] = "eyJhbGciOiJIUzI1NiJ9.hosted.access";
constexpr char kNewDevice[] = "8a7b6c5d-4e3f-4a2b-9c1d-0e9f8a7b6c5d";
constexpr char kNewInstall[] = "00000000-0000-4000-8000-0000000000a1";
// Stands for the unfinished attempt. It differs from kApiChallenge, so an answer with the default
// id counts as a new challenge, while an answer carrying this id repeats the pending one.
constexpr char kOldChallenge[] = "4b3a2c1d-0e9f-4a8b-8c7d-6e5f4a3b2c1e";
constexpr char kInlineSession[] = "3d8f5e4a-7b6c-4d5b-a09f-4e3d2c1b0a9f";

// Supplies the three protected hooks the endpoints depend on and makes them callable. The state is
// held by shared_ptr and handed out as the same object each time, so a test can seed it before a
// call and read afterwards what the endpoints changed.
struct Client : ZelvaneDeviceRegistrationEndpoints {
  Client(ZelvaneApiRequests requests, std::shared_ptr<const DeviceEnrollmentJournal> journal)
      : r(std::move(requests)), j(std::move(journal)) {}
  ZelvaneApiRequests r;
  // Kept as the concrete journal and returned as its DeviceEnrollmentTicketPin base, so the
  // endpoints reach it only through that interface.
  std::shared_ptr<const DeviceEnrollmentJournal> j;
  std::shared_ptr<ZelvaneDeviceRegistrationState> state = std::make_shared<ZelvaneDeviceRegistrationState>();
  const ZelvaneApiRequests& apiRequests() const override { return r; }
  std::shared_ptr<ZelvaneDeviceRegistrationState> deviceRegistrationState() const override { return state; }
  std::shared_ptr<const DeviceEnrollmentTicketPin> deviceEnrollmentJournal() const override { return j; }
};

// A new installation of kApiUser: an unbound key, signed in with a hosted-auth access token.
struct Harness {
  Harness()
      : store(backing),
        journal(std::make_shared<DeviceEnrollmentJournal>(store)),
        client(h.client.requests(), journal) {
    h.server.addAccessToken(kAccessToken, kApiUser, "owner@example.com");
    // The key is derived from a fixed 32-byte seed and comes back as base64url text, the form the
    // challenge start sends as public_key.
    publicKey = h.keys->installUnboundKey(kApiUser, Bytes(32, 0x51), kNewInstall);
    // The digest covers the decoded key bytes, not their text. It has to equal the candidate
    // digest in the challenge, or signing refuses the challenge as belonging to another key.
    keyDigest = zelvaneBodySha256Base64Url(*base64UrlDecodeCanonical(publicKey));
  }
  // Builds a challenge that agrees with the installed key and installation on every candidate
  // field, so a test can break one field and know which check it reaches.
  Json initialChallenge(const char* challengeId = kApiChallenge) const {
    DeviceChallengeFields f;
    f.challengeId = challengeId;
    f.purpose = "register_initial";
    f.deviceId = kNewDevice;
    f.generation = 1;
    f.clientInstallId = kNewInstall;
    // An initial registration has no device that approves it, so the authorizing id and generation
    // are both cleared. The rebind case has to put them back.
    f.authorizingDeviceId.reset();
    f.authorizingDeviceGeneration.reset();
    f.candidatePublicKeySha256 = keyDigest;
    return signedDeviceChallengeJson(f);
  }
  // Matches initialChallenge in user, device, installation and key digest. By default only the
  // challenge id differs, which isolates the condition that decides between superseding and
  // repeating.
  DeviceRegistrationIntent initialIntent(const char* challengeId = kOldChallenge) const {
    DeviceRegistrationIntent intent;
    intent.userId = kApiUser;
    intent.challengeId = challengeId;
    intent.deviceId = kNewDevice;
    intent.clientInstallId = kNewInstall;
    intent.publicKeySha256Base64Url = keyDigest;
    return intent;
  }
  std::string challengesPath() const { return std::string("/v1/users/") + kApiUser + "/devices/challenges"; }

  // Declaration order matters here: members are initialised in this order, whatever the
  // constructor's list says. The store needs backing, the journal needs the store, and the client
  // needs both h and the journal.
  DeviceApiHarness h;
  std::shared_ptr<InMemoryPreferencesStore::Backing> backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore store;
  std::shared_ptr<DeviceEnrollmentJournal> journal;
  Client client;
  std::string publicKey;
  std::string keyDigest;
};

TEST(ZelvaneDeviceRegistrationEndpointsTest, RestartedInitialRegistrationSupersedesTheUnfinishedIntent) {
  Harness t;
  const Json answer = t.initialChallenge();
  t.h.answer("POST", t.challengesPath(), FakeAppServer::Access::accessToken,
             [answer](const FakeAppServerRequest&) { return FakeAppServer::json(201, answer); });
  // The old intent is seeded twice because two steps use it: the start takes it out of the
  // in-memory map, and signing replaces the copy in the key's metadata.
  t.client.state->pendingInitialRegistrationIntents[kApiUser] = t.initialIntent();
  t.h.keys->keyOf(kApiUser)->metadata.registrationIntent = t.initialIntent();

  auto challenge = runToCompletion(t.client.startDeviceAuthorizationChallenge(
      kAccessToken, kNewInstall, "Laptop", t.publicKey, ZelvaneDeviceAuthorizationPurpose::registerInitial, kApiUser));
  // An exact text comparison, so field order counts and unset options must not appear. The client
  // type is the exception: it was not passed, yet it is sent as "desktop".
  EXPECT_EQ(textOf(t.h.lastRequest().body),
            std::string(R"({"purpose":"register_initial","label":"Laptop","public_key":")") + t.publicKey +
                R"(","client_install_id":")" + kNewInstall + R"(","client_type":"desktop"})");
  // The start moves the intent rather than copying it. The pending entry, keyed by user,
  // disappears and a supersession appears under the new challenge's id, where signing can find it
  // from the challenge alone.
  EXPECT_TRUE(t.client.state->pendingInitialRegistrationIntents.empty());
  ASSERT_TRUE(t.client.state->initialRegistrationSupersessions.contains(kApiChallenge));

  // Signing stores the new intent (replacing the superseded one) before anything is signed.
  std::optional<DeviceRegistrationIntent> intentAtSigning;
  // The snapshot is taken inside the signing hook because metadata read after the call would look
  // the same whether the intent was stored before or after the signature.
  t.h.keys->onSign = [&t, &intentAtSigning](const std::string&) {
    intentAtSigning = t.h.keys->keyOf(kApiUser)->metadata.registrationIntent;
  };
  std::string signature = runToCompletion(t.client.signCandidateDeviceAuthorizationChallenge(challenge, kApiUser));
  // Has to stop the test on failure, since the following lines dereference the optional.
  ASSERT_TRUE(intentAtSigning);
  EXPECT_EQ(intentAtSigning->challengeId, kApiChallenge);
  EXPECT_FALSE(intentAtSigning->isPaired());
  // Signing consumes the supersession, so the record serves a single attempt.
  EXPECT_TRUE(t.client.state->initialRegistrationSupersessions.empty());
  // Verifying against the parsed challenge's signing input shows that the signature covers the
  // transcript the server issued and was made with the installed key.
  EXPECT_TRUE(ed25519Verify(*base64UrlDecodeCanonical(t.publicKey), challenge.signingInput(),
                            *base64UrlDecodeCanonical(signature)));

  // A start whose answer repeats the pending intent's challenge records no supersession.
  Harness again;
  // The answer carries kOldChallenge, the same id as the pending intent below, so the server has
  // resumed the old attempt and there is nothing to supersede. It also uses status 200, where the
  // first half used 201.
  const Json repeated = again.initialChallenge(kOldChallenge);
  again.h.answer("POST", again.challengesPath(), FakeAppServer::Access::accessToken,
                 [repeated](const FakeAppServerRequest&) { return FakeAppServer::json(200, repeated); });
  again.client.state->pendingInitialRegistrationIntents[kApiUser] = again.initialIntent();
  runToCompletion(again.client.startDeviceAuthorizationChallenge(kAccessToken, kNewInstall, "Laptop", again.publicKey,
                                                                 ZelvaneDeviceAuthorizationPurpose::registerInitial,
                                                                 kApiUser));
  EXPECT_TRUE(again.client.state->initialRegistrationSupersessions.empty());
}

// No route is prepared. Each case must fail with its own message, and the empty request log proves
// that the check ran locally.
TEST(ZelvaneDeviceRegistrationEndpointsTest, StartPreconditionsFailBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string token;
    ZelvaneDeviceAuthorizationPurpose purpose;
    ZelvaneDeviceAuthorizationStartOptions options;
    std::string message;
  };
  // Capability and candidate id are both set, so the pair context is complete and the step-up
  // requirement is the check that fails.
  ZelvaneDeviceAuthorizationStartOptions current;
  current.keyAuthorityEnrollmentCapable = true;
  current.candidateRequestId = std::string(kEnrollmentCandidateRequestId);
  current.stepUpAccessToken = std::string();
  ZelvaneDeviceAuthorizationStartOptions restart;
  restart.onboardingRestart = true;
  // Sets the candidate id but leaves the capability flag at its default of false, which makes the
  // context incomplete.
  ZelvaneDeviceAuthorizationStartOptions halfContext;
  halfContext.candidateRequestId = std::string(kEnrollmentCandidateRequestId);
  // Carries the same complete context as the first set of options, so the "provided together" rule
  // is met and the fault lies in combining it with register_initial.
  ZelvaneDeviceAuthorizationStartOptions capableInitial;
  capableInitial.keyAuthorityEnrollmentCapable = true;
  capableInitial.candidateRequestId = std::string(kEnrollmentCandidateRequestId);
  const Case cases[] = {
      {"Z1 pairing without fresh step-up", "z1.session", ZelvaneDeviceAuthorizationPurpose::pairDevice, current,
       "CURRENT pairing requires fresh Auth step-up."},
      {"restart of a pairing", kAccessToken, ZelvaneDeviceAuthorizationPurpose::pairDevice, restart,
       "Onboarding restart requires register_initial."},
      {"candidate id without capability", kAccessToken, ZelvaneDeviceAuthorizationPurpose::pairDevice, halfContext,
       "KA pair context fields must be provided together."},
      {"capability on an initial registration", kAccessToken, ZelvaneDeviceAuthorizationPurpose::registerInitial,
       capableInitial, "KA enrollment capability requires an exact pair candidate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps the request log from carrying over between rows.
    Harness t;
    EXPECT_EQ(failureMessage([&] {
                runToCompletion(t.client.startDeviceAuthorizationChallenge(c.token, kNewInstall, "Laptop", t.publicKey,
                                                                           c.purpose, kApiUser, c.options));
              }),
              c.message);
    EXPECT_TRUE(t.h.server.records().empty());
  }
}

TEST(ZelvaneDeviceRegistrationEndpointsTest, CandidateSigningRefusesForeignChallengesWithoutSigning) {
  struct Case {
    const char* name;
    // Runs before the challenge is parsed. It can edit the JSON, or seed the client's state
    // through the harness.
    std::function<void(Harness&, Json&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"another installation's challenge",
       [](Harness&, Json& c) {
         c["client_install_id"] = "00000000-0000-4000-8000-0000000000a2";
         // The signing input is rebuilt after the edit so that it fits the changed field. The
         // challenge then parses, and the refusal comes from the comparison with this
         // installation.
         c = withDeviceChallengeSigningInput(c);
       },
       "Challenge candidate does not match this installation key."},
      {"another key's digest",
       [](Harness&, Json& c) {
         // The installation id still matches here, so this reaches the key half of the candidate
         // check. Both halves report the same message.
         c["candidate_public_key_sha256"] = zelvaneBodySha256Base64Url(bytesOf("other"));
         c = withDeviceChallengeSigningInput(c);
       },
       "Challenge candidate does not match this installation key."},
      {"rebind without a pending key",
       [](Harness&, Json& c) {
         // The authorizing fields are added to give the rebind challenge its approving device. The
         // harness installed only an unbound key and no pending rotation key, so there is nothing
         // for the challenge to match.
         c["purpose"] = "rebind";
         c["authorizing_device_id"] = kApiDevice;
         c["authorizing_device_generation"] = 1;
         c = withDeviceChallengeSigningInput(c);
       },
       "Rebind challenge does not match the pending device key."},
      {"supersession of another transcript",
       [](Harness& t, Json& c) {
         // The recorded challenge has the same id as the presented one but another nonce. The
         // lookup by id therefore succeeds, and only comparing the full challenge reveals the
         // difference.
         Json other = t.initialChallenge();
         other["nonce"] = "11111111-2222-4333-8444-555555555555";
         t.client.state->initialRegistrationSupersessions.insert_or_assign(
             kApiChallenge, ZelvaneInitialRegistrationSupersession{
                                t.initialIntent(),
                                ZelvaneDeviceAuthorizationChallenge::fromJson(withDeviceChallengeSigningInput(other))});
         (void)c;
       },
       "Superseding initial challenge differs from validated server authority."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    Json json = t.initialChallenge();
    c.arrange(t, json);
    // Parsed outside the failure capture, so a challenge that cannot be parsed breaks the test
    // instead of passing as a refusal.
    auto challenge = ZelvaneDeviceAuthorizationChallenge::fromJson(json);
    EXPECT_EQ(failureMessage(
                  [&] { runToCompletion(t.client.signCandidateDeviceAuthorizationChallenge(challenge, kApiUser)); }),
              c.message);
    // Together with the missing intent below, this shows that a refusal comes before both steps:
    // nothing is stored and nothing is signed.
    EXPECT_EQ(t.h.keys->signCount(), 0);
    EXPECT_FALSE(t.h.keys->keyOf(kApiUser)->metadata.registrationIntent);
    EXPECT_TRUE(t.client.state->initialRegistrationSupersessions.empty());  // consumed even on failure
  }
}

// The new device's side of a Key Authority pairing from the fixtures' package.
struct Pairing {
  // Builds the final challenge in two passes, because the enrolment ticket must name the digest of
  // a challenge transcript that has to exist first.
  Pairing()
      : store(backing),
        journal(std::make_shared<DeviceEnrollmentJournal>(store)),
        client(h.client.requests(), journal) {
    h.server.addAccessToken(kAccessToken, std::string(kEnrollmentOwnerId), "owner@example.com");
    publicKey = h.keys->installUnboundKey(std::string(kEnrollmentOwnerId), enrollmentTargetSeed(),
                                          std::string(kEnrollmentTargetInstallId));
    DevicePairingAuthorizationPackage::Fields fields;
    fields.requestId = std::string(kEnrollmentCandidateRequestId);
    fields.challengeId = std::string(kEnrollmentZ2ChallengeId);
    fields.deviceId = std::string(kEnrollmentTargetDeviceId);
    fields.clientInstallId = std::string(kEnrollmentTargetInstallId);
    fields.authorizingDeviceId = std::string(kEnrollmentAuthorizingDeviceId);
    fields.authorizingDeviceGeneration = kEnrollmentAuthorizingGeneration;
    fields.nonce = std::string(kEnrollmentNonce);
    fields.expiresAt = UtcInstant::fromSeconds(kEnrollmentExpiresAt);
    // Uses the same seed as the key installed above, so the package's candidate is this
    // installation.
    fields.candidatePublicKeySha256 = deviceEnrollmentDigest(ed25519PublicKey(enrollmentTargetSeed()));
    fields.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 7));
    // First pass, without a ticket: it exists to obtain the signing input's digest.
    auto plain = ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(
        DevicePairingAuthorizationPackage(fields), kEnrollmentOwnerId);
    Json ticket = deviceEnrollmentTicketJson();
    // Ties the ticket to this one challenge. The digest must be written before the ticket is
    // signed on the next line, because a later change would not be covered by the signature.
    ticket["z2_transcript_sha256"] = plain.signingInputSha256();
    fields.deviceEnrollmentTicket = signedDeviceEnrollmentTicket(ticket);
    fields.supportsKeyAuthorityEnrollment = true;
    // Second pass, from the same fields plus the ticket and the capability flag. This is the
    // challenge the tests complete.
    challenge.emplace(ZelvaneDeviceAuthorizationChallenge::fromPairingAuthorizationPackage(
        DevicePairingAuthorizationPackage(fields), kEnrollmentOwnerId));
  }
  std::string devicesPath() const { return "/v1/users/" + std::string(kEnrollmentOwnerId) + "/devices"; }
  // The caller chooses the inline session, while the device part matches the challenge. A test can
  // then spoil either part independently.
  Json deviceAnswer(Json session) {
    Json device = FakeAppServer::deviceRecord(std::string(kEnrollmentTargetDeviceId), std::string(kEnrollmentOwnerId),
                                              "Laptop", publicKey, 1, true);
    device["client_install_id"] = kEnrollmentTargetInstallId;
    device["session"] = std::move(session);
    return device;
  }

  DeviceApiHarness h;
  std::shared_ptr<InMemoryPreferencesStore::Backing> backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore store;
  std::shared_ptr<DeviceEnrollmentJournal> journal;
  Client client;
  std::string publicKey;
  // Optional because it can only be built in the constructor body, after the ticket is signed.
  std::optional<ZelvaneDeviceAuthorizationChallenge> challenge;
};

// The two rounds differ only in the inline session. A malformed one must not fail the completion:
// the device is still returned and bound, but no session is kept or announced.
TEST(ZelvaneDeviceRegistrationEndpointsTest, PairedCompletionPinsTheTicketBindsTheDeviceAndTakesTheInlineSession) {
  struct Case {
    const char* name;
    bool usableSession;
  };
  for (const Case& c : {Case{"usable inline session", true}, Case{"malformed inline session", false}}) {
    SCOPED_TRACE(c.name);
    // Each round needs its own store, since a journal entry left by the first would raise the
    // count seen in the second.
    Pairing p;
    Json session = c.usableSession ? issuedSessionJson(p.h.server, std::string(kEnrollmentOwnerId), kInlineSession,
                                                       std::string(kEnrollmentTargetDeviceId), 1, p.publicKey)
                                   : Json{{"user_id", "not-a-session"}};
    const Json answer = p.deviceAnswer(session);
    std::size_t journalAtSend = 0;
    p.h.answer("POST", p.devicesPath(), FakeAppServer::Access::accessToken,
               [&p, &journalAtSend, answer](const FakeAppServerRequest&) {
                 // Counted while the request is being answered. A value of 1 at that moment proves
                 // the ticket was pinned before sending, which a count after the call could not
                 // show.
                 journalAtSend = p.store.keysWithPrefix(std::string(kDeviceEnrollmentJournalKeyPrefix)).size();
                 return FakeAppServer::json(201, answer);
               });
    std::vector<std::string> issued;
    ZelvaneSessionIssuedCallback onSession = [&issued](const ZelvaneUserSessionToken& token) {
      issued.push_back(token.sessionId);
    };
    // The two signatures are 64-byte fillers, the length of an Ed25519 signature. Their bytes
    // differ, so swapping them in the request body would be noticed.
    const std::string candidate = base64UrlEncodeUnpadded(Bytes(64, 2));
    const std::string authorization = base64UrlEncodeUnpadded(Bytes(64, 7));
    ZelvaneDevice device = runToCompletion(p.client.completeDeviceAuthorizationChallenge(
        kAccessToken, candidate, *p.challenge, std::string("123456"), "Laptop", onSession,
        std::string(kEnrollmentOwnerId), authorization));
    EXPECT_EQ(device.deviceId, kEnrollmentTargetDeviceId);
    EXPECT_EQ(journalAtSend, 1u);
    Json expected = Json::object();
    expected["challenge_id"] = kEnrollmentZ2ChallengeId;
    expected["purpose"] = "pair_device";
    expected["authorization_signature"] = authorization;
    expected["candidate_signature"] = candidate;
    // The call has no ticket argument; the body takes the ticket from the challenge itself.
    expected["device_enrollment_ticket"] = p.challenge->deviceEnrollmentTicket()->toJson();
    expected["email_otp"] = "123456";
    expected["label"] = "Laptop";
    expected["client_type"] = "desktop";
    // Comparing serialized text catches extra fields as well as missing or altered ones.
    EXPECT_EQ(textOf(p.h.lastRequest().body), writeJson(expected));

    const DeviceSigningKeyMetadata& metadata = p.h.keys->keyOf(std::string(kEnrollmentOwnerId))->metadata;
    EXPECT_EQ(metadata.deviceId, std::string(kEnrollmentTargetDeviceId));
    EXPECT_EQ(metadata.generation, 1);
    EXPECT_EQ(metadata.sessionId.has_value(), c.usableSession);
    // Comparing the whole list checks the number of calls too: exactly one for the usable session
    // and none for the malformed one.
    EXPECT_EQ(issued, c.usableSession ? std::vector<std::string>{kInlineSession} : std::vector<std::string>{});
  }
}

// Covers refusals on either side of the request: a challenge this route does not accept, stopped
// before sending, and a server answer rejected after a 201.
TEST(ZelvaneDeviceRegistrationEndpointsTest, CompletionRefusesTheSessionRouteAndAMismatchedDevice) {
  Harness t;
  auto session = ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(DeviceChallengeFields{}));
  EXPECT_EQ(
      failureMessage([&] {
        runToCompletion(t.client.completeDeviceAuthorizationChallenge(
            kAccessToken, base64UrlEncodeUnpadded(Bytes(64, 2)), session, std::nullopt, "Laptop", nullptr, kApiUser));
      }),
      "Device challenge cannot be completed on this route.");
  EXPECT_TRUE(t.h.server.records().empty());

  // The server registers another key than the challenged one.
  Pairing p;
  Json answer = p.deviceAnswer(nullptr);
  // Device id and installation id still agree with the challenge, so the foreign key alone has to
  // trigger the mismatch.
  answer["public_key"] = base64UrlEncodeUnpadded(ed25519PublicKey(Bytes(32, 0x77)));
  p.h.answer("POST", p.devicesPath(), FakeAppServer::Access::accessToken,
             [answer](const FakeAppServerRequest&) { return FakeAppServer::json(201, answer); });
  EXPECT_EQ(failureMessage([&] {
              runToCompletion(p.client.completeDeviceAuthorizationChallenge(
                  kAccessToken, base64UrlEncodeUnpadded(Bytes(64, 2)), *p.challenge, std::nullopt, "Laptop", nullptr,
                  std::string(kEnrollmentOwnerId)));
            }),
            "Authorized device does not match the completed challenge.");
  // The binding must wait for the device check. Despite the 201, the local key stays unbound when
  // the answer does not match.
  EXPECT_FALSE(p.h.keys->keyOf(std::string(kEnrollmentOwnerId))->metadata.deviceId);
}

}  // namespace
}  // namespace zelvane
