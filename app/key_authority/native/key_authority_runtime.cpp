/*
 * Ties one fixed installation to the bridge and the device signing key store, and does key work
 * only while both still agree with it. An operation takes a share of the runtime, checks that it
 * is not disposed, compares what it was given with installation_, and then turns to the store or
 * the bridge. Where a result depends on the signing key staying the same across an await, the
 * key's metadata is read before and after and compared. The disposed flag is shared by all of this
 * and can change while an operation is suspended, so it is checked again before further steps.
 */
#include "app/key_authority/native/key_authority_runtime.h"

#include <exception>
#include <utility>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/enrollment/key_authority_device_enrollment_client.h"
#include "app/storage/device_signing_key_store.h"
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"

namespace zelvane {

namespace {

// Used alike for a missing key, a key bound elsewhere and public key text that does not decode, so
// the message does not tell these apart.
constexpr char kSigningKeyUnavailable[] = "The active Z2 device signing key is unavailable.";

// A client together with the shares it runs on: the runtime (its signer and
// verifiers) and its transport.
template <typename Client>
struct OwnedClient {
  std::shared_ptr<KeyAuthorityRuntime> runtime;
  std::shared_ptr<KeyAuthorityTransport> transport;
  // Declared last so that it is destroyed first: the client is built on references to the
  // transport and the runtime, which must still exist while it goes away. It is optional because
  // those references can be formed only after the two shares are in place.
  std::optional<Client> client;
};

// The parameters are values, so the store, the message and the user id live in this coroutine's
// frame until the store has answered, even if the callback that started it is gone.
QCoro::Task<std::string> signWithActiveKey(std::shared_ptr<DeviceSigningKeyStore> store, Bytes message,
                                           std::string userId) {
  co_return co_await store->signActive(std::move(message), std::move(userId));
}

// Hashes the decoded key bytes, not their base64url text. The result is 43 characters long, the
// unpadded form of 32 bytes. Text that is not canonical base64url is reported as an unavailable
// key.
std::string digestOfPublicKey(const std::string& publicKey) {
  std::optional<Bytes> decoded = base64UrlDecodeCanonical(publicKey);
  if (!decoded) throw KeyAuthorityProtocolException(kSigningKeyUnavailable);
  std::string digest;
  // A failure in hashing or encoding is kept until the decoded bytes have been wiped and is then
  // rethrown, so both outcomes pass through the wipe.
  std::exception_ptr failure;
  try {
    digest = base64UrlEncodeUnpadded(sha256(*decoded));
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(*decoded);
  if (failure) std::rethrow_exception(failure);
  return digest;
}

}  // namespace

std::shared_ptr<KeyAuthorityRuntime> KeyAuthorityRuntime::create(std::unique_ptr<KeyAuthorityBridge> bridge,
                                                                 std::shared_ptr<DeviceSigningKeyStore> signingKeyStore,
                                                                 Installation installation, const Clock& clock,
                                                                 SecureRandom& random) {
  // Version 1 is the lowest accepted, so an Installation whose version was left at its default of
  // 0 is refused before a runtime exists.
  if (installation.receiptVerificationKeyVersion < 1) {
    throw ArgumentError("receiptVerificationKeyVersion", "must be positive",
                        std::to_string(installation.receiptVerificationKeyVersion));
  }
  // std::make_shared cannot call the private constructor, hence the plain new. The result has to
  // be owned by a shared_ptr, because the operations call shared_from_this.
  return std::shared_ptr<KeyAuthorityRuntime>(
      new KeyAuthorityRuntime(std::move(bridge), std::move(signingKeyStore), std::move(installation), clock, random));
}

KeyAuthorityRuntime::KeyAuthorityRuntime(std::unique_ptr<KeyAuthorityBridge> bridge,
                                         std::shared_ptr<DeviceSigningKeyStore> signingKeyStore,
                                         Installation installation, const Clock& clock, SecureRandom& random)
    : bridge_(std::move(bridge)),
      signingKeyStore_(std::move(signingKeyStore)),
      installation_(std::move(installation)),
      clock_(clock),
      random_(random) {}

// Reached when the last share is gone, client shares included. It disposes the bridge unless an
// explicit dispose already did.
KeyAuthorityRuntime::~KeyAuthorityRuntime() { dispose(); }

// Runs at the start of an operation and again after awaits that are followed by more work, because
// dispose can be called while a coroutine is suspended.
void KeyAuthorityRuntime::requireActive() const {
  if (disposed_) throw StateError(kKeyAuthorityRuntimeDisposedMessage);
}

void KeyAuthorityRuntime::dispose() {
  if (disposed_) return;
  // Set before the bridge is told, so a repeated call ends at the check above. The bridge object
  // itself stays until the destructor, since a suspended operation may still be inside one of its
  // calls.
  disposed_ = true;
  if (bridge_) bridge_->dispose();
}

std::shared_ptr<KeyAuthorityClient> KeyAuthorityRuntime::createClient(
    std::string endpoint, std::shared_ptr<KeyAuthorityTransport> transport) {
  requireActive();
  auto owned = std::make_shared<OwnedClient<KeyAuthorityClient>>();
  // This share is what lets the client outlive its creator: a later signature or receipt check
  // then meets the disposed error on a live object.
  owned->runtime = shared_from_this();
  owned->transport = std::move(transport);
  // Built in place after the transport has been stored, because it receives a reference to the
  // stored object. The three uses of this runtime are the signer, the receipt verifier and the
  // lifecycle receipt verifier.
  owned->client.emplace(std::move(endpoint), *owned->transport, *this, *this, *this, clock_);
  // The aliasing constructor shows the caller the client but counts shares of the whole
  // OwnedClient, so releasing the last one frees client, transport and runtime share together. The
  // runtime keeps no pointer back, so no cycle arises.
  return std::shared_ptr<KeyAuthorityClient>(owned, &*owned->client);
}

std::shared_ptr<KeyAuthorityDeviceEnrollmentClient> KeyAuthorityRuntime::createDeviceEnrollmentClient(
    std::string endpoint, std::shared_ptr<KeyAuthorityTransport> transport) {
  requireActive();
  // This client takes the shares of transport and runtime itself, so it needs no OwnedClient
  // around it.
  return std::make_shared<KeyAuthorityDeviceEnrollmentClient>(std::move(endpoint), std::move(transport),
                                                              shared_from_this());
}

// Reads the metadata afresh on each call and accepts it only if install id, device id and
// generation equal the installation's and the generation is at least 1. A stored generation 2 for
// an installation of generation 3 fails just like a missing key. It takes no share of the runtime
// itself; the calling coroutine must hold one.
QCoro::Task<DeviceSigningKeyMetadata> KeyAuthorityRuntime::requireBoundSigningKey() {
  std::optional<DeviceSigningKeyMetadata> metadata = co_await signingKeyStore_->readMetadata(installation_.userId);
  if (!metadata || metadata->clientInstallId != installation_.clientInstallId || !metadata->deviceId ||
      *metadata->deviceId != installation_.deviceId || metadata->generation != installation_.deviceGeneration ||
      metadata->generation < 1) {
    throw KeyAuthorityProtocolException(kSigningKeyUnavailable);
  }
  DeviceSigningKeyMetadata bound = std::move(*metadata);
  co_return bound;
}

QCoro::Task<KeyAuthorityDeviceProof> KeyAuthorityRuntime::sign(KeyAuthorityDeviceProofInput input) {
  // Keeps the members alive across the awaits below, even if the last outside share is dropped
  // meanwhile.
  auto self = shared_from_this();
  requireActive();
  // Compared before the store is touched, so a request of another installation causes neither a
  // metadata read nor a signature.
  if (input.ownerId != installation_.userId || input.deviceId != installation_.deviceId ||
      input.deviceGeneration != installation_.deviceGeneration ||
      input.clientInstallId != installation_.clientInstallId) {
    throw KeyAuthorityProtocolException("Key Authority request does not match the active installation.");
  }
  // The metadata is not needed here; the call is made for its refusal when the stored key is not
  // bound to this installation.
  co_await requireBoundSigningKey();
  // The callback gets its own copies and so does not depend on this object.
  std::shared_ptr<DeviceSigningKeyStore> store = signingKeyStore_;
  std::string userId = installation_.userId;
  CallbackKeyAuthorityDeviceProofSigner signer(
      installation_.deviceId, installation_.deviceGeneration,
      [store, userId](std::shared_ptr<Bytes> transcript) { return signWithActiveKey(store, *transcript, userId); },
      clock_, random_);
  KeyAuthorityDeviceProof proof = co_await signer.sign(std::move(input));
  co_return proof;
}

QCoro::Task<bool> KeyAuthorityRuntime::verify(KeyAuthorityOperationReceipt receipt) {
  auto self = shared_from_this();
  requireActive();
  // Another key version is an answer, not an error: with version 1 pinned, a receipt of version 2
  // is false and the bridge is not called.
  if (receipt.signingKeyVersion != installation_.receiptVerificationKeyVersion) co_return false;
  // No disposed check follows, so a verdict that arrives after a disposal is still returned.
  const bool valid =
      co_await bridge_->verifyCandidateReceipt(installation_.receiptVerificationPublicJwk, std::move(receipt));
  co_return valid;
}

QCoro::Task<bool> KeyAuthorityRuntime::verifyLifecycleReceipt(KeyAuthorityLifecycleReceipt receipt) {
  auto self = shared_from_this();
  requireActive();
  if (receipt.receiptSigningKeyVersion != installation_.receiptVerificationKeyVersion) co_return false;
  const bool valid =
      co_await bridge_->verifyLifecycleReceipt(installation_.receiptVerificationPublicJwk, std::move(receipt));
  co_return valid;
}

QCoro::Task<bool> KeyAuthorityRuntime::verifyDeviceEnrollmentReceipt(DeviceEnrollmentReceipt receipt) {
  auto self = shared_from_this();
  requireActive();
  if (receipt.keyVersion() != installation_.receiptVerificationKeyVersion) co_return false;
  const bool valid =
      co_await bridge_->verifyDeviceEnrollmentReceipt(installation_.receiptVerificationPublicJwk, std::move(receipt));
  co_return valid;
}

// Reads the signing key, then the recipient key, then the signing key again, and combines them
// only if the signing key did not change around the bridge call.
QCoro::Task<KeyAuthorityInstallationKey> KeyAuthorityRuntime::installationKey(bool create) {
  auto self = shared_from_this();
  requireActive();
  const DeviceSigningKeyMetadata first = co_await requireBoundSigningKey();
  // On the creating path a disposal during the first read is left to the bridge, whose interface
  // promises its own disposed error.
  if (!create) requireActive();
  KeyAuthorityRecipientKey recipient;
  if (create) {
    recipient = co_await bridge_->ensureRecipientKey(installation_.userId, installation_.deviceId,
                                                     installation_.deviceGeneration, installation_.clientInstallId);
  } else {
    recipient = co_await bridge_->readRecipientKey(installation_.userId, installation_.deviceId,
                                                   installation_.deviceGeneration, installation_.clientInstallId);
  }
  requireActive();
  const DeviceSigningKeyMetadata second = co_await requireBoundSigningKey();
  requireActive();
  // The session is compared besides the key, because a new sign-in can rebind the same
  // installation without failing requireBoundSigningKey. Without this check the record could join
  // keys from two bindings.
  if (second.publicKeyBase64Url != first.publicKeyBase64Url || second.sessionId != first.sessionId) {
    throw KeyAuthorityProtocolException("The original Z2 installation changed while reading its recipient.");
  }
  KeyAuthorityInstallationKey key;
  key.signingPublicKey = first.publicKeyBase64Url;
  key.signingKeySha256 = digestOfPublicKey(first.publicKeyBase64Url);
  key.sealingPublicJwk = std::move(recipient.targetSealingPublicJwk);
  key.sealingKeySha256 = std::move(recipient.thumbprint);
  co_return key;
}

QCoro::Task<KeyAuthorityInstallationKey> KeyAuthorityRuntime::ensureInstallationKey() { return installationKey(true); }

QCoro::Task<KeyAuthorityInstallationKey> KeyAuthorityRuntime::readInstallationKey() { return installationKey(false); }

QCoro::Task<void> KeyAuthorityRuntime::deleteInstallationKey() {
  auto self = shared_from_this();
  requireActive();
  // The signing key is not consulted, so the recipient keys can be deleted even after the device
  // key is gone.
  co_await bridge_->deleteInstallationKey(installation_.userId, installation_.deviceId, installation_.deviceGeneration,
                                          installation_.clientInstallId);
}

QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> KeyAuthorityRuntime::openFactorLease(
    KeyAuthoritySealedFactorResponse response, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver) {
  auto self = shared_from_this();
  if (!failureObserver) {
    // The bridge borrows the observer by reference; the shared_ptr in this frame keeps it alive
    // until the factor has been opened.
    failureObserver = std::make_shared<ZelvaneAuthFlowFailureObserver>(currentZelvaneAuthFlowObservation(),
                                                                       ZelvaneAuthFlowStage::z7RecipientReadKey);
  }
  requireActive();
  // A response for generation 2 on an installation of generation 3 stops here, before the bridge
  // opens anything.
  if (response.deviceId != installation_.deviceId || response.deviceGeneration != installation_.deviceGeneration ||
      response.clientInstallId != installation_.clientInstallId) {
    throw KeyAuthorityProtocolException("Key Authority factor does not match the active installation.");
  }
  std::unique_ptr<SensitiveBytes> factor =
      co_await bridge_->openSealedFactor(*failureObserver, installation_.clientInstallId, response);
  std::shared_ptr<KeyAuthorityFactorLease> lease;
  std::exception_ptr failure;
  try {
    OwnerKeyPurpose purpose = OwnerKeyPurpose::liveUnlock;
    // The purpose comes from the sealed factor, not from the response's field of the same name. It
    // is examined after opening, so an unsupported one leaves an opened factor that the failure
    // path below must dispose.
    switch (response.sealedFactor.purpose) {
      case KeyAuthorityPurpose::liveFactor:
        purpose = OwnerKeyPurpose::liveUnlock;
        break;
      case KeyAuthorityPurpose::level2OwnerKey:
        purpose = OwnerKeyPurpose::level2Recovery;
        break;
      default:
        throw KeyAuthorityProtocolException("Key Authority factor purpose is unsupported.");
    }
    lease = std::make_shared<KeyAuthorityFactorLease>(response.deviceId, response.expiresAt, std::move(factor),
                                                      response.factorCommitmentSha256, response.factorReference,
                                                      response.generation, response.ownerId, purpose);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The lease disposes a factor it was handed; one it never got is disposed here.
    if (factor) factor->dispose();
    std::rethrow_exception(failure);
  }
  co_return lease;
}

// Checks the ticket's target, authorizer, source and time window, signs its signing input, and
// then confirms that the key and the time still hold before giving the signature out.
QCoro::Task<DeviceEnrollmentTicket> KeyAuthorityRuntime::signDeviceEnrollmentAuthorization(
    std::string candidateRequestId, DeviceEnrollmentContext context, std::int64_t expectedHistoricalGeneration,
    std::string sourceChallengeId, Bytes sourceChallengeSigningInput, std::string targetClientInstallId,
    std::int64_t targetDeviceGeneration, std::string targetDeviceId, std::string targetSigningPublicKey) {
  auto self = shared_from_this();
  requireActive();
  const DeviceSigningKeyMetadata first = co_await requireBoundSigningKey();
  requireActive();
  // Refers into the context parameter, which lives in the coroutine frame and so stays valid
  // across the awaits.
  const DeviceEnrollmentTicket& ticket = context.ticket();
  ticket.requireTarget(targetClientInstallId, targetDeviceGeneration, targetDeviceId, installation_.userId,
                       targetSigningPublicKey);

  std::optional<Bytes> authorizingKey = base64UrlDecodeCanonical(first.publicKeyBase64Url);
  // An Ed25519 public key has 32 bytes; canonical text that decodes to 31 or 33 is refused here.
  if (!authorizingKey || authorizingKey->size() != 32) {
    if (authorizingKey) wipeBytes(*authorizingKey);
    throw FormatException("authorizing key is invalid.");
  }
  const std::string authorizingKeySha256 = base64UrlEncodeUnpadded(sha256(*authorizingKey));
  wipeBytes(*authorizingKey);

  const Json& fields = ticket.toJson();
  // A field that is absent or not a string reads as empty text instead of raising an error from
  // the JSON library.
  auto textOf = [&fields](const char* key) -> std::string {
    const auto found = fields.find(key);
    return found != fields.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  // The 60 seconds allow for a local clock that runs behind. For a ticket issued at 1000 and
  // expiring at 1300, 940 passes because 1000 < 1000 is false, 939 is refused because 999 < 1000,
  // 1299 passes and 1300 is refused. All mismatches share one error.
  const bool matches = ticket.candidateRequestId() == candidateRequestId &&
                       ticket.historicalGeneration() == expectedHistoricalGeneration &&
                       ticket.authorizingDeviceId() == installation_.deviceId &&
                       ticket.authorizingDeviceGeneration() == installation_.deviceGeneration &&
                       textOf("authorizing_client_install_id") == installation_.clientInstallId &&
                       textOf("authorizing_signing_key_sha256") == authorizingKeySha256 &&
                       ticket.sourceZ2ChallengeId() == sourceChallengeId &&
                       ticket.z2TranscriptSha256() == base64UrlEncodeUnpadded(sha256(sourceChallengeSigningInput)) &&
                       now < ticket.expiresAt() && !(now + 60 < ticket.issuedAt());
  if (!matches) {
    throw FormatException("Device enrollment authorization does not match this installation and source.");
  }

  Bytes signingInput = ticket.signingInput();
  std::string signature;
  std::exception_ptr failure;
  try {
    // The store receives a copy, so the local signing input is still there to be wiped whether
    // signing succeeds or fails.
    signature = co_await signingKeyStore_->signActive(signingInput, installation_.userId);
  } catch (...) {
    failure = std::current_exception();
  }
  wipeBytes(signingInput);
  if (failure) std::rethrow_exception(failure);

  requireActive();
  const DeviceSigningKeyMetadata second = co_await requireBoundSigningKey();
  // A key replaced during signing would no longer match the digest named in the ticket, and a
  // ticket can expire while the store works. Either way the signature is dropped.
  if (second.publicKeyBase64Url != first.publicKeyBase64Url ||
      !(clock_.now().secondsSinceEpoch() < ticket.expiresAt())) {
    throw FormatException("Device enrollment authorizer changed while signing.");
  }
  DeviceEnrollmentTicket signedTicket = ticket.withSignature(signature);
  co_return signedTicket;
}

}  // namespace zelvane
