/*
 * Makes an account's first owner key and later runs the root's level-2 completion, both against
 * services reached over HTTP. `LocalFirstOwnerKey` binds a device key, builds its clients around
 * it and answers the Key Authority callbacks itself; `setUp` then runs the orchestration and
 * `storedCurrent` reads back what was stored. `Level2LocalOwnerKey` fills the root's services,
 * installs `complete` as the installation's owner-key step and passes each call on to the root.
 * The root holds plain pointers into the installation's current process, so `follow` has to run
 * after each new process, which `restart` does. The two classes share the carrying transport and
 * the key readback.
 */
#include "tests/support/rigs/level2_local_owner_key_rig.h"

#include <chrono>
#include <span>
#include <utility>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/key_authority/client/key_authority_device_proof.h"
#include "app/key_authority/native/key_authority_sealed_factor_opening.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/root/owner_key/root_level2_completion.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"

namespace zelvane::test {

namespace {

std::string digestOf(const Bytes& bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// Strict by intent of its decoder: text that is not canonical unpadded base64url ends in a
// StateError instead of yielding partial bytes.
Bytes decoded(const std::string& text) {
  std::optional<Bytes> bytes = base64UrlDecodeCanonical(text);
  if (!bytes) throw StateError("not canonical base64url");
  return *bytes;
}

// A copy of a stored CURRENT key, read through an owner-key store.
std::optional<Bytes> currentOf(SecureZ7AuthorizedOwnerKeyStore& store, const std::string& userId,
                               const std::string& authorityOwnerKeyId, std::int64_t generation) {
  // The key is reachable only inside nested callbacks: the store lends a SensitiveBytes for the
  // lease, and that lends a span for the read. The inner callback therefore copies the bytes out,
  // so that the result outlives both.
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto read = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(read);
  };
  try {
    return runToCompletion(store.withCurrentLease(userId, authorityOwnerKeyId, generation, copy));
  } catch (const StateError&) {
    // A StateError from the store becomes an empty result, so a caller cannot tell an absent key
    // from another StateError. Exceptions of other types pass through.
    return std::nullopt;
  }
}

}  // namespace

HttpPortKeyAuthorityTransport::HttpPortKeyAuthorityTransport(HttpClient& http, const std::string& keyAuthorityUrl)
    : http_(http), url_(keyAuthorityUrl + kZ7KeyAuthorityEndpointPath) {}

QCoro::Task<KeyAuthorityTransportResponse> HttpPortKeyAuthorityTransport::post(KeyAuthorityTransportRequest request) {
  // Whatever endpoint the client addressed is replaced here, just before sending; the rest of the
  // request travels unchanged.
  request.url = url_;
  co_return co_await http_.post(std::move(request));
}

// ----- the first owner key -----

LocalFirstOwnerKey::LocalFirstOwnerKey(Scheduler& scheduler, const Clock& clock, Endpoints endpoints,
                                       P256PublicKey receiptKey, std::int64_t receiptKeyVersion, std::string userId,
                                       std::string deviceId, std::string clientInstallId, std::string sessionId)
    : scheduler_(scheduler),
      clock_(clock),
      userId_(std::move(userId)),
      deviceId_(std::move(deviceId)),
      clientInstallId_(std::move(clientInstallId)),
      seed_(random_.bytes(32)),
      recipient_(P256PrivateKey::generate(random_)),
      http_(std::make_shared<QtHttpClient>(scheduler)),
      transport_(*http_, endpoints.keyAuthorityUrl),
      receiptKey_(std::move(receiptKey), receiptKeyVersion),
      timeLock_(endpoints.timeLockLibraryPath) {
  // The key is bound at generation 1 from `seed_`, the same seed and generation the proof signer
  // below uses, so one public key verifies both the API client's signatures and the Key Authority
  // proofs.
  signingPublicKey_ = keys_->installBoundKey(userId_, seed_, deviceId_, 1, sessionId, clientInstallId_);
  ZelvaneApiClient::Dependencies d;
  d.deviceSigningKeyStore = keys_;
  d.httpClient = http_;
  d.config = ZelvaneApiConfig::fromSetting(endpoints.appServerUrl + "/");
  d.clientHeaderValue = "windows/0.1.0+920";
  d.updateGate = &gate_;
  client_ = std::make_unique<ZelvaneApiClient>(d);

  signer_ = std::make_unique<CallbackKeyAuthorityDeviceProofSigner>(
      deviceId_, 1,
      [this](std::shared_ptr<Bytes> transcript) -> QCoro::Task<std::string> {
        co_return base64UrlEncodeUnpadded(ed25519Sign(seed_, *transcript));
      },
      clock_, random_);
  // One pinned receipt key fills both receipt-key parameters.
  keyAuthority_ = std::make_shared<KeyAuthorityClient>(kFakeKeyAuthorityEndpoint, transport_, *signer_, receiptKey_,
                                                       receiptKey_, clock_);
  Z7KeyAuthorityCallbacks::Options options;
  // The candidate is this installation's: its device key signs, its
  // recipient key receives the sealed factors.
  options.installationKeyResolver = [this]() -> QCoro::Task<KeyAuthorityInstallationKey> {
    KeyAuthorityInstallationKey key;
    key.signingPublicKey = signingPublicKey_;
    key.signingKeySha256 = digestOf(decoded(signingPublicKey_));
    key.sealingPublicJwk = recipientPublicJwk();
    key.sealingKeySha256 = base64UrlEncodeUnpadded(p256JwkThumbprint(recipient_.publicKey()));
    co_return key;
  };
  options.factorLeaseOpener = [this](KeyAuthoritySealedFactorResponse response,
                                     std::shared_ptr<ZelvaneAuthFlowFailureObserver>) {
    return unseal(std::move(response));
  };
  // The shared_ptr is built with an empty owner, so it points at the client without owning it.
  // `client_` is declared before `callbacks_` and is thus destroyed after it, which keeps the
  // pointer valid for the callbacks' whole life.
  callbacks_ = Z7KeyAuthorityCallbacks::create(
      createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), client_.get())),
      keyAuthority_, clock_, scheduler_, random_, std::move(options));
  ownerKeys_ = createZ7AuthorizedOwnerKeyStore(storage_);
}

