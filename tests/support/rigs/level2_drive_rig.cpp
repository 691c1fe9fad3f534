/*
 * Runs the level 2 recovery client against fake servers, with a client process that can be stopped
 * and started again. Level2Installation holds what outlives a process, such as preferences, clock
 * and random source, and Process builds the client, session runtime, journals and coordinators
 * over it. Level2DriveRig links the fakes to each other so that a token, device or authorization
 * made by one is known to the others, then starts the process. Tests usually reserve a claim,
 * drive it, and read the record or the stored keys.
 */
#include "tests/support/rigs/level2_drive_rig.h"

#include "app/api/client/zelvane_client_http_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/iso8601.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/http_client.h"
#include "app/recovery/current/recovery_public_link_route.h"

namespace zelvane::test {
namespace {

// A P-256 public key and its RFC 7638 thumbprint (computed outside this code).
constexpr char kJwkX[] = "SHxb39A9RYr2TJrpB9PZiAXj3M1ERZyPvb3Os7V76IQ";
constexpr char kJwkY[] = "Bvb9wWaXXdKzXANzx8SQHbtvlwxlhBx6w83ETHGdtwI";
constexpr char kThumbprint[] = "JSPQe-S8tcPYVKVjBI8Dmn0SZ1IItZGwmxkJ2PnCbNs";

// The JWK and the thumbprint belong together: changing a coordinate means computing kThumbprint
// anew.
KeyAuthorityRecipientKey recipientKey() {
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = kJwkX;
  jwk["y"] = kJwkY;
  return KeyAuthorityRecipientKey{jwk, kThumbprint};
}

}  // namespace

// Ignores its arguments and answers with the fixed key. Reading and ensuring share one counter, so
// calls gives the sum of both.
QCoro::Task<KeyAuthorityRecipientKey> Level2DriveRecipientBridge::readRecipientKey(std::string, std::string,
                                                                                   std::int64_t, std::string) {
  ++calls;
  co_return recipientKey();
}

QCoro::Task<KeyAuthorityRecipientKey> Level2DriveRecipientBridge::ensureRecipientKey(std::string, std::string,
                                                                                     std::int64_t, std::string) {
  ++calls;
  co_return recipientKey();
}

// Answers false for any receipt, so a flow that needs a verified enrollment receipt cannot succeed
// through this bridge.
QCoro::Task<bool> Level2DriveRecipientBridge::verifyDeviceEnrollmentReceipt(Json, DeviceEnrollmentReceipt) {
  co_return false;
}

// Storage sits on the rig's cutStore and the journals on the rig's stores, so a second Process
// finds what the first one wrote. The order below follows the dependencies: key store, client,
// hosted auth, runtime, journal, coordinator, and last the current recovery coordinator, which
// takes the level 2 coordinator and its journal.
Level2Installation::Process::Process(Level2Installation& rig, const Endpoints& endpoints)
    : storage(rig.cutStore, lifecycle) {
  keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, rig.preferences, lifecycle, rig.random);
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = keyStore;
  dependencies.httpClient = std::make_shared<QtHttpClient>(rig.scheduler);
  dependencies.config = ZelvaneApiConfig::fromSetting(endpoints.appServerUrl + "/");
  dependencies.clientHeaderValue = std::string("windows/0.1.0+920");
  dependencies.updateGate = &gate;
  // A shared_ptr with an empty owner: it points at the rig's clock without owning it and never
  // deletes it, so the rig must outlive the client.
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &rig.clock);
  dependencies.deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(rig.preferences);
  client = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
  hostedAuth = std::make_unique<ZelvaneSupabaseAuthClient>(
      ZelvaneSupabaseAuthConfig::fromValues(endpoints.hostedAuthUrl, endpoints.publishableKey, "",
                                            "app.zelvane.example"),
      rig.scheduler, rig.clock);
  ZelvaneDeviceBoundSessionEnvironment environment{storage, rig.preferences, rig.clock, rig.random, locks};
  runtime = ZelvaneDeviceBoundSessionRuntime::fromEnvironment(*client, keyStore, environment);
  journal = std::make_unique<Z7Level2RecoveryJournal>(storage, locks);
  Level2Installation* r = &rig;
  Z7Level2RecoveryCoordinator::CompleteOwnerKey complete = [r](Z7Level2RecoveryRecord record,
                                                               ZelvaneRuntimeSession session, std::string token,
                                                               std::string password) -> QCoro::Task<void> {
    // The handler is looked up at each call, so a test may replace completeOwnerKey after the
    // process has started. The local copy keeps the callable alive while its coroutine is
    // suspended, even if the member is replaced meanwhile.
    Z7Level2RecoveryCoordinator::CompleteOwnerKey inner = r->completeOwnerKey;
    co_await inner(std::move(record), std::move(session), std::move(token), std::move(password));
  };
  coordinator = std::make_unique<Z7Level2RecoveryCoordinator>(*client, *hostedAuth, *runtime, *keyStore, rig.bridge,
                                                              std::move(complete), *journal, rig.clock,
                                                              [r](Duration) -> QCoro::Task<void> {
                                                                // Delays are counted and return at once, so retries
                                                                // cost no time and a test can check how many were
                                                                // asked for.
                                                                ++r->delays;
                                                                co_return;
                                                              });
  currentJournal = std::make_unique<CurrentRecoveryJournal>(rig.preferences, storage, locks);
  current = std::make_unique<CurrentRecoveryCoordinator>(*client, *keyStore, rig.bridge, *coordinator, *journal,
                                                         *currentJournal, rig.clock, rig.random, locks);
}

