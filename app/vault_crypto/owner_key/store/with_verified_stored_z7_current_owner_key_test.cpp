/*
 * Checks that the verified lease runs an action only with a stored key that matches the
 * authority's material. The fixture derives matching material from a fixed key but stores that key
 * only on request, so a test can start without one. Shared counters show how often the material
 * was read and whether the action ran.
 */
#include "app/vault_crypto/owner_key/store/with_verified_stored_z7_current_owner_key.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/package_receipt_fixtures.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kAuthority[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";

using test_fixtures::seededBytes;
Bytes seeded(std::uint8_t seed) { return seededBytes(seed); }

class VerifiedStoredOwnerKeyTest : public ::testing::Test {
 protected:
  // Uses the same seed, authority id and generation as store() below; if one of them differed, the
  // lease would not find or accept the key.
  VerifiedStoredOwnerKeyTest() {
    SensitiveBytes key(seeded(1));
    const Z7RekeyVerifier verifier = runToCompletion(deriveZ7RekeyVerifier(key));
    material_.ownerKeyId = kAuthority;
    material_.generation = 2;
    material_.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    material_.rekeyVerifierSha256 = verifier.publicKeySha256;
  }
  void store() {
    SensitiveBytes key(seeded(1));
    runToCompletion(ownerKeys_.writeCurrent(kAuthority, 2, key, kUser));
  }
  // Copies the material at the time of the call, so a later change to material_ does not reach an
  // existing reader. The counter is shared, so reads made through copies of the lambda still show
  // in reads_.
  Z7CurrentOwnerKeyMaterialReader reader() {
    auto reads = reads_;
    auto material = material_;
    return [reads, material](std::string, std::string) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
      ++*reads;
      co_return ZelvaneZ7CurrentOwnerKeyMaterial(material);
    };
  }
  // Takes over the task and runs it to its end; "no failure" stands for a normal return.
  template <typename T>
  std::string failureText(QCoro::Task<T> task) {
    try {
      runToCompletion(std::move(task));
    } catch (const ZelvaneException& e) {
      return e.text();
    }
    return "no failure";
  }

  InMemorySecureStore memory_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  ZelvaneSecureStorage storage_{memory_, lifecycle_};
  SecureZ7AuthorizedOwnerKeyStore ownerKeys_{storage_};
  ZelvaneZ7CurrentOwnerKeyMaterial material_;
  std::shared_ptr<int> reads_ = std::make_shared<int>(0);
  std::shared_ptr<int> actions_ = std::make_shared<int>(0);
};

TEST_F(VerifiedStoredOwnerKeyTest, RunsTheActionWithTheVerifiedKeyAndReadsTheMaterialOnce) {
  store();
  auto actions = actions_;
  auto action = [actions](SensitiveBytes& key, std::string derivedId,
                          Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::string> {
    ++*actions;
    auto size = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::size_t> { co_return bytes.size(); };
    const std::size_t length = co_await key.use(size);
    co_return derivedId + ":" + std::to_string(length);
  };
  // The result joins the id and the key length, here 32 bytes, which proves that the action got
  // the stored key and that its value came back.
  EXPECT_EQ(runToCompletion(withVerifiedStoredZ7CurrentOwnerKey(action, reader(), ownerKeys_, "t", kUser)),
            ownerKeyIdOf(seeded(1)) + ":32");
  EXPECT_EQ(*reads_, 1);
  // With the material given, nothing is read.
  runToCompletion(withVerifiedStoredZ7CurrentOwnerKey(action, reader(), ownerKeys_, "t", kUser, material_));
  EXPECT_EQ(*reads_, 1);
  // An action that returns nothing yields nothing, not the unavailable error.
  auto nothing = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::optional<int>> {
    co_return std::nullopt;
  };
  // The lease result has its own empty state apart from the action's value, so an empty optional
  // from the action comes back as it is.
  EXPECT_EQ(runToCompletion(withVerifiedStoredZ7CurrentOwnerKey(nothing, reader(), ownerKeys_, "t", kUser)),
            std::nullopt);
}

TEST_F(VerifiedStoredOwnerKeyTest, RefusesAKeyThatIsNotTheAuthoritysAndAMissingKey) {
  auto actions = actions_;
  auto action = [actions](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<void> {
    ++*actions;
    co_return;
  };
  // No key has been stored yet, so the material is read but the lease finds nothing to hand out.
  EXPECT_EQ(failureText(withVerifiedStoredZ7CurrentOwnerKey(action, reader(), ownerKeys_, "t", kUser)),
            "Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized device.");
  store();
  ZelvaneZ7CurrentOwnerKeyMaterial other = material_;
  // Well formed but wrong: the text of a 32-byte value that is not this key's verifier digest.
  other.rekeyVerifierSha256 = base64UrlEncodeUnpadded(Bytes(32, 5));
  EXPECT_EQ(failureText(withVerifiedStoredZ7CurrentOwnerKey(action, reader(), ownerKeys_, "t", kUser, other)),
            "Z7OwnerKeyOrchestrationException: Stored K_owner does not match CURRENT authority.");
  // Starts again from the matching material so that only the public key is wrong; each of the two
  // verifier members must cause a refusal by itself.
  other = material_;
  other.rekeyVerifierPublicKey = base64UrlEncodeUnpadded(Bytes(32, 6));
  EXPECT_EQ(failureText(withVerifiedStoredZ7CurrentOwnerKey(action, reader(), ownerKeys_, "t", kUser, other)),
            "Z7OwnerKeyOrchestrationException: Stored K_owner does not match CURRENT authority.");
  // Neither the missing key nor the two mismatches let the action start.
  EXPECT_EQ(*actions_, 0);
  // After a local account closure the stored way finds no key.
  runToCompletion(ownerKeys_.purgeZ7OwnerKeysForAccount(kUser));
  EXPECT_EQ(failureText(withVerifiedStoredZ7CurrentOwnerKey(action, reader(), ownerKeys_, "t", kUser)),
            "Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized device.");
}

}  // namespace
}  // namespace zelvane