Json LocalFirstOwnerKey::recipientPublicJwk() const {
  return Json{{"kty", "EC"},
              {"crv", "P-256"},
              {"x", base64UrlEncodeUnpadded(recipient_.publicKey().x())},
              {"y", base64UrlEncodeUnpadded(recipient_.publicKey().y())}};
}

// The installation's side of a factor sealed to its recipient key.
QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> LocalFirstOwnerKey::unseal(
    KeyAuthoritySealedFactorResponse response) {
  const KeyAuthoritySealedFactor& sealed = response.sealedFactor;
  const P256PublicKey ephemeral =
      P256PublicKey::fromJwkCoordinates(decoded(sealed.ephemeralPublicKey.at("x").get<std::string>()),
                                        decoded(sealed.ephemeralPublicKey.at("y").get<std::string>()));
  Bytes shared = p256EcdhSharedSecret(recipient_, ephemeral);
  // The same bytes serve as the HKDF info and as the GCM associated data, so a change to a field
  // they cover alters the key as well as failing the tag.
  const Bytes aad = bytesOf(buildZ7SealedFactorAad(sealed));
  Bytes key = hkdfSha256(shared, z7SealedFactorSalt(), aad, 32);
  std::optional<Bytes> factor = aes256GcmDecrypt(key, decoded(sealed.nonce), decoded(sealed.ciphertext), aad);
  // The shared secret and the key are wiped before the result is checked, so a factor that fails
  // to open leaves neither behind in these buffers.
  wipeBytes(shared);
  wipeBytes(key);
  if (!factor) throw StateError("the sealed factor does not open");
  auto lease = std::make_shared<KeyAuthorityFactorLease>(
      response.deviceId, response.expiresAt, std::make_unique<SensitiveBytes>(ByteView(*factor)),
      response.factorCommitmentSha256, response.factorReference, response.generation, response.ownerId,
      OwnerKeyPurpose::liveUnlock);
  wipeBytes(*factor);
  co_return lease;
}

std::string LocalFirstOwnerKey::setUp(const std::string& sessionToken, const std::string& stepUpToken,
                                      const std::string& password, std::int64_t frequencyDays) {
  Z7OwnerKeyOrchestrationService::Options options;
  options.operationJournal = createZ7OwnerKeyOperationJournal(storage_);
  // Each call builds a new service, but its journal lies over the same `storage_`, so journal
  // entries kept by an earlier call stay within reach of the next.
  const Z7OwnerKeyOrchestrationService service(
      createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), client_.get())),
      callbacks_, ownerKeys_, timeLock_, random_, std::move(options));
  try {
    runToCompletion(service.initializeFreshOwnerKey(
                        {}, frequencyDays, password, [] {}, sessionToken, stepUpToken, userId_),
                    std::chrono::seconds(120));
  } catch (const ZelvaneException& failure) {
    // Only a ZelvaneException is turned into text; anything else reaches the caller as an
    // exception.
    return failure.what();
  }
  return "ok";
}

std::optional<Bytes> LocalFirstOwnerKey::storedCurrent(const std::string& authorityOwnerKeyId,
                                                       std::int64_t generation) {
  return currentOf(*ownerKeys_, userId_, authorityOwnerKeyId, generation);
}

// ----- the level-2 completion -----