// By default the owner key step only writes down its call as stage, user id and password,
// separated by spaces; for user u1 and password pw the entry ends in " u1 pw". The token is left
// out.
Level2Installation::Level2Installation(Scheduler& s, const Clock& c) : scheduler(s), clock(c) {
  completeOwnerKey = [this](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string,
                            std::string password) -> QCoro::Task<void> {
    ownerKeyCompletions.push_back(std::string(wireValue(record.stage())) + " " + session.userId() + " " + password);
    co_return;
  };
}

Level2Installation::~Level2Installation() = default;

void Level2Installation::start(Endpoints endpoints) {
  // The endpoints are kept because restart builds the next process from them.
  endpoints_ = std::move(endpoints);
  process_ = std::make_unique<Process>(*this, endpoints_);
}

// Starts virtual time at a fixed instant, so times derived from it are the same in each run.
Level2VirtualTime::Level2VirtualTime() : virtualScheduler(*parseIso8601("2030-03-01T09:00:00Z")) {}

Level2DriveRig::Level2DriveRig() : Level2Installation(virtualScheduler, virtualScheduler.clock()) {
  userId = hostedAuth.addUser(kEmail, kOldPassword);
  // The app server takes the hosted-auth access tokens as the real one does.
  hostedAuth.onAccessTokenIssued = [this](const std::string& token, const std::string& user, const std::string& email) {
    server.addAccessToken(token, user, email);
  };
  claims.addLevel2Trigger(kTrigger, userId, 1);
  claims.setClaimLink(kTrigger, FakeCurrentRecoveryRoutes::ClaimLink{kLinkToken, std::nullopt});

  // A token that is no longer live gives no session, so revoking it in the hosted-auth fake also
  // shuts it out of the recovery routes.
  level2.hostedAuthLookup =
      [this](const std::string& token) -> std::optional<FakeLevel2RecoveryRoutes::HostedAuthSession> {
    if (!hostedAuth.isAccessTokenLive(token)) return std::nullopt;
    return FakeLevel2RecoveryRoutes::hostedAuthSessionOf(token);
  };
  level2.onRecoveryTokenHash = [this](const std::string& tokenHash, const std::string& user) {
    // The hash is registered under kEmail, which belongs to userId alone, so hashes for other
    // users are dropped.
    if (user == userId) hostedAuth.addRecoveryTokenHash(tokenHash, kEmail);
  };
  level2.onDeviceAuthorized = [this](const FakeLevel2RecoveryRoutes::Authorization& a) {
    // Remembers which authorization a device came from, for the session check below; a later
    // authorization of the same device replaces the earlier one.
    authorizationOfDevice_[a.targetDeviceId] = a.authorizationId;
    sessions.registerDevice(
        a.userId, FakeZ2SessionRoutes::Device{a.targetDeviceId, a.signingPublicKey, a.targetClientInstallId, 1, true});
  };
  // A session is accepted only when the device was authorized through level 2, its authorization
  // has reached AUTH_RESET_VERIFIED and the child id is the one recorded there. An unknown device
  // is refused before the view is looked up.
  sessions.acceptsRecoveryAuthorization = [this](const std::string&, const std::string& deviceId,
                                                 const std::string& childId) {
    const auto authorization = authorizationOfDevice_.find(deviceId);
    if (authorization == authorizationOfDevice_.end()) return false;
    const std::optional<FakeLevel2RecoveryRoutes::View> view = level2.view(authorization->second);
    return view && view->state == "AUTH_RESET_VERIFIED" && view->childAuthorizationId == childId;
  };
  // A claim start's answer names the authorization, its body the target.
  claims.editAnswer = [this](FakeCurrentRecoveryRoutes::Route route, Json& answer) {
    using Route = FakeCurrentRecoveryRoutes::Route;
    if (route != Route::claimStart && route != Route::pinnedClaimStart) return;
    const std::vector<LoopbackHttpRequest>& requests = claims.requests(route);
    if (requests.empty() || !answer.is_object() || !answer.contains("level2_recovery")) return;
    const std::optional<Json> body = tryParseJson(textOf(requests.back().body));
    if (!body || !body->is_object() || !body->contains("level2")) return;
    level2.addClaim(answer, body->at("level2"));
  };
  // Comes last, so the process finds the fakes already linked to each other.
  start(Endpoints{server.baseUrl(), hostedAuth.baseUrl(), hostedAuth.publishableKey()});
}

