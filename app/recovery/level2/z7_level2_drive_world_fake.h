// One fresh installation finishing a level-2 recovery, for the tests of the
// stage handlers and the drive: the real journal, session runtime and
// coordinator over in-memory stores (the secure store behind a durable-step
// cut), the API client against the fake app server with the level-2 routes,
// the fake hosted-auth service for the owner's account, and a recording
// owner-key completion. Time is virtual: the coordinator's delay moves the
// clock shared by the client and every fake server.
//
// The user-session issue of a recovered device ("issue_session" challenge
// bound to the recovery's child authorization, then the session token) is
// served by this file's own two routes.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_access_token_claims.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_client_device_identity.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_level2_recovery_routes.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::level2_drive {

inline constexpr char kEmail[] = "owner@example.com";
inline constexpr char kOldPassword[] = "Old-password-1";
inline constexpr char kNewPassword[] = "New-password-2-long";
inline constexpr char kClientType[] = "linux";
inline constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
inline constexpr char kInstall[] = "3e4f5061-7283-4d94-beb5-f60718293a4b";
inline constexpr char kTargetDevice[] = "d7a0f82c-cbde-8028-8e2f-2e8721006e26";
inline constexpr char kOwnerKey[] = "265ab5df-0294-82bb-9f39-b49110576f2b";
inline constexpr char kAuthorization[] = "61728394-a5b6-4c07-a1e8-293a4b5c6d7e";
inline constexpr char kOperation[] = "94a5b6c7-d8e9-4f3a-94b1-5c6d7e8f90a1";
inline constexpr char kIdempotency[] = "a5b6c7d8-e9fa-4b4b-a5c2-6d7e8f90a1b2";
inline constexpr char kResumeToken[] = "resume-token-of-the-claim";
// The authority binding digest the claim pinned (32 bytes of 0x55).
inline constexpr char kAuthorityBinding[] = "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVU";
// Ed25519 public key of the seed 32 x 0x21 and its SHA-256, unpadded base64url.
inline constexpr char kSigningKey[] = "iEuIV_TqoWE8YVBNs01L6vNGUXoOMd483dTZtCAdnQs";
inline constexpr char kSigningDigest[] = "SMypf4mT_668rJco1_lPcUTxgJDTKdk3Cn38Qts40U0";
// A P-256 public key and its RFC 7638 thumbprint.
inline constexpr char kJwkX[] = "SHxb39A9RYr2TJrpB9PZiAXj3M1ERZyPvb3Os7V76IQ";
inline constexpr char kJwkY[] = "Bvb9wWaXXdKzXANzx8SQHbtvlwxlhBx6w83ETHGdtwI";
inline constexpr char kThumbprint[] = "JSPQe-S8tcPYVKVjBI8Dmn0SZ1IItZGwmxkJ2PnCbNs";

inline Json recipientJwk() { return Json{{"crv", "P-256"}, {"kty", "EC"}, {"x", kJwkX}, {"y", kJwkY}}; }

// The recipient keys of this installation: answers the configured key.
class RecipientBridge final : public KeyAuthorityDeviceEnrollmentBridge {
 public:
  QCoro::Task<KeyAuthorityRecipientKey> readRecipientKey(std::string, std::string, std::int64_t, std::string) override {
    throw KeyAuthorityRecipientKeyMissingException();
  }
  QCoro::Task<KeyAuthorityRecipientKey> ensureRecipientKey(std::string, std::string deviceId, std::int64_t generation,
                                                           std::string) override {
    ensured.push_back(deviceId + "/" + std::to_string(generation));
    KeyAuthorityRecipientKey answer = key;
    co_return answer;
  }
  QCoro::Task<bool> verifyDeviceEnrollmentReceipt(Json, DeviceEnrollmentReceipt) override { co_return false; }

  KeyAuthorityRecipientKey key{recipientJwk(), kThumbprint};
  std::vector<std::string> ensured;
};

