/*
 * Plays the app server's part in a Key Authority flow, in memory and on the clock it is given. A
 * challenge is issued for the device bound in the key store and remembered in issued_, signed
 * through the wrapped signer, and then spent on a factor lease authorization, which gains an
 * enroll_device request when a ticket comes with it. `material` has to be set before a lease or
 * the owner-key material is asked for; wrapTwoInstallationOwnerKey builds a matching set. `calls`,
 * `refusals` and `acknowledgedTickets` record what happened, for tests to compare.
 */
#include "tests/support/key_authority/two_installation_key_authority.h"

#include <cstdio>
#include <utility>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/devices/device_enrollment_ticket.h"
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"
#include "app/vault_crypto/owner_key/owner_key_password_contribution.h"
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"

namespace zelvane::test {

namespace {

std::string digestOf(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

// The lease's authorization id, one for every lease of this server.
constexpr char kAuthorizationId[] = "7c000000-0000-4000-8000-0000000000a7";

}  // namespace

TwoInstallationKeyAuthorityServer::TwoInstallationKeyAuthorityServer(std::shared_ptr<DeviceSigningKeyStore> keys,
                                                                     std::shared_ptr<Z7KeyAuthorityAppServer> signer,
                                                                     const Clock& clock)
    : keys_(std::move(keys)), signer_(std::move(signer)), clock_(clock) {}

// The counter is raised first and printed as 12 hex digits, so the first id ends in 000000000001
// and the tenth in 00000000000a. An id has 36 characters and fits the buffer with its terminator.
// Challenge ids and nonces draw on the same counter, so one challenge uses up two values.
std::string TwoInstallationKeyAuthorityServer::nextId() {
  char text[40];
  std::snprintf(text, sizeof text, "7c000000-0000-4000-8000-%012x", ++counter_);
  return text;
}

QCoro::Task<ZelvaneDeviceAuthorizationChallenge> TwoInstallationKeyAuthorityServer::startKeyAuthorityChallenge(
    std::optional<ZelvaneKeyAuthorityAccessChain>, std::string, std::optional<std::string>, std::string userId) {
  // Recorded before the checks, so an attempt that fails is listed as well.
  calls.push_back("challenge");
  const std::optional<DeviceSigningKeyMetadata> key = co_await keys_->readMetadata(userId);
  // Has to stand before the device id is dereferenced below. This failure is thrown directly and
  // does not appear in `refusals`.
  if (!key || !key->hasSessionBinding()) throw StateError("The server knows no bound device of this installation.");
  DeviceChallengeFields fields;
  fields.challengeId = nextId();
  fields.purpose = "key_authority";
  fields.extended = true;
  fields.userId = userId;
  fields.deviceId = *key->deviceId;
  fields.generation = key->generation;
  fields.clientInstallId = key->clientInstallId;
  fields.authorizingDeviceId = *key->deviceId;
  fields.authorizingDeviceGeneration = key->generation;
  fields.nonce = nextId();
  // Dated by this server's clock, living 300 s.
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  Json challenge = deviceChallengeJson(fields);
  challenge["issued_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now));
  challenge["expires_at"] = formatIso8601Utc(UtcInstant::fromSeconds(now + 300));
  // Runs last, on the challenge that already has its new dates. authorizeZ7FactorLease verifies
  // the device's signature over the signing_input stored here.
  challenge = withDeviceChallengeSigningInput(challenge);
  // Keeps the public key as it was at issue, so a later change in the key store does not alter
  // what this challenge is verified against.
  issued_[fields.challengeId] = {challenge, key->publicKeyBase64Url, now + 300};
  co_return ZelvaneDeviceAuthorizationChallenge::fromJson(challenge);
}

QCoro::Task<std::string> TwoInstallationKeyAuthorityServer::signDeviceAuthorizationChallenge(
    ZelvaneDeviceAuthorizationChallenge challenge, std::string userId) {
  // The local copy in the coroutine frame keeps the signer alive while the call is awaited.
  std::shared_ptr<Z7KeyAuthorityAppServer> signer = signer_;
  co_return co_await signer->signDeviceAuthorizationChallenge(std::move(challenge), std::move(userId));
}

QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> TwoInstallationKeyAuthorityServer::authorizeZ7FactorLease(
    std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
    std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string>,
    std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
    std::optional<Json> sealingPublicJwk, std::string, std::optional<std::string>, std::string userId) {
  calls.push_back(deviceEnrollmentTicket ? "enrolment lease" : "lease");
  const std::int64_t now = clock_.now().secondsSinceEpoch();
  // Throws each time, so the code after a refuse() call can rely on the condition it checked. The
  // reason is recorded first, for tests to read.
  auto refuse = [this](const std::string& why) {
    refusals.push_back(why);
    throw StateError("The factor lease was refused: " + why);
  };
  const auto found = issued_.find(challengeId);
  if (found == issued_.end()) refuse("unknown challenge");
  // Copied because erasing the entry invalidates the iterator, while the fields are still needed
  // to the end of the method.
  const Issued issued = found->second;
  // The challenge is spent before it is checked. An expired one, a bad signature or missing
  // material uses it up too, and a second try with the same id is refused as an unknown challenge.
  issued_.erase(found);
  // The end is exclusive: a challenge issued at second 1000 expires at 1300, so it is accepted at
  // 1299 and refused at 1300.
  if (now >= issued.expiresAt) refuse("expired challenge");
  const std::optional<Bytes> key = base64UrlDecodeCanonical(issued.publicKey);
  const std::optional<Bytes> signature = base64UrlDecodeCanonical(authorizationSignature);
  const Json& c = issued.challenge;
  const std::optional<Bytes> signingInput = base64UrlDecodeCanonical(c["signing_input"].get<std::string>());
  // The short circuit keeps an empty optional from being dereferenced. Text that does not decode
  // is refused for the same reason as a signature that does not verify.
  if (!key || !signature || !signingInput || !ed25519Verify(*key, *signingInput, *signature)) {
    refuse("device signature");
  }
  if (!material) refuse("no owner key");

  // The same 16 bytes for each lease, shared by the lease request and the enrolment request below.
  const std::string nonce = base64UrlEncodeUnpadded(Bytes(16, 0x4e));
  Json factor = Json::object();
  factor["version"] = "z7-key-authority-v1";
  factor["action"] = "reserve_factor_lease";
  factor["operation_id"] = operationId;
  factor["idempotency_key"] = idempotencyKey;
  factor["owner_id"] = userId;
  // The device fields come from the stored challenge, not from the caller, so the lease names the
  // device whose key has just verified.
  factor["device_id"] = c["device_id"];
  factor["device_generation"] = c["device_generation"];
  factor["client_install_id"] = c["client_install_id"];
  factor["generation"] = material->generation;
  factor["purpose"] = "live-factor";
  factor["challenge_id"] = challengeId;
  factor["challenge_nonce"] = nonce;
  factor["issued_at"] = now;
  factor["expires_at"] = now + 300;
  factor["step_up_policy"] = "mfa-aal2";
  factor["email_confirmed_at"] = nullptr;
  ZelvaneZ7FactorLeaseAuthorization authorization{
      kAuthorizationId,
      operationId,
      idempotencyKey,
      UtcInstant::fromSeconds(now + 300),
      ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(Z7OperationFixtures::keyAuthorityRequestOf(factor)),
      std::nullopt};
  // Without a ticket the authorization goes out with the lease request alone.
  if (deviceEnrollmentTicket) {
    if (!sealingKeySha256 || !sealingPublicJwk) refuse("no sealing key");
    // The enroll_device body in the wire table's member order; its digests
    // over the ticket transcript the test side writes.
    const Json t = deviceEnrollmentTicket->toJson();
    const std::string transcript = deviceEnrollmentTicketTranscript(t);
    Json b = Json::object();
    b["version"] = "z7-device-enrollment-v1";
    b["action"] = "enroll_device";
    // Passed through from the caller, so the same path serves a first enrolment and a receipt
    // replay.
    b["mode"] = deviceEnrollmentMode;
    b["purpose"] = "device-enrollment";
    b["operation_id"] = t["operation_id"];
    b["idempotency_key"] = t["idempotency_key"];
    b["owner_id"] = t["owner_id"];
    // The ticket's target fields become the plain device fields of this body: here the device is
    // the one being enrolled, whereas the lease request above takes its device from the challenge.
    b["device_id"] = t["target_device_id"];
    b["device_generation"] = t["target_device_generation"];
    b["client_install_id"] = t["target_client_install_id"];
    b["generation"] = t["expected_current_generation"];
    b["authorization_id"] = kAuthorizationId;
    b["ticket"] = t;
    b["signing_public_key"] = t["target_signing_public_key"];
    b["signing_key_sha256"] = t["target_signing_key_sha256"];
    b["sealing_public_jwk"] = *sealingPublicJwk;
    b["sealing_key_sha256"] = *sealingKeySha256;
    b["ticket_sha256"] = digestOf(bytesOf(transcript));
    // The intent digest covers the transcript plus one line naming the sealing key. One ticket
    // presented with two sealing keys therefore keeps its ticket_sha256 but gets two different
    // intent_sha256 values.
    b["intent_sha256"] = digestOf(bytesOf(transcript + "target-sealing-key-sha256:" + *sealingKeySha256 + "\n"));
    b["challenge_id"] = challengeId;
    b["challenge_nonce"] = nonce;
    b["issued_at"] = now;
    b["expires_at"] = now + 300;
    b["step_up_policy"] = t["step_up_policy"];
    b["email_confirmed_at"] = nullptr;
    authorization.deviceEnrollmentRequest =
        ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(Z7OperationFixtures::keyAuthorityRequestOf(b));
  }
  co_return authorization;
}

QCoro::Task<void> TwoInstallationKeyAuthorityServer::acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt, std::string,
                                                                                   std::optional<std::string>,
                                                                                   DeviceEnrollmentTicket ticket,
                                                                                   std::string) {
  calls.push_back("acknowledge");
  // Each call appends, so a ticket acknowledged twice is listed twice.
  acknowledgedTickets.push_back(ticket.toJson());
  co_return;
}

QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> TwoInstallationKeyAuthorityServer::getZ7CurrentOwnerKeyMaterial(
    std::string, std::string) {
  calls.push_back("material");
  if (!material) throw StateError("The server holds no owner-key material.");
  // A copy: returning the member itself would move it out.
  co_return ZelvaneZ7CurrentOwnerKeyMaterial(*material);
}

// Builds a complete owner-key record for generation 1 from fresh random bytes, so two calls give
// different keys even for the same password. The result also carries the plain owner key and
// factor, which lets a test compare them with what an unlock recovers.
QCoro::Task<TwoInstallationOwnerKey> wrapTwoInstallationOwnerKey(std::string ownerId, std::string password,
                                                                 UtcInstant now) {
  SystemSecureRandom random;
  TwoInstallationOwnerKey out;
  out.ownerKey = random.bytes(32);
  out.factor = random.bytes(32);
  char reference[40];
  // Gives 7c000000-0000-4000-8000-000000000fac on each call.
  std::snprintf(reference, sizeof reference, "7c000000-0000-4000-8000-%012x", 0xfac);
  out.factorReference = reference;

  // The password is moved away here and cannot be used further down. The 16 random bytes are new
  // for each call.
  OwnerKeyPasswordContribution contribution =
      co_await deriveOwnerKeyPasswordContributionV2(std::move(password), random.bytes(16));
  OwnerKeyContext context;
  context.ownerId = ownerId;
  context.generation = 1;
  context.factorReference = out.factorReference;
  // The commitment is the digest of the factor itself. It is computed once and reused in the lease
  // and in the material, so the three cannot drift apart.
  context.factorCommitmentSha256 = digestOf(out.factor);
  context.passwordKdfSha256 = contribution.passwordKdfSha256;
  context.purpose = OwnerKeyPurpose::liveUnlock;
  // Factor reference, commitment, generation, owner and purpose repeat those of the context. When
  // changing one, change it in both places, and the generation in the material below as well.
  KeyAuthorityFactorLease lease(std::string("7c000000-0000-4000-8000-0000000000d1"), now + std::chrono::seconds(300),
                                std::make_unique<SensitiveBytes>(ByteView(out.factor)), context.factorCommitmentSha256,
                                out.factorReference, 1, ownerId, OwnerKeyPurpose::liveUnlock);
  SensitiveBytes ownerKey{ByteView(out.ownerKey)};
  // An action that does nothing with the factor. The co_return is what makes the lambda a
  // coroutine and gives it a task to return.
  OwnerKeyFactorAction none = [](ByteView, SensitiveBytes&) -> QCoro::Task<void> { co_return; };
  const OwnerKeyWrapResult wrap = co_await wrapOwnerKeyV2(
      context, none, lease, now, ownerKey, *contribution.contribution, contribution.passwordKdfMetadata, random);
  // Derived from the same owner key that was just wrapped, so the verifier in the material belongs
  // to the key inside the wrapper.
  const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);

  // A reference into `out`, so the assignments below fill the object that is returned.
  ZelvaneZ7CurrentOwnerKeyMaterial& m = out.material;
  m.ownerKeyId = "7c000000-0000-4000-8000-0000000000c1";
  m.generation = 1;
  m.sourceOperationId = "7c000000-0000-4000-8000-0000000000e1";
  m.wrapper = wrap.envelope;
  // Taken over the envelope text exactly as stored in `wrapper`; a test that edits the wrapper has
  // to recompute it.
  m.wrapperSha256 = digestOf(bytesOf(wrap.envelope));
  m.factorReference = out.factorReference;
  m.factorCommitmentSha256 = context.factorCommitmentSha256;
  m.passwordKdfSha256 = contribution.passwordKdfSha256;
  m.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
  m.rekeyVerifierSha256 = verifier.publicKeySha256;
  // These last three are digests of fixed labels, equal in each record and independent of the key,
  // the factor and the password.
  m.packageRootSha256 = digestOf(bytesOf("package root"));
  m.deathMaterialRootSha256 = digestOf(bytesOf("death material root"));
  m.authIntentSha256 = digestOf(bytesOf("auth intent"));
  co_return out;
}

}  // namespace zelvane::test
