// The Key Authority client wired to the fake Key Authority on virtual time:
// one enrolled device with a real Ed25519 key and a P-256 recipient key, a
// signer over that key, and the pinned receipt key of the fake.
#pragma once

#include <memory>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/key_authority/fake_key_authority.h"

namespace zelvane::test {

// The ids differ in their last digit alone, so swapping two of them in a request gives a mismatch
// instead of passing by chance.
inline constexpr char kKaOwnerId[] = "7a000000-0000-4000-8000-000000000001";
inline constexpr char kKaDeviceId[] = "7a000000-0000-4000-8000-000000000002";
inline constexpr char kKaInstallId[] = "7a000000-0000-4000-8000-000000000003";
inline constexpr char kKaOperationId[] = "7a000000-0000-4000-8000-000000000004";
inline constexpr char kKaIdempotencyKey[] = "7a000000-0000-4000-8000-000000000005";
inline constexpr char kKaBearer[] = "ka-session-token";
inline constexpr std::int64_t kKaDeviceGeneration = 2;
// 2026-03-01T12:00:00Z
inline constexpr std::int64_t kKaStart = 1772366400;

// The 32 digest bytes come out as 43 base64url characters without padding. Equal labels give equal
// digests, which is how separate bodies and contexts here agree.
inline std::string kaDigest(std::string_view label) { return base64UrlEncodeUnpadded(sha256(bytesOf(label))); }

// The fields of a "key_authority" challenge (extended form) of this
// harness's device for `userId`, the device authorizing itself.
inline DeviceChallengeFields keyAuthorityChallengeFieldsOf(std::string userId) {
  // challengeId and nonce keep the defaults of the struct, so a caller that needs particular ones
  // sets them on the result.
  DeviceChallengeFields fields;
  fields.purpose = "key_authority";
  fields.extended = true;
  fields.userId = std::move(userId);
  fields.deviceId = kKaDeviceId;
  fields.generation = kKaDeviceGeneration;
  fields.clientInstallId = kKaInstallId;
  fields.authorizingDeviceId = std::string(kKaDeviceId);
  fields.authorizingDeviceGeneration = kKaDeviceGeneration;
  return fields;
}

// Construction leaves the device enrolled and the bearer accepted, so a test can post at once
// through `client` or straight to `fake`. The signing callback captures `this`, so a harness has
// to stay where it was built; moving it would leave the callback pointing at the old object.
class KeyAuthorityHarness {
 public:
  KeyAuthorityHarness()
      : scheduler(UtcInstant::fromSeconds(kKaStart)),
        fake(scheduler.clock(), scheduler),
        recipient(P256PrivateKey::generate(random)),
        receiptKey(fake.receiptSigner().publicKey(), FakeKeyAuthority::kReceiptKeyVersion) {
    // The public key registered here has to come from the same `seed` the signing callback uses,
    // or the proofs made through `signer` would not verify.
    fake.enrollDevice(
        {kKaOwnerId, kKaDeviceId, kKaDeviceGeneration, kKaInstallId, ed25519PublicKey(seed), recipient.publicKey()});
    // A request with any other bearer gets a 401 from the fake, whatever its proof.
    fake.acceptBearer(kKaBearer);
    signer = std::make_unique<CallbackKeyAuthorityDeviceProofSigner>(
        kKaDeviceId, kKaDeviceGeneration,
        [this](std::shared_ptr<Bytes> transcript) -> QCoro::Task<std::string> {
          // Counts before signing, so a test can tell whether a call asked for a proof at all.
          ++signatures;
          co_return base64UrlEncodeUnpadded(ed25519Sign(seed, *transcript));
        },
        scheduler.clock(), random);
    // The signer is dereferenced here and therefore has to be created first. One pinned key fills
    // both key arguments, as the fake has a single receipt signer.
    client = std::make_unique<KeyAuthorityClient>(kFakeKeyAuthorityEndpoint, fake, *signer, receiptKey, receiptKey,
                                                  scheduler.clock());
  }

  // Drives the task on the virtual scheduler and returns its value. What the task throws comes out
  // of this call, so tests can put their try block around it.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  // The installation's recipient key thumbprint.
  std::string recipientThumbprint() const { return base64UrlEncodeUnpadded(p256JwkThumbprint(recipient.publicKey())); }