// Acts out a program restart: the old process is destroyed first, then the cut is revived, and a
// new process opens the same stores. References taken from the old process, including its client
// and coordinator, dangle afterwards.
Level2Installation::Process& Level2Installation::restart() {
  process_.reset();
  cut.revive();
  process_ = std::make_unique<Process>(*this, endpoints_);
  return *process_;
}

// Goes through the opening of a claim in the order the coordinator needs: prepare the target,
// start the session with that same target, then persist the answer so that drive has something to
// resume. Each step is finished before the next begins.
void Level2Installation::reserveClaim(const std::string& triggerId, const std::string& linkToken) {
  Process& p = process();
  const RecoveryPublicLinkRoute route{triggerId, linkToken, std::nullopt};
  const Z7Level2RecoveryTarget target = runToCompletion(p.coordinator->prepareClaimTarget(route));
  RecoveryClaimSession session =
      runToCompletion(p.client->startRecoveryClaimSessionWithToken(std::nullopt, target, linkToken, triggerId));
  runToCompletion(p.coordinator->persistClaimSession(std::move(session)));
}

// Resumes from the persisted state rather than from arguments, so it can be called again after
// restart.
Z7Level2AuthCompletion Level2Installation::drive() {
  return runToCompletion(process().coordinator->resumeActiveAndResetAuthentication(kClientType, kNewPassword));
}

std::optional<Z7Level2RecoveryRecord> Level2Installation::record(const std::string& triggerId) {
  return runToCompletion(process().journal->read(triggerId));
}

// Reads the backing entries directly instead of going through the journal, and cuts off the
// prefix: an entry named prefix plus "t1" is returned as "t1".
std::vector<std::string> Level2Installation::level2Keys() const {
  std::vector<std::string> keys;
  const std::string prefix = kZ7Level2RecoveryKeyPrefix;
  for (const auto& [key, value] : secureBacking->entries) {
    if (key.starts_with(prefix)) keys.push_back(key.substr(prefix.size()));
  }
  return keys;
}

}  // namespace zelvane::test
