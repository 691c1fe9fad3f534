/*
 * Plugs a root state's level-2 completion into a running installation in two ways, with a scripted
 * Key Authority mount or with the real mount over a fake Key Authority. Both constructors fill the
 * root's service table, fetch the completion callback and install it as the installation's
 * owner-key step. The session runtime, API client and journal belong to the installation's current
 * process, so `follow()` takes their addresses at construction and again after a restart. Key
 * Authority steps enter and leave the installation's cut, so a scripted process death can fall
 * before or after the remote side acted.
 */
#include "tests/support/rigs/level2_root_completion_rig.h"

#include <memory>
#include <span>
#include <utility>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_level2_completion.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane::test {

// The installation must already have a process, because `follow()` reads it at the end. The
// scripted mount captures `this`, and the installation keeps the completion callback, so neither
// may be run once this object is gone.
Level2RootCompletion::Level2RootCompletion(Level2Installation& installation)
    : installation_(installation),
      storage_(installation.secureStore, lifecycle_),
      bridge_(std::make_shared<FakeKeyAuthorityBridgeState>(), installation.scheduler) {
  RootServices& services = root.root->context().services;
  // The completion's own needs; the scripted mount reaches none of them.
  auto mountServices = std::make_shared<Z7KeyAuthorityMountServices>();
  mountServices->appServer = std::make_shared<UnusedZ7AppServer>();
  mountServices->random = &installation.random;
  services.keyAuthorityMount = mountServices;
  services.z7AuthorizedOwnerKeyStore = createZ7AuthorizedOwnerKeyStore(storage_);
  services.z7OwnerRecoveryTimeLockProvider = &timeLock_;
  services.z7Level2KeyAuthorityBridge = &bridge_;

  RootLevel2CompletionMounts scripted;
  // The order inside is the contract: check, record the line, run the hook, check again, fail if
  // scripted to, then commit. The hook is emptied before it is called, so a hook that itself leads
  // to another mount does not run twice.
  scripted.withMountedZ7KeyAuthority = [this](RootLevel2CompletionMounts::KeyAuthorityAction,
                                              std::function<void()> check, std::string token, std::string user,
                                              bool allowVaultLocked) -> QCoro::Task<void> {
    // When this first check throws, no line is recorded, so `mounts` lists the mounts whose
    // session was still accepted on entry.
    check();
    // Read from the process that is current at the moment of the mount, so the recorded word tells
    // whether the continuation was open just then.
    const bool open = installation_.process().runtime->defersHumanActivityRotation();
    mounts.push_back(token + " " + user + " " + (allowVaultLocked ? "vault-locked" : "unlocked-only") + " " +
                     (open ? "continuation-open" : "continuation-closed"));
    // As the root's mount does, the session is checked again inside.
    if (insideMount) std::exchange(insideMount, {})();
    check();
    // Counted down after both checks, so a mount refused for its session uses up no scripted
    // failure. With `failingMounts` at 2, two accepted mounts throw and the third commits: three
    // lines in `mounts`, `commits` at 1.
    if (failingMounts > 0) {
      --failingMounts;
      throw StateError("Key Authority unreachable");
    }
    // The Key Authority's commit of the candidate: a durable step of the
    // installation's run, which a process death may cut before it acts or
    // after it acted, its answer lost.
    installation_.cut.enter(kKeyAuthorityCommitStep);
    // Raised between `enter` and `leave`: a death at `enter` leaves the count as it was, a death
    // at `leave` finds it raised although the caller gets no answer.
    ++commits;
    installation_.cut.leave(kKeyAuthorityCommitStep);
    co_return;
  };
  root.root->level2Completion().setMounts(std::move(scripted));
  installation.completeOwnerKey = root.root->level2Completion().level2CompletionCallback();
  follow();
}

// The installation restarts first, because `follow()` takes plain addresses out of its current
// process. Taken earlier, they would belong to the process being replaced.
void Level2RootCompletion::restart() {
  installation_.restart();
  follow();
}

// Has to keep the wording and order the scripted mount records. Token "s1" and user "u1" give "s1
// u1 vault-locked continuation-open".
std::string Level2RootCompletion::mountLine(const std::string& sessionToken, const std::string& userId) {
  return sessionToken + " " + userId + " vault-locked continuation-open";
}