// The user-session issue of the recovered device: a signed "issue_session"
// challenge that carries the recovery authorization id the request named,
// and the session token for its signature.
class RecoverySessionIssueRoutes {
 public:
  RecoverySessionIssueRoutes(FakeAppServer& server, const Clock& clock) : server_(server), clock_(clock) {
    using Access = FakeAppServer::Access;
    const std::string users = "/v1/users/([0-9a-f-]{36})";
    server_.route("POST", users + "/devices/([0-9a-f-]{36})/session-challenges", Access::accessToken,
                  [this](const FakeAppServerRequest& request) { return challenge(request); });
    server_.route("POST", users + "/session-token", Access::accessToken,
                  [this](const FakeAppServerRequest& request) { return token(request); });
  }

  // The device the level-2 device step authorized for the user.
  void registerDevice(const std::string& userId, const std::string& deviceId, const std::string& publicKey,
                      const std::string& clientInstallId) {
    devices_[userId] = Device{deviceId, publicKey, clientInstallId};
  }

  // The recovery authorization id of every challenge request (none: absent).
  std::vector<std::optional<std::string>> challengeRecoveryIds;
  int issued = 0;

 private:
  struct Device {
    std::string deviceId;
    std::string publicKey;
    std::string clientInstallId;
  };
  struct Open {
    std::string userId;
    std::string transcript;
    std::optional<std::string> recoveryAuthorizationId;
    bool used = false;
  };

