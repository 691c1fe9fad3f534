/*
 * Builds a root state that can run an owner check-in against a fake app server, a fake Key
 * Authority and a real time-lock library fed by a fake relay. The constructor is one ordered
 * setup: optional onboarding, API harness and routes, a stored session the runtime starts from,
 * enrolment at the Key Authority, the step-up session, the packs, and last the root's service
 * table. Most route handlers build their answer when asked, so a test changes what the server says
 * by changing the rig's fields. Runs start through `entry`, and their outcome is read from
 * counters, request records, stored keys and durability marks.
 */
#include "tests/support/rigs/root_check_in_rig.h"

#include <cstdlib>
#include <span>
#include <utility>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "tests/support/heartbeat/z7_check_in_packs.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::test {

namespace {

// A route pattern whose one group matches the user id; the routes below append the last part of
// the path.
constexpr char kUserPath[] = "/v1/users/([^/]+)/key-authority/";
constexpr char kFactorReference[] = "7b000000-0000-4000-8000-000000000002";
constexpr char kSourceOperation[] = "7b000000-0000-4000-8000-000000000003";
constexpr char kCandidateGeneration[] = "7b000000-0000-4000-8000-000000000004";

std::string b64(const Bytes& bytes) { return base64UrlEncodeUnpadded(bytes); }
// Digests the text's own bytes, so a field that is sent base64url-encoded is hashed in its form
// before that encoding.
std::string digestOf(const std::string& text) { return b64(sha256(bytesOf(text))); }
std::string digestFilled(std::uint8_t fill) { return b64(Bytes(32, fill)); }

Json packageJson(const ZelvaneZ7PackAssignmentPackage& package) {
  Json p = Json::object();
  p["encrypted_package_id"] = package.encryptedPackageId;
  // Writes either the content identity or the asset reference, never both, so a reader can tell a
  // message from an asset by which member is there.
  if (package.contentIdentity) {
    p["content_identity"] = package.contentIdentity->toJson();
  } else {
    p["asset_ref"] = package.assetRef;
  }
  // 10000 basis points are 100 percent, given to each package however many the pack holds.
  p["allocation_bps"] = 10000;
  p["key_id"] = package.keyId;
  p["ciphertext_object_sha256"] = package.ciphertextObjectSha256;
  p["ciphertext_object_size_bytes"] = package.ciphertextObjectSizeBytes;
  return p;
}

}  // namespace