void Level2RootCompletion::follow() {
  RootServices& services = root.root->context().services;
  Level2Installation::Process& p = installation_.process();
  services.sessionRuntime = p.runtime.get();
  services.apiClient = p.client.get();
  // The pointer aliases an empty owner: it carries the journal's address but no ownership, so
  // dropping it never deletes the process's journal.
  services.z7Level2RecoveryJournal =
      std::shared_ptr<Z7Level2ContinuationJournal>(std::shared_ptr<void>(), p.journal.get());
}

// ----- over the real Key Authority mount -----

namespace {

// Unpadded base64url of the 32 digest bytes, which is 43 characters.
std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

}  // namespace

// Keeps references only, so the inner transport and the cut must outlive it.
CutKeyAuthorityTransport::CutKeyAuthorityTransport(KeyAuthorityTransport& inner, DurableStepCut& cut)
    : inner_(inner), cut_(cut) {}

QCoro::Task<KeyAuthorityTransportResponse> CutKeyAuthorityTransport::post(KeyAuthorityTransportRequest request) {
  // The label falls back to this text when the body is absent, is no JSON object or has no string
  // action. Such a post still goes through the cut and on to the inner transport.
  std::string action = "(unreadable)";
  if (request.body) {
    const std::optional<Json> body = tryParseJson(textOf(*request.body));
    if (body && body->is_object() && body->contains("action") && body->at("action").is_string()) {
      action = body->at("action").get<std::string>();
    }
  }
  // Built before the post, since the request is moved into it. `enter` and `leave` need the same
  // label to mark the two sides of one step.
  const std::string label = "key authority " + action;
  cut_.enter(label);
  KeyAuthorityTransportResponse response = co_await inner_.post(std::move(request));
  // Reached once the inner transport has answered, so a death here loses an answer to a post that
  // was already handled.
  cut_.leave(label);
  co_return response;
}

const Bytes& Level2RootOwnerKey::shareA() {
  static const Bytes share(32, 0x42);
  return share;
}

const Bytes& Level2RootOwnerKey::shareB() {
  static const Bytes share(32, 0x17);
  return share;
}

const Bytes& Level2RootOwnerKey::ownerKey() {
  // The byte-wise XOR of the two shares: 0x42 ^ 0x17 = 0x55, 32 times. Changing the fill of a
  // share means changing it here too.
  static const Bytes key(32, 0x42 ^ 0x17);
  return key;
}

