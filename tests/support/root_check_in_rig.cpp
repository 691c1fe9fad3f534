/*
 * Builds a root with a complete check-in set behind it and lets a test drive runs against it. The
 * constructor goes in dependency order: the app server and its routes, a stored session that the
 * runtime bootstraps from, the Key Authority's enrolment, the remembered hosted-auth session, then
 * the packs with their keys and marks, and last the mount and services placed into the root's
 * context. The route answers are built from the rig's fields when a request arrives, so a test can
 * change a field between two requests. The root holds plain pointers into the rig, which is why
 * the destructor drops the root first.
 */
#include "tests/support/root_check_in_rig.h"

#include <cstdlib>
#include <utility>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "tests/support/session_runtime_harness.h"
#include "tests/support/z7_check_in_packs.h"

namespace zelvane::test {

namespace {

// The path is a pattern whose group matches a user id, and the handlers ignore what it matched:
// they answer for userId_ whoever is named.
constexpr char kUserPath[] = "/v1/users/([^/]+)/key-authority/";
constexpr char kFactorReference[] = "7b000000-0000-4000-8000-000000000002";
constexpr char kSourceOperation[] = "7b000000-0000-4000-8000-000000000003";
constexpr char kCandidateGeneration[] = "7b000000-0000-4000-8000-000000000004";

std::string b64(const Bytes& bytes) { return base64UrlEncodeUnpadded(bytes); }
// Hashes the text exactly as given and encodes the 32 digest bytes as 43 unpadded base64url
// characters.
std::string digestOf(const std::string& text) { return b64(sha256(bytesOf(text))); }
std::string digestFilled(std::uint8_t fill) { return b64(Bytes(32, fill)); }

// A package names its content in exactly one way: content_identity when it is set, otherwise
// asset_ref. The two keys never appear together.
Json packageJson(const ZelvaneZ7PackAssignmentPackage& package) {
  Json p = Json::object();
  p["encrypted_package_id"] = package.encryptedPackageId;
  if (package.contentIdentity) {
    p["content_identity"] = package.contentIdentity->toJson();
  } else {
    p["asset_ref"] = package.assetRef;
  }
  p["allocation_bps"] = 10000;
  p["key_id"] = package.keyId;
  p["ciphertext_object_sha256"] = package.ciphertextObjectSha256;
  p["ciphertext_object_size_bytes"] = package.ciphertextObjectSizeBytes;
  return p;
}

}  // namespace

// Throws StateError when the time lock library is not named in the environment, before the body
// builds anything.
RootCheckInRig::RootCheckInRig(Options options) : options_(options) {
  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  if (library == nullptr) throw StateError("ZELVANE_TLOCK_LIBRARY is not set.");
  // Read once and used for every expiry and for the relay round below. Nothing in the constructor
  // moves virtual time by more than zero, so it is still the current time at the end.
  const UtcInstant now = base.scheduler.clock().now();

  // The app server, on the root's clock (it stands still while a run goes).
  ApiTestHarness::Options apiOptions;
  apiOptions.fakeClock = true;
  api = std::make_unique<ApiTestHarness>(apiOptions);
  // The harness's clock is given this one instant, while the routes made below read the
  // scheduler's clock itself.
  api->clock->set(now);
  userId_ = api->userId();
  sessionToken_ =
      api->server.issueSession(userId_, api->sessionId(), api->deviceId(), api->deviceGeneration(), api->publicKey);
  routes = std::make_unique<FakeZ7HeartbeatRoutes>(api->server, ka, base.scheduler.clock());
  packages = std::make_unique<FakeEncryptedPackageRoutes>(api->server, &base.scheduler.clock());
  // The GET and the prepare POST give the same answer, built anew for each request, so a change to
  // `assignments` or to the owner's release generation shows in the next reply.
  api->server.route("GET", std::string(kUserPath) + "pack-assignments", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest&) { return FakeAppServer::json(200, assignmentsJson()); });
  api->server.route("POST", std::string(kUserPath) + "pack-assignments/prepare", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest&) { return FakeAppServer::json(200, assignmentsJson()); });
  api->server.route("GET", std::string(kUserPath) + "current-material", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest&) {
                      ++materialReads;
                      // The hook runs before the body is built, so a test that changes
                      // servedOwnerKey in it sees the new key's verifier in this same reply.
                      if (onCurrentMaterial) onCurrentMaterial();
                      return FakeAppServer::json(200, currentMaterialJson());
                    });

  // The runtime holds the session the server issued.
  ZelvaneUserSessionToken token;
  // These fields must repeat what issueSession was given above, since the client will present this
  // bearer for that session, device and generation.
  token.userId = userId_;
  token.sessionToken = sessionToken_;
  token.sessionId = api->sessionId();
  token.deviceId = api->deviceId();
  token.deviceGeneration = api->deviceGeneration();
  token.audience = "zelvane-api";
  // The session lasts a day and its lease 900 seconds, so a test that advances the root's clock by
  // more than 15 minutes is past the lease while the session itself is still unexpired.
  token.expiresAt = UtcInstant::fromSeconds(now.secondsSinceEpoch() + 86'400);
  token.leaseExpiresAt = UtcInstant::fromSeconds(now.secondsSinceEpoch() + 900);
  const ZelvaneRuntimeSession stored = ZelvaneRuntimeSession::fromZ2Token(token, now);
  // The record goes straight into the backing, before the runtime exists, as an earlier start
  // would have left it. The preference below names the user whose record it is; both must be in
  // place before ensureBootstrapped runs.
  secureBacking->entries["zelvane.user." + userId_ + ".session.record.v2"] =
      ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
  preferenceBacking->values["zelvane.session.activeUserId"] = userId_;
  runtimeKeys = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, random);
  ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, base.scheduler.clock(), random,
                                                   std::make_shared<NamedLocks>()};
  // Every server step of this runtime throws when called, so the bootstrap has to succeed from the
  // stored record alone.
  runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(runtimeKeys, session_test::unscriptedSessionSteps(),
                                                               environment);
  initial = base.scheduler.runTaskUntilIdle(runtime->ensureBootstrapped());

  // The Key Authority knows this installation and the owner's generations.
  const Bytes seed(32, 0x42);  // the API harness's device key
  // A fixed scalar gives the same recipient key in every run. The bridge and the enrolment take
  // their public key from this one value, so they agree.
  const P256PrivateKey recipient = P256PrivateKey::fromScalar(Bytes(32, 0x07));
  bridge->recipientKey = recipient.publicKey();
  ka.enrollDevice({userId_, api->deviceId(), api->deviceGeneration(), kApiTestInstallId, ed25519PublicKey(seed),
                   recipient.publicKey()});
  ka.owner(userId_).authorityGeneration = kAuthorityGeneration;
  ka.owner(userId_).releaseGeneration = kReleaseGeneration;

  // The remembered hosted-auth session is the step-up.
  stepUpToken_ = accessTokenWithPayload(std::string(R"({"sub":")") + userId_ +
                                        R"(","session_id":"5a5a5a5a-5a5a-45a5-8a5a-5a5a5a5a5a5a","aal":")" +
                                        (options_.aal2 ? "aal2" : "aal1") + R"("})");
  // The Key Authority accepts this exact string, and the same string goes into the remembered
  // session, so the payload must be final before this call.
  ka.acceptBearer(stepUpToken_);
  const ZelvaneSupabaseAuthSession held(stepUpToken_, "bearer", std::string("refresh"),
                                        UtcInstant::fromSeconds(now.secondsSinceEpoch() + 3600),
                                        ZelvaneSupabaseUser{userId_, "owner@example.com", {}});
  auto remembered = observe(
      root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(held, root().authenticationGeneration()));
  // Runs what is due without moving the clock. If the session is still not remembered after that,
  // the constructor throws, so no test starts without its step-up.
  base.scheduler.advanceBy(Duration(0));
  if (!remembered->done || remembered->error) throw StateError("The hosted-auth session was not remembered.");

  // The packs, their keys and their durability marks; the listing holds the assets.
  ownerKeys = createZ7AuthorizedOwnerKeyStore(storage);
  vaultKeys = std::make_unique<SecureVaultKeyStore>(storage, preferences, random);
  journal = std::make_shared<SecureZ7HeartbeatOperationJournal>(storage);
  durability = std::make_shared<FakeZ7AssetDurabilityStore>();
  // Both indices start at 1 and feed the ids and key seeds: two beneficiaries with three packages
  // each give the pairs (1,1) to (2,3), six packages in all.
  for (int b = 1; b <= options_.beneficiaries; ++b) {
    std::vector<ZelvaneZ7PackAssignmentPackage> pack;
    for (int p = 1; p <= options_.packagesEach; ++p) {
      ZelvaneZ7PackAssignmentPackage package = z7CheckInPackage(b, p);
      // The message takes the place of the first package of the second beneficiary, so withMessage
      // has no effect when there are fewer than two beneficiaries. That package loses its asset
      // reference and is not seeded into the listing.
      if (options_.withMessage && b == 2 && p == 1) {
        package.assetRef.clear();
        package.contentIdentity.emplace(
            BeneficiaryMessageIdentity::Fields{userId_, z7CheckInUuid(10, b), z7CheckInUuid(30, 1), 1});
      } else {
        packages->seedPackage(userId_, package.assetRef, "ref-" + package.encryptedPackageId,
                              FakeEncryptedPackageRoutes::envelopeJson(package.keyId));
      }
      // With withoutFirstPackageKey only the pair (1,1) goes without a stored key. Its assignment,
      // listing entry and durability mark are still made, so the key alone is absent.
      if (!options_.withoutFirstPackageKey || b != 1 || p != 1) {
        const VaultLocalPackageKey key =
            VaultLocalPackageKey::fromBytes(Bytes(32, z7CheckInKeySeed(b, p)), package.keyId);
        base.scheduler.runTaskUntilIdle(vaultKeys->writeZ7PackageKeyById(key, userId_));
      }
      // The mark copies the package's key id, digest and size, so it has to be made after the
      // message switch above and before the package is moved into the pack.
      durability->put(Z7AssetDurabilityReadback::create(
          userId_, z7CheckInMarkReference(package), package.keyId, package.ciphertextObjectSha256,
          package.ciphertextObjectSizeBytes, Z7AssetDurabilityState::pendingHeartbeat));
      pack.push_back(std::move(package));
    }
    assignments.push_back(z7CheckInAssignment(b, std::move(pack)));
  }
  // Without storeOwnerKey nothing is written to the owner key store here. The stored key and the
  // one the server's verifier is made from are separate fields, so a test can let them differ.
  if (options_.storeOwnerKey) {
    SensitiveBytes key{storedOwnerKey};
    base.scheduler.runTaskUntilIdle(ownerKeys->writeCurrent(authorityOwnerKeyId, kAuthorityGeneration, key, userId_));
  }
  recovery = std::make_unique<Z7PackageKeyRecoveryService>(Z7PackageKeyRecoveryServer::of(api->client), *vaultKeys,
                                                           *ownerKeys, random);
  latch = std::make_unique<Z7HeartbeatRestoreLatch>(base.scheduler.clock());

  // The time lock: the real library, the relay at the root's clock.
  relay.setLatestRound(drandQuicknetRoundAt(now));
  http = std::make_unique<QtHttpClient>(base.scheduler);
  timeLock = std::make_unique<NativeLibraryVaultTimeLockProvider>(
      *http, base.scheduler.clock(), VaultTimeLockProviderSettings{relay.baseUrl(), std::string(library)});

  // The runtime readback the mount and the router read.
  const Json jwk = ka.receiptSigner().publicJwk();
  readback.runtimeState = ZelvaneZ7RuntimeState::ready;
  readback.protocolReady = true;
  readback.accountState = ZelvaneZ7AccountState::current;
  readback.currentGeneration = kAuthorityGeneration;
  readback.receiptVerificationPublicJwk = jwk;
  readback.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;

  auto mount = std::make_shared<Z7KeyAuthorityMountServices>();
  // Shares the pointer without owning it: the control block is empty, so nothing is deleted, and
  // the harness must outlive the mount. The transport factory below does the same with `ka`.
  auto client = std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<const void>(), &api->client);
  mount->appServer = createZ7KeyAuthorityAppServer(client);
  mount->signingKeyStore = api->keys;
  auto state = bridge;
  VirtualScheduler* virtualScheduler = &base.scheduler;
  // Each call makes a new bridge over the same shared state, so what one bridge leaves there is
  // seen by the next, and bridgesMade counts them.
  mount->bridgeFactory = [this, state, virtualScheduler] {
    ++bridgesMade;
    return std::make_unique<FakeKeyAuthorityBridge>(state, *virtualScheduler);
  };
  mount->transportFactory = [this] { return std::shared_ptr<KeyAuthorityTransport>(std::shared_ptr<void>(), &ka); };
  // The pin is written as version, colon, thumbprint, and the version is the one set in the
  // readback.
  mount->receiptPins = Z7ReceiptVerificationPins::parse(std::to_string(FakeKeyAuthority::kReceiptKeyVersion) + ":" +
                                                        api::z7P256PublicJwkThumbprint(jwk));
  mount->keyAuthorityEndpoint = kFakeKeyAuthorityEndpoint;
  mount->clock = &base.scheduler.clock();
  mount->scheduler = &base.scheduler;
  mount->random = &random;

  // A reference to the root's own services, filled in place. The raw pointers set here belong to
  // the rig and must stay valid until the root is gone.
  RootServices& services = root().context().services;
  services.apiClient = &api->client;
  services.sessionRuntime = runtime.get();
  services.keyAuthorityMount = mount;
  // Ignores both arguments and returns a copy of `readback` as it stands at the call, so a test
  // changes the field to change the next read.
  services.readZ7RuntimeReadback = [this](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    ++readbackReads;
    co_return ZelvaneZ7RuntimeReadback(readback);
  };
  services.z7AuthorizedOwnerKeyStore = ownerKeys;
  services.z7HeartbeatOperationJournal = journal;
  services.z7AssetDurabilityStore = durability;
  services.vaultKeys = vaultKeys.get();
  services.z7PackageKeyRecoveryService = recovery.get();
  services.z7OwnerRecoveryTimeLockProvider = timeLock.get();
  services.random = &random;
  services.heartbeatRestoreLatch = latch.get();
  root().checkIn().setRefreshPendingOfflineSyncCount([this]() -> QCoro::Task<void> {
    // Keeps the release generation at each refresh, so a test can tell whether the refresh came
    // before or after the generation moved.
    countRefreshes.push_back(ka.owner(userId_).releaseGeneration);
    co_return;
  });
}

