/*
 * Tests the key storage on real files in a temporary folder, mostly through the recipient key
 * storage built on top of it and in places through the provider itself. Calls pass from the
 * recipient storage to the file storage and on to a fake data protection, which forwards to a real
 * one unless a test makes it fail. A hook before the rename lets tests step in between writing the
 * temporary file and putting it in place. After each test the fixture inspects what is left on
 * disk, so a test that plants or alters files has to undo that first.
 */
#include "runner/key_storage/file_key_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "app/core/crypto/p256.h"
#include "runner/channels/channel_test_support.h"
#include "runner/channels/key_channel_codecs.h"
#include "runner/channels/key_channel_crypto.h"
#include "runner/key_storage/data_protection_fake.h"
#include "runner/key_storage/recipient_key_storage.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

// A missing folder gives an empty list. Names are sorted because directory order is unspecified,
// and unfiltered, so a leftover temporary file in the folder would show up too.
std::vector<std::string> fileNamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The generation is part of what the key name is made from: identity(1) and identity(2) have
// separate key files.
RecipientIdentity identity(std::int64_t generation = 1) {
  return RecipientIdentity{"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "11111111-2222-4333-8444-555555555555",
                           "66666666-7777-4888-9999-aaaaaaaaaaaa", generation};
}

// Repeats the header length that is private to the storage's source file; the two must change
// together.
constexpr std::size_t keyFileHeader = 4 + 1 + 4;

// The members form a chain, storage over files over faked over protection, and are built in
// declaration order, so each must stay below those it refers to.
class FileKeyStorageTest : public ::testing::Test {
 protected:
  // After every test, each key file is read back: its wrapped scalar opens
  // under its entropy to the scalar of its public key, and no file of the
  // data folder holds that scalar in clear.
  void TearDown() override {
    for (const auto& name : fileNamesIn(keyFolder())) {
      const fs::path file = keyFolder() / name;
      EXPECT_EQ(fileModeOf(file), 0600u) << name;
      // A temporary file left in the key folder would fail here.
      ASSERT_EQ(name.substr(name.size() - 4), ".key") << name;
      const Bytes content = readFileBytes(file);
      ASSERT_GT(content.size(), keyFileHeader + p256PublicBlobLength) << name;
      EXPECT_EQ(textOf(ByteView(content).first(4)), "ZVRK");
      const auto coordinates = p256PublicBlobCoordinates(ByteView(content).subspan(keyFileHeader, 72));
      ASSERT_TRUE(coordinates) << name;
      const ByteView wrapped = ByteView(content).subspan(keyFileHeader + p256PublicBlobLength);
      // The name comes from the file name, so this also proves that the file lies under the name
      // its scalar was bound to.
      const std::string entropy = KeyFileEntropy(name.substr(0, name.size() - 4), coordinates->x, coordinates->y);
      // Uses the real protection, not the fake, so a failure still switched on at the end of a
      // test does not disturb this check.
      const Bytes scalar = protection.unprotect(wrapped, bytesOf(entropy)).plaintext;
      const auto key = P256PrivateKey::fromScalar(scalar);
      EXPECT_EQ(key.publicKey().x(), coordinates->x) << name;
      EXPECT_EQ(key.publicKey().y(), coordinates->y) << name;
      // Searches from the root, which takes in the master key file and its folder as well as the
      // key files.
      for (const auto& entry : fs::recursive_directory_iterator(root())) {
        if (!entry.is_regular_file()) continue;
        const Bytes bytes = readFileBytes(entry.path());
        EXPECT_EQ(std::search(bytes.begin(), bytes.end(), scalar.begin(), scalar.end()), bytes.end())
            << entry.path() << " holds the private scalar of " << name;
      }
    }
    // The folder must exist by now, so every test has to open the storage at least once.
    EXPECT_EQ(fileModeOf(keyFolder()), 0700u);
  }

  fs::path root() const { return fs::path(dir.path().toStdString()); }
  fs::path keyFolder() const { return root() / "zelvane" / "key-storage"; }
  fs::path keyFileOf(const RecipientIdentity& id) { return keyFolder() / (RecipientKeyName(crypto, id) + ".key"); }

  QTemporaryDir dir;
  SystemSecureRandom random;
  FileDataProtection protection{root() / "zelvane" / "data-protection.key", random};
  FakeDataProtection faked{protection};
  BeforeRenameHook beforeRename;
  // The lambda looks at beforeRename at the time of the call, so a test can set or clear the hook
  // after the storage was built.
  FileKeyStorage files{keyFolder(), faked, random, [this](const fs::path& temporary) {
                         if (beforeRename) beforeRename(temporary);
                       }};
  OpenSslKeyChannelCrypto crypto;
  RecipientKeyStorage storage{files, crypto};
};

