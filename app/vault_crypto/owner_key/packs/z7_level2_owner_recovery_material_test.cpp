/*
 * Checks how an owner key is split into two XOR shares for level-2 recovery, and the sibling split
 * of a beneficiary death key. The helpers supply fixed inputs: derive() builds a material from
 * them, sharesOf() spends that material to copy its shares out, and failureOf() turns an exception
 * into text that a table can compare. Results are held against the constants below. A material can
 * be consumed once, so a test that needs the shares again derives a new one.
 */
#include "app/vault_crypto/owner_key/packs/z7_level2_owner_recovery_material.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/hex.h"
#include "app/core/secure_random_fake.h"
#include "app/vault_crypto/owner_key/packs/z7_beneficiary_death_key_material.h"
#include "app/vault_crypto/owner_key/packs/z7_level2_share_b.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {
namespace {

// Share B and the digests below were computed apart from this code (HKDF and
// SHA-256 written out from RFC 5869 / FIPS 180-4 in a separate script).
constexpr char kOwnerId[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
// These two differ in nothing but the authority generation, 3 against 4, so together they show
// that the generation reaches the derivation.
constexpr char kShareBGeneration3[] = "50d854fe6f120363570e114e75bb3575573c53d98e62a7c501f6d8de164467cd";
constexpr char kShareBGeneration4[] = "925a03b7ea7b36950f30b7e747d93b5e2620c3a8e2648ea8ccbd736103fff75a";
// The digests are in the text form z7Digest returns: 43 unpadded base64url characters for 32
// bytes.
constexpr char kShareASha256[] = "Y8FBCm3ajtosU3QdTjCwWhYFE_UglP9igfqz8s5gths";
constexpr char kShareBSha256[] = "sLCpd4ar3WPSP3f6h_n9HZ0U-yycgCW8qkMoGheCp24";
constexpr char kOwnerKeySha256[] = "riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";

// Consecutive byte values starting at from: range(0x40, 32) runs from 0x40 to 0x5f. The cast wraps
// past 0xff back to 0.
Bytes range(std::uint8_t from, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

Bytes factorBytes() { return range(0x40, 32); }
Bytes ownerKeyBytes() { return range(1, 32); }

// The length comes from a, so b must be at least as long.
Bytes xorOf(ByteView a, ByteView b) {
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// Only ZelvaneException and what derives from it becomes text. Any other exception escapes and
// fails the test, so "accepted" means that the action returned normally.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// Both SensitiveBytes are locals and are gone when this returns, so the material handed back must
// not depend on them. The defaults are the inputs behind the constants above, and a test overrides
// just the argument it is about.
std::unique_ptr<Z7Level2OwnerRecoveryMaterial> derive(std::int64_t generation = 3, Bytes factor = factorBytes(),
                                                      std::string ownerId = kOwnerId, Bytes key = ownerKeyBytes()) {
  SensitiveBytes liveFactor(factor);
  SensitiveBytes ownerKey(key);
  return runToCompletion(deriveZ7Level2OwnerRecoveryMaterial(generation, liveFactor, std::move(ownerId), ownerKey));
}

struct Shares {
  Bytes a;
  Bytes b;
};

// Copies the shares while the action runs, since the spans are lent for that time only. This uses
// up the material, so a second call with the same one throws.
Shares sharesOf(Z7Level2OwnerRecoveryMaterial& material) {
  auto read = [](std::span<std::uint8_t> a, std::span<std::uint8_t> b) -> QCoro::Task<Shares> {
    co_return Shares{Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end())};
  };
  return runToCompletion(material.consume(read));
}

TEST(Z7Level2OwnerRecovery, SaltTextAndShareBAreGolden) {
  EXPECT_EQ(z7Level2ShareBSaltText(kOwnerId, 3),
            "zelvane.z7.level2-share-b.salt.v1\n"
            "owner:0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70\n"
            "authority-generation:3\n");
  EXPECT_EQ(hexEncode(deriveZ7Level2ShareB(factorBytes(), kOwnerId, 3)), kShareBGeneration3);
  EXPECT_EQ(hexEncode(deriveZ7Level2ShareB(factorBytes(), kOwnerId, 4)), kShareBGeneration4);
}

TEST(Z7Level2OwnerRecovery, MaterialSplitsTheOwnerKeyAndRecombines) {
  auto material = derive();
  EXPECT_EQ(material->ownerKeySha256(), kOwnerKeySha256);
  EXPECT_EQ(material->shareASha256(), kShareASha256);
  EXPECT_EQ(material->shareBSha256(), kShareBSha256);
  const Shares shares = sharesOf(*material);
  EXPECT_EQ(hexEncode(shares.b), kShareBGeneration3);
  // Share A is the owner key XOR Share B. In the first byte the key has 0x01 and Share B 0x50, so
  // Share A has 0x51, and 0x51 ^ 0x50 gives 0x01 back.
  EXPECT_EQ(xorOf(shares.a, shares.b), ownerKeyBytes());
  auto key = recombineZ7Level2OwnerKeyForVerifierValidation(kShareASha256, kShareBSha256, shares.a, shares.b);
  auto read = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); };
  EXPECT_EQ(runToCompletion(key->use(read)), ownerKeyBytes());
  // Same inputs, same Share B.
  EXPECT_EQ(hexEncode(sharesOf(*derive()).b), kShareBGeneration3);
}

TEST(Z7Level2OwnerRecovery, RecombineRefusals) {
  auto material = derive();
  const Shares shares = sharesOf(*material);
  // One text for all four rows, so the refusal does not tell which share or digest was wrong.
  const std::string refused = "Z7Level2OwnerRecoveryException: Z7 Level 2 recovery share validation failed.";
  Bytes shortA = shares.a;
  // The matching row passes the digest of this 31-byte share, so the digest agrees and the length
  // is what has to be refused.
  shortA.pop_back();
  Bytes flippedB = shares.b;
  // Changes the last byte from 0xcd to 0xcc, a single bit, while its digest argument stays that of
  // the real Share B.
  flippedB[31] ^= 1;
  struct Row {
    const char* name;
    std::string digestA;
    std::string digestB;
    Bytes a;
    Bytes b;
  };
  // XOR gives the same key in either order, so swapped shares would still recombine correctly.
  // They are refused because each share has to match the digest for its own position.
  const std::vector<Row> rows = {
      {"swapped shares", kShareASha256, kShareBSha256, shares.b, shares.a},
      {"swapped digests", kShareBSha256, kShareASha256, shares.a, shares.b},
      {"short share A", z7Digest(shortA), kShareBSha256, shortA, shares.b},
      {"flipped share B", kShareASha256, kShareBSha256, shares.a, flippedB},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(
        failureOf([&] { recombineZ7Level2OwnerKeyForVerifierValidation(row.digestA, row.digestB, row.a, row.b); }),
        refused)
        << row.name;
  }
}

TEST(Z7Level2OwnerRecovery, DerivationRefusals) {
  struct Row {
    std::int64_t generation;
    Bytes factor;
    std::string owner;
    Bytes key;
    std::string expected;
  };
  // Each row spoils one input and leaves the others valid: generation 0, an owner id in upper
  // case, a factor one byte short and a key one byte long. The lengths have messages of their own,
  // while generation and owner id share one.
  const std::vector<Row> rows = {
      {0, factorBytes(), kOwnerId, ownerKeyBytes(),
       "Z7Level2OwnerRecoveryException: Z7 Level 2 owner recovery context is invalid."},
      {3, factorBytes(), "0B9F3C1E-5A2D-4C7E-9F10-2B3C4D5E6F70", ownerKeyBytes(),
       "Z7Level2OwnerRecoveryException: Z7 Level 2 owner recovery context is invalid."},
      {3, range(0x40, 31), kOwnerId, ownerKeyBytes(),
       "Z7Level2OwnerRecoveryException: The live factor must contain exactly 32 bytes."},
      {3, factorBytes(), kOwnerId, range(1, 33),
       "Z7Level2OwnerRecoveryException: The owner key must contain exactly 32 bytes."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failureOf([&] { derive(row.generation, row.factor, row.owner, row.key); }), row.expected);
  }
  // Any version digit: the nil UUID is a lowercase canonical UUID.
  EXPECT_EQ(failureOf([] { derive(3, factorBytes(), "00000000-0000-0000-0000-000000000000"); }), "accepted");
}

TEST(Z7Level2OwnerRecovery, GenerationZeroBorrowsNothing) {
  SensitiveBytes liveFactor(factorBytes());
  SensitiveBytes ownerKey(ownerKeyBytes());
  // The lambda is kept in a named variable because a coroutine lambda reaches its captures through
  // the closure object, which must live until the task ends.
  auto hold = [&](std::span<std::uint8_t>) -> QCoro::Task<std::string> {
    co_return failureOf(
        [&] { runToCompletion(deriveZ7Level2OwnerRecoveryMaterial(0, liveFactor, kOwnerId, ownerKey)); });
  };
  // The factor is lent out: a derivation that tried to borrow it would fail
  // with the borrowing error rather than the context refusal.
  EXPECT_EQ(runToCompletion(liveFactor.use(hold)),
            "Z7Level2OwnerRecoveryException: Z7 Level 2 owner recovery context is invalid.");
}

TEST(Z7Level2OwnerRecovery, SecondConsumeFailsEvenAfterAFailedAction) {
  auto material = derive();
  auto failing = [](std::span<std::uint8_t>, std::span<std::uint8_t>) -> QCoro::Task<int> {
    throw StateError("action failed");
    // Never reached, but the co_return makes this lambda a coroutine, so the exception travels
    // through the task as it would from a real action.
    co_return 0;
  };
  EXPECT_EQ(failureOf([&] { runToCompletion(material->consume(failing)); }), "Bad state: action failed");
  // The same failing action is passed again. Getting the "unavailable" text and not "action
  // failed" shows that the first attempt spent the material and that the action was not run a
  // second time.
  EXPECT_EQ(failureOf([&] { runToCompletion(material->consume(failing)); }),
            "Bad state: Z7 Level 2 recovery material is unavailable.");
}

TEST(Z7Level2OwnerRecovery, HeartbeatPreparationZeroesShareAAfterItsStep) {
  SensitiveBytes liveFactor(factorBytes());
  SensitiveBytes ownerKey(ownerKeyBytes());
  // Keeps a view of Share A beyond its step on purpose, so that the next step can look at the same
  // memory. The copy below is what the digest is checked against, since the viewed bytes will be
  // zero by then.
  std::span<std::uint8_t> shareASeen;
  Bytes shareACopy;
  auto shareAStep = [&](std::span<std::uint8_t> a, std::string digestA,
                        std::string digestB) -> QCoro::Task<std::string> {
    shareASeen = a;
    shareACopy.assign(a.begin(), a.end());
    co_return digestA + "|" + digestB;
  };
  // The last argument is whatever the Share A step returned, which is how the two steps are
  // chained. Its type follows that step's result, a string here and an int in the next test.
  auto shareBStep = [&](std::span<std::uint8_t> b, std::string ownerDigest, std::string digestB,
                        std::string fromA) -> QCoro::Task<std::string> {
    // Share A's buffer is still alive here (the material disposes it after the
    // step); its bytes must already be zero.
    EXPECT_EQ(Bytes(shareASeen.begin(), shareASeen.end()), Bytes(32, 0));
    EXPECT_EQ(hexEncode(Bytes(b.begin(), b.end())), kShareBGeneration3);
    co_return fromA + "|" + ownerDigest + "|" + digestB;
  };
  const std::string result = runToCompletion(
      prepareZ7Level2OwnerRecoveryForHeartbeat(3, liveFactor, kOwnerId, ownerKey, shareAStep, shareBStep));
  // Reads as Share A digest and Share B digest from the first step, then owner key digest and
  // Share B digest from the second.
  EXPECT_EQ(result, std::string(kShareASha256) + "|" + kShareBSha256 + "|" + kOwnerKeySha256 + "|" + kShareBSha256);
  EXPECT_EQ(z7Digest(shareACopy), kShareASha256);
  // The factor and the owner key are borrowed, so they must still be usable by the caller
  // afterwards.
  EXPECT_FALSE(liveFactor.isDisposed());
  EXPECT_FALSE(ownerKey.isDisposed());
}

TEST(Z7Level2OwnerRecovery, FailingShareAStepSkipsShareBStep) {
  SensitiveBytes liveFactor(factorBytes());
  SensitiveBytes ownerKey(ownerKeyBytes());
  bool shareBRan = false;
  auto shareAStep = [](std::span<std::uint8_t>, std::string, std::string) -> QCoro::Task<int> {
    throw StateError("time lock failed");
    co_return 0;
  };
  auto shareBStep = [&](std::span<std::uint8_t>, std::string, std::string, int) -> QCoro::Task<int> {
    shareBRan = true;
    co_return 1;
  };
  EXPECT_EQ(failureOf([&] {
              runToCompletion(
                  prepareZ7Level2OwnerRecoveryForHeartbeat(3, liveFactor, kOwnerId, ownerKey, shareAStep, shareBStep));
            }),
            "Bad state: time lock failed");
  EXPECT_FALSE(shareBRan);
}

TEST(Z7BeneficiaryDeathKey, SharesXorToZeroAndDigestsNameTheKey) {
  ScriptedSecureRandom random;
  // The order of the pushes matters: the first 32 bytes drawn become the key and the next 32
  // become Share A. Share B is computed and takes no randomness, hence 64 bytes drawn.
  random.push(range(0x10, 32));
  random.push(range(0x90, 32));
  auto material = generateZ7BeneficiaryDeathKeyMaterial(random);
  EXPECT_EQ(random.drawn(), 64u);
  struct Seen {
    Bytes key, a, b;
  };
  auto read = [](std::span<std::uint8_t> k, std::span<std::uint8_t> a, std::span<std::uint8_t> b) -> QCoro::Task<Seen> {
    co_return Seen{Bytes(k.begin(), k.end()), Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end())};
  };
  const Seen seen = runToCompletion(material->consume(read));
  EXPECT_EQ(seen.key, range(0x10, 32));
  EXPECT_EQ(seen.a, range(0x90, 32));
  // Share B is key XOR Share A. Here 0x10 ^ 0x90 is 0x80, and as the two ranges differ in the top
  // bit alone, Share B is 0x80 in all 32 places.
  EXPECT_EQ(xorOf(xorOf(seen.key, seen.a), seen.b), Bytes(32, 0));
  // Read after consume on purpose: the digests stay available once the secret bytes have been
  // spent.
  EXPECT_EQ(material->beneficiaryKeySha256(), z7Digest(seen.key));
  EXPECT_EQ(material->shareBSha256(), z7Digest(seen.b));
  EXPECT_EQ(failureOf([&] { runToCompletion(material->consume(read)); }),
            "Bad state: Z7 beneficiary death-key material is unavailable.");
}

}  // namespace
}  // namespace zelvane
