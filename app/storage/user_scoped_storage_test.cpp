/*
 * Checks the accepted form of user ids and the names built from them. The first test pairs inputs
 * with the normalised id or expects an ArgumentError with its exact text. The later tests look at
 * whole keys and option sets, including what must stay at its default.
 */
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/storage/user_scoped_storage.h"

namespace zelvane {
namespace {

TEST(UserScopedStorage, NormalizesUserIds) {
  struct Case {
    std::string id;
    std::string normalized;  // empty: refused
  };
  // Lengths 128 and 129 sit on either side of the limit. The last id fails because its UTF-8 bytes
  // for the accented letter lie outside the ASCII letters and digits.
  const Case cases[] = {
      {"abc", "abc"},
      {"  user-1 \t", "user-1"},
      {"a.b_c:d-e", "a.b_c:d-e"},
      {"0", "0"},
      {std::string(128, 'x'), std::string(128, 'x')},
      {std::string(129, 'x'), ""},
      {"", ""},
      {"   ", ""},
      {"-abc", ""},
      {".abc", ""},
      {":abc", ""},
      {"_abc", ""},
      {"a b", ""},
      {"a/b", ""},
      {"caf\xc3\xa9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.normalized.empty()) {
      try {
        zelvaneNormalizeUserId(c.id);
        ADD_FAILURE() << "accepted";
      } catch (const ArgumentError& e) {
        EXPECT_EQ(e.text(), "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
        // The error carries the id as passed in, before trimming.
        EXPECT_EQ(e.value(), c.id);
      }
    } else {
      EXPECT_EQ(zelvaneNormalizeUserId(c.id), c.normalized);
    }
  }
}

TEST(UserScopedStorage, ScopesKeysUnderTheUser) {
  EXPECT_EQ(zelvaneUserScopedStorageKey("u1", "zelvane.device.signing.metadata.v2"),
            "zelvane.user.u1.device.signing.metadata.v2");
  // A key that is just the prefix is accepted and leaves an empty rest, hence the trailing dot.
  EXPECT_EQ(zelvaneUserScopedStorageKey(" a.b ", "zelvane."), "zelvane.user.a.b.");
  // The prefix match is case-sensitive, needs the dot and must be at the start.
  for (const char* key : {"Zelvane.x", "zelvane", "other.zelvane.x", ""}) {
    try {
      zelvaneUserScopedStorageKey("u1", key);
      ADD_FAILURE() << key;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), "Invalid argument(s) (storageKey): Zelvane storage keys must use the zelvane prefix.");
    }
  }
  EXPECT_THROW(zelvaneUserScopedStorageKey("", "zelvane.x"), ArgumentError);
}

TEST(UserScopedStorage, PerUserOptionSets) {
  auto android = zelvaneUserScopedAndroidOptions(" u1 ");
  EXPECT_EQ(android.storageName, "zelvane.vault.v1.user.u1");
  AndroidSecureStorageOptions defaults;
  // Putting the default name back and comparing whole structs shows that no other option changed.
  android.storageName = defaults.storageName;
  EXPECT_EQ(android, defaults);
  EXPECT_EQ(zelvaneUserScopedIOSOptions("u1").keychainName, "zelvane.vault.user.u1");
  EXPECT_EQ(zelvaneUserScopedMacOsOptions("u1").keychainName, "zelvane.vault.user.u1");
  EXPECT_FALSE(zelvaneUserScopedIOSOptions("u1").synchronizable);
  EXPECT_THROW(zelvaneUserScopedIOSOptions(""), ArgumentError);
}

}  // namespace
}  // namespace zelvane