TEST_F(FileKeyStorageTest, KeepsOneFilePerKeyThatSurvivesARestart) {
  const RecipientPublicJwk key = storage.EnsureRecipientKey(identity());
  // The second call finds the key file and returns the same key instead of making another.
  EXPECT_EQ(storage.EnsureRecipientKey(identity()), key);
  EXPECT_EQ(fileNamesIn(keyFolder()), std::vector<std::string>{RecipientKeyName(crypto, identity()) + ".key"});
  EXPECT_EQ(faked.lastDescription(), keyFileDescription);

  // Another storage over the same files, as after the program restarts.
  FileDataProtection protectionAgain(root() / "zelvane" / "data-protection.key", random);
  // Goes to a real protection directly and shares no object with the first storage but the random
  // source, so the key can come only from the files.
  FileKeyStorage filesAgain(keyFolder(), protectionAgain, random);
  RecipientKeyStorage storageAgain(filesAgain, crypto);
  EXPECT_EQ(storageAgain.ReadRecipientKey(identity()), key);
  IndependentEcdhPeer peer;
  const RecipientPublicJwk peerJwk{"EC", "P-256", Base64UrlEncode(peer.x()), Base64UrlEncode(peer.y())};
  // Equal secrets show that the stored scalar opens again, which reading the public key alone
  // would not.
  EXPECT_EQ(storageAgain.DeriveRecipientSecret(identity(), peerJwk).sharedSecret,
            storage.DeriveRecipientSecret(identity(), peerJwk).sharedSecret);

  EXPECT_NE(storage.EnsureRecipientKey(identity(2)), key);
  EXPECT_EQ(fileNamesIn(keyFolder()).size(), 2u);
}

TEST_F(FileKeyStorageTest, DeriveMatchesAnIndependentEcdh) {
  const RecipientPublicJwk own = storage.EnsureRecipientKey(identity());
  IndependentEcdhPeer peer;
  const RecipientPublicJwk peerJwk{"EC", "P-256", Base64UrlEncode(peer.x()), Base64UrlEncode(peer.y())};
  const DerivedRecipientSecret derived = storage.DeriveRecipientSecret(identity(), peerJwk);
  EXPECT_EQ(derived.publicJwk, own);
  // The peer computes the secret by its own code, so a wrong byte order on the storage's side
  // would show here.
  EXPECT_EQ(derived.sharedSecret, peer.sharedSecretWith(DecodeJwkCoordinate(own.x), DecodeJwkCoordinate(own.y)));
  // The scalar was opened with the key file's own entropy.
  EXPECT_EQ(faked.lastUnprotectEntropy(),
            bytesOf(KeyFileEntropy(RecipientKeyName(crypto, identity()), DecodeJwkCoordinate(own.x),
                                   DecodeJwkCoordinate(own.y))));

  // The key file is intact; only opening the scalar fails, and that is reported as a failed
  // agreement.
  faked.failUnprotect(true);
  EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), peerJwk); }),
            "runtime_error: CNG key agreement failed");
}

TEST_F(FileKeyStorageTest, DeleteRemovesTheFile) {
  storage.EnsureRecipientKey(identity());
  EXPECT_TRUE(storage.DeleteRecipientKey(identity()));
  EXPECT_TRUE(fileNamesIn(keyFolder()).empty());
  EXPECT_THROW(storage.ReadRecipientKey(identity()), Z7KeyAuthorityRecipientKeyMissingError);
  // Deleting an absent key is reported as false, not thrown.
  EXPECT_FALSE(storage.DeleteRecipientKey(identity()));
}