  // Operation id and idempotency key are the same in each context. Repeating a call with an equal
  // body is thus a replay, while a changed body under the same key is a conflict.
  KeyAuthorityLifecycleContext context(std::int64_t authorityGeneration = 0, std::int64_t releaseGeneration = 0) const {
    KeyAuthorityLifecycleContext c;
    c.operationId = kKaOperationId;
    c.idempotencyKey = kKaIdempotencyKey;
    c.ownerId = kKaOwnerId;
    c.deviceId = kKaDeviceId;
    c.deviceGeneration = kKaDeviceGeneration;
    c.clientInstallId = kKaInstallId;
    c.authorityGeneration = authorityGeneration;
    c.releaseGeneration = releaseGeneration;
    c.z7IntentSha256 = kaDigest("intent");
    c.authorityBindingSha256 = kaDigest("binding");
    return c;
  }

  // A reserve_candidate body of the enrolled device for generation
  // `expected` + 1, with the candidate keys below.
  Json reserveCandidateBody(const char* purpose = "onboarding", std::int64_t expected = 0) const {
    Json jwk = Json::object();
    jwk["kty"] = "EC";
    jwk["crv"] = "P-256";
    jwk["x"] = base64UrlEncodeUnpadded(recipient.publicKey().x());
    jwk["y"] = base64UrlEncodeUnpadded(recipient.publicKey().y());
    Json b = Json::object();
    b["version"] = "z7-key-authority-v1";
    b["action"] = "reserve_candidate";
    // Null whatever `expected` is; a test that needs a current owner key overwrites it in the
    // returned body.
    b["current_owner_key_sha256"] = nullptr;
    b["operation_id"] = kKaOperationId;
    b["idempotency_key"] = kKaIdempotencyKey;
    b["owner_id"] = kKaOwnerId;
    b["device_id"] = kKaDeviceId;
    b["client_install_id"] = kKaInstallId;
    b["device_generation"] = kKaDeviceGeneration;
    b["expected_generation"] = expected;
    b["proposed_generation"] = expected + 1;
    b["purpose"] = purpose;
    b["challenge_id"] = kKaCandidateChallenge;
    b["challenge_nonce"] = candidateNonce();
    b["issued_at"] = kKaStart;
    b["expires_at"] = kKaStart + 600;
    b["step_up_policy"] = "mfa-aal2";
    b["email_confirmed_at"] = nullptr;
    b["z2_authorization_proof_sha256"] = kaDigest("z2");
    // This digest and the binding digest below use the labels of context(), so a reservation and a
    // later lifecycle call refer to the same intent and binding.
    b["z7_intent_sha256"] = kaDigest("intent");
    b["authority_binding_sha256"] = kaDigest("binding");
    b["signing_public_key"] = base64UrlEncodeUnpadded(candidateSigningKey);
    b["signing_key_sha256"] = base64UrlEncodeUnpadded(sha256(candidateSigningKey));
    b["sealing_public_jwk"] = jwk;
    // The thumbprint is taken from the same public key as the x and y above. A test that replaces
    // one has to replace the other to keep the body consistent.
    b["sealing_key_sha256"] = recipientThumbprint();
    b["rekey_verifier_public_key"] = base64UrlEncodeUnpadded(candidateVerifierKey);
    b["rekey_verifier_sha256"] = base64UrlEncodeUnpadded(sha256(candidateVerifierKey));
    return b;
  }
  static std::string candidateNonce() { return base64UrlEncodeUnpadded(Bytes(16, 0x33)); }
  static constexpr char kKaCandidateChallenge[] = "7a000000-0000-4000-8000-0000000000a1";
  // Filler bytes of key length, with no private half kept in the harness; nothing can be signed
  // for these two keys.
  const Bytes candidateSigningKey = Bytes(32, 0x31);
  const Bytes candidateVerifierKey = Bytes(32, 0x32);

  // Declaration order is initialization order: `random` has to precede `recipient`, `scheduler`
  // has to precede `fake`, and `fake` has to precede `receiptKey`. Destruction runs backwards, so
  // `client` goes before the signer and the fake it was built over.
  SystemSecureRandom random;
  // Fixed, so the device key is the same in every run, unlike `recipient`, which is new for each
  // harness.
  Bytes seed = Bytes(32, 0x5a);
  VirtualScheduler scheduler;
  FakeKeyAuthority fake;
  P256PrivateKey recipient;
  PinnedKeyAuthorityReceiptKey receiptKey;
  std::unique_ptr<CallbackKeyAuthorityDeviceProofSigner> signer;
  std::unique_ptr<KeyAuthorityClient> client;
  int signatures = 0;
};

// The message of the KeyAuthorityProtocolException a step throws, or a note
// naming what it threw instead.
template <typename F>
std::string protocolFailureOf(F&& step) {
  // Handlers are tried in order, so the protocol exception comes before the general one. Something
  // not derived from std::exception passes through to the caller.
  try {
    step();
  } catch (const KeyAuthorityProtocolException& error) {
    return error.message();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "no failure";
}

}  // namespace zelvane::test
