/*
 * Puts the root over the outcome of a completed onboarding and keeps two virtual schedulers, the
 * flow's and the root's, in step. The constructor runs the onboarding, lines the clocks up,
 * bootstraps a session for the same device and only then fills the root's services, which point at
 * members of the rig. The server overrides record what the root sends and otherwise lean on the
 * onboarding's server. Tests then move time through driveUntil, which alternates virtual steps
 * with short runs of the real event loop.
 */
#include "tests/support/rigs/root_owner_key_rig.h"

#include <chrono>
#include <span>
#include <utility>

#include <QEventLoop>
#include <QTimer>

#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"

namespace zelvane::test {

namespace {

using namespace std::chrono_literals;

// The step of virtual time per turn and the real wait in between.
constexpr Duration kTurn = 100ms;
constexpr int kPollMilliseconds = 10;
// Caps one drive: 2400 turns of 100 ms make 240 s of virtual time, and at 10 ms of real waiting a
// turn about 24 s on the wall clock.
constexpr int kTurns = 2400;

}  // namespace

// Builds the challenge from the user id alone; the two tokens are ignored, and the access chain is
// only recorded for the test to inspect.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> RootOwnerKeyFlowServer::startKeyAuthorityChallenge(
    std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>, std::string userId) {
  enter("challenge");
  chains.push_back(chain);
  DeviceChallengeFields fields = keyAuthorityChallengeFieldsOf(userId);
  // Dated by the wall clock; the root's virtual time lies later.
  fields.expiresInSeconds = 400LL * 86'400;
  fields.emailConfirmationRequired = emailConfirmationRequired;
  Json challenge = deviceChallengeJson(fields);
  // Added before the signing input is made from the JSON, so the challenge that is parsed and kept
  // in lastChallenge already carries the field.
  if (emailConfirmationRequired) challenge["email_delivery"] = "sent";
  lastChallenge = ZelvaneDeviceAuthorizationChallenge::fromJson(withDeviceChallengeSigningInput(challenge));
  co_return *lastChallenge;
}

QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> RootOwnerKeyFlowServer::authorizeZ7FactorLease(
    std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
    std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
    std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
    std::optional<Json> sealingPublicJwk, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) {
  // Recorded before the arguments are moved into the base call, which would leave them emptied,
  // and before the await, so an authorization that throws is recorded too. Each call adds one
  // entry to all three lists, so equal indexes belong to the same call.
  factorLeaseCodes.push_back(emailOtp);
  factorLeaseSessionTokens.push_back(sessionToken);
  factorLeaseStepUpTokens.push_back(stepUpAccessToken);
  ZelvaneZ7FactorLeaseAuthorization authorization = co_await Z7OnboardingFlowServer::authorizeZ7FactorLease(
      std::move(authorizationSignature), std::move(challengeId), std::move(deviceEnrollmentMode),
      std::move(deviceEnrollmentTicket), std::move(emailOtp), std::move(idempotencyKey), std::move(operationId),
      std::move(sealingKeySha256), std::move(sealingPublicJwk), std::move(sessionToken), std::move(stepUpAccessToken),
      std::move(userId));
  co_return authorization;
}

RootOwnerKeyRig::RootOwnerKeyRig() {
  onboarded = flow.initialize();
  // After a failed onboarding the constructor still goes on, with an empty authorityOwnerKeyId and
  // no committedKey, so a test has to check `onboarded` first.
  if (onboarded == "ok") {
    authorityOwnerKeyId = server->reservation.at("candidate_owner_key_id").get<std::string>();
    committedKey = flow.current(authorityOwnerKeyId, 1);
  }
  // The onboarding ran at the flow's own time: the root starts there.
  const Duration ahead = flow.h.scheduler.clock().now() - base.scheduler.clock().now();
  // Time only moves forward, on whichever side lags. If the flow ended 30 s ahead, the root
  // advances 30 s here and followRootClock does nothing; if the root is ahead, the flow catches up
  // instead.
  if (ahead > Duration(0)) base.scheduler.advanceBy(ahead);
  followRootClock();

  // Read after the clocks are lined up, so the 24 hours of validity and the 900 s lease count from
  // the root's real starting time.
  const UtcInstant now = base.scheduler.clock().now();
  ZelvaneUserSessionToken token;
  // User, device, generation and session id are the ones given to installBoundKey below; change
  // them together, or the session and the bound key describe different devices.
  token.userId = kKaOwnerId;
  token.sessionToken = kBearer;
  token.sessionId = kSessionId;
  token.deviceId = kKaDeviceId;
  token.deviceGeneration = kKaDeviceGeneration;
  token.audience = "zelvane-api";
  token.expiresAt = now + std::chrono::hours(24);
  token.leaseExpiresAt = now + std::chrono::seconds(900);
  bootstrap(token, base.scheduler);

  // The installation the Key Authority knows: the onboarding's device key,
  // bound to the session; the live factor it seals to this installation's
  // recipient key is what the native side opens.
  mountKeys->installBoundKey(kKaOwnerId, flow.h.seed, kKaDeviceId, kKaDeviceGeneration, kSessionId, kKaInstallId);
  bridge->recipientKey = flow.h.recipient.publicKey();
  // Without a live factor under key 1, as a failed onboarding may leave it, the bridge keeps its
  // default factor.
  const auto live = flow.h.fake.owner(kKaOwnerId).liveFactors.find(1);
  if (live != flow.h.fake.owner(kKaOwnerId).liveFactors.end()) bridge->factor = live->second.factor;

  const Json jwk = flow.h.fake.receiptSigner().publicJwk();
  readback.runtimeState = ZelvaneZ7RuntimeState::ready;
  readback.protocolReady = true;
  readback.accountState = ZelvaneZ7AccountState::current;
  readback.currentGeneration = 1;
  readback.receiptVerificationPublicJwk = jwk;
  readback.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;

  auto mount =
      fakeKeyAuthorityMountServices(server, mountKeys, bridge, bridgesMade, flow.h.fake, base.scheduler, random);

  ownerKeys = createZ7AuthorizedOwnerKeyStore(storage);

  RootServices& services = root().context().services;
  services.sessionRuntime = runtime.get();
  // One preferences store, the runtime's, as in the product.
  services.preferences = &preferences;
  services.keyAuthorityMount = mount;
  // Answers a copy of the `readback` member as it stands at the time of the call, so a test can
  // change the member and the next read shows it.
  services.readZ7RuntimeReadback = [this](std::string sessionToken,
                                          std::string userId) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    readbackReads.push_back(sessionToken + " " + userId);
    co_return ZelvaneZ7RuntimeReadback(readback);
  };
  services.z7AuthorizedOwnerKeyStore = ownerKeys;
  services.z7OwnerRecoveryTimeLockProvider = &timeLock;
  flow.h.fake.acceptBearer(stepUpToken());
  flow.h.fake.acceptBearer(recoverySession().accessToken());
}