// Each case breaks another step of finalizeKey. All must end in the same error and leave the
// folder empty, with no temporary file either.
TEST_F(FileKeyStorageTest, AFailureAtEachStepOfCreationLeavesNoKeyFile) {
  struct Case {
    const char* name;
    std::function<void()> inject;
  };
  const Case cases[] = {
      {"protection fails", [&] { faked.failProtect(true); }},
      {"protection gives nothing", [&] { faked.overrideProtected(Bytes{}); }},
      {"protection gives too much", [&] { faked.overrideProtected(Bytes(16'385, 1)); }},
      {"failure after the temporary file is written",
       [&] { beforeRename = [](const fs::path&) { throw std::runtime_error("injected"); }; }},
      {"temporary file gone before the rename", [&] { beforeRename = [](const fs::path& t) { fs::remove(t); }; }},
  };
  for (const auto& c : cases) {
    c.inject();
    EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), "runtime_error: CNG key finalization failed")
        << c.name;
    // Also the precondition of the next case: with a key file left, the next call would find it
    // and not reach finalization.
    EXPECT_TRUE(fileNamesIn(keyFolder()).empty()) << c.name;
    // Undoes all the injections, whichever case ran, so that they do not add up.
    faked.failProtect(false);
    faked.overrideProtected(std::nullopt);
    beforeRename = nullptr;
  }
  // With nothing injected, the same call makes the key.
  storage.EnsureRecipientKey(identity());
  EXPECT_EQ(fileNamesIn(keyFolder()).size(), 1u);
}

TEST_F(FileKeyStorageTest, AKeyFileThatAppearsMeanwhileIsNeverOverwritten) {
  const fs::path file = keyFileOf(identity());
  const Bytes planted = bytesOf("someone else's key file");
  // Plays another program that takes the name after createPersistedKey found it free and before
  // the rename.
  beforeRename = [&](const fs::path&) {
    writeFileBytes(file, planted);
    // With mode 0600 the later refusals come from the content, not from the permissions.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  };
  EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), "runtime_error: CNG key finalization failed");
  EXPECT_EQ(readFileBytes(file), planted);
  // The single entry shows that the temporary file was cleaned up after the lost race.
  EXPECT_EQ(fileNamesIn(keyFolder()), std::vector<std::string>{file.filename().string()});
  beforeRename = nullptr;
  // It does not open as a key, and is not replaced by one either.
  EXPECT_EQ(failureOf([&] { storage.ReadRecipientKey(identity()); }), "runtime_error: CNG recipient key lookup failed");
  EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), "runtime_error: CNG key creation failed");
  EXPECT_EQ(readFileBytes(file), planted);
  // The check after the test would fail on this file.
  fs::remove(file);
}

TEST_F(FileKeyStorageTest, AKeyFileOthersCouldReadIsRefusedAndKept) {
  const RecipientPublicJwk key = storage.EnsureRecipientKey(identity());
  const fs::path file = keyFileOf(identity());
  const Bytes content = readFileBytes(file);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(failureOf([&] { storage.ReadRecipientKey(identity()); }), "runtime_error: CNG recipient key lookup failed");
  EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity()); }), "runtime_error: CNG key creation failed");
  EXPECT_EQ(readFileBytes(file), content);
  // With the mode restored the same file opens again, so the refusal did no damage; the check
  // after the test needs 0600 too.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(storage.ReadRecipientKey(identity()), key);
}

TEST_F(FileKeyStorageTest, AKeyFileBehindALinkIsNotFollowed) {
  storage.EnsureRecipientKey(identity(1));
  const fs::path target = keyFileOf(identity(1));
  const fs::path link = keyFileOf(identity(2));
  // The target is a valid key file with the right mode, and opening a key does not unwrap its
  // scalar, so the refusal has to come from the link itself.
  fs::create_symlink(target, link);
  EXPECT_EQ(failureOf([&] { storage.ReadRecipientKey(identity(2)); }),
            "runtime_error: CNG recipient key lookup failed");
  EXPECT_EQ(failureOf([&] { storage.EnsureRecipientKey(identity(2)); }), "runtime_error: CNG key creation failed");
  EXPECT_TRUE(fs::is_symlink(link));
  // Read through the link, the file would be checked under the second name, whose entropy does not
  // open the scalar.
  fs::remove(link);
}

TEST_F(FileKeyStorageTest, TheProviderKeepsItsOwnRules) {
  auto provider = files.openProvider();
  ASSERT_NE(provider, nullptr);
  std::unique_ptr<KeyStorageKey> created;
  ASSERT_EQ(provider->createPersistedKey("Key.A", created), KeyStorageStatus::success);
  Bytes blob;
  // Nothing of a key is out before it is finalized, and no export policy but "never" is taken.
  EXPECT_EQ(provider->exportPublicBlob(*created, blob), KeyStorageStatus::failure);
  EXPECT_EQ(provider->setExportPolicy(*created, 1), KeyStorageStatus::failure);
  EXPECT_EQ(provider->setExportPolicy(*created, 0), KeyStorageStatus::success);
  std::unique_ptr<KeyStorageKey> second;
  // Succeeds because the first key has not been finalized and nothing is on disk yet.
  ASSERT_EQ(provider->createPersistedKey("Key.A", second), KeyStorageStatus::success);
  ASSERT_EQ(provider->finalizeKey(*created), KeyStorageStatus::success);
  // The key is persisted by now, and finalizing and setting a policy are for created keys.
  EXPECT_EQ(provider->finalizeKey(*created), KeyStorageStatus::failure);
  EXPECT_EQ(provider->setExportPolicy(*created, 0), KeyStorageStatus::failure);
  // The second creation of the same name finds the first finalized and does not replace it.
  EXPECT_EQ(provider->finalizeKey(*second), KeyStorageStatus::exists);
  // The second key was never finalized, so deleting it succeeds without touching the file of the
  // first, although both carry the same name.
  EXPECT_EQ(provider->deleteKey(std::move(second)), KeyStorageStatus::success);
  std::unique_ptr<KeyStorageKey> third;
  EXPECT_EQ(provider->createPersistedKey("Key.A", third), KeyStorageStatus::exists);
  ASSERT_EQ(provider->exportPublicBlob(*created, blob), KeyStorageStatus::success);
  EXPECT_EQ(blob.size(), p256PublicBlobLength);
  std::unique_ptr<KeyStorageKey> imported;
  // One byte short of a public-key blob.
  EXPECT_EQ(provider->importPublicBlob(Bytes(blob.begin(), blob.end() - 1), imported), KeyStorageStatus::failure);
  ASSERT_EQ(provider->importPublicBlob(blob, imported), KeyStorageStatus::success);
  Bytes secret;
  // The roles are swapped: an imported public key cannot stand in for the private one.
  EXPECT_EQ(provider->agreeRawSecret(*imported, *created, secret), KeyStorageStatus::failure);
  EXPECT_EQ(provider->deleteKey(std::move(imported)), KeyStorageStatus::failure);
  EXPECT_EQ(fileNamesIn(keyFolder()), std::vector<std::string>{"Key.A.key"});
  // The object that was created and then finalized deletes the file without being reopened.
  EXPECT_EQ(provider->deleteKey(std::move(created)), KeyStorageStatus::success);
  EXPECT_TRUE(fileNamesIn(keyFolder()).empty());
}

