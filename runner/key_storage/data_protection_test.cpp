/*
 * Checks the file-based data protection through its public calls, with a real random source and a
 * master key file in a temporary folder. Two tests pin the byte layout and what unprotect accepts;
 * the others follow the master key file on disk. Objects built over the same key path have that
 * file as their link, so it carries the state from one to the next.
 */
#include "runner/key_storage/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "app/core/secure_random.h"
#include "runner/channels/channel_test_support.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

class FileDataProtectionTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir.path().toStdString()); }
  fs::path keyFile() const { return root() / "zelvane" / "data-protection.key"; }

  // Members are built in this order: protection takes its path from dir and keeps using random, so
  // both must stay declared before it.
  QTemporaryDir dir;
  SystemSecureRandom random;
  FileDataProtection protection{keyFile(), random};
  const Bytes secret = Bytes(32, 0x42);
  const Bytes entropy = bytesOf("entropy A");
};

TEST_F(FileDataProtectionTest, AssociatedDataNamesTheEntropyAndTheDescriptionByLength) {
  const Bytes expected = concatBytes({bytesOf("zelvane.runner.data-protection.v1\n"), Bytes{2, 0, 0, 0}, bytesOf("ab"),
                                      Bytes{4, 0, 0, 0}, Bytes{'Z', 0, 0xe9, 0}});
  EXPECT_EQ(DataProtectionAssociatedData(bytesOf("ab"), u"Z\u00e9"), expected);
  // The same letters split elsewhere: the byte lengths are 1 and 4 in the first call, 2 and 2 in
  // the second, so moving the boundary changes the result.
  EXPECT_NE(DataProtectionAssociatedData(bytesOf("a"), u"bZ"), DataProtectionAssociatedData(bytesOf("ab"), u"Z"));
}

TEST_F(FileDataProtectionTest, OpensOnlyWithTheSameEntropyAndMasterKey) {
  const Bytes wrapped = protection.protect(secret, entropy, u"Zelvane Z7 owner key");
  // Version 1, nonce 24, description length 4, description 40 (20 UTF-16 units), ciphertext 32 and
  // tag 16 make 117 bytes.
  EXPECT_EQ(wrapped.size(), 1 + 24 + 4 + 40 + 32 + 16u);
  EXPECT_EQ(wrapped[0], 1);
  // Never the plaintext in clear.
  EXPECT_EQ(std::search(wrapped.begin(), wrapped.end(), secret.begin(), secret.end()), wrapped.end());
  const UnprotectedData opened = protection.unprotect(wrapped, entropy);
  EXPECT_EQ(opened.plaintext, secret);
  EXPECT_EQ(opened.description, u"Zelvane Z7 owner key");
  EXPECT_NE(protection.protect(secret, entropy, u"Zelvane Z7 owner key"), wrapped);

  EXPECT_THROW(protection.unprotect(wrapped, bytesOf("entropy B")), std::runtime_error);
  EXPECT_THROW(protection.unprotect(wrapped, {}), std::runtime_error);
  // A change anywhere: version, nonce, description length, description, ciphertext, tag.
  for (std::size_t at : {0u, 1u, 25u, 29u, 70u, 100u, static_cast<unsigned>(wrapped.size() - 1)}) {
    // By that layout the description starts at 29, the ciphertext at 69 and the tag at 101, so 70
    // and 100 both hit ciphertext and 116 is the tag's last byte.
    Bytes changed = wrapped;
    changed[at] ^= 1;
    EXPECT_THROW(protection.unprotect(changed, entropy), std::runtime_error) << at;
  }
  // 40 bytes end inside the description, which runs from 29 to 68.
  EXPECT_THROW(protection.unprotect(Bytes(wrapped.begin(), wrapped.begin() + 40), entropy), std::runtime_error);

  // Another master key opens nothing.
  FileDataProtection other(root() / "other" / "data-protection.key", random);
  EXPECT_THROW(other.unprotect(wrapped, entropy), std::runtime_error);
  // The same master key file does, from another object as after a restart.
  FileDataProtection again(keyFile(), random);
  EXPECT_EQ(again.unprotect(wrapped, entropy).plaintext, secret);
}

TEST_F(FileDataProtectionTest, MasterKeyIsAPrivateFileMadeOnceByTheFirstProtect) {
  // unprotect must not make a master key: a new one could not open anything wrapped before it.
  EXPECT_THROW(protection.unprotect(Bytes(100, 1), entropy), std::runtime_error);
  EXPECT_FALSE(fs::exists(keyFile()));
  protection.protect(secret, entropy, u"d");
  ASSERT_TRUE(fs::exists(keyFile()));
  EXPECT_EQ(fileModeOf(keyFile()), 0600u);
  EXPECT_EQ(fileModeOf(keyFile().parent_path()), 0700u);
  const Bytes key = readFileBytes(keyFile());
  EXPECT_EQ(key.size(), 32u);
  protection.protect(secret, entropy, u"d");
  EXPECT_EQ(readFileBytes(keyFile()), key);
}

TEST_F(FileDataProtectionTest, AnUnusableMasterKeyIsNeverReplaced) {
  const Bytes wrapped = protection.protect(secret, entropy, u"d");
  const Bytes key = readFileBytes(keyFile());
  ASSERT_EQ(::chmod(keyFile().c_str(), 0644), 0);
  EXPECT_THROW(protection.protect(secret, entropy, u"d"), std::runtime_error);
  EXPECT_THROW(protection.unprotect(wrapped, entropy), std::runtime_error);
  ASSERT_EQ(::chmod(keyFile().c_str(), 0600), 0);
  // The mode is 0600 again, so this refusal comes from the length, 31 bytes instead of 32.
  fs::resize_file(keyFile(), 31);
  EXPECT_THROW(protection.protect(secret, entropy, u"d"), std::runtime_error);
  EXPECT_EQ(fs::file_size(keyFile()), 31u);
}

TEST_F(FileDataProtectionTest, AFailedMasterKeyCreationLeavesNoFile) {
  // The hook throws before the rename; the empty folder below shows that the temporary file is
  // removed as well.
  FileDataProtection failing(keyFile(), random, [](const fs::path&) { throw std::runtime_error("injected"); });
  EXPECT_THROW(failing.protect(secret, entropy, u"d"), std::runtime_error);
  EXPECT_FALSE(fs::exists(keyFile()));
  EXPECT_TRUE(fs::is_empty(keyFile().parent_path()));
}

}  // namespace
}  // namespace zelvane