// Members are built in the order the class declares them, not in the order written here.
// `candidateRoutes` needs `ka`, both storages need `lifecycle_`, and `native_` needs `channel_`,
// so those declarations must keep their places.
Level2RootOwnerKey::Level2RootOwnerKey(Level2DriveRig& rig)
    : ka(rig.clock, rig.scheduler),
      ownerKeyRoutes(rig.server, routes, rig.clock),
      candidateRoutes(rig.server, ka, rig.clock),
      rig_(rig),
      storage_(rig.cutStore, lifecycle_),
      recipientStorage_(recipientMemory_, lifecycle_),
      native_(channel_, rig.scheduler) {
  // The owner at the Key Authority: the owner key at generation 1, Share B
  // held; Share A as the server registered it (the scripted time lock opens
  // it to `shareA()`).
  FakeKeyAuthority::Owner& owner = ka.owner(rig.userId);
  owner.authorityGeneration = 1;
  owner.level2ShareB = shareB();
  routes.shareA.round = 657413;
  routes.shareA.notBefore = "2023-09-15T11:00:03.000Z";
  routes.shareA.ciphertext = Bytes(48, 0x61);
  // Taken over the plain share, not over the ciphertext set above.
  routes.shareA.commitmentSha256 = digestOf(shareA());

  // CURRENT before the recovery: generation 1 of the owner key both shares make.
  SensitiveBytes current{ByteView(ownerKey())};
  // Derived from the same owner key the shares make, so the served verifier belongs to the key the
  // recovery puts together.
  const Z7RekeyVerifier verifier = runToCompletion(deriveZ7RekeyVerifier(current));
  Z7OperationFixtures::Candidate candidate;
  before.ownerKeyId = "5e000000-0000-4000-8000-0000000000b1";
  before.generation = 1;
  before.sourceOperationId = "5e000000-0000-4000-8000-0000000000b2";
  before.factorReference = candidate.factorReference;
  before.factorCommitmentSha256 = candidate.factorCommitmentSha256;
  before.passwordKdfSha256 = candidate.passwordKdfSha256;
  before.wrapper = Z7OperationFixtures::wrapperText(rig.userId, 1, candidate);
  // Hashes the wrapper text set on the line before, so the two lines cannot change places.
  before.wrapperSha256 = digestOf(bytesOf(before.wrapper));
  before.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
  before.rekeyVerifierSha256 = verifier.publicKeySha256;
  before.packageRootSha256 = candidate.packageRootSha256;
  before.deathMaterialRootSha256 = candidate.deathMaterialRootSha256;
  before.authIntentSha256 = candidate.authIntentSha256;
  candidateRoutes.followCommits(ownerKeyRoutes, before);

  // The Key Authority takes the hosted authentication's access tokens.
  auto issued = rig.hostedAuth.onAccessTokenIssued;
  // The hook that was there before is kept and called first, so earlier listeners still learn of
  // each token.
  rig.hostedAuth.onAccessTokenIssued = [this, issued](const std::string& token, const std::string& user,
                                                      const std::string& email) {
    if (issued) issued(token, user, email);
    ka.acceptBearer(token);
  };

  level2Bridge_ = newBridge();
  mount_ = std::make_shared<Z7KeyAuthorityMountServices>();
  mount_->bridgeFactory = [this]() -> std::unique_ptr<KeyAuthorityBridge> { return newBridge(); };
  mount_->transportFactory = [this]() -> std::shared_ptr<KeyAuthorityTransport> {
    return std::make_shared<CutKeyAuthorityTransport>(ka, rig_.cut);
  };
  // The receipt key as the runtime readback publishes it: an ES256 signing key.
  Json jwk = ka.receiptSigner().publicJwk();
  jwk["alg"] = "ES256";
  jwk["use"] = "sig";
  // A pin reads "<key version>:<thumbprint>". It comes from the same `jwk` the readback below
  // returns, so a new receipt key changes both together.
  mount_->receiptPins = Z7ReceiptVerificationPins::parse(std::to_string(FakeKeyAuthority::kReceiptKeyVersion) + ":" +
                                                         api::z7P256PublicJwkThumbprint(jwk));
  mount_->keyAuthorityEndpoint = kFakeKeyAuthorityEndpoint;
  mount_->clock = &rig.clock;
  mount_->scheduler = &rig.scheduler;
  mount_->random = &rig.random;

  RootServices& services = root.root->context().services;
  services.keyAuthorityMount = mount_;
  services.readZ7RuntimeReadback = [this, jwk](std::string,
                                               std::string userId) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    ZelvaneZ7RuntimeReadback readback;
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.protocolReady = true;
    readback.accountState = ZelvaneZ7AccountState::current;
    // Looked up at each call, so a generation the Key Authority has moved on to shows in the next
    // readback.
    readback.currentGeneration = ka.owner(userId).authorityGeneration;
    readback.receiptVerificationPublicJwk = jwk;
    readback.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;
    co_return readback;
  };
  services.z7AuthorizedOwnerKeyStore = createZ7AuthorizedOwnerKeyStore(storage_);
  services.z7OwnerRecoveryTimeLockProvider = &timeLock_;
  services.z7Level2KeyAuthorityBridge = level2Bridge_.get();
  rootCompletion_ = root.root->level2Completion().level2CompletionCallback();
  // The rig calls `complete()` rather than the root's callback, because the device has to be
  // enrolled before the root's code runs.
  rig.completeOwnerKey = [this](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string token,
                                std::string password) {
    return complete(std::move(record), std::move(session), std::move(token), std::move(password));
  };
  // Comes after `mount_` is made, because `follow()` writes into it.
  follow();
}

// Each call makes a new bridge over the same channel and recipient store. That shared state links
// the key enrolled through `level2Bridge_` with the bridges the mount makes later.
std::unique_ptr<NativeKeyAuthorityBridge> Level2RootOwnerKey::newBridge() {
  return std::make_unique<NativeKeyAuthorityBridge>(
      std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel_), rig_.clock, recipientStorage_,
      timeLock_);
}

