// Owner-key access over the real authorized owner-key store: the stored way
// (verified against the server's current material), an action that returns
// nothing, no stored key, the local account closure on both ways, and the
// restore of CURRENT through a live factor lease after a real onboarding.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/onboarding/z7_onboarding_flow.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

// Checks both ways of reaching the owner key, and the restore, by their results, their exact error
// texts and what the store holds afterwards. Most cases use Stack, which joins the real service
// and store to a fake server whose verifier is derived from the same fixed key, so they agree
// until a test alters one side. Virtual time drives the coroutines to completion. The restore test
// instead runs a full onboarding flow and then points a second service with empty storage at the
// same server.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kAuthority[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";

// Answers the material read whatever token and user it is given, and counts the reads. Tests edit
// the public material field to change what the authority claims.
class MaterialServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string, std::string) override {
    ++reads;
    co_return material;
  }
  ZelvaneZ7CurrentOwnerKeyMaterial material;
  int reads = 0;
};

// Members are initialized in declaration order and later ones take earlier ones by reference or
// pointer: storage needs memory and lifecycle, callbacks needs server, scheduler and random, and
// service needs nearly all of them. Keep that order when adding members.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  SystemSecureRandom random;
  test::FakeTimeLockShareProvider timeLock;
  std::shared_ptr<MaterialServer> server = std::make_shared<MaterialServer>();
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks =
      Z7KeyAuthorityCallbacks::create(server, nullptr, scheduler.clock(), scheduler, random);
  Z7OwnerKeyOrchestrationService service{server, callbacks, store, timeLock, random};
  Bytes key = Bytes(32, 0x5a);

  // Derives the server's verifier from key, so a key stored by storeCurrent matches by default. No
  // wrapper is set, so this material suits the stored way but could not carry a live unwrap.
  Stack() {
    SensitiveBytes held(key);
    const Z7RekeyVerifier verifier = scheduler.runTaskUntilIdle(deriveZ7RekeyVerifier(held));
    server->material.ownerKeyId = kAuthority;
    server->material.generation = 1;
    server->material.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    server->material.rekeyVerifierSha256 = verifier.publicKeySha256;
  }
  // Separate from the constructor so that a test can begin with an empty store. The authority id
  // and generation 1 must equal those in the server's material.
  void storeCurrent() {
    SensitiveBytes held(key);
    scheduler.runTaskUntilIdle(store->writeCurrent(kAuthority, 1, held, kUser));
  }
  // Turns a run into text, so one comparison covers both the exception class and its message. An
  // exception outside the ZelvaneException family escapes and fails the test.
  template <typename T>
  std::string outcome(QCoro::Task<T> task) {
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
};

TEST(Z7OwnerKeyAccess, TheStoredWayRunsTheActionWithTheVerifiedKey) {
  Stack s;
  s.storeCurrent();
  auto seen = std::make_shared<std::string>();
  std::function<QCoro::Task<std::string>(SensitiveBytes&)> action =
      [seen](SensitiveBytes& k) -> QCoro::Task<std::string> {
    // The id is computed while the bytes are borrowed, so the test compares ids and takes no copy
    // of the key out of the action.
    auto idOf = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::string> {
      co_return z7OwnerKeyId(ByteView(bytes.data(), bytes.size()));
    };
    *seen = co_await k.use(idOf);
    co_return "value";
  };
  EXPECT_EQ(s.scheduler.runTaskUntilIdle(s.service.withStoredCurrentOwnerKey<std::string>(action, "session", kUser)),
            "value");
  EXPECT_EQ(*seen, z7OwnerKeyId(s.key));
  EXPECT_EQ(s.server->reads, 1) << "one material read before the store";
}

// With T as optional<int>, an empty answer and an unavailable key could look alike. The call must
// return the empty inner optional and must not throw.
TEST(Z7OwnerKeyAccess, AnActionReturningNothingIsNotTheUnavailableKey) {
  Stack s;
  s.storeCurrent();
  std::function<QCoro::Task<std::optional<int>>(SensitiveBytes&)> nothing =
      [](SensitiveBytes&) -> QCoro::Task<std::optional<int>> { co_return std::nullopt; };
  // The aliasing constructor with an empty owner makes a shared_ptr that points at the service
  // without owning it. Nothing is deleted when it goes, and the Stack must outlive the call.
  const auto held =
      s.scheduler.runTaskUntilIdle(Z7OrchestrationOwnerKeyAccess(std::shared_ptr<const Z7OwnerKeyOrchestrationService>(
                                                                     std::shared_ptr<void>(), &s.service))
                                       .withCurrentOwnerKey<std::optional<int>>(nothing, "session", kUser));
  EXPECT_FALSE(held.has_value());
}

TEST(Z7OwnerKeyAccess, AKeyThatDoesNotMatchTheAuthorityNeverReachesTheAction) {
  Stack s;
  s.storeCurrent();
  // Only the digest changes; the public key still belongs to the stored key. One differing half of
  // the verifier is enough for a refusal.
  s.server->material.rekeyVerifierSha256 = z7DigestText("another verifier");
  bool ran = false;
  std::function<QCoro::Task<void>(SensitiveBytes&)> action = [&ran](SensitiveBytes&) -> QCoro::Task<void> {
    ran = true;
    co_return;
  };
  EXPECT_EQ(s.outcome(s.service.withStoredCurrentOwnerKey<void>(action, "session", kUser)),
            "Z7OwnerKeyOrchestrationException: Stored K_owner does not match CURRENT authority.");
  EXPECT_FALSE(ran);
}

