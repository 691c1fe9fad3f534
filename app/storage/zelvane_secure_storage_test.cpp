#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

struct Fixture {
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
};

TEST(ZelvaneSecureStorage, ReadsWritesAndDeletes) {
  Fixture f;
  auto options = ZelvaneSecureStorageOptions::forUser("u1");
  std::string key = zelvaneUserScopedStorageKey("u1", "zelvane.session.record.v2");
  EXPECT_EQ(runToCompletion(f.storage.read(key)), std::nullopt);
  EXPECT_FALSE(runToCompletion(f.storage.containsKey(key)));
  runToCompletion(f.storage.write(key, "secret", options));
  EXPECT_EQ(runToCompletion(f.storage.read(key, options)), "secret");
  // The desktop store ignores option sets: the per-user key alone separates accounts.
  EXPECT_EQ(runToCompletion(f.storage.read(key)), "secret");
  EXPECT_TRUE(runToCompletion(f.storage.containsKey(key)));
  EXPECT_EQ(f.store.backing()->entries.count("zelvane.user.u1.session.record.v2"), 1u);
  runToCompletion(f.storage.remove(key));
  EXPECT_FALSE(runToCompletion(f.storage.zelvaneStorageContainsKeyForCleanup(key)));
}

TEST(ZelvaneSecureStorage, CleanupInspectionKeepsValuesInsideTheCallback) {
  Fixture f;
  std::vector<std::optional<std::string>> seen;
  ZelvaneSecureStorage::Inspector inspector = [&seen](std::optional<std::string> value) -> QCoro::Task<void> {
    seen.push_back(value);
    co_return;
  };
  runToCompletion(f.storage.zelvaneStorageInspectValueForCleanup(inspector, "zelvane.missing"));
  runToCompletion(f.storage.write("zelvane.present", "PURGED"));
  runToCompletion(f.storage.zelvaneStorageInspectValueForCleanup(inspector, "zelvane.present"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::nullopt);
  EXPECT_EQ(seen[1], "PURGED");

  ZelvaneSecureStorage::Inspector failing = [](std::optional<std::string>) -> QCoro::Task<void> {
    throw StateError("inspector failed");
    co_return;
  };
  EXPECT_THROW(runToCompletion(f.storage.zelvaneStorageInspectValueForCleanup(failing, "zelvane.present")), StateError);
}

TEST(ZelvaneSecureStorage, MatchingKeysInStoreOrder) {
  Fixture f;
  auto all = [](const std::string&, const std::string&) { return true; };
  EXPECT_TRUE(runToCompletion(f.storage.zelvaneStorageMatchingKeysForCleanup(all)).empty());
  runToCompletion(f.storage.write("zelvane.user.u1.b", "1"));
  runToCompletion(f.storage.write("zelvane.user.u1.a", "2"));
  runToCompletion(f.storage.write("zelvane.user.u2.a", "1"));
  auto keys = runToCompletion(
      f.storage.zelvaneStorageMatchingKeysForCleanup([](const std::string& key, const std::string& value) {
        return key.starts_with("zelvane.user.u1.") || value == "1";
      }));
  EXPECT_EQ(keys, (std::vector<std::string>{"zelvane.user.u1.a", "zelvane.user.u1.b", "zelvane.user.u2.a"}));
}

TEST(ZelvaneSecureStorage, StoreFailuresPassThroughUnchanged) {
  Fixture f;
  f.store.backing()->available = false;
  EXPECT_THROW(runToCompletion(f.storage.read("zelvane.x")), SecureStorageUnavailableException);
  EXPECT_THROW(runToCompletion(f.storage.write("zelvane.x", "v")), SecureStorageUnavailableException);
  EXPECT_THROW(runToCompletion(f.storage.zelvaneStorageContainsKeyForCleanup("zelvane.x")),
               SecureStorageUnavailableException);
}

}  // namespace
}  // namespace zelvane