RootCheckInRig::RootCheckInRig(Options options) : options_(options) {
  // Checked before anything else is built, so a missing setting shows up as this message and not
  // as a failing time lock in the middle of a check-in.
  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  if (library == nullptr) throw StateError("ZELVANE_TLOCK_LIBRARY is not set.");
  // Read once and used for the server clock, the session times and the relay's round, so these
  // agree with one another.
  const UtcInstant now = base.scheduler.clock().now();

  // The app server, on the root's clock (it stands still while a run goes).
  ApiTestHarness::Options apiOptions;
  apiOptions.fakeClock = true;
  // As the product's client has one (a live factor lease needs it).
  apiOptions.deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  if (options_.onboarded) {
    // Runs before the API harness is made, because the ids, the device generation and the key seed
    // of the harness come from it.
    flow = std::make_unique<Z7OnboardingFlow>();
    const std::string onboarding = flow->initialize();
    if (onboarding != "ok") throw StateError("The onboarding failed: " + onboarding);
    const Json& reservation = flow->server->reservation;
    authorityOwnerKeyId = reservation.at("candidate_owner_key_id").get<std::string>();
    const ZelvaneZ7CurrentOwnerKeyMaterial material =
        runToCompletion(flow->server->getZ7CurrentOwnerKeyMaterial({}, {}));
    authorityGeneration_ = material.generation;
    // The key is read back from the onboarding's own store, and `storedOwnerKey` is replaced by
    // it, so the key written to this rig's store further down is the one the served material
    // belongs to.
    committedKey = flow->current(authorityOwnerKeyId, authorityGeneration_);
    if (!committedKey) throw StateError("The onboarding stored no CURRENT owner key.");
    storedOwnerKey = *committedKey;
    // Built once here; `currentMaterialJson` returns it unchanged for an onboarded rig.
    Json json = Json::object();
    json["version"] = "z7-current-owner-key-material-v1";
    json["owner_key_id"] = material.ownerKeyId;
    json["generation"] = material.generation;
    json["head_revision"] = 1;
    json["source_operation_id"] = material.sourceOperationId;
    json["wrapper_format"] = "z7.kowner.v1";
    json["wrapper_ciphertext_base64url"] = b64(bytesOf(material.wrapper));
    json["wrapper_sha256"] = digestOf(material.wrapper);
    json["factor_reference"] = material.factorReference;
    json["factor_commitment_sha256"] = material.factorCommitmentSha256;
    json["password_kdf_sha256"] = material.passwordKdfSha256;
    json["rekey_verifier_public_key"] = material.rekeyVerifierPublicKey;
    json["rekey_verifier_sha256"] = material.rekeyVerifierSha256;
    json["package_root_sha256"] = material.packageRootSha256;
    json["death_material_root_sha256"] = material.deathMaterialRootSha256;
    json["auth_intent_sha256"] = digestFilled(10);
    json["candidate_generation_id"] = kCandidateGeneration;
    onboardedMaterial_ = json;
    // The onboarding's owner on the onboarding's device.
    apiOptions.userId = kKaOwnerId;
    apiOptions.deviceId = kKaDeviceId;
    apiOptions.deviceGeneration = kKaDeviceGeneration;
    apiOptions.clientInstallId = kKaInstallId;
    // The harness takes over the onboarding's device seed, so the device keeps the signing key it
    // had there.
    apiOptions.keySeed = flow->h.seed;
  }
  // Copied out after the onboarding may have replaced it; the Key Authority is later given the
  // public key of this same seed.
  const Bytes seed = apiOptions.keySeed;
  installId_ = apiOptions.clientInstallId;
  api = std::make_unique<ApiTestHarness>(apiOptions);
  api->clock->set(now);
  userId_ = api->userId();
  // The token is bound to the harness's device and public key. The runtime's stored session below
  // has to carry the same ids, or it would name a session the server did not issue.
  sessionToken_ =
      api->server.issueSession(userId_, api->sessionId(), api->deviceId(), api->deviceGeneration(), api->publicKey);
  routes = std::make_unique<FakeZ7HeartbeatRoutes>(api->server, ka, base.scheduler.clock());
  packages = std::make_unique<FakeEncryptedPackageRoutes>(api->server, &base.scheduler.clock());
  api->server.route("GET", std::string(kUserPath) + "pack-assignments", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest&) { return FakeAppServer::json(200, assignmentsJson()); });
  // Preparing answers with the same listing as reading and changes nothing in the rig.
  api->server.route("POST", std::string(kUserPath) + "pack-assignments/prepare", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest&) { return FakeAppServer::json(200, assignmentsJson()); });
  api->server.route("GET", std::string(kUserPath) + "current-material", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest&) {
                      // Count, hook, answer, in this order: a hook that changes `servedOwnerKey`
                      // already affects the answer to this request, unless the rig is onboarded
                      // and serves its fixed material.
                      ++materialReads;
                      if (onCurrentMaterial) onCurrentMaterial();
                      return FakeAppServer::json(200, currentMaterialJson());
                    });
  api->server.route("GET", "/v1/users/([^/]+)/heartbeat", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest& request) {
                      // While `keyAuthorityHeartbeat` is empty the route answers 404; once it is
                      // set, the answer carries it together with the Key Authority's release
                      // generation of that moment.
                      if (!keyAuthorityHeartbeat) return FakeAppServer::error(404, "not_found");
                      Json state = Json::object();
                      state["user_id"] = request.session->userId;
                      state["heartbeat_frequency_days"] = 30;
                      state["owner_release_generation"] = ka.owner(request.session->userId).releaseGeneration;
                      state["key_authority_heartbeat"] = *keyAuthorityHeartbeat;
                      return FakeAppServer::json(200, state);
                    });
  api->server.route("POST", std::string(kUserPath) + "factor-leases/authorizations", FakeAppServer::Access::session,
                    [this](const FakeAppServerRequest& request) {
                      if (!request.body || !request.body->is_object())
                        return FakeAppServer::error(400, "invalid_request");
                      const Json& code = request.body->value("email_otp", Json());
                      // A missing code and one that is not a string are both noted as no value, so
                      // the vector gets one entry for each well-formed request.
                      factorLeaseCodes.push_back(code.is_string() ? std::optional<std::string>(code.get<std::string>())
                                                                  : std::nullopt);
                      // Notes how many prepare requests had come by now, at the same index as the
                      // code above. An entry of 0 means the lease was asked for before the first
                      // prepare.
                      factorLeasePrepares.push_back(routes->hits(FakeZ7HeartbeatRoutes::Route::prepare));
                      // Runs before the body is built, so a clock or generation changed in the
                      // hook shows in this lease.
                      if (onFactorLease) onFactorLease();
                      return FakeAppServer::json(200, factorLeaseJson(request));
                    });

  // The runtime holds the session the server issued.
  ZelvaneUserSessionToken token;
  token.userId = userId_;
  token.sessionToken = sessionToken_;
  token.sessionId = api->sessionId();
  token.deviceId = api->deviceId();
  token.deviceGeneration = api->deviceGeneration();
  token.audience = "zelvane-api";
  // The session lasts one day and its lease 15 minutes: with now at 1,700,000,000 they end at
  // 1,700,086,400 and 1,700,000,900.
  token.expiresAt = UtcInstant::fromSeconds(now.secondsSinceEpoch() + 86'400);
  token.leaseExpiresAt = UtcInstant::fromSeconds(now.secondsSinceEpoch() + 900);
  const ZelvaneRuntimeSession stored = ZelvaneRuntimeSession::fromZ2Token(token, now);
  // Written straight into the backing store before the runtime exists, so that
  // `ensureBootstrapped` finds a session left by an earlier start. The record and the active user
  // id below belong together: one holds the session, the other says whose it is.
  secureBacking->entries["zelvane.user." + userId_ + ".session.record.v2"] =
      ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
  preferenceBacking->values["zelvane.session.activeUserId"] = userId_;
  runtimeKeys = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, random);
  ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, base.scheduler.clock(), random,
                                                   std::make_shared<NamedLocks>()};
  runtime = std::make_unique<ZelvaneDeviceBoundSessionRuntime>(runtimeKeys, session_test::unscriptedSessionSteps(),
                                                               environment);
  // Run to idle here, so the steps below start with the runtime's bootstrap behind them; `initial`
  // keeps its result.
  initial = base.scheduler.runTaskUntilIdle(runtime->ensureBootstrapped());

  // The Key Authority knows this installation and the owner's generations
  // (with `onboarded`, everything the onboarding left it, the live factor
  // the native side then opens).
  const P256PrivateKey recipient = P256PrivateKey::fromScalar(Bytes(32, 0x07));
  // The bridge reports the same public key that is enrolled on the next line. If they differed,
  // what the Key Authority seals for this device would not match the key the bridge names.
  bridge->recipientKey = recipient.publicKey();
  ka.enrollDevice(
      {userId_, api->deviceId(), api->deviceGeneration(), installId_, ed25519PublicKey(seed), recipient.publicKey()});
  if (flow) {
    // Copies the onboarding's whole owner state over this one, so it must come before the two
    // generations are set below, or it would overwrite them.
    ka.owner(userId_) = flow->h.fake.owner(userId_);
    const auto live = ka.owner(userId_).liveFactors.find(authorityGeneration_);
    if (live == ka.owner(userId_).liveFactors.end()) throw StateError("The onboarding left no live factor.");
    // Hands the bridge the factor the onboarding left for this generation, the one a live lease is
    // meant to open.
    bridge->factor = live->second.factor;
  }
  ka.owner(userId_).authorityGeneration = authorityGeneration_;
  // Set for an onboarded owner as well, so the release generation starts at the same value in both
  // kinds of rig.
  ka.owner(userId_).releaseGeneration = kReleaseGeneration;

  // The remembered hosted-auth session is the step-up.
  stepUpToken_ = accessTokenWithPayload(std::string(R"({"sub":")") + userId_ +
                                        R"(","session_id":"5a5a5a5a-5a5a-45a5-8a5a-5a5a5a5a5a5a","aal":")" +
                                        (options_.aal2 ? "aal2" : "aal1") + R"("})");
  // The Key Authority has to know the token before a check-in presents it as the step-up.
  ka.acceptBearer(stepUpToken_);
  const ZelvaneSupabaseAuthSession held(stepUpToken_, "bearer", std::string("refresh"),
                                        UtcInstant::fromSeconds(now.secondsSinceEpoch() + 3600),
                                        ZelvaneSupabaseUser{userId_, "owner@example.com", {}});
  // Remembered under the root's present authentication generation, the one `entry` also reads when
  // a run starts.
  auto remembered = observe(
      root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(held, root().authenticationGeneration()));
  // Advancing by zero gives due work a turn while the clock stays at `now`.
  base.scheduler.advanceBy(Duration(0));
  if (!remembered->done || remembered->error) throw StateError("The hosted-auth session was not remembered.");

  // The packs, their keys and their durability marks; the listing holds the assets.
  ownerKeys = createZ7AuthorizedOwnerKeyStore(storage);
  vaultKeys = std::make_unique<SecureVaultKeyStore>(storage, preferences, random);
  journal = std::make_shared<SecureZ7HeartbeatOperationJournal>(storage);
  durability = std::make_shared<FakeZ7AssetDurabilityStore>();
  // Counting starts at 1 because the ids and key seeds are derived from these numbers. Two
  // beneficiaries with three packages each make six packages, six marks and, without further
  // options, six keys.
  for (int b = 1; b <= options_.beneficiaries; ++b) {
    std::vector<ZelvaneZ7PackAssignmentPackage> pack;
    for (int p = 1; p <= options_.packagesEach; ++p) {
      ZelvaneZ7PackAssignmentPackage package = z7CheckInPackage(b, p);
      // Turns the first package of the second beneficiary into a message, so the option has no
      // effect with fewer than two beneficiaries. A message is not seeded in the package listing:
      // of six packages, five are listed.
      if (options_.withMessage && b == 2 && p == 1) {
        package.assetRef.clear();
        package.contentIdentity.emplace(
            BeneficiaryMessageIdentity::Fields{userId_, z7CheckInUuid(10, b), z7CheckInUuid(30, 1), 1});
      } else {
        packages->seedPackage(userId_, package.assetRef, "ref-" + package.encryptedPackageId,
                              FakeEncryptedPackageRoutes::envelopeJson(package.keyId));
      }
      // With `withoutFirstPackageKey`, just package 1 of beneficiary 1 goes without a local key.
      // It keeps its listing entry and its mark, which leaves a key for the recovery service to
      // fetch.
      if (!options_.withoutFirstPackageKey || b != 1 || p != 1) {
        const VaultLocalPackageKey key =
            VaultLocalPackageKey::fromBytes(Bytes(32, z7CheckInKeySeed(b, p)), package.keyId);
        base.scheduler.runTaskUntilIdle(vaultKeys->writeZ7PackageKeyById(key, userId_));
      }
      // Each mark starts as pending, so a later count of committed marks comes from what a run did
      // and not from this setup.
      durability->put(Z7AssetDurabilityReadback::create(
          userId_, z7CheckInMarkReference(package), package.keyId, package.ciphertextObjectSha256,
          package.ciphertextObjectSizeBytes, Z7AssetDurabilityState::pendingHeartbeat));
      // The package is moved into the pack, so it must be the last use in the loop.
      pack.push_back(std::move(package));
    }
    assignments.push_back(z7CheckInAssignment(b, std::move(pack)));
  }
  // Without this option the device holds no CURRENT owner key, while the server still serves
  // material for one.
  if (options_.storeOwnerKey) {
    SensitiveBytes key{storedOwnerKey};
    base.scheduler.runTaskUntilIdle(ownerKeys->writeCurrent(authorityOwnerKeyId, authorityGeneration_, key, userId_));
  }
  // Works on the same key stores the root gets, so a key it recovers can be seen through
  // `hasPackageKey`.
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
  readback.currentGeneration = authorityGeneration_;
  readback.receiptVerificationPublicJwk = jwk;
  readback.receiptVerificationKeyVersion = FakeKeyAuthority::kReceiptKeyVersion;

  auto mount = std::make_shared<Z7KeyAuthorityMountServices>();
  // Aliases an empty owner, so the mount can use the harness's client without ever deleting it.
  auto client = std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<const void>(), &api->client);
  mount->appServer = createZ7KeyAuthorityAppServer(client);
  mount->signingKeyStore = api->keys;
  auto state = bridge;
  VirtualScheduler* virtualScheduler = &base.scheduler;
  // A new bridge for each call, but over one shared state, so they agree on the recipient key and
  // the factor. `bridgesMade` counts the calls.
  mount->bridgeFactory = [this, state, virtualScheduler] {
    ++bridgesMade;
    return std::make_unique<FakeKeyAuthorityBridge>(state, *virtualScheduler);
  };
  // Hands out the rig's own fake as the transport, again without ownership, so posts reach it
  // directly and its state stays readable for the test.
  mount->transportFactory = [this] { return std::shared_ptr<KeyAuthorityTransport>(std::shared_ptr<void>(), &ka); };
  // Made from the same key and version as `readback`, so the receipt key the mount reads matches
  // the key it has pinned.
  mount->receiptPins = Z7ReceiptVerificationPins::parse(std::to_string(FakeKeyAuthority::kReceiptKeyVersion) + ":" +
                                                        api::z7P256PublicJwkThumbprint(jwk));
  mount->keyAuthorityEndpoint = kFakeKeyAuthorityEndpoint;
  mount->clock = &base.scheduler.clock();
  mount->scheduler = &base.scheduler;
  mount->random = &random;

  RootServices& services = root().context().services;
  services.apiClient = &api->client;
  services.sessionRuntime = runtime.get();
  services.keyAuthorityMount = mount;
  services.readZ7RuntimeReadback = [this](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    // Counted, then copied from the `readback` field, so a change a test makes there is seen from
    // the next read on.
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
    // Notes the Key Authority's release generation at the time of the refresh, which shows whether
    // the refresh ran before or after the commit that raised it.
    countRefreshes.push_back(ka.owner(userId_).releaseGeneration);
    co_return;
  });
}