// The root goes first because its services hold plain pointers to rig members such as timeLock,
// which is declared after `base` and would otherwise be destroyed before the root. Running the
// scheduler afterwards lets leftover work end while those members still exist.
RootOwnerKeyRig::~RootOwnerKeyRig() {
  base.root.reset();
  base.scheduler.runUntilIdle();
}

std::string RootOwnerKeyRig::stepUpToken() const {
  return accessTokenWithPayload(std::string(R"({"sub":")") + kKaOwnerId +
                                R"(","session_id":"5a5a5a5a-5a5a-45a5-8a5a-5a5a5a5a5a5a","aal":"aal2"})");
}

// Carries another session_id than stepUpToken(), so the two access tokens differ although user and
// aal are the same.
ZelvaneSupabaseAuthSession RootOwnerKeyRig::recoverySession() const {
  const std::string token =
      accessTokenWithPayload(std::string(R"({"sub":")") + kKaOwnerId +
                             R"(","session_id":"6b6b6b6b-6b6b-46b6-8b6b-6b6b6b6b6b6b","aal":"aal2"})");
  return ZelvaneSupabaseAuthSession(token, "bearer", std::string("refresh-recovery"), base.now() + 3600s,
                                    ZelvaneSupabaseUser{kKaOwnerId, "owner@example.com", {}});
}

void RootOwnerKeyRig::rememberHostedSession() {
  const ZelvaneSupabaseAuthSession held(stepUpToken(), "bearer", std::string("refresh"), base.now() + 3600s,
                                        ZelvaneSupabaseUser{kKaOwnerId, "owner@example.com", {}});
  auto remembered = observe(
      root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(held, root().authenticationGeneration()));
  // Gives the task its turn without moving virtual time; a task still waiting for a later timer
  // counts as failed on the next line.
  base.scheduler.advanceBy(Duration(0));
  if (!remembered->done || remembered->error) throw StateError("the hosted-auth session was not remembered");
}

// Answers nothing when the onboarding gave no key id or when the store throws a StateError; other
// exceptions reach the test.
std::optional<Bytes> RootOwnerKeyRig::storedCurrentKey() {
  if (authorityOwnerKeyId.empty()) return std::nullopt;
  // Copies the bytes out while the lease is held, so the result outlives both the lease and the
  // sensitive buffer.
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(take);
  };
  try {
    return base.scheduler.runTaskUntilIdle(ownerKeys->withCurrentLease(kKaOwnerId, authorityOwnerKeyId, 1, copy));
  } catch (const StateError&) {
    return std::nullopt;
  }
}

// Advances the flow by exactly its lag: with the root at 10.5 s and the flow at 10.4 s it moves
// 100 ms, and with the flow level or ahead it does nothing.
void RootOwnerKeyRig::followRootClock() {
  const Duration behind = base.scheduler.clock().now() - flow.h.scheduler.clock().now();
  if (behind > Duration(0)) flow.h.scheduler.advanceBy(behind);
}

// Returns silently when the turns run out, so callers must look at the outcome's `done`
// themselves. The conditions are tested before a step, so a finished task costs no virtual time,
// and again after it, which saves the real wait.
void RootOwnerKeyRig::driveUntil(const std::function<bool()>& done, const std::function<bool()>& pause) {
  for (int turn = 0; turn < kTurns; ++turn) {
    if (done() || (pause && pause())) return;
    base.scheduler.advanceBy(kTurn);
    followRootClock();
    if (done() || (pause && pause())) return;
    // Worker threads finish in real time, which no virtual step can hurry; this nested loop lets
    // their results be delivered to this thread.
    QEventLoop loop;
    QTimer::singleShot(kPollMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

}  // namespace zelvane::test
