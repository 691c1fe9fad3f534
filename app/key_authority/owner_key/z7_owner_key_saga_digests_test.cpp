// The saga's protocol texts against literal golden texts and digests (the
// digests were computed outside this code base), and the Share-A
// registration over a scripted time lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/secure_random_fake.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/owner_key/packs/z7_level2_owner_recovery_material.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"

namespace zelvane {
namespace {

// These identifiers appear again as literals inside the golden texts below, and the digests were
// computed over those texts. Changing one character here therefore means changing each text that
// names it and recomputing the digests from outside.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kIdempotency[] = "4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr char kCandidateKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kChallenge[] = "7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b";
constexpr char kRegistration[] = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2c";
// 80 bytes of 0xc7 and the digest of those bytes.
constexpr char kCiphertext[] =
    "x8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8c";
// A SHA-256 digest is 32 bytes, which unpadded base64url writes as 43 characters. It covers the
// decoded ciphertext, so hashing the text of kCiphertext itself gives another value.
constexpr char kCiphertextSha256[] = "8xUIFzFa_6_AFbTpJrvnkj_Q_pUroecr7sNqtdGho-U";

// Starts from the shared fixture and overwrites only the operation id, revision and state. Two
// readbacks with different arguments thus differ in nothing else, which lets the inequality checks
// below pin a changed digest on one field.
ZelvaneZ7OwnerKeyOperation readbackAt(std::int64_t revision, ZelvaneZ7OwnerKeyOperationState state) {
  ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(Z7OperationFixtures::operation());
  operation.operationId = kOperation;
  operation.revision = revision;
  operation.state = state;
  return operation;
}

// Pins the label line, the order of the fields, the wire spelling of the purpose and the line feed
// that closes the last line. Any of these changes the digest, so a failure here means a changed
// protocol and not a cosmetic difference.
TEST(Z7OwnerKeySagaDigests, OwnerKeyIntentIsItsGoldenText) {
  const std::string text = z7OwnerKeyIntentText(kUser, kOperation, kIdempotency,
                                                ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey, kCandidateKey);
  EXPECT_EQ(text,
            "zelvane.z7.owner-key-intent.v1\n"
            "owner:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "operation:3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d\n"
            "idempotency:4b5c6d7e-8f9a-4b1c-8d2e-3f4a5b6c7d8e\n"
            "purpose:password-rekey\n"
            "candidate-owner-key:5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f\n");
  // The digest function takes the fields and not the text, so this ties both entry points to the
  // same layout.
  EXPECT_EQ(z7OwnerKeyIntentSha256(kUser, kOperation, kIdempotency, ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey,
                                   kCandidateKey),
            "QHb_5fZOavI_3gU1zr4SX2nmKPZn0CpmdsIgbTvHXZQ");
  // Without its final line feed the same lines give another digest.
  EXPECT_EQ(z7DigestText(text.substr(0, text.size() - 1)), "YnaWyPyl2edH-PTundIwF5zQBTcuYTMPVoAXwcWAPwM");
}

TEST(Z7OwnerKeySagaDigests, AuthorityBindingHashesTheDecodedSignature) {
  // 64 bytes of 0x51 take the place of a real signature; only the decoding and hashing are under
  // test, and nothing here verifies a signature.
  const std::string signature = base64UrlEncodeUnpadded(Bytes(64, 0x51));
  EXPECT_EQ(z7DigestDecoded(signature), "Sn_WfraAr-6JZRZznYivw2Urmai2IAneJ7SCpHzQCc8");
  // The binding carries the digest of the signature and never the signature text. The digest in
  // the last line is the one checked just above, so a failure there explains a failure here.
  EXPECT_EQ(z7AuthorityBindingText(kUser, kOperation, kChallenge, signature),
            "zelvane.z7.owner-key-authority-binding.v1\n"
            "owner:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "operation:3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d\n"
            "challenge:7e8f9a0b-1c2d-4e4f-9a5b-6c7d8e9f0a1b\n"
            "authorization-signature-sha256:Sn_WfraAr-6JZRZznYivw2Urmai2IAneJ7SCpHzQCc8\n");
  EXPECT_EQ(z7AuthorityBindingSha256(kUser, kOperation, kChallenge, signature),
            "RUxj1BbIKrNhUb2Zd9hdgfP6bCm6zVwAe86bEarTJj0");
}

TEST(Z7OwnerKeySagaDigests, AuthIntentIsItsGoldenText) {
  // The arguments run operation, purpose, user, while the text puts the owner first. Both ids are
  // plain character arrays, so swapping them would compile and only the golden text would show it.
  EXPECT_EQ(z7AuthIntentText(kOperation, ZelvaneZ7OwnerKeyOperationPurpose::onboarding, kUser),
            "zelvane.z7.auth-intent.v1\n"
            "owner:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "operation:3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d\n"
            "purpose:onboarding\n"
            "provider:supabase-auth\n");
  EXPECT_EQ(z7AuthIntentSha256(kOperation, ZelvaneZ7OwnerKeyOperationPurpose::onboarding, kUser),
            "_-_wAYFM86sQ5eVy1i3bXQqcJ_d591db79Bo-FHjLQM");
}

TEST(Z7OwnerKeySagaDigests, TransitionEvidenceNamesRevisionStateAndSeed) {
  // This readback is the baseline for the comparisons below: each of them changes exactly one of
  // revision, state and seed.
  const auto readback = readbackAt(3, ZelvaneZ7OwnerKeyOperationState::authCommitRequired);
  EXPECT_EQ(z7TransitionEvidenceText(readback, "SEED"),
            "zelvane.z7.transition-evidence.v1\n"
            "operation:3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d\n"
            "revision:3\n"
            "state:AUTH_COMMIT_REQUIRED\n"
            "seed:SEED\n");
  EXPECT_EQ(z7TransitionEvidenceSha256(readback, "SEED"), "_80WvT4gHx4gXgcBCckN4iwH0_uyYrTVCs3Du-CqPTY");
  // Each step of the same operation gives its own evidence.
  EXPECT_NE(z7TransitionEvidenceSha256(readbackAt(4, ZelvaneZ7OwnerKeyOperationState::authCommitRequired), "SEED"),
            z7TransitionEvidenceSha256(readback, "SEED"));
  // Revision 3 is kept and only the state moves on, so the state has to enter the digest on its
  // own and not merely through the revision.
  EXPECT_NE(z7TransitionEvidenceSha256(readbackAt(3, ZelvaneZ7OwnerKeyOperationState::authCommitted), "SEED"),
            z7TransitionEvidenceSha256(readback, "SEED"));
  // The same readback under another seed must differ too, so the seed separates pieces of evidence
  // taken at one and the same step.
  EXPECT_NE(z7TransitionEvidenceSha256(readback, "OTHER"), z7TransitionEvidenceSha256(readback, "SEED"));
}

TEST(Z7OwnerKeySagaDigests, EmptyRootsAreTheirGoldenTexts) {
  // The label passed in becomes the first line, while generation 1 and zero entries are fixed
  // parts of the text that the caller does not supply.
  EXPECT_EQ(z7EmptyRootText(kZ7PackageRootEmptyLabel, kUser),
            "zelvane.z7.package-root.empty.v1\nowner:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\ngeneration:1\nentries:0\n");
  EXPECT_EQ(z7EmptyRootSha256(kZ7PackageRootEmptyLabel, kUser), "22fCZtAa2z3XsqXy7sG2QgRmuGF2GjQsNtIililDzMo");
  // Same owner, same body, another label: the two roots get different digests, so an empty package
  // root cannot be taken for an empty death-material root.
  EXPECT_EQ(z7EmptyRootSha256(kZ7DeathMaterialRootEmptyLabel, kUser), "Uk0y_nJCt4lZNlRuGgTwtTGuCfcQ-YX12_WQj1gbaNk");
}

TEST(Z7OwnerKeySagaDigests, OwnerKeyIdIsThePrefixedDigestOfTheKey) {
  Bytes key(32);
  // The key is the byte sequence 00, 01, up to 1f. Unlike a repeated byte, it would expose a
  // digest taken over reordered or shortened input.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(z7OwnerKeyId(key), "z7.kowner.v1.Yw3NKWbEM2aRElRIu7JbT_QSpJxzLbLIq8G4WBvXEN0");
}

TEST(Z7OwnerKeySagaDigests, DigestDecodedRefusesMalformedTexts) {
  // One case for each way to be malformed: a lone character holds 6 bits and so no whole byte, '+'
  // and '/' belong to the standard base64 alphabet and not the URL one, '=' stands in the middle,
  // and a space is in neither alphabet.
  for (const char* bad : {"a", "ab+c", "ab/c", "ab=c", "a b"}) {
    try {
      z7DigestDecoded(bad);
      // Reached only when nothing was thrown. The streamed text names the input, since all five
      // share this one check.
      ADD_FAILURE() << bad;
    } catch (const FormatException& e) {
      EXPECT_EQ(std::string(e.what()), "FormatException: Invalid base64url text.") << bad;
    }
  }
  // The well-formed counterpart shows that the refusals above come from the bad inputs and not
  // from a decoder that refuses everything.
  EXPECT_EQ(z7DigestDecoded(kCiphertext), kCiphertextSha256);
}

TEST(Z7OwnerKeySagaDigests, RegistrationReceiptIsItsGoldenText) {
  // Short markers such as "VER" and "FAC" are not valid digests. They show that the receipt copies
  // these fields in as they stand, whereas the ciphertext is decoded and hashed before it enters
  // the text.
  Z7OwnerRecoveryShareAReceiptBinding b;
  b.ownerId = kUser;
  b.authorityGeneration = 2;
  b.registrationId = kRegistration;
  b.currentVerifierSha256 = "VER";
  b.factorCommitmentSha256 = "FAC";
  b.packageRootSha256 = "PKG";
  b.deathMaterialRootSha256 = "DEATH";
  b.round = 1234567;
  b.shareASha256 = "SHA";
  b.shareBSha256 = "SHB";
  b.timeLockCiphertextBase64Url = kCiphertext;
  b.registeredAt = UtcInstant::fromSeconds(1797674400);  // 2026-12-19T10:00:00Z
  EXPECT_EQ(z7OwnerRecoveryShareAReceiptText(b),
            "zelvane.z7.owner-recovery-share-a-registration.v1\n"
            "owner:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "authority-generation:2\n"
            "registration:8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2c\n"
            "verifier:VER\n"
            "factor:FAC\n"
            "package-root:PKG\n"
            "death-root:DEATH\n"
            "round:1234567\n"
            "share-a:SHA\n"
            "share-b:SHB\n"
            "ciphertext:8xUIFzFa_6_AFbTpJrvnkj_Q_pUroecr7sNqtdGho-U\n"
            "registered-at:2026-12-19T10:00:00.000Z\n");
  // The instant enters the digest with its milliseconds written out, so a whole second still needs
  // ".000"; formatting it without them would change each receipt.
  EXPECT_EQ(z7OwnerRecoveryShareAReceiptSha256(b), "0CeVNFfJMvbqNeH_YklUqp2DeKe41Si2MIfke4s3Ywc");
}

// Holds the inputs of one registration. The scheduler and the clock start at the same instant,
// which is also the registered-at time the tests expect.
struct ShareAFixture {
  VirtualScheduler scheduler{UtcInstant::fromSeconds(1797674400)};
  FakeClock clock{UtcInstant::fromSeconds(1797674400)};
  ScriptedSecureRandom random;
  test::FakeTimeLockShareProvider timeLock;
  Bytes factor = Bytes(32, 0x3c);
  Bytes ownerKeyBytes = Bytes(32, 0x5a);