  static std::optional<std::string> member(const FakeAppServerRequest& request, const char* key) {
    if (!request.body || !request.body->is_object()) return std::nullopt;
    auto found = request.body->find(key);
    if (found == request.body->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }

  LoopbackHttpResponse challenge(const FakeAppServerRequest& request) {
    const std::string& userId = request.captures[0];
    if (request.accessTokenUserId != userId) return FakeAppServer::error(403, "forbidden");
    auto device = devices_.find(userId);
    if (device == devices_.end() || device->second.deviceId != request.captures[1]) {
      return FakeAppServer::error(404, "active device not found");
    }
    const std::optional<std::string> recoveryId = member(request, "recovery_authorization_id");
    challengeRecoveryIds.push_back(recoveryId);
    SystemSecureRandom random;
    test::DeviceChallengeFields fields;
    fields.challengeId = generateUuidV4(random);
    fields.userId = userId;
    fields.deviceId = device->second.deviceId;
    fields.generation = 1;
    fields.clientInstallId = device->second.clientInstallId;
    fields.authorizingDeviceId = device->second.deviceId;
    fields.authorizingDeviceGeneration = 1;
    fields.recoveryAuthorizationId = recoveryId;
    fields.nonce = generateUuidV4(random);
    Json json = test::deviceChallengeJson(fields);
    json["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(clock_.now().secondsSinceEpoch() + 300));
    json = test::withDeviceChallengeSigningInput(json);
    open_[fields.challengeId] = Open{userId, test::deviceChallengeTranscript(json), recoveryId};
    return FakeAppServer::json(201, json);
  }

  LoopbackHttpResponse token(const FakeAppServerRequest& request) {
    const std::string& userId = request.captures[0];
    if (request.accessTokenUserId != userId) return FakeAppServer::error(403, "forbidden");
    auto found = open_.find(member(request, "challenge_id").value_or(""));
    if (found == open_.end() || found->second.userId != userId) {
      return FakeAppServer::error(404, "challenge_not_found");
    }
    Open& open = found->second;
    if (open.used) return FakeAppServer::error(409, "challenge_already_used");
    if (member(request, "recovery_authorization_id") != open.recoveryAuthorizationId) {
      return FakeAppServer::error(403, "recovery_authorization_mismatch");
    }
    const Device& device = devices_.at(userId);
    const std::optional<Bytes> key = base64UrlDecodeCanonical(device.publicKey);
    const std::optional<Bytes> signature = base64UrlDecodeCanonical(member(request, "signature").value_or(""));
    if (!key || !signature || !ed25519Verify(*key, bytesOf(open.transcript), *signature)) {
      return FakeAppServer::error(401, "invalid_challenge_signature");
    }
    open.used = true;
    ++issued;
    SystemSecureRandom random;
    return FakeAppServer::json(
        200, test::issuedSessionJson(server_, userId, generateUuidV4(random), device.deviceId, 1, device.publicKey));
  }

  FakeAppServer& server_;
  const Clock& clock_;
  std::map<std::string, Device> devices_;
  std::map<std::string, Open> open_;
};

// The root's owner-key completion as the drive sees it: every call kept,
// an action scripted per call (it may throw to fail the call).
struct OwnerKeyCompletions {
  struct Call {
    Z7Level2RecoveryRecord record;
    ZelvaneRuntimeSession session;
    std::string accessToken;
    std::string newPassword;
  };
  std::vector<Call> calls;
  // Consumed one per call, run before the call completes.
  std::deque<std::function<void()>> actions;

  Z7Level2RecoveryCoordinator::CompleteOwnerKey callback() {
    return [this](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string accessToken,
                  std::string newPassword) -> QCoro::Task<void> {
      calls.push_back(Call{record, session, accessToken, newPassword});
      if (!actions.empty()) {
        std::function<void()> action = std::move(actions.front());
        actions.pop_front();
        action();
      }
      co_return;
    };
  }
};

struct World {
  World() {
    userId = hosted.addUser(kEmail, kOldPassword);
    hosted.onAccessTokenIssued = [this](const std::string& token, const std::string& user, const std::string& email) {
      const std::string sessionId = ZelvaneSupabaseAccessTokenClaims::decode(token).sessionId.value_or("");
      issuedHostedTokens.push_back({token, sessionId});
      h.server.addAccessToken(token, user, email);
      level2.addHostedAuthToken(token, user, sessionId);
    };
    level2.onRecoveryTokenHash = [this](const std::string& hash, const std::string&) {
      hosted.addRecoveryTokenHash(hash, kEmail);
    };
    level2.onDeviceAuthorized = [this](const FakeLevel2RecoveryRoutes::Authorization& a) {
      ++deviceAuthorizations;
      sessions.registerDevice(a.userId, a.targetDeviceId, a.signingPublicKey, a.targetClientInstallId);
    };
    level2.addAuthorization(authorization());
    preferences.setString(zelvaneUserScopedStorageKey(userId, kZelvaneClientInstallIdKey), kInstall);
    h.keys->installUnboundKey(userId, Bytes(32, 0x21), kInstall);
    revive();
  }

  FakeLevel2RecoveryRoutes::Authorization authorization() const {
    FakeLevel2RecoveryRoutes::Authorization a;
    a.authorizationId = kAuthorization;
    a.userId = userId;
    a.triggerId = kTrigger;
    a.targetDeviceId = kTargetDevice;
    a.targetClientInstallId = kInstall;
    a.currentAuthorityGeneration = 1;
    a.candidateGeneration = 2;
    a.operationId = kOperation;
    a.idempotencyKey = kIdempotency;
    a.signingPublicKey = kSigningKey;
    a.sealingPublicJwk = recipientJwk();
    a.resumeToken = kResumeToken;
    return a;
  }

  // The record this installation pinned for the claim, at `stage`.
  Z7Level2RecoveryRecord record(Z7Level2RecoveryStage stage) const {
    Z7Level2RecoveryRecord::Fields f;
    f.userId = userId;
    f.triggerId = kTrigger;
    f.targetDeviceId = kTargetDevice;
    f.targetClientInstallId = kInstall;
    f.currentAuthorityGeneration = 1;
    f.candidateGeneration = 2;
    f.stage = stage;
    f.candidateAuthorityOwnerKeyId = kOwnerKey;
    f.signingKeySha256 = kSigningDigest;
    f.sealingKeySha256 = kThumbprint;
    if (stage != Z7Level2RecoveryStage::targetPrepared) {
      f.authorizationId = kAuthorization;
      f.operationId = kOperation;
      f.idempotencyKey = kIdempotency;
      f.authorityBindingSha256 = kAuthorityBinding;
    }
    return Z7Level2RecoveryRecord(std::move(f));
  }

  // What the claim start left behind: the record at targetPrepared (the
  // active trigger) and the claim reservation checkpoint with the resume token.
  void reserveClaim() {
    runToCompletion(journal().write(record(Z7Level2RecoveryStage::targetPrepared)));
    runToCompletion(journal().writeClaimReservation(record(Z7Level2RecoveryStage::claimReserved), kResumeToken));
  }

  // What one process start builds over the installation's stores.
  struct Process {
    explicit Process(World& w)
        : runtime(w.h.keys, session_test::unscriptedSessionSteps(),
                  ZelvaneDeviceBoundSessionEnvironment{w.storage, w.preferences, *w.h.clock, w.random, w.locks}),
          journal(w.storage, w.locks),
          coordinator(w.h.client, w.hostedAuth, runtime, *w.h.keys, w.bridge, w.ownerKey.callback(), journal,
                      *w.h.clock, [&w](Duration d) -> QCoro::Task<void> {
                        w.h.clock->advance(d);
                        co_return;
                      }) {}
    ZelvaneDeviceBoundSessionRuntime runtime;
    Z7Level2RecoveryJournal journal;
    Z7Level2RecoveryCoordinator coordinator;
  };

  // A new process over the same stores and servers: the in-memory tokens
  // are gone, the cut no longer fires.
  void revive() {
    cut.revive();
    process.reset();
    locks = std::make_shared<NamedLocks>();
    process = std::make_unique<Process>(*this);
  }
  Z7Level2RecoveryCoordinator& coordinator() { return process->coordinator; }
  Z7Level2RecoveryJournal& journal() { return process->journal; }
  ZelvaneDeviceBoundSessionRuntime& runtime() { return process->runtime; }

  Z7Level2AuthCompletion drive(const std::string& password = kNewPassword) {
    return runToCompletion(coordinator().resumeActiveAndResetAuthentication(kClientType, password));
  }
  // The failure of a drive (null when it completes).
  std::exception_ptr driveFailure(const std::string& password = kNewPassword) {
    try {
      drive(password);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // The failure of a drive of kTrigger named by its id (null when it completes).
  std::exception_ptr driveTriggerFailure(const std::string& password = kNewPassword) {
    try {
      runToCompletion(coordinator().resumeAndResetAuthentication(kClientType, password, kTrigger));
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  std::optional<Z7Level2RecoveryRecord> stored() { return runToCompletion(journal().read(kTrigger)); }
  std::optional<Z7Level2RecoveryStage> storedStage() {
    std::optional<Z7Level2RecoveryRecord> r = stored();
    if (!r) return std::nullopt;
    return r->stage();
  }
  // Every level-2 entry of the secure store, by key.
  std::map<std::string, std::string> level2Entries() const {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : secure->entries) {
      if (key.starts_with(kZ7Level2RecoveryKeyPrefix)) out[key] = value;
    }
    return out;
  }

  ApiTestHarness h{[] {
    ApiTestHarness::Options options;
    options.fakeClock = true;
    return options;
  }()};
  FakeLevel2RecoveryRoutes level2{h.server, *h.clock};
  RecoverySessionIssueRoutes sessions{h.server, *h.clock};
  FakeHostedAuthServer hosted{*h.clock};
  ZelvaneSupabaseAuthClient hostedAuth{
      ZelvaneSupabaseAuthConfig::fromValues(hosted.baseUrl(), hosted.publishableKey(), "", "app.zelvane.example"),
      h.scheduler, *h.clock};
  std::string userId;
  int deviceAuthorizations = 0;
  // Every hosted-auth access token issued, with its session id, in order.
  std::vector<std::pair<std::string, std::string>> issuedHostedTokens;

  std::shared_ptr<InMemorySecureStore::Backing> secure = std::make_shared<InMemorySecureStore::Backing>();
  InMemorySecureStore secureStore{secure};
  test::DurableStepCut cut;
  test::CutSecureStore cutStore{secureStore, cut};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{cutStore, lifecycle};
  InMemoryPreferencesStore preferences;
  SystemSecureRandom random;
  std::shared_ptr<NamedLocks> locks;
  RecipientBridge bridge;
  OwnerKeyCompletions ownerKey;
  std::unique_ptr<Process> process;
};

}  // namespace zelvane::level2_drive
