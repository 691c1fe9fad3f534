// The fake Key Authority's level-2 Share B: derived from the live factor it
// holds for the generation the release names, against vectors computed apart
// from this code (HKDF-SHA256 and SHA-256 of the published salt and info
// lines, in a separate script).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/base64.h"
#include "app/core/crypto/aes256_gcm.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/hex.h"
#include "app/key_authority/native/key_authority_sealed_factor_opening.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace test;

// Gives 32 consecutive byte values: range(0x40) is 0x40 to 0x5f and range(0x80) is 0x80 to 0x9f,
// so the two factors used below have no byte in common.
Bytes range(std::uint8_t first) {
  Bytes bytes(32);
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// A recover_owner_key_share body of the harness's installation for the
// authority generation.
Json shareBody(const KeyAuthorityHarness& h, std::int64_t generation) {
  // The sealing key is the harness recipient's public half; releasedShare() can open the answer
  // only because it holds the matching private key.
  Json jwk = Json::object();
  jwk["kty"] = "EC";
  jwk["crv"] = "P-256";
  jwk["x"] = base64UrlEncodeUnpadded(h.recipient.publicKey().x());
  jwk["y"] = base64UrlEncodeUnpadded(h.recipient.publicKey().y());
  // Filler bytes stand for the signing key. Its digest below is taken from the same buffer, so the
  // two fields agree.
  const Bytes signing(32, 0x41);
  Json b = Json::object();
  b["version"] = "z7-key-authority-v1";
  b["action"] = "recover_owner_key_share";
  b["operation_id"] = kKaOperationId;
  b["idempotency_key"] = kKaIdempotencyKey;
  b["owner_id"] = kKaOwnerId;
  b["recovery_parent_id"] = "7a000000-0000-4000-8000-000000000091";
  b["device_id"] = kKaDeviceId;
  b["client_install_id"] = kKaInstallId;
  b["device_generation"] = kKaDeviceGeneration;
  // The only field that differs between rows. The idempotency key is constant, so a second
  // generation asked of the same fake would be a conflict, not a new release.
  b["authority_generation"] = generation;
  b["material_class"] = "Z7_FACTOR_SPLIT";
  b["purpose"] = "level2-owner-key";
  b["challenge_id"] = "7a000000-0000-4000-8000-000000000092";
  b["challenge_nonce"] = base64UrlEncodeUnpadded(Bytes(16, 0x42));
  b["challenge_issued_at"] = kKaStart;
  b["challenge_expires_at"] = kKaStart + 600;
  b["target_signing_public_key"] = base64UrlEncodeUnpadded(signing);
  b["target_signing_key_sha256"] = base64UrlEncodeUnpadded(sha256(signing));
  b["target_sealing_public_jwk"] = jwk;
  b["target_sealing_key_sha256"] = h.recipientThumbprint();
  return b;
}

// The share the fake sealed, opened with the installation's recipient key.
Bytes releasedShare(KeyAuthorityHarness& h, std::int64_t generation) {
  // Serialised once: the body sent and the digest passed beside it come from the same bytes and
  // cannot drift apart.
  const Bytes bytes = bytesOf(writeJson(shareBody(h, generation)));
  const KeyAuthorityLevel2OwnerKeyRecoveryResponse r = h.run(
      h.client->recoverOwnerKeyShareFromCanonicalBody(false, kKaBearer, base64UrlEncodeUnpadded(bytes),
                                                      base64UrlEncodeUnpadded(sha256(bytes)), h.recipientThumbprint()));
  const KeyAuthoritySealedFactor& sealed = r.sealedFactorResponse.sealedFactor;
  const P256PublicKey ephemeral = P256PublicKey::fromJwkCoordinates(
      base64UrlDecodeCanonical(sealed.ephemeralPublicKey.at("x").get<std::string>()).value(),
      base64UrlDecodeCanonical(sealed.ephemeralPublicKey.at("y").get<std::string>()).value());
  // The same bytes serve as HKDF info and as the GCM associated data. If the sealed fields they
  // cover differ from those used for sealing, both the key and the tag check go wrong and the
  // decryption yields nothing.
  const Bytes aad = bytesOf(buildZ7SealedFactorAad(sealed));
  const Bytes key = hkdfSha256(p256EcdhSharedSecret(h.recipient, ephemeral), z7SealedFactorSalt(), aad, 32);
  const std::optional<Bytes> share = aes256GcmDecrypt(key, base64UrlDecodeCanonical(sealed.nonce).value(),
                                                      base64UrlDecodeCanonical(sealed.ciphertext).value(), aad);
  if (!share) throw StateError("the sealed share does not open");
  EXPECT_EQ(r.shareCommitmentSha256, base64UrlEncodeUnpadded(sha256(*share))) << "the commitment names the share";
  return *share;
}

TEST(FakeKeyAuthorityShareB, IsDerivedFromTheLiveFactorOfTheNamedGeneration) {
  // The expectation follows from the fields in order: a non-empty preset must come back unchanged,
  // otherwise a non-empty shareHex must match, otherwise the share is random and is checked
  // against what the fake kept.
  struct Row {
    const char* name;
    std::vector<std::pair<std::int64_t, Bytes>> factors;
    Bytes preset;
    std::int64_t generation;
    std::string shareHex;  // empty: random, kept by the fake
  };
  // The first two rows hold the same factor bytes under different generations and expect different
  // shares, so the generation itself must enter the derivation. The third shows that the named
  // generation is picked among several, and the last that a factor held for generation 2 is not
  // used for generation 1.
  const std::vector<Row> rows = {
      {"generation 1", {{1, range(0x40)}}, {}, 1, "026c78d976627353ca1746cf7ec06da3e7a5319430321055d366c1f4529dcaea"},
      {"generation 2, same factor bytes",
       {{2, range(0x40)}},
       {},
       2,
       "18d5f5524663a89f4f5056a452287421fd11739608c4adf774eb219a47964417"},
      {"generation 2 of two held",
       {{1, range(0x40)}, {2, range(0x80)}},
       {},
       2,
       "a1db2957347779ca02d674373b8641bcf1b1dfa6a80b9b1990a1ee537d79953a"},
      {"a share the test set wins", {{1, range(0x40)}}, Bytes(32, 0x17), 1, ""},
      {"no factor of that generation", {{2, range(0x40)}}, {}, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh harness for each row keeps factors, a kept share and the answer stored under the
    // idempotency key from reaching the next row.
    KeyAuthorityHarness h;
    FakeKeyAuthority::Owner& owner = h.fake.owner(kKaOwnerId);
    for (const auto& [generation, factor] : row.factors) owner.liveFactors[generation].factor = factor;
    owner.level2ShareB = row.preset;
    const Bytes share = releasedShare(h, row.generation);
    if (!row.preset.empty()) {
      EXPECT_EQ(share, row.preset);
    } else if (!row.shareHex.empty()) {
      EXPECT_EQ(hexEncode(share), row.shareHex);
      // If a derived share were stored, it would count as a set share and be sealed for every
      // later release, whatever generation that names.
      EXPECT_TRUE(h.fake.owner(kKaOwnerId).level2ShareB.empty()) << "a derived share is not kept";
    } else {
      // A random share has no vector to compare with, so its length is checked and that the fake
      // kept the very bytes it sealed.
      EXPECT_EQ(share.size(), 32u);
      EXPECT_EQ(h.fake.owner(kKaOwnerId).level2ShareB, share);
    }
  }
}

}  // namespace
}  // namespace zelvane