Level2LocalOwnerKey::Level2LocalOwnerKey(Level2Installation& installation, Endpoints endpoints)
    : installation_(installation),
      storage_(installation.cutStore, lifecycle_),
      recipientStorage_(recipientMemory_, lifecycle_),
      native_(channel_, installation.scheduler),
      http_(installation.scheduler),
      timeLock_(http_, installation.clock,
                VaultTimeLockProviderSettings{endpoints.drandRelayUrl, endpoints.timeLockLibraryPath}),
      keyAuthorityHttp_(http_, endpoints.keyAuthorityUrl) {
  // Made before the services are filled, because they take a plain pointer to it. This object
  // keeps the ownership.
  level2Bridge_ = newBridge();
  mount_ = std::make_shared<Z7KeyAuthorityMountServices>();
  // Each bridge handed out is new, yet all share `recipientStorage_` and the channel, so a
  // recipient key made through `level2Bridge_` is not confined to that one bridge.
  mount_->bridgeFactory = [this]() -> std::unique_ptr<KeyAuthorityBridge> { return newBridge(); };
  // New transports wrap the one HTTP carrier and the installation's own cut, so posts and
  // secure-store writes are governed by the same cut.
  mount_->transportFactory = [this]() -> std::shared_ptr<KeyAuthorityTransport> {
    return std::make_shared<CutKeyAuthorityTransport>(keyAuthorityHttp_, installation_.cut);
  };
  mount_->receiptPins = Z7ReceiptVerificationPins::parse(endpoints.receiptKeyPin);
  mount_->keyAuthorityEndpoint = kFakeKeyAuthorityEndpoint;
  mount_->clock = &installation.clock;
  mount_->scheduler = &installation.scheduler;
  mount_->random = &installation.random;

  RootServices& services = root.root->context().services;
  services.keyAuthorityMount = mount_;
  services.z7AuthorizedOwnerKeyStore = createZ7AuthorizedOwnerKeyStore(storage_);
  services.z7OwnerRecoveryTimeLockProvider = &timeLock_;
  services.z7Level2KeyAuthorityBridge = level2Bridge_.get();
  // Taken once and kept across restarts; `follow` changes only the services behind it.
  rootCompletion_ = root.root->level2Completion().level2CompletionCallback();
  installation.completeOwnerKey = [this](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session,
                                         std::string token, std::string password) {
    return complete(std::move(record), std::move(session), std::move(token), std::move(password));
  };
  // Needs a started installation, since it dereferences the current process.
  follow();
}

QCoro::Task<void> Level2LocalOwnerKey::complete(Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session,
                                                std::string token, std::string password) {
  // Counted before any work, so failed attempts count too: two failures followed by a success
  // leave `completions` at 3 and `failures` with 2 entries.
  ++completions;
  std::exception_ptr failure;
  try {
    // The installation's recipient key for the target, as the program makes
    // it when it prepares the target (the drive's own bridge answers a fixed
    // key instead).
    co_await level2Bridge_->ensureRecipientKey(record.userId(), record.targetDeviceId(), session.deviceGeneration(),
                                               record.targetClientInstallId());
    // Comes after the recipient key is ensured, and the moves must stay here because the call
    // above still reads `record` and `session`.
    co_await rootCompletion_(std::move(record), std::move(session), std::move(token), std::move(password));
  } catch (const std::exception& error) {
    failures.push_back(error.what());
    failure = std::current_exception();
  }
  // The original exception goes on to the caller with its type intact; the list keeps only its
  // text. A failure to make the recipient key is recorded in the same way.
  if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<NativeKeyAuthorityBridge> Level2LocalOwnerKey::newBridge() {
  // Recipient storage lies over its own memory store rather than the installation's cut store, so
  // the cut does not touch these writes.
  return std::make_unique<NativeKeyAuthorityBridge>(
      std::make_unique<MethodChannelZ7KeyAuthorityRecipientPlatform>(channel_), installation_.clock, recipientStorage_,
      timeLock_);
}

// Points the root's services at the installation's current process; the
// runtime readback is the app server's, as the program reads it.
void Level2LocalOwnerKey::follow() {
  RootServices& services = root.root->context().services;
  Level2Installation::Process& p = installation_.process();
  services.sessionRuntime = p.runtime.get();
  services.apiClient = p.client.get();
  // A non-owning pointer again: the process owns the journal, and this one dangles once the
  // process is replaced, until the next `follow`.
  services.z7Level2RecoveryJournal =
      std::shared_ptr<Z7Level2ContinuationJournal>(std::shared_ptr<void>(), p.journal.get());
  ZelvaneApiClient* client = p.client.get();
  // Captures this process's client by value as a pointer, so the readback has to be rebuilt for
  // each process.
  services.readZ7RuntimeReadback = [client](std::string token, std::string user) {
    return client->getZ7RuntimeReadback(std::move(token), std::move(user));
  };
  // The mount is changed in place; the services already share this object and need no new
  // assignment.
  mount_->signingKeyStore = p.keyStore;
  mount_->appServer =
      createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), client));
}

void Level2LocalOwnerKey::restart() {
  // The order matters: `follow` reads the current process, so running it first would bind the root
  // to the one about to be destroyed.
  installation_.restart();
  follow();
}

std::optional<Bytes> Level2LocalOwnerKey::storedCurrent(const std::string& userId,
                                                        const std::string& authorityOwnerKeyId,
                                                        std::int64_t generation) {
  // This store is set once at construction over the installation's cut store and is not replaced
  // by `follow`, so keys stored before a restart can be read after it.
  return currentOf(*root.root->context().services.z7AuthorizedOwnerKeyStore, userId, authorityOwnerKeyId, generation);
}

}  // namespace zelvane::test
