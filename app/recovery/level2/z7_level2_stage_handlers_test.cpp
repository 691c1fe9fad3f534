// The level-2 stage handlers: the binding checks of the bootstrap, of the
// auth completion and of a device-bound session worth keeping (tables, one
// broken member per row), and the handlers' repairs against the fake
// level-2 routes and hosted auth: a spent resume token, a lost auth-begin
// answer after a restart, a completion made with an earlier hosted-auth
// session, and a session lease too short for the owner-key step.
#include "app/recovery/level2/z7_level2_stage_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/z7_level2_recovery_bootstrap.h"
#include "app/recovery/level2/z7_level2_drive_world_fake.h"
#include "app/recovery/z7_level2_recovery_exception.h"

namespace zelvane {
namespace {

using namespace level2_drive;
using Route = FakeLevel2RecoveryRoutes::Route;
using Fault = FakeLevel2RecoveryRoutes::Fault;
using Stage = Z7Level2RecoveryStage;

constexpr char kUser[] = "7d1e2f30-4a5b-4c6d-8e7f-901a2b3c4d5e";
constexpr char kOther[] = "0f0e0d0c-0b0a-4909-8807-060504030201";
constexpr char kChild[] = "728394a5-b6c7-4d18-b2f9-3a4b5c6d7e8f";
constexpr char kAuthSession[] = "8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90";

Z7Level2RecoveryRecord recordAt(Stage stage, std::optional<std::string> authSessionId = std::nullopt) {
  Z7Level2RecoveryRecord::Fields f;
  f.userId = kUser;
  f.triggerId = kTrigger;
  f.targetDeviceId = kTargetDevice;
  f.targetClientInstallId = kInstall;
  f.currentAuthorityGeneration = 1;
  f.candidateGeneration = 2;
  f.stage = stage;
  f.authorizationId = kAuthorization;
  f.operationId = kOperation;
  f.idempotencyKey = kIdempotency;
  f.candidateAuthorityOwnerKeyId = kOwnerKey;
  f.authorityBindingSha256 = kAuthorityBinding;
  f.childAuthorizationId = kChild;
  f.authSessionId = std::move(authSessionId);
  f.signingKeySha256 = kSigningDigest;
  f.sealingKeySha256 = kThumbprint;
  return Z7Level2RecoveryRecord(std::move(f));
}

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZelvaneApiConfigurationException& e) {
    return e.message();
  }
  return "";
}

// ---- Binding checks

Json bootstrapJson() {
  test::DeviceChallengeFields fields;
  fields.purpose = "register_recovery";
  fields.userId = kUser;
  fields.deviceId = kTargetDevice;
  fields.generation = 1;
  fields.clientInstallId = kInstall;
  fields.authorizingDeviceId.reset();
  fields.authorizingDeviceGeneration.reset();
  fields.recoveryAuthorizationId = kChild;
  fields.candidatePublicKeySha256 = kSigningDigest;
  Json json = Json::object();
  json["authorization_id"] = kAuthorization;
  json["user_id"] = kUser;
  json["trigger_id"] = kTrigger;
  json["target_device_id"] = kTargetDevice;
  json["current_authority_generation"] = 1;
  json["candidate_generation"] = 2;
  json["child_authorization_id"] = kChild;
  json["capability"] = "device-capability";
  json["capability_expires_at"] = "2030-01-01T00:10:00Z";
  json["challenge"] = test::signedDeviceChallengeJson(fields);
  json["completion_contract"] = kZ7Level2CompletionContract;
  return json;
}

TEST(Z7Level2StageHandlers, ABootstrapMustNameTheJournalsRecoveryAndTarget) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool matches;
  };
  auto inChallenge = [](const char* key, Json value) {
    return [key, value](Json& json) {
      Json challenge = json["challenge"];
      challenge[key] = value;
      json["challenge"] = test::withDeviceChallengeSigningInput(challenge);
    };
  };
  const std::vector<Case> cases = {
      {"as recorded", [](Json&) {}, true},
      {"another authorization", [](Json& j) { j["authorization_id"] = kOther; }, false},
      {"another user", [](Json& j) { j["user_id"] = kOther; }, false},
      {"another trigger", [](Json& j) { j["trigger_id"] = kOther; }, false},
      {"another target device", [](Json& j) { j["target_device_id"] = kOther; }, false},
      {"other generations",
       [](Json& j) {
         j["current_authority_generation"] = 2;
         j["candidate_generation"] = 3;
       },
       false},
      {"challenge of another child", inChallenge("recovery_authorization_id", kOther), false},
      {"challenge of another signing key", inChallenge("candidate_public_key_sha256", kThumbprint), false},
      {"challenge at generation 2", inChallenge("device_generation", 2), false},
      {"challenge of another install", inChallenge("client_install_id", kOther), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = bootstrapJson();
    c.change(json);
    const Z7Level2RecoveryBootstrap bootstrap = Z7Level2RecoveryBootstrap::fromJson(json);
    EXPECT_EQ(failureOf([&] { requireZ7Level2BootstrapMatches(recordAt(Stage::claimReserved), bootstrap); }),
              c.matches ? "" : kZ7Level2BootstrapMismatch);
  }
}

