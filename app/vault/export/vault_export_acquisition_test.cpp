/*
 * Checks the outbox readers and the form checks as pure functions, with helpers that build outbox
 * JSON and server receipts in memory. The tests of the readers compare whole results, so a wrong
 * order or an extra asset fails as well. The upload rules run through one table, where each row
 * changes little from a plain queued store.
 */
#include "app/vault/export/vault_export_acquisition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane::vault_export {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// A ref whose 64 digits are all the same, so that '1' and '2' stand for two versions of a package.
std::string z7Ref(char digit) { return "z7.vaultpkg.v1." + std::string(64, digit); }

// The arguments go into the JSON text unescaped, so they must not hold quotes or backslashes. With
// parked false the member is left out rather than written as false.
std::string item(const std::string& kind, const std::string& assetRef, const std::string& packageRef,
                 const std::string& userId = kUser, bool parked = false) {
  return R"({"kind":")" + kind + R"(","userId":")" + userId + R"(","assetRef":")" + assetRef + R"(","packageRef":")" +
         packageRef + R"(")" + (parked ? R"(,"parked":true})" : "}");
}
std::string store(const std::string& assetRef, const std::string& packageRef, bool parked = false) {
  return item("storeEncryptedPackage", assetRef, packageRef, kUser, parked);
}

EncryptedPackageReceipt listed(const std::string& assetRef, const std::string& packageRef, bool deleted = false) {
  EncryptedPackageReceipt receipt;
  receipt.assetRef = assetRef;
  receipt.packageRef = packageRef;
  receipt.isDeleted = deleted;
  return receipt;
}

TEST(VaultExportAcquisitionTest, PendingZ7Uploads) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    std::vector<EncryptedPackageReceipt> snapshot;
    std::vector<std::string> pending;
  };
  // In "parked earlier, stored again" the newest store is not parked, so the asset is left out
  // just because an earlier item was. In the last row b is stored twice but appears once and stays
  // first, as the order is taken from its first item.
  const Case cases[] = {
      {"a queued store", {store("a", z7Ref('1'))}, {}, {"a"}},
      {"parked", {store("a", z7Ref('1'), true)}, {}, {}},
      {"parked earlier, stored again", {store("a", z7Ref('1'), true), store("a", z7Ref('2'))}, {}, {}},
      {"already listed", {store("a", z7Ref('1'))}, {listed("a", z7Ref('1'))}, {}},
      {"listed but deleted", {store("a", z7Ref('1'))}, {listed("a", z7Ref('1'), true)}, {"a"}},
      {"an older version listed", {store("a", z7Ref('2'))}, {listed("a", z7Ref('1'))}, {"a"}},
      {"a delete after the store", {store("a", z7Ref('1')), item("deleteEncryptedPackage", "a", "")}, {}, {}},
      {"a legacy ref", {store("a", "z1.vaultpkg.v1." + std::string(64, '1'))}, {}, {}},
      {"an upper-case ref", {store("a", "z7.vaultpkg.v1." + std::string(64, 'A'))}, {}, {}},
      {"another user",
       {item("storeEncryptedPackage", "a", z7Ref('1'), "0c9a7b6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d")},
       {},
       {}},
      {"not JSON, then a store", {"not json", store("b", z7Ref('1'))}, {}, {"b"}},
      {"first-appearance order",
       {store("b", z7Ref('1')), store("a", z7Ref('2')), store("b", z7Ref('3'))},
       {},
       {"b", "a"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure; EXPECT_EQ lets the remaining rows run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pendingZ7UploadAssetRefs(c.items, c.snapshot, kUser), c.pending);
  }
}

TEST(VaultExportAcquisitionTest, PendingLocalPackageRefsTakeTheLatestTrimmedStore) {
  // " a " and "a" trim to one asset, where p2 replaces p1; b drops out for its blank ref and c for
  // being a delete.
  const std::vector<std::string> items = {
      R"({"kind":"storeEncryptedPackage","assetRef":" a ","packageRef":" p1 "})",
      R"({"kind":"storeEncryptedPackage","assetRef":"a","packageRef":"p2"})",
      R"({"kind":"storeEncryptedPackage","assetRef":"b","packageRef":"  "})",
      R"({"kind":"deleteEncryptedPackage","assetRef":"c","packageRef":"p3"})",
      "not json",
      R"({"kind":"storeEncryptedPackage","assetRef":"d","packageRef":"p4"})",
  };
  EXPECT_EQ(pendingLocalPackageRefsByAssetRef(items), (std::map<std::string, std::string>{{"a", "p2"}, {"d", "p4"}}));
}

TEST(VaultExportAcquisitionTest, OnlyTheRunsOwnPackageRefFormIsCached) {
  const std::string hex(64, 'c');
  EXPECT_TRUE(isCacheablePackageRef("z7.vaultpkg.v1." + hex, true));
  EXPECT_FALSE(isCacheablePackageRef("z1.vaultpkg.v1." + hex, true));
  EXPECT_TRUE(isCacheablePackageRef("z1.vaultpkg.v1." + hex, false));
  EXPECT_FALSE(isCacheablePackageRef("z7.vaultpkg.v1." + hex, false));
  EXPECT_FALSE(isCacheablePackageRef("asset-1", false));
  // One digit short of 64, then upper-case digits: both are near misses of the right form.
  EXPECT_FALSE(isCacheablePackageRef("z1.vaultpkg.v1." + std::string(63, 'c'), false));
  EXPECT_FALSE(isCacheablePackageRef("z1.vaultpkg.v1." + std::string(64, 'C'), false));
}

TEST(VaultExportAcquisitionTest, OfflineStorageKeys) {
  EXPECT_TRUE(isOfflineStorageKey("asset-1"));
  // 1 + 127 = 128 characters is the longest key accepted; the next line has 129.
  EXPECT_TRUE(isOfflineStorageKey("A" + std::string(127, ':')));
  EXPECT_FALSE(isOfflineStorageKey("A" + std::string(128, ':')));
  EXPECT_FALSE(isOfflineStorageKey(""));
  EXPECT_FALSE(isOfflineStorageKey("-asset"));
  EXPECT_FALSE(isOfflineStorageKey("asset 1"));
  EXPECT_FALSE(isOfflineStorageKey("asset/1"));
}

}  // namespace
}  // namespace zelvane::vault_export