void Level2RootOwnerKey::follow() {
  RootServices& services = root.root->context().services;
  Level2Installation::Process& p = rig_.process();
  services.sessionRuntime = p.runtime.get();
  services.apiClient = p.client.get();
  services.z7Level2RecoveryJournal =
      std::shared_ptr<Z7Level2ContinuationJournal>(std::shared_ptr<void>(), p.journal.get());
  // The signing key store and the API client change with the process, so the mount gets the new
  // store and a newly built app server, whose client pointer again owns nothing.
  mount_->signingKeyStore = p.keyStore;
  mount_->appServer =
      createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), p.client.get()));
}

void Level2RootOwnerKey::restart() {
  rig_.restart();
  follow();
}

QCoro::Task<void> Level2RootOwnerKey::complete(Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session,
                                               std::string token, std::string password) {
  // Counted on entry, so an attempt that throws further down is included.
  ++completions;
  // The release binds what the record names.
  FakeZ7Level2Routes::Binding& binding = routes.binding;
  binding.ownerId = record.userId();
  binding.deviceId = record.targetDeviceId();
  binding.clientInstallId = record.targetClientInstallId();
  binding.deviceGeneration = session.deviceGeneration();
  binding.operationId = record.operationId().value_or("");
  binding.idempotencyKey = record.idempotencyKey().value_or("");
  binding.recoveryAuthorizationId = record.authorizationId().value_or("");
  candidateRoutes.clientInstallId = record.targetClientInstallId();
  // The recovering device at the Key Authority: the signing key the app
  // server registered for it and its installation's recipient key.
  const FakeZ2SessionRoutes::Device* device = rig_.sessions.deviceOf(record.userId());
  if (!device) throw StateError("the recovering device is not registered");
  const KeyAuthorityRecipientKey recipient = co_await level2Bridge_->ensureRecipientKey(
      record.userId(), record.targetDeviceId(), session.deviceGeneration(), record.targetClientInstallId());
  const Json& jwk = recipient.targetSealingPublicJwk;
  FakeKeyAuthorityDevice enrolled;
  enrolled.ownerId = record.userId();
  enrolled.deviceId = record.targetDeviceId();
  enrolled.generation = session.deviceGeneration();
  enrolled.clientInstallId = record.targetClientInstallId();
  // A signing key that does not decode becomes empty bytes, while a recipient coordinate that does
  // not decode throws through `value()` and ends the completion.
  enrolled.signingPublicKey = base64UrlDecodeCanonical(device->publicKey).value_or(Bytes{});
  enrolled.recipientKey =
      P256PublicKey::fromJwkCoordinates(base64UrlDecodeCanonical(jwk.at("x").get<std::string>()).value(),
                                        base64UrlDecodeCanonical(jwk.at("y").get<std::string>()).value());
  ka.enrollDevice(enrolled);
  ka.acceptBearer(token);
  // Last, because it moves away the record, session and token that the steps above read.
  co_await rootCompletion_(std::move(record), std::move(session), std::move(token), std::move(password));
}

std::optional<Bytes> Level2RootOwnerKey::storedCurrent(const std::string& authorityOwnerKeyId,
                                                       std::int64_t generation) {
  // The span owns no bytes, so they are copied into a vector that outlives the lease.
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto read = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(read);
  };
  // A `StateError` from the store reads as "no such key"; any other exception reaches the caller.
  try {
    return runToCompletion(root.root->context().services.z7AuthorizedOwnerKeyStore->withCurrentLease(
        rig_.userId, authorityOwnerKeyId, generation, copy));
  } catch (const StateError&) {
    return std::nullopt;
  }
}

std::vector<std::string> Level2RootOwnerKey::keyAuthorityActions() const {
  std::vector<std::string> actions;
  for (const auto& post : ka.posts()) {
    // Strict, unlike the transport's label: a post without a string action throws here. A post cut
    // at `enter` never arrived and is not listed; one cut at `leave` is.
    actions.push_back(parseJson(textOf(post.bodyAtArrival), "body").at("action").get<std::string>());
  }
  return actions;
}

}  // namespace zelvane::test