RootCheckInRig::~RootCheckInRig() {
  // The root goes while the services it points to still exist, and the scheduler then runs the
  // work it left while the rig's members are alive to receive it.
  base.root.reset();
  base.scheduler.runUntilIdle();
}

Json RootCheckInRig::assignmentsJson() {
  Json list = Json::array();
  for (const ZelvaneZ7PackAssignment& assignment : assignments) {
    Json a = Json::object();
    a["beneficiary_id"] = assignment.beneficiaryId;
    a["stable_pack_id"] = assignment.stablePackId;
    a["stable_pack_root_sha256"] = assignment.stablePackRootSha256;
    a["stable_pack_byte_size"] = assignment.stablePackByteSize;
    Json items = Json::array();
    for (const ZelvaneZ7PackAssignmentPackage& package : assignment.packages) items.push_back(packageJson(package));
    a["packages"] = items;
    a["owner_pack_envelope"] = nullptr;
    list.push_back(a);
  }
  Json answer = Json::object();
  answer["version"] = "z7-pack-assignments-v1";
  answer["owner_release_generation"] = ka.owner(userId_).releaseGeneration;
  answer["assignments"] = list;
  return answer;
}

// Only the rekey verifier follows servedOwnerKey. The nonce, ciphertext and MAC are constant
// bytes, so the wrapper does not change with the key.
Json RootCheckInRig::currentMaterialJson() const {
  SensitiveBytes key{servedOwnerKey};
  const Z7RekeyVerifier verifier = runToCompletion(deriveZ7RekeyVerifier(key));
  Json envelope = Json::object();
  envelope["version"] = 1;
  envelope["kind"] = "owner-key-wrap";
  envelope["algorithm"] = "XCHACHA20-POLY1305";
  envelope["kdf"] = "ARGON2ID-HKDF-SHA256";
  envelope["ownerId"] = userId_;
  envelope["generation"] = kAuthorityGeneration;
  envelope["keyId"] = "z7.kowner.v1." + b64(Bytes(32, 0x33));
  envelope["factorReference"] = kFactorReference;
  envelope["factorCommitmentSha256"] = digestFilled(1);
  envelope["passwordKdfSha256"] = digestFilled(2);
  envelope["passwordKdfMetadata"] = Json::parse(R"({"m":65536,"t":3,"p":1})");
  envelope["purpose"] = "live-unlock";
  envelope["nonceBase64Url"] = b64(Bytes(24, 4));
  envelope["ciphertextBase64Url"] = b64(Bytes(32, 5));
  envelope["macBase64Url"] = b64(Bytes(16, 6));
  envelope["aadSha256"] = digestFilled(7);
  // The envelope is encoded twice: its JSON becomes base64url behind the prefix, and that whole
  // text is encoded again for wrapper_ciphertext_base64url. The wrapper_sha256 below covers the
  // text after the first encoding, prefix included.
  const std::string wrapper = "z7.kowner.v1." + b64(bytesOf(writeJson(envelope)));
  Json json = Json::object();
  json["version"] = "z7-current-owner-key-material-v1";
  json["owner_key_id"] = authorityOwnerKeyId;
  json["generation"] = kAuthorityGeneration;
  json["head_revision"] = 9;
  json["source_operation_id"] = kSourceOperation;
  json["wrapper_format"] = "z7.kowner.v1";
  json["wrapper_ciphertext_base64url"] = b64(bytesOf(wrapper));
  json["wrapper_sha256"] = digestOf(wrapper);
  // The factor reference, commitment and password digest repeat the envelope's values and must be
  // changed in both places together.
  json["factor_reference"] = kFactorReference;
  json["factor_commitment_sha256"] = digestFilled(1);
  json["password_kdf_sha256"] = digestFilled(2);
  json["rekey_verifier_public_key"] = verifier.publicKeyBase64Url;
  json["rekey_verifier_sha256"] = verifier.publicKeySha256;
  json["package_root_sha256"] = digestFilled(8);
  json["death_material_root_sha256"] = digestFilled(9);
  json["auth_intent_sha256"] = digestFilled(10);
  json["candidate_generation_id"] = kCandidateGeneration;
  return json;
}

// A null pointer gives "ok". Only exceptions derived from std::exception become text; others pass
// on to the caller.
std::string RootCheckInRig::errorText(const std::exception_ptr& error) {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

int RootCheckInRig::requestsTo(const std::string& method, const std::string& suffix) const {
  int count = 0;
  for (const FakeAppServerRecord& record : api->server.records()) {
    const std::string path = record.request.path();
    // The size test keeps the subtraction from wrapping on a path shorter than the suffix. The
    // match is at the end only: "pack-assignments" does not count a request to
    // "pack-assignments/prepare".
    if (record.request.method == method && path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++count;
    }
  }
  return count;
}

// One page for each listed package and one more: two beneficiaries with two packages each give 5,
// or 4 with withMessage, as the message is not listed.
int RootCheckInRig::listingPages() const { return static_cast<int>(packages->packages(userId_).size()) + 1; }

bool RootCheckInRig::hasPackageKey(const ZelvaneZ7PackAssignmentPackage& package) {
  auto read = drive(vaultKeys->readZ7PackageKeyById(package.keyId, userId_));
  // A read that failed or has not finished counts as no key, the same as an absent one.
  return read->done && !read->error && read->value->has_value();
}

}  // namespace zelvane::test