TEST(Z7Level2StageHandlers, AnAuthCompletionMustNameTheJournalsChildAuthorization) {
  struct Case {
    const char* name;
    std::optional<std::string> recordedSession;
    Z7Level2AuthCompletion completion;
    bool matches;
  };
  const Z7Level2AuthCompletion good{kAuthorization, kUser, kChild, kAuthSession};
  auto with = [&good](std::function<void(Z7Level2AuthCompletion&)> change) {
    Z7Level2AuthCompletion c = good;
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"as recorded, no session recorded yet", std::nullopt, good, true},
      {"as recorded with its session", kAuthSession, good, true},
      {"another child authorization", std::nullopt, with([](auto& c) { c.childAuthorizationId = kOther; }), false},
      {"another authorization", std::nullopt, with([](auto& c) { c.authorizationId = kOther; }), false},
      {"another user", std::nullopt, with([](auto& c) { c.userId = kOther; }), false},
      {"another auth session than recorded", kAuthSession, with([](auto& c) { c.authSessionId = kOther; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Z7Level2RecoveryRecord record = recordAt(Stage::passwordResetVerified, c.recordedSession);
    EXPECT_EQ(failureOf([&] { requireZ7Level2AuthCompletionMatches(record, c.completion); }),
              c.matches ? "" : kZ7Level2AuthCompletionMismatch);
  }
}

TEST(Z7Level2StageHandlers, ADeviceSessionIsKeptOnlyWithMoreThan300SecondsLeft) {
  const UtcInstant now = UtcInstant::fromSeconds(1'900'000'000);
  auto session = [&](const std::string& user, const std::string& device, std::int64_t generation,
                     std::int64_t expiresIn, std::int64_t leaseIn) {
    return ZelvaneRuntimeSession(user, kAuthSession, device, generation, "zelvane-api", "z1.token.sig",
                                 UtcInstant::fromSeconds(now.secondsSinceEpoch() + expiresIn),
                                 UtcInstant::fromSeconds(now.secondsSinceEpoch() + leaseIn));
  };
  struct Case {
    const char* name;
    std::optional<ZelvaneRuntimeSession> session;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, false},
      {"lease and expiry 301 s ahead", session(kUser, kTargetDevice, 1, 301, 301), true},
      {"lease ends in 300 s", session(kUser, kTargetDevice, 1, 900, 300), false},
      {"lease ends in 299 s", session(kUser, kTargetDevice, 1, 900, 299), false},
      {"expires in 299 s", session(kUser, kTargetDevice, 1, 299, 900), false},
      {"another user", session(kOther, kTargetDevice, 1, 900, 900), false},
      {"another device", session(kUser, kOther, 1, 900, 900), false},
      {"generation 2", session(kUser, kTargetDevice, 2, 900, 900), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isZ7Level2UsableRuntimeSession(recordAt(Stage::authResetVerified), c.session, now), c.usable);
  }
}

// ---- Repairs against the servers

int refusalsOf(const World& w, const std::string& refusal) {
  return static_cast<int>(std::count(w.level2.refusals().begin(), w.level2.refusals().end(), refusal));
}

// Response-resume challenges asked for a source phase.
int resumesOf(const World& w, const std::string& phase) {
  int count = 0;
  for (const LoopbackHttpRequest& request : w.level2.requests(Route::statusChallenge)) {
    const Json body = Json::parse(std::string(request.body.begin(), request.body.end()));
    if (body.value("source_phase", "") == phase) ++count;
  }
  return count;
}

TEST(Z7Level2StageHandlers, ABootstrapRefusedForItsSpentResumeTokenIsRepairedByTheResume) {
  World w;
  w.reserveClaim();
  w.level2.scriptNext(Route::bootstrap, Fault::lostAfterActing());
  EXPECT_NE(w.driveFailure(), nullptr);
  EXPECT_EQ(w.storedStage(), Stage::claimReserved);

  const Z7Level2AuthCompletion completion = w.drive();

  // The second bootstrap was refused; the resume of the resume token handed
  // out the device capability and challenge, and the device step went on.
  EXPECT_EQ(refusalsOf(w, "bootstrap 403 capability_consumed"), 1);
  EXPECT_EQ(resumesOf(w, "RESUME"), 1);
  EXPECT_EQ(w.level2.count(Route::device), 1);
  EXPECT_EQ(w.storedStage(), Stage::ownerKeyCommitted);
  EXPECT_EQ(completion.childAuthorizationId, w.level2.view(kAuthorization)->childAuthorizationId);
}

TEST(Z7Level2StageHandlers, ARestartAfterASpentAuthBeginReachesAuthPreparedWithoutASecondBegin) {
  World w;
  w.reserveClaim();
  w.level2.scriptNext(Route::authBegin, Fault::lostAfterActing());
  EXPECT_NE(w.driveFailure(), nullptr);
  EXPECT_EQ(w.storedStage(), Stage::deviceAuthorized);
  EXPECT_EQ(w.level2.view(kAuthorization)->state, "AUTH_PREPARED");
  w.revive();  // the recovery session in memory is gone

  w.drive();

  EXPECT_EQ(w.level2.count(Route::authBegin), 1);
  EXPECT_EQ(resumesOf(w, "AUTH_BEGIN"), 2) << "the lost answer's, then the seal reissue";
  EXPECT_EQ(w.storedStage(), Stage::ownerKeyCommitted);
  EXPECT_EQ(w.hosted.passwordUpdateRequests(), 1);
}

TEST(Z7Level2StageHandlers, ACompletionMadeWithAnEarlierHostedSessionOpensItsSealedSession) {
  World w;
  w.reserveClaim();
  // The completion happens, its answer is lost; the next process signs in
  // afresh and learns from the readback that the earlier session completed.
  w.level2.scriptNext(Route::authComplete, Fault::lostAfterActing());
  EXPECT_NE(w.driveFailure(), nullptr);
  EXPECT_EQ(w.storedStage(), Stage::passwordResetVerified);
  const std::string completedSession = *w.level2.view(kAuthorization)->authSessionId;
  const std::size_t tokensBefore = w.issuedHostedTokens.size();
  w.revive();

  const Z7Level2AuthCompletion completion = w.drive();

  EXPECT_EQ(completion.authSessionId, completedSession);
  EXPECT_EQ(w.stored()->authSessionId(), completedSession);
  // The owner-key step got a token of the earlier session, opened from its seal.
  ASSERT_EQ(w.ownerKey.calls.size(), 1u);
  EXPECT_EQ(ZelvaneSupabaseAccessTokenClaims::decode(w.ownerKey.calls[0].accessToken).sessionId, completedSession);
  // Every session this process signed in for is signed out again.
  int later = 0;
  for (std::size_t i = tokensBefore; i < w.issuedHostedTokens.size(); ++i) {
    const auto& [token, sessionId] = w.issuedHostedTokens[i];
    if (sessionId == completedSession) continue;
    ++later;
    EXPECT_FALSE(w.hosted.isAccessTokenLive(token)) << sessionId;
  }
  EXPECT_GT(later, 0);
}

TEST(Z7Level2StageHandlers, ADeviceSessionLeasedFor299SecondsIsReplacedByANewOne) {
  struct Case {
    const char* name;
    std::int64_t leaseLeft;
    int issued;
  };
  const std::vector<Case> cases = {{"299 s left", 299, 2}, {"301 s left", 301, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.reserveClaim();
    w.level2.capabilityLifetimeSeconds = 3600;
    // The first owner-key step fails once its session exists.
    w.ownerKey.actions.push_back([] { throw StateError("owner key step interrupted"); });
    EXPECT_NE(w.driveFailure(), nullptr);
    ASSERT_EQ(w.storedStage(), Stage::authResetVerified);
    ASSERT_EQ(w.sessions.issued, 1);
    const ZelvaneRuntimeSession first = w.ownerKey.calls[0].session;
    w.h.clock->advance(first.leaseExpiresAt() - w.h.clock->now() - std::chrono::seconds(c.leaseLeft));

    w.drive();

    EXPECT_EQ(w.sessions.issued, c.issued);
    ASSERT_EQ(w.ownerKey.calls.size(), 2u);
    EXPECT_EQ(w.ownerKey.calls[1].session.sessionId() == first.sessionId(), c.issued == 1);
    EXPECT_EQ(w.storedStage(), Stage::ownerKeyCommitted);
  }
}

TEST(Z7Level2StageHandlers, ADeviceCapabilityThatExpiredDuringTheDeviceStepFailsTheStepAfterTheRecordMoved) {
  World w;
  w.reserveClaim();
  // The server takes its time: the device capability expires while it
  // authorizes the device.
  std::function<void(const FakeLevel2RecoveryRoutes::Authorization&)> authorize = w.level2.onDeviceAuthorized;
  w.level2.onDeviceAuthorized = [&w, authorize](const FakeLevel2RecoveryRoutes::Authorization& a) {
    authorize(a);
    w.h.clock->advance(std::chrono::seconds(w.level2.capabilityLifetimeSeconds + 1));
  };

  EXPECT_EQ(failureOf([&] { w.drive(); }), kZ7Level2DeviceCapabilityExpired);
  EXPECT_EQ(w.storedStage(), Stage::deviceAuthorized);
  EXPECT_EQ(w.deviceAuthorizations, 1);
}

}  // namespace
}  // namespace zelvane