TEST_F(FileKeyStorageTest, AKeyFileWithAnotherPublicKeyDoesNotOpenItsScalar) {
  storage.EnsureRecipientKey(identity());
  const fs::path file = keyFileOf(identity());
  const Bytes original = readFileBytes(file);
  IndependentEcdhPeer other;
  Bytes changed = original;
  const Bytes blob = p256PublicBlob(other.x(), other.y());
  // The other point is valid and the blob keeps its place at offset 9, so the file still parses.
  // What fails is the unwrapping, because the entropy is built from the new point.
  std::copy(blob.begin(), blob.end(), changed.begin() + keyFileHeader);
  writeFileBytes(file, changed);
  IndependentEcdhPeer peer;
  const RecipientPublicJwk peerJwk{"EC", "P-256", Base64UrlEncode(peer.x()), Base64UrlEncode(peer.y())};
  EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), peerJwk); }),
            "runtime_error: CNG key agreement failed");
  writeFileBytes(file, original);
  // An empty string means that nothing was thrown: with the original bytes back, the same call
  // works.
  EXPECT_EQ(failureOf([&] { storage.DeriveRecipientSecret(identity(), peerJwk); }), "");
}

TEST_F(FileKeyStorageTest, AnUnusableFolderMakesTheStoreUnavailable) {
  const fs::path notAFolder = root() / "zelvane" / "not-a-folder";
  fs::create_directories(notAFolder.parent_path());
  // A regular file stands where the folder should be, so no provider can be opened.
  writeFileBytes(notAFolder, bytesOf("x"));
  FileKeyStorage blocked(notAFolder, faked, random);
  RecipientKeyStorage blockedStorage(blocked, crypto);
  EXPECT_FALSE(blockedStorage.IsRecipientStoreAvailable());
  EXPECT_EQ(failureOf([&] { blockedStorage.EnsureRecipientKey(identity()); }),
            "runtime_error: CNG provider unavailable");
  storage.IsRecipientStoreAvailable();  // makes the key folder, for the check after the test
}

TEST_F(FileKeyStorageTest, OnlyPlainNamesBecomeFiles) {
  EXPECT_EQ(files.fileOf("Zelvane.Z7.KeyAuthorityRecipient.00ff"),
            keyFolder() / "Zelvane.Z7.KeyAuthorityRecipient.00ff.key");
  // In turn: empty, leading dot, leading dot with a slash, slash, space, and bytes outside ASCII.
  for (const char* name : {"", ".hidden", "../escape", "a/b", "a b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(files.fileOf(name)) << name;
  }
  // One character over the limit of 200.
  EXPECT_FALSE(files.fileOf(std::string(201, 'a')));
  auto provider = files.openProvider();
  ASSERT_NE(provider, nullptr);
  std::unique_ptr<KeyStorageKey> key;
  // A name that cannot be a key is a failure, while a proper name without a file, as in the last
  // line, is badKeyset.
  EXPECT_EQ(provider->openKey("../escape", key), KeyStorageStatus::failure);
  EXPECT_EQ(provider->createPersistedKey("../escape", key), KeyStorageStatus::failure);
  EXPECT_EQ(provider->openKey("absent", key), KeyStorageStatus::badKeyset);
}

}  // namespace
}  // namespace zelvane