// The stored way gives the same message for a key that was never stored and for one that was
// purged, while the live way has its own message for the closure.
TEST(Z7OwnerKeyAccess, WithoutAStoredKeyOrAfterLocalClosureEachWaySaysSo) {
  Stack s;
  std::function<QCoro::Task<void>(SensitiveBytes&)> action = [](SensitiveBytes&) -> QCoro::Task<void> { co_return; };
  EXPECT_EQ(s.outcome(s.service.withStoredCurrentOwnerKey<void>(action, "session", kUser)),
            "Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized device.");
  s.storeCurrent();
  s.scheduler.runTaskUntilIdle(s.store->purgeZ7OwnerKeysForAccount(kUser));
  EXPECT_EQ(s.outcome(s.service.withStoredCurrentOwnerKey<void>(action, "session", kUser)),
            "Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized device.");
  // The live way: the given material is used as is, the lease step never
  // runs and nothing reaches the Key Authority.
  Z7CurrentOwnerKeyRequest request;
  request.keyAuthorityAccessToken = "token";
  request.password = "password";
  request.sessionToken = "session";
  request.userId = kUser;
  // This material has no wrapper, so the expected message also depends on the closure being
  // noticed before any password derivation.
  request.current = s.server->material;
  int checks = 0;
  request.requireCurrentSession = [&checks] { ++checks; };
  const int readsBefore = s.server->reads;
  EXPECT_EQ(s.outcome(s.service.withCurrentOwnerKey<void>(action, request)),
            "Z7OwnerKeyOrchestrationException: Live K_owner is unavailable after local account closure.");
  EXPECT_EQ(s.server->reads, readsBefore) << "with `current` given, no material read";
  // One check at entry, one after the skipped material read and one after the empty lease result,
  // which makes 3. The exception comes before the next check, and a started lease step would have
  // added more.
  EXPECT_EQ(checks, 3);
}

// The restore: onboarded with the real wrap and Argon2id, then another
// installation's storage, without the key, restores CURRENT live.
TEST(Z7OwnerKeyAccess, TheRestoreStoresTheLiveKeyOnlyWhenItIsTheAuthoritys) {
  // Each row switches on at most one obstacle, so a failing row points at one cause. The stored
  // flag is checked apart from the outcome, because a refused restore must also leave no key
  // behind.
  struct Case {
    const char* name;
    bool tamperVerifier;
    bool closedLocally;
    const char* outcome;
    bool stored;
  };
  const Case cases[] = {
      {"the authority's key", false, false, "ok", true},
      {"another verifier", true, false,
       "Z7OwnerKeyOrchestrationException: Restored K_owner does not match CURRENT authority.", false},
      {"after local closure", false, true,
       "Z7OwnerKeyOrchestrationException: Live K_owner is unavailable after local account closure.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Z7OnboardingFlow f;
    ASSERT_EQ(f.initialize(), "ok") << f.h.fake.lastRefusal();
    const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
    // The key that onboarding left on the first installation at generation 1, kept as the
    // reference for the restored bytes.
    const std::optional<Bytes> committed = f.current(authority, 1);
    ASSERT_TRUE(committed);
    // Fresh storage stands for the second installation, while the server, callbacks, time lock and
    // random source stay those of the onboarding flow.
    InMemorySecureStore memory;
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    ZelvaneSecureStorage storage{memory, lifecycle};
    std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
    Z7OwnerKeyOrchestrationService service(f.server, f.callbacks, store, f.timeLock, f.random);
    // Set after onboarding, so only the restore sees the changed material. Here the public key is
    // replaced and the digest left alone, the reverse of the stored-way mismatch test.
    if (c.tamperVerifier) {
      f.server->tamperMaterial = [](ZelvaneZ7CurrentOwnerKeyMaterial& m) {
        m.rekeyVerifierPublicKey = base64UrlEncodeUnpadded(Bytes(32, 0x01));
      };
    }
    // This store has never held a key, so the purge removes nothing; the closure it records is
    // what must stop the live way.
    if (c.closedLocally) f.h.run(store->purgeZ7OwnerKeysForAccount(test::kKaOwnerId));
    int checks = 0;
    EXPECT_EQ(f.drive(service.restoreCurrentPackageKeys(
                  {}, test::kZ7FlowPassword, [&checks] { ++checks; }, "session", test::kKaBearer, test::kKaOwnerId)),
              c.outcome);
    EXPECT_GT(checks, 0);
    // Copies the bytes out so that they can be compared once the lease has ended.
    auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
      auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
        co_return Bytes(bytes.begin(), bytes.end());
      };
      co_return co_await key.use(take);
    };
    std::optional<Bytes> restored;
    // A missing key may surface as a StateError, which leaves restored empty, so the refused rows
    // are judged by the same comparison as the successful one.
    try {
      restored = f.h.run(store->withCurrentLease(test::kKaOwnerId, authority, 1, copy));
    } catch (const StateError&) {
    }
    EXPECT_EQ(restored.has_value(), c.stored);
    // The second condition keeps a failed expectation above from turning into a dereference of an
    // empty optional.
    if (c.stored && restored) {
      EXPECT_EQ(*restored, *committed) << "the same K_owner";
      EXPECT_EQ(f.opened, 2) << "the candidate factor, then the live factor";
    }
  }
}

}  // namespace
}  // namespace zelvane