RootCheckInRig::~RootCheckInRig() {
  // The root goes first, while the stores, the client and the runtime its services point to still
  // exist. Running until idle then lets its remaining tasks end before those members are
  // destroyed.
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
  // Read anew for each answer, so the listing follows the Key Authority after a check-in has been
  // committed.
  answer["owner_release_generation"] = ka.owner(userId_).releaseGeneration;
  answer["assignments"] = list;
  return answer;
}

Json RootCheckInRig::currentMaterialJson() const {
  if (flow) return onboardedMaterial_;
  // The verifier is derived from `servedOwnerKey`, not from the stored key, so setting the two
  // fields apart gives a server whose material does not fit the device's key.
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
  // The wrapper is a prefix followed by the encoded envelope, and the whole text is encoded once
  // more for its field below. The digest is over this text, so a reader decodes once, then hashes.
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

// The live factor lease of the authority generation for the session's
// device, its Key Authority body authored here as the app server would.
Json RootCheckInRig::factorLeaseJson(const FakeAppServerRequest& request) const {
  // Dereferenced without a check: the route has already answered 400 for a missing body or one
  // that is no object.
  const Json& asked = *request.body;
  const std::int64_t now = base.scheduler.clock().now().secondsSinceEpoch();
  Json body = Json::object();
  body["version"] = "z7-key-authority-v1";
  body["action"] = "reserve_factor_lease";
  // The ids are echoed from the request; one that is missing becomes empty text instead of an
  // error.
  body["operation_id"] = asked.value("operation_id", "");
  body["idempotency_key"] = asked.value("idempotency_key", "");
  body["owner_id"] = request.session->userId;
  body["device_id"] = request.session->deviceId;
  body["device_generation"] = request.session->deviceGeneration;
  body["client_install_id"] = installId_;
  body["generation"] = authorityGeneration_;
  body["purpose"] = "live-factor";
  body["challenge_id"] = asked.value("challenge_id", "");
  body["challenge_nonce"] = b64(Bytes(16, 0x4e));
  body["issued_at"] = now;
  // Five minutes after issue. The outer answer below gives the same moment, so both levels expire
  // together.
  body["expires_at"] = now + 300;
  body["step_up_policy"] = "mfa-aal2";
  body["email_confirmed_at"] = nullptr;
  // Serialized once, and both the sent body and its digest come from these bytes. Serializing
  // again for the digest would let the two drift apart.
  const Bytes bytes = bytesOf(writeJson(body));
  Json answer = Json::object();
  answer["version"] = "z7-factor-lease-authorization-v1";
  answer["authorization_id"] = "7b000000-0000-4000-8000-0000000000a7";
  answer["operation_id"] = body["operation_id"];
  answer["idempotency_key"] = body["idempotency_key"];
  answer["state"] = "AUTHORIZED";
  answer["expires_at"] = now + 300;
  answer["key_authority_request"] = Json{{"body_base64url", b64(bytes)}, {"body_sha256", b64(sha256(bytes))}};
  answer["replayed"] = false;
  return answer;
}

// A null pointer means success and reads "ok". Something thrown that is not a `std::exception` is
// not caught here and passes on to the caller.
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
    // The length test has to come first, because the subtraction is unsigned and would wrap for a
    // path shorter than the suffix. For "/v1/users/u1/heartbeat" and "/heartbeat", 22 - 10 puts
    // the comparison at index 12.
    if (record.request.method == method && path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++count;
    }
  }
  return count;
}