  // Gives four differing digests to the four digest fields, so a field copied into the wrong place
  // shows up in the checks. The 30 days are not part of the receipt; they surface only in what the
  // time lock was asked for.
  Z7OwnerRecoveryShareARequest request() const {
    Z7OwnerRecoveryShareARequest r;
    r.authorityGeneration = 1;
    r.deathMaterialRootSha256 = z7DigestText("death");
    r.factorCommitmentSha256 = z7DigestText("factor");
    r.frequencyDays = 30;
    r.packageRootSha256 = z7DigestText("package");
    r.ownerId = kUser;
    r.currentVerifierSha256 = z7DigestText("verifier");
    return r;
  }

  // The share digests the split gives for these inputs.
  std::pair<std::string, std::string> shareDigests() {
    // The coroutine takes its bytes by value, so they live in its own frame for as long as it is
    // suspended.
    auto digests = [](Bytes factor, Bytes ownerKey) -> QCoro::Task<std::pair<std::string, std::string>> {
      SensitiveBytes f(factor);
      SensitiveBytes k(ownerKey);
      // Generation 1 and kUser repeat what request() sets. If they drift apart, the derived shares
      // no longer match the registration and the test fails for the wrong reason.
      auto material = co_await deriveZ7Level2OwnerRecoveryMaterial(1, f, kUser, k);
      co_return std::make_pair(material->shareASha256(), material->shareBSha256());
    };
    return scheduler.runTaskUntilIdle(digests(factor, ownerKeyBytes));
  }
};

TEST(Z7OwnerKeySagaShareARegistration, BuildsTheRegistrationAndItsReceiptFromTheSplit) {
  ShareAFixture f;
  // The registration id: sixteen bytes 0x11 -> 11111111-1111-4111-9111-111111111111.
  f.random.pushRepeated(0x11, 16);
  SensitiveBytes ownerKey(f.ownerKeyBytes);
  // The factor goes in as plain bytes here; the variant that takes a disposable copy is tested on
  // its own at the end.
  const auto registration = f.scheduler.runTaskUntilIdle(prepareZ7OwnerRecoveryShareARegistration(
      f.request(), f.factor, ownerKey, nullptr, f.timeLock, f.clock, f.random));
  const auto [shareA, shareB] = f.shareDigests();

  const auto& fields = registration.fields();
  // The UUID version 4 layout overwrites bits in two of the sixteen bytes: byte 6 goes from 0x11
  // to 0x41 for the version and byte 8 from 0x11 to 0x91 for the variant. The rest stay 0x11.
  EXPECT_EQ(fields.registrationId, "11111111-1111-4111-9111-111111111111");
  EXPECT_EQ(fields.authorityGeneration, 1);
  EXPECT_EQ(fields.currentVerifierSha256, z7DigestText("verifier"));
  EXPECT_EQ(fields.factorCommitmentSha256, z7DigestText("factor"));
  EXPECT_EQ(fields.packageRootSha256, z7DigestText("package"));
  EXPECT_EQ(fields.deathMaterialRootSha256, z7DigestText("death"));
  // The ciphertext and the round come from the fake time lock, as the request holds neither of
  // them.
  EXPECT_EQ(fields.timeLockCiphertextBase64Url, kCiphertext);
  EXPECT_EQ(fields.timeLockRound, 1234567);
  EXPECT_EQ(fields.drandNetwork, "drand-quicknet");
  EXPECT_EQ(fields.shareACommitmentSha256, shareA);
  EXPECT_EQ(fields.registeredAt, UtcInstant::fromSeconds(1797674400));
  // The receipt covers the Share B digest, which the registration does not carry.
  const std::string receipt = std::string("zelvane.z7.owner-recovery-share-a-registration.v1\n") + "owner:" + kUser +
                              "\nauthority-generation:1\nregistration:11111111-1111-4111-9111-111111111111\n" +
                              "verifier:" + z7DigestText("verifier") + "\nfactor:" + z7DigestText("factor") +
                              "\npackage-root:" + z7DigestText("package") + "\ndeath-root:" + z7DigestText("death") +
                              "\nround:1234567\nshare-a:" + shareA + "\nshare-b:" + shareB +
                              "\nciphertext:" + kCiphertextSha256 + "\nregistered-at:2026-12-19T10:00:00.000Z\n";
  // The receipt is rebuilt by hand from the same text layout, so it fails if the registration
  // hashes any field other than the one it exposes.
  EXPECT_EQ(fields.registrationReceiptSha256, z7DigestText(receipt));
  EXPECT_EQ(registration.toJson()["registered_at"], "2026-12-19T10:00:00.000Z");

  // Share A went to the time lock for the heartbeat frequency, and only Share A.
  ASSERT_EQ(f.timeLock.lockedShares.size(), 1u);
  // The fake keeps the bytes it was asked to lock. Hashing them and comparing with the commitment
  // proves that the locked secret and the published digest belong to the same share.
  EXPECT_EQ(base64UrlEncodeUnpadded(sha256(f.timeLock.lockedShares.front())), shareA);
  EXPECT_EQ(f.timeLock.lockedFrequencies, std::vector<std::int64_t>{30});
  // The caller's owner key is borrowed, not consumed.
  EXPECT_FALSE(ownerKey.isDisposed());
}

TEST(Z7OwnerKeySagaShareARegistration, ATimeLockFailurePassesOnUnchanged) {
  ShareAFixture f;
  // The bytes are queued although none should be used: with them present, an early draw would
  // succeed and be counted by drawn() below.
  f.random.pushRepeated(0x11, 16);
  f.timeLock.lockFailure = true;
  SensitiveBytes ownerKey(f.ownerKeyBytes);
  try {
    f.scheduler.runTaskUntilIdle(prepareZ7OwnerRecoveryShareARegistration(f.request(), f.factor, ownerKey, nullptr,
                                                                          f.timeLock, f.clock, f.random));
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    // The whole message is compared, so wrapping or rewording the provider's error on the way out
    // would fail here.
    EXPECT_EQ(std::string(e.what()), "Bad state: time-lock failed");
  }
  // This fixes the order of the steps: the share is locked first and the id drawn afterwards, so a
  // failed lock uses up no randomness.
  EXPECT_EQ(f.random.drawn(), 0u) << "no registration id is drawn";
}

TEST(Z7OwnerKeySagaShareARegistration, TheLiveFactorCopyIsDisposedOnEveryPath) {
  // The second pass makes the time lock throw, which takes the exit by exception; the first takes
  // the normal return.
  for (const bool lockFails : {false, true}) {
    SCOPED_TRACE(lockFails);
    // A new fixture for each pass keeps queued random bytes and recorded locks of one path out of
    // the other.
    ShareAFixture f;
    f.random.pushRepeated(0x11, 16);
    f.timeLock.lockFailure = lockFails;
    SensitiveBytes ownerKey(f.ownerKeyBytes);
    // The test makes the copy itself and calls the inner function, because the copy has to stay
    // visible after the call to be checked for disposal.
    SensitiveBytes factorCopy(f.factor);
    try {
      f.scheduler.runTaskUntilIdle(detail::prepareZ7OwnerRecoveryShareARegistrationWithFactorCopy(
          f.request(), factorCopy, ownerKey, nullptr, f.timeLock, f.clock, f.random));
      // Checks that the pass took the exit it was meant to take; otherwise both passes could end
      // the same way and the disposal check would cover one path only.
      EXPECT_FALSE(lockFails);
    } catch (const StateError&) {
      EXPECT_TRUE(lockFails);
    }
    EXPECT_TRUE(factorCopy.isDisposed()) << "the copy of the live factor is wiped before the call returns";
    // The two secrets have opposite ownership: the factor copy is given up to the callee, the
    // owner key stays with the caller.
    EXPECT_FALSE(ownerKey.isDisposed());
  }
}

}  // namespace
}  // namespace zelvane