VaultReleaseHeartbeatRequest RootCheckInRig::checkInRequest(const std::string& sessionToken, int serial) {
  VaultReleaseHeartbeatRequest request;
  request.userId = userId_;
  request.sessionToken = sessionToken;
  // Each serial takes two neighbouring numbers, so no two serials share an id: serial 1 uses 2 and
  // 3, serial 2 uses 4 and 5.
  request.operationId = z7CheckInUuid(40, 2 * serial);
  request.idempotencyKey = z7CheckInUuid(40, 2 * serial + 1);
  // Taken from the Key Authority as it stands now, so a request built before another check-in
  // commits carries the older generation.
  request.expectedGeneration = ka.owner(userId_).releaseGeneration;
  request.frequencyDays = 30;
  request.stepUpAccessToken = stepUpToken_;
  return request;
}

// The authentication generation is read at the call, so a run started here counts as stale once
// the root's generation moves on. The screen way brings a resolver that answers with no code, as
// when the prompt is dismissed; the other way passes none.
Z7HeartbeatEntry RootCheckInRig::entry(Entry entry) {
  const std::int64_t generation = root().authenticationGeneration();
  if (entry == Entry::screen) {
    auto resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
        [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
    return root().checkIn().checkInForGeneration(generation, resolver);
  }
  return root().checkIn().vaultReleaseHeartbeatForGeneration(generation);
}

int RootCheckInRig::committedMarks() {
  int marks = 0;
  for (const ZelvaneZ7PackAssignment& assignment : assignments) {
    for (const ZelvaneZ7PackAssignmentPackage& package : assignment.packages) {
      const auto mark = durability->stored(userId_, z7CheckInMarkReference(package));
      // A package without a mark is skipped, just like one whose mark is still pending.
      if (mark && mark->state() == Z7AssetDurabilityState::committed) ++marks;
    }
  }
  return marks;
}

// One page for each listed package and one more: five listed packages make 6, an empty listing 1.
// Messages are not listed and add no page.
int RootCheckInRig::listingPages() const { return static_cast<int>(packages->packages(userId_).size()) + 1; }

std::optional<Bytes> RootCheckInRig::storedCurrentKey() {
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(take);
  };
  auto read = drive(ownerKeys->withCurrentLease(userId_, authorityOwnerKeyId, authorityGeneration_, copy));
  // A lease that has not finished and one that failed both read as no key, so this result alone
  // does not tell them apart.
  if (!read->done || read->error) return std::nullopt;
  return *read->value;
}

bool RootCheckInRig::hasPackageKey(const ZelvaneZ7PackAssignmentPackage& package) {
  auto read = drive(vaultKeys->readZ7PackageKeyById(package.keyId, userId_));
  // True when the read finished without an error and found a key; a read that is still waiting
  // counts as no key.
  return read->done && !read->error && read->value->has_value();
}

}  // namespace zelvane::test
