/*
 * Checks the secure store, the sources of its master key and the UTF-8 checks it relies on. One
 * set of contract tests runs against four setups behind a common harness, where opening a second
 * store on the same storage stands for a restart. The file tests then rebuild the encrypted file
 * byte by byte with their own sealing helpers, which works because a counting random source makes
 * each id, nonce and key known in advance. Commit hooks hold or break a write halfway, to test
 * crashes, ordering and other writers. Tests against the real keychain are skipped unless an
 * environment flag turns them on.
 */
#include "app/platform/secure_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/xchacha20_poly1305.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/secure_store_fake.h"
#include "app/platform/secure_store_key_source.h"
#include "app/platform/secure_store_key_source_fake.h"
#include "app/platform/utf8_text.h"
#include "tests/support/warning_capture.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;
using Reason = SecureStorageUnavailableException::Reason;

// Waits for one task and hands back its result or lets its exception out. The 20 second limit is
// longer than the waits inside the tests (5 seconds in a commit hook, 10 seconds as the keychain's
// default timeout), so those end first and their own outcome is what the test sees.
template <typename T>
T run(QCoro::Task<T> task) {
  return runToCompletion(std::move(task), std::chrono::seconds(20));
}

// A file that cannot be opened gives empty bytes and no error, so a comparison with empty content
// would also hold for a file that does not exist.
Bytes fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rewrites an existing file in place, so it keeps its inode; the tests of outside changes count on
// that. The default mode is 0600, the one mode the key file source accepts.
void writeBytes(const fs::path& file, ByteView bytes,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  {
    // The inner block closes the stream before the mode is set and before the caller goes on, so
    // the bytes have left the stream's buffer by the time a store opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Replaces the mode the file was created with, so the result does not depend on the umask of the
  // process running the tests.
  fs::permissions(file, perms);
}

// Values wrap after 0xff: sequence(0xf0, 32) runs from 0xf0 to 0xff and then from 0x00 to 0x0f.
// The tests use it to say which stretch of CountingRandom's output a key, id or nonce took.
Bytes sequence(std::uint8_t first, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// Deterministic "randomness": consecutive byte values, so tests know every
// key and nonce the store makes.
class CountingRandom final : public SecureRandom {
 public:
  explicit CountingRandom(std::uint8_t next = 0x40) : next_(next) {}
  // The counter goes on across calls, so the order in which a store draws its bytes shows in the
  // file: from 0x40 a 16-byte id takes 0x40 to 0x4f and the 24-byte nonce after it 0x50 to 0x67.
  // It wraps after 256 bytes, and values then come again.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) byte = next_++;
  }

 private:
  std::uint8_t next_;
};

// Only the exact value "1" turns the keychain tests on; an unset flag, an empty one or a word such
// as "true" leaves them off.
bool keychainTestsEnabled() {
  const char* flag = std::getenv("ZELVANE_TEST_KEYCHAIN");
  return flag != nullptr && std::string(flag) == "1";
}

// The process id keeps test runs going on at the same time apart, and the counter keeps the
// entries within one run apart. Process 4242 gets zelvane.test.4242.0 and then
// zelvane.test.4242.1. Whoever takes a name must delete its entry, since the keychain outlives the
// process.
QString uniqueEntryName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("zelvane.test.%1.%2").arg(::getpid()).arg(counter++);
}

// Expects `operation` to fail with SecureStorageUnavailableException for `reason`.
void expectUnavailable(const std::function<void()>& operation, Reason reason) {
  // An exception of another type is not caught here and reaches the test as an error of its own.
  // The text is the same for all reasons, so the reason is compared separately, and the detail is
  // printed when it differs.
  try {
    operation();
    ADD_FAILURE() << "no SecureStorageUnavailableException";
  } catch (const SecureStorageUnavailableException& error) {
    EXPECT_EQ(error.text(), "Secure storage is unavailable.");
    EXPECT_EQ(error.reason(), reason) << error.detail();
  }
}

// Every operation of `store` fails for `reason`.
void expectEveryOperationUnavailable(SecureStore& store, Reason reason) {
  // The calls run one after another on the same store object, so the later ones also show that an
  // earlier failure left nothing behind from which the store would answer.
  expectUnavailable([&] { run(store.read("zelvane.a")); }, reason);
  expectUnavailable([&] { run(store.contains("zelvane.a")); }, reason);
  expectUnavailable([&] { run(store.readAll()); }, reason);
  expectUnavailable([&] { run(store.write("zelvane.b", "v")); }, reason);
  expectUnavailable([&] { run(store.remove("zelvane.a")); }, reason);
}

// ---------------------------------------------------------------------------
// The contract, run against every implementation.

class SecureStoreHarness {
 public:
  // The fixture holds the harness by a pointer to this base, so the destructor must be virtual:
  // without it the keychain harness would not get to delete its entry.
  virtual ~SecureStoreHarness() = default;
  // A new store object on the same storage (as after a restart).
  virtual std::unique_ptr<SecureStore> open() = 0;
};

class InMemoryHarness final : public SecureStoreHarness {
 public:
  // The backing plays the part of the file. The stores opened here share it, and the harness keeps
  // it alive between them, so entries outlive the store object that wrote them.
  std::unique_ptr<SecureStore> open() override { return std::make_unique<InMemorySecureStore>(backing_); }

 private:
  std::shared_ptr<InMemorySecureStore::Backing> backing_ = std::make_shared<InMemorySecureStore::Backing>();
};

class FileHarness : public SecureStoreHarness {
 public:
  // Opened stores use the harness's key source and random source, so they must go before the
  // harness does. The "data" folder is not made here: the first write has to create it.
  std::unique_ptr<SecureStore> open() override {
    return std::make_unique<FileSecureStore>(file(), keySource(), random_);
  }
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  fs::path file() const { return folder() / "data" / "secure_store.json"; }
  // The key source lives in the derived class, which is built after this base and destroyed before
  // it. The temporary folder is therefore there for the whole life of the source.
  virtual SecureStoreKeySource& keySource() = 0;

 private:
  QTemporaryDir dir_;
  CountingRandom random_;
};

class FakeKeychainHarness final : public FileHarness {
 public:
  SecureStoreKeySource& keySource() override { return keys_; }

 private:
  InMemorySecureStoreKeySource keys_;
};

class KeyFileHarness final : public FileHarness {
 public:
  // The source is built before its file exists, which works because the file is read on request
  // and not on construction. folder() can be called this early because the base class, with the
  // temporary folder, is already complete.
  KeyFileHarness() : keys_(folder() / "master.key") { writeBytes(folder() / "master.key", sequence(1, 32)); }
  SecureStoreKeySource& keySource() override { return keys_; }

 private:
  KeyFileSecureStoreKeySource keys_;
};

class RealKeychainHarness final : public FileHarness {
 public:
  RealKeychainHarness() : keys_(scheduler_, uniqueEntryName()) {}
  // Runs while keys_ and scheduler_ still exist. Deleting succeeds when there is no entry, so
  // tests that never made a key clean up the same way. The exception is caught because one leaving
  // a destructor would end the process.
  ~RealKeychainHarness() override {
    try {
      run(keys_.deleteMasterKey());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "cleaning the keychain failed: " << error.what();
    }
  }
  SecureStoreKeySource& keySource() override { return keys_; }

 private:
  // Declared before keys_, which holds a reference to it: members are built in this order and
  // destroyed in the reverse one.
  RealScheduler scheduler_;
  KeychainSecureStoreKeySource keys_;
};

enum class Implementation { inMemory, fileWithFakeKeychain, fileWithKeyFile, fileWithRealKeychain };

class SecureStoreContractTest : public ::testing::TestWithParam<Implementation> {
 protected:
  // A skip in SetUp returns at once and leaves harness_ null. Googletest then does not run the
  // test body, so the bodies use harness_ without a check.
  void SetUp() override {
    switch (GetParam()) {
      case Implementation::inMemory:
        harness_ = std::make_unique<InMemoryHarness>();
        break;
      case Implementation::fileWithFakeKeychain:
        harness_ = std::make_unique<FakeKeychainHarness>();
        break;
      case Implementation::fileWithKeyFile:
        harness_ = std::make_unique<KeyFileHarness>();
        break;
      case Implementation::fileWithRealKeychain:
        // The test script sets the flag inside a D-Bus session with an
        // unlocked keyring; anywhere else the keychain cannot be used.
        if (!keychainTestsEnabled()) GTEST_SKIP() << "ZELVANE_TEST_KEYCHAIN is not 1";
        harness_ = std::make_unique<RealKeychainHarness>();
        break;
    }
  }
  std::unique_ptr<SecureStoreHarness> harness_;
};

TEST_P(SecureStoreContractTest, AnEmptyStoreHasNoEntries) {
  auto store = harness_->open();
  EXPECT_EQ(run(store->read("zelvane.absent")), std::nullopt);
  EXPECT_FALSE(run(store->contains("zelvane.absent")));
  EXPECT_TRUE(run(store->readAll()).empty());
  // Removing an entry that is not there succeeds and changes nothing, which the next line confirms
  // through a second store.
  run(store->remove("zelvane.absent"));
  EXPECT_TRUE(run(harness_->open()->readAll()).empty());
}

TEST_P(SecureStoreContractTest, EntriesRoundTripAndSurviveReopening) {
  const Entries entries = {
      {"zelvane.empty", ""},
      {"zelvane.json", R"({"a":[1,2],"b":"\u00e9"})"},
      {"zelvane.unicode", "Grüße \xF0\x9F\x90\xA2\n\t\"\\"},
      {"zelvane.large", std::string(200000, 'x')},
      {"key with spaces \"quotes\" and\nnewline", "v"},
      {"", "empty key"},
  };
  auto store = harness_->open();
  for (const auto& [key, value] : entries) run(store->write(key, value));

  auto reopened = harness_->open();
  // The store that wrote may answer from what it knows, while the reopened one has to get the
  // entries from the storage. Both must give the same result.
  for (auto* s : {store.get(), reopened.get()}) {
    for (const auto& [key, value] : entries) {
      SCOPED_TRACE(key.substr(0, 40));
      EXPECT_EQ(run(s->read(key)), value);
      EXPECT_TRUE(run(s->contains(key)));
    }
    EXPECT_EQ(run(s->readAll()), entries);
    // Keys are compared byte for byte: "zelvane.empty" exists, "zelvane.Empty" does not.
    EXPECT_FALSE(run(s->contains("zelvane.Empty")));
  }
}

TEST_P(SecureStoreContractTest, OverwriteAndRemoveChangeOnlyTheirKey) {
  auto store = harness_->open();
  run(store->write("zelvane.a", "1"));
  run(store->write("zelvane.b", "2"));
  run(store->write("zelvane.a", "changed"));
  run(store->remove("zelvane.b"));
  // The second removal finds no entry and must still succeed without touching "zelvane.a".
  run(store->remove("zelvane.b"));
  EXPECT_EQ(run(harness_->open()->readAll()), (Entries{{"zelvane.a", "changed"}}));
  EXPECT_FALSE(run(store->contains("zelvane.b")));
}

TEST_P(SecureStoreContractTest, OperationsStartedTogetherTakeEffectInCallOrder) {
  auto store = harness_->open();
  // None is awaited before all have started: none may lose another's change.
  std::vector<QCoro::Task<void>> changes;
  changes.push_back(store->write("zelvane.a", "1"));
  changes.push_back(store->write("zelvane.b", "2"));
  changes.push_back(store->write("zelvane.c", "3"));
  changes.push_back(store->remove("zelvane.a"));
  changes.push_back(store->write("zelvane.b", "2b"));
  // Started last, so it must see the five changes before it: a, b and c are written, a is removed
  // and b becomes "2b", which leaves b and c. An operation that worked on a state taken before an
  // earlier one had finished would bring back a lost entry or drop a new one.
  auto all = store->readAll();
  for (auto& change : changes) run(std::move(change));
  EXPECT_EQ(run(std::move(all)), (Entries{{"zelvane.b", "2b"}, {"zelvane.c", "3"}}));
  EXPECT_EQ(run(harness_->open()->readAll()), (Entries{{"zelvane.b", "2b"}, {"zelvane.c", "3"}}));
}

TEST_P(SecureStoreContractTest, HoldsValueComparesTheEntryWithoutHandingItOut) {
  auto store = harness_->open();
  run(store->write("zelvane.a", "value"));
  auto text = [](const char* value) { return std::make_shared<const std::string>(value); };
  EXPECT_TRUE(run(store->holdsValue("zelvane.a", text("value"))));
  EXPECT_TRUE(run(harness_->open()->holdsValue("zelvane.a", text("value"))));
  // A text cut short, a longer one, one in another case and the empty one: none of them counts as
  // the value, so neither a common start nor a comparison that ignores case is enough.
  for (const char* other : {"valu", "value2", "Value", ""}) {
    EXPECT_FALSE(run(store->holdsValue("zelvane.a", text(other)))) << other;
  }
  // An absent entry is not the same as an entry holding the empty text, and a null text matches
  // nothing. Both answer false and do not throw, unlike the key that is not UTF-8 below.
  EXPECT_FALSE(run(store->holdsValue("zelvane.absent", text(""))));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", nullptr)));
  run(store->write("zelvane.a", "changed"));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", text("value"))));
  EXPECT_THROW(run(store->holdsValue("bad \xED\xA0\x80", text("value"))), ArgumentError);
}

TEST_P(SecureStoreContractTest, ASharedWriteIsAWriteOfItsText) {
  auto store = harness_->open();
  auto text = [](const char* value) { return std::make_shared<const std::string>(value); };
  const auto first = text("value one");
  run(store->writeShared("zelvane.a", first, std::nullopt));
  EXPECT_TRUE(run(store->holdsValue("zelvane.a", first)));
  const auto second = text("value two");
  // The splice says that the first 6 bytes of "value one" stay and none at its end, so the change
  // is "two" in place of "one". What is stored must still be the full new text.
  run(store->writeShared("zelvane.a", second, SecureStoreSplice{first, 6, 0}));
  EXPECT_EQ(run(harness_->open()->read("zelvane.a")), "value two");
  EXPECT_TRUE(run(store->holdsValue("zelvane.a", text("value two"))));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", first)));
  // This splice keeps nothing of the old text, so the whole new text counts as changed and is
  // checked. The refusal must leave the entry as it was.
  EXPECT_THROW(run(store->writeShared("zelvane.a", text("bad \xED\xA0\x80"), SecureStoreSplice{second, 0, 0})),
               ArgumentError);
  EXPECT_EQ(run(store->read("zelvane.a")), "value two");
}

TEST_P(SecureStoreContractTest, TextsThatAreNotUtf8AreRefused) {
  auto store = harness_->open();
  const std::string invalid = "bad \xED\xA0\x80";  // an encoded surrogate
  // The same bad text is tried once as a value and once as a key. The check covers both, and a
  // refused write leaves no entry, as the empty readAll at the end shows.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"zelvane.k", invalid}, {invalid, "v"}}) {
    try {
      run(store->write(key, value));
      ADD_FAILURE() << "accepted invalid UTF-8";
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.message(), "Must be valid UTF-8.");
    }
  }
  EXPECT_THROW(run(store->read(invalid)), ArgumentError);
  EXPECT_TRUE(run(store->readAll()).empty());
}

// Overwrites of a stored value are checked against it: a change that cuts a
// character of the old value at the edge of what the two share is refused,
// and the old value stays.
TEST_P(SecureStoreContractTest, AnOverwriteThatCutsACharacterIsRefusedAndTheOldValueStays) {
  // The "é" takes bytes 9001 and 9002, with long equal parts on both sides. A check that looks
  // only at the changed middle has very little to look at here.
  const std::string stored = std::string(9000, 'a') + "x\xC3\xA9y" + std::string(9000, 'b');  // "é"
  auto store = harness_->open();
  run(store->write("zelvane.k", stored));
  const std::string head(9000, 'a');
  const std::string tail(9000, 'b');
  // With the lead byte removed, the new text shares 9001 bytes at the start and 9002 at the end
  // with the old one, which is its whole length of 18003. The changed part is empty, and the
  // mistake shows only where the two kept parts meet. The text cut after the lead byte likewise
  // has no new bytes.
  for (const std::string& invalid : {
           head + "x\xC3\x28y" + tail,  // the lead byte kept, its continuation changed
           head + "x\x28\xA9y" + tail,  // the continuation kept, its lead byte changed
           head + "x\xC3",              // cut after the lead byte
           head + "x\xA9y" + tail,      // the lead byte removed
       }) {
    EXPECT_THROW(run(store->write("zelvane.k", invalid)), ArgumentError);
  }
  EXPECT_EQ(run(harness_->open()->read("zelvane.k")), stored);
  // "ü" shares its lead byte 0xC3 with "é", so this change also starts inside a character. It is
  // valid and must be taken: a difference in mid-character is no reason to refuse by itself.
  const std::string changed = head + "x\xC3\xBCy" + tail;  // "ü"
  run(store->write("zelvane.k", changed));
  EXPECT_EQ(run(harness_->open()->read("zelvane.k")), changed);
}

INSTANTIATE_TEST_SUITE_P(Implementations, SecureStoreContractTest,
                         ::testing::Values(Implementation::inMemory, Implementation::fileWithFakeKeychain,
                                           Implementation::fileWithKeyFile, Implementation::fileWithRealKeychain),
                         [](const auto& info) -> std::string {
                           // Names the test cases, so a failure shows which implementation it
                           // belongs to. Googletest takes letters, digits and underscores here,
                           // and the names must differ from each other.
                           switch (info.param) {
                             case Implementation::inMemory:
                               return "InMemory";
                             case Implementation::fileWithFakeKeychain:
                               return "FileWithFakeKeychain";
                             case Implementation::fileWithKeyFile:
                               return "FileWithKeyFile";
                             case Implementation::fileWithRealKeychain:
                               return "FileWithRealKeychain";
                           }
                           return "Unknown";
                         });

TEST(InMemorySecureStoreTest, CanStandForUnavailableStorage) {
  InMemorySecureStore store;
  // The flag sits in the backing and not in the store object, so stores sharing one backing would
  // become unavailable together.
  store.backing()->available = false;
  expectEveryOperationUnavailable(store, Reason::keychainUnavailable);
}

// ---------------------------------------------------------------------------
// The encrypted file.

constexpr char kAad[] = "zelvane.secure-store.v1";

// A store file built here independently of the store: the format as documented.
Bytes sealByHand(ByteView key, ByteView nonce, const std::string& plaintext, const std::string& aad = kAad,
                 const std::string& version = "1") {
  // The version is put into the JSON unquoted and is independent of the associated data, so a test
  // can claim one version in the envelope and seal for another. The store has to refuse such a
  // mix.
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key, nonce, bytesOf(plaintext), bytesOf(aad));
  return bytesOf(R"({"format":"zelvane.secure-store","version":)" + version + R"(,"nonce":")" +
                 base64EncodePadded(nonce) + R"(","ciphertext":")" + base64EncodePadded(sealed.ciphertext) +
                 R"(","tag":")" + base64EncodePadded(sealed.tag) + R"("})");
}

// The same for the current form: the snapshot line of the file `id`, and the
// line of its record `number`.
std::string snapshotByHand(ByteView key, ByteView id, ByteView nonce, const std::string& plaintext) {
  // The id is part of the associated data, which ties the ciphertext to this file: under another
  // id the same bytes no longer open. The members stand in a fixed order, because the tests
  // compare the line byte for byte.
  const std::string aad = "zelvane.secure-store.v2.snapshot:" + base64EncodePadded(id);
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key, nonce, bytesOf(plaintext), bytesOf(aad));
  return R"({"format":"zelvane.secure-store","version":2,"id":")" + base64EncodePadded(id) + R"(","nonce":")" +
         base64EncodePadded(nonce) + R"(","ciphertext":")" + base64EncodePadded(sealed.ciphertext) + R"(","tag":")" +
         base64EncodePadded(sealed.tag) + "\"}\n";
}

std::string recordByHand(ByteView key, ByteView id, std::uint64_t number, ByteView nonce,
                         const std::string& plaintext) {
  // The number is sealed in but not written on the line; a reader takes it from the record's place
  // in the log. That is how a swapped, repeated or dropped record is noticed. The line holds 24
  // bytes of nonce, the ciphertext and 16 bytes of tag, so a decoded record has at least 40 bytes.
  const std::string aad = "zelvane.secure-store.v2.record:" + base64EncodePadded(id) + ":" + std::to_string(number);
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key, nonce, bytesOf(plaintext), bytesOf(aad));
  Bytes joined(nonce.begin(), nonce.end());
  joined.insert(joined.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  joined.insert(joined.end(), sealed.tag.begin(), sealed.tag.end());
  return base64EncodePadded(joined) + "\n";
}

// A text of the bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bin(const char (&literal)[N]) {
  // A string made from a plain char pointer would end at the first zero byte. N counts the
  // terminating zero as well, so bin("\x01\x00"), where N is 3, gives two bytes.
  return std::string(literal, N - 1);
}

std::string bigEndian(std::uint64_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  // Fills from the last byte to the first: bigEndian(9, 4) gives 00 00 00 09. Higher bytes of the
  // value that do not fit into the width asked for are dropped.
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  return out;
}

// Record plaintexts as the file holds them.
std::string changeRecord(const std::string& key, std::uint64_t prefix, std::uint64_t suffix,
                         const std::string& middle) {
  // The new value is the first `prefix` bytes of the old one, then `middle`, then the last
  // `suffix` bytes of the old one. For "hello world" to "hello brave world" these are 6, 5 and
  // "brave ". For an entry that did not exist both counts are 0 and the middle is the whole value.
  return "\x01" + bigEndian(key.size(), 4) + key + bigEndian(prefix, 8) + bigEndian(suffix, 8) + middle;
}
// Nothing follows the key; trailing bytes make the record invalid, as the damage cases below show.
std::string removeRecord(const std::string& key) { return "\x02" + bigEndian(key.size(), 4) + key; }

// Each line keeps its line feed, so joining the lines gives the content again. A last line without
// one is returned too: "a\nbc" gives "a\n" and "bc". Empty content gives no lines.
std::vector<std::string> linesOf(const Bytes& content) {
  std::vector<std::string> lines;
  std::string text = textOf(content);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

class FileSecureStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(dir_.path().toStdString()) / "data"; }
  fs::path file() const { return folder() / "secure_store.json"; }
  // Stores opened here share the file, the key source and the random source, but nothing they hold
  // in memory. A test that wants to know what is on disk therefore reads through a new one.
  std::unique_ptr<FileSecureStore> open() { return std::make_unique<FileSecureStore>(file(), keys_, random_); }

  QTemporaryDir dir_;
  InMemorySecureStoreKeySource keys_;
  CountingRandom random_{0x40};
};

TEST_F(FileSecureStoreTest, TheFileIsTheDocumentedSnapshotAndLogAndHoldsNothingInClear) {
  // Setting the key beforehand fixes the byte count: the store draws no key, so the first 16
  // random bytes become the file's id, the next 24 the snapshot's nonce, and each record takes 24
  // more, starting at 0x68, 0x80 and 0x98.
  keys_.key = sequence(0, 32);
  const Bytes key = sequence(0, 32);
  const Bytes id = sequence(0x40, 16);  // the first bytes the random source gives
  run(open()->write("zelvane.a", "hello world"));
  const std::string snapshot = snapshotByHand(key, id, sequence(0x50, 24), R"({"zelvane.a":"hello world"})");
  EXPECT_EQ(textOf(fileBytes(file())), snapshot);
  // Written out as literals, independently of the base64 helper that both the store and the
  // helpers here could share. The 119 characters reach exactly to the quote that ends the nonce.
  EXPECT_EQ(snapshot.substr(0, 119), R"({"format":"zelvane.secure-store","version":2,"id":"QEFCQ0RFRkdISUpLTE1OTw==",)"
                                     R"("nonce":"UFFSU1RVVldYWVpbXF1eX2BhYmNkZWZn")");

  // Each change is one record after it, each sealed under a fresh nonce for
  // its number in this file.
  run(open()->write("zelvane.a", "hello brave world"));
  run(open()->write("zelvane.b", "x"));
  run(open()->remove("zelvane.a"));
  // "hello world" and "hello brave world" share "hello " (6 bytes) at the start and "world" (5
  // bytes) at the end. Together these are the 11 bytes of the old value, so the record only
  // inserts.
  const std::string change =
      bin("\x01\x00\x00\x00\x09"
          "zelvane.a"
          "\x00\x00\x00\x00\x00\x00\x00\x06"
          "\x00\x00\x00\x00\x00\x00\x00\x05"
          "brave ");
  const std::string added =
      bin("\x01\x00\x00\x00\x09"
          "zelvane.b"
          "\x00\x00\x00\x00\x00\x00\x00\x00"
          "\x00\x00\x00\x00\x00\x00\x00\x00"
          "x");
  const std::string removal =
      bin("\x02\x00\x00\x00\x09"
          "zelvane.a");
  EXPECT_EQ(textOf(fileBytes(file())), snapshot + recordByHand(key, id, 1, sequence(0x68, 24), change) +
                                           recordByHand(key, id, 2, sequence(0x80, 24), added) +
                                           recordByHand(key, id, 3, sequence(0x98, 24), removal));
  EXPECT_EQ(secureStoreAssociatedData(1), kAad);
  EXPECT_EQ(secureStoreSnapshotAssociatedData(id), "zelvane.secure-store.v2.snapshot:QEFCQ0RFRkdISUpLTE1OTw==");
  EXPECT_EQ(secureStoreRecordAssociatedData(id, 12), "zelvane.secure-store.v2.record:QEFCQ0RFRkdISUpLTE1OTw==:12");
  // The words searched for are in the plaintexts of the snapshot and the records, keys as well as
  // values. The header's "zelvane.secure-store" matches none of them.
  for (const char* clear : {"hello", "brave", "zelvane.a", "zelvane.b"}) {
    EXPECT_EQ(textOf(fileBytes(file())).find(clear), std::string::npos) << clear;
  }
  EXPECT_EQ(run(open()->readAll()), (Entries{{"zelvane.b", "x"}}));

  struct stat info {};
  for (const fs::path& path : {file(), fs::path(file().string() + ".lock")}) {
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type. The lock file must be as private as the store file.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
  }
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(FileSecureStoreTest, ASharedWriteTakesTheWritersSpliceOnlyFromTheVeryTextItKeeps) {
  keys_.key = sequence(0, 32);
  const Bytes key = sequence(0, 32);
  const Bytes id = sequence(0x40, 16);
  auto text = [](const char* value) { return std::make_shared<const std::string>(value); };
  auto store = open();
  const auto first = text("hello world");
  run(store->writeShared("zelvane.a", first, std::nullopt));
  // A splice from the kept text is the record's change as it says, even
  // where a comparison would find more in common ("hello " and "world").
  const auto second = text("hello brave world");
  // Keeps "h" and "ld", so the record carries the 14 bytes "ello brave wor", where a comparison
  // would have found 6 bytes at the start and 5 at the end. The longer record proves that the
  // splice was taken as given.
  run(store->writeShared("zelvane.a", second, SecureStoreSplice{first, 1, 2}));
  // A splice from another text (the one kept before, an equal copy of the
  // kept one) or one that does not fit is not taken: the change is found.
  const auto third = text("hello brave new world");
  // The splice names `first`, but the store now keeps `second`. Comparing with the kept text finds
  // 12 bytes at the start, 5 at the end and "new " between them.
  run(store->writeShared("zelvane.a", third, SecureStoreSplice{first, 1, 1}));
  const auto fourth = text("hello brave new world!");
  run(store->writeShared("zelvane.a", fourth, SecureStoreSplice{text("hello brave new world"), 0, 0}));
  const auto fifth = text("hello, brave new world!");
  // This splice starts from the kept text but claims 20 + 3 = 23 bytes of a text that has 22. It
  // is set aside, and the comparison finds "hello" (5), "," and the remaining 17 bytes.
  run(store->writeShared("zelvane.a", fifth, SecureStoreSplice{fourth, 20, 3}));
  const std::vector<std::string> lines = linesOf(fileBytes(file()));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], snapshotByHand(key, id, sequence(0x50, 24), R"({"zelvane.a":"hello world"})"));
  EXPECT_EQ(lines[1], recordByHand(key, id, 1, sequence(0x68, 24), changeRecord("zelvane.a", 1, 2, "ello brave wor")));
  EXPECT_EQ(lines[2], recordByHand(key, id, 2, sequence(0x80, 24), changeRecord("zelvane.a", 12, 5, "new ")));
  EXPECT_EQ(lines[3], recordByHand(key, id, 3, sequence(0x98, 24), changeRecord("zelvane.a", 21, 0, "!")));
  EXPECT_EQ(lines[4], recordByHand(key, id, 4, sequence(0xb0, 24), changeRecord("zelvane.a", 5, 17, ",")));
  EXPECT_EQ(run(open()->read("zelvane.a")), "hello, brave new world!");

  // The kept text is the entry's by identity, and only while the entry is
  // unchanged: another write or a removal through this store forgets it.
  EXPECT_TRUE(run(store->holdsValue("zelvane.a", fifth)));
  // Another string object with equal content also matches: being the same object is a shortcut to
  // the answer and not a condition for it.
  EXPECT_TRUE(run(store->holdsValue("zelvane.a", text("hello, brave new world!"))));
  run(store->write("zelvane.a", "hello, brave new world?"));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", fifth)));
  run(store->writeShared("zelvane.a", fifth, std::nullopt));
  run(store->remove("zelvane.a"));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", fifth)));
  run(store->writeShared("zelvane.b", fifth, std::nullopt));
  // A spliced write over a text forgotten that way is compared again.
  run(store->write("zelvane.b", "hello, brave new world?"));
  // The splice claims that the whole new text of 23 bytes is already there. If it were taken, the
  // entry would still end in "?" from the plain write above, so that write must have made the
  // store forget `fifth`.
  run(store->writeShared("zelvane.b", text("hello, brave new world!"), SecureStoreSplice{fifth, 23, 0}));
  EXPECT_EQ(run(open()->read("zelvane.b")), "hello, brave new world!");
  // A change of the file by another store object is seen, as for any read.
  run(store->writeShared("zelvane.c", first, std::nullopt));
  // `store` still keeps `first` for this entry, yet its answer must come from the file as it now
  // is. A kept text counts only while the file has not changed.
  run(open()->write("zelvane.c", "hello worlD"));
  EXPECT_FALSE(run(store->holdsValue("zelvane.c", first)));
}

TEST_F(FileSecureStoreTest, ASplicedWriteChecksTheUtf8OfTheBytesItChanges) {
  auto store = open();
  const auto before = std::make_shared<const std::string>("caf\xc3\xa9 au lait");
  run(store->writeShared("zelvane.a", before, std::nullopt));
  // The splice keeps "caf\xc3" and " au lait": the new byte ends the "é".
  const auto cut = std::make_shared<const std::string>("caf\xc3\x41 au lait");
  // The kept parts are 4 and 8 bytes, and the one new byte 0x41 is valid text by itself. The
  // mistake lies in the kept lead byte before it, so the check has to look across the edge of the
  // change.
  EXPECT_THROW(run(store->writeShared("zelvane.a", cut, SecureStoreSplice{before, 4, 8})), ArgumentError);
  const auto bad = std::make_shared<const std::string>("caf\xc3\xa9 \xff lait");
  // Here the edges fall between characters ("café " is 6 bytes, " lait" is 5) and the new byte
  // 0xff itself is wrong. The valid splice below replaces the same "au" by the three bytes of "€".
  EXPECT_THROW(run(store->writeShared("zelvane.a", bad, SecureStoreSplice{before, 6, 5})), ArgumentError);
  EXPECT_EQ(run(store->read("zelvane.a")), *before);
  const auto good = std::make_shared<const std::string>("caf\xc3\xa9 \xe2\x82\xac lait");
  run(store->writeShared("zelvane.a", good, SecureStoreSplice{before, 6, 5}));
  EXPECT_EQ(run(open()->read("zelvane.a")), *good);
}

TEST_F(FileSecureStoreTest, AFileSealedByHandIsRead) {
  keys_.key = sequence(7, 32);
  std::filesystem::create_directories(folder());
  writeBytes(file(), sealByHand(sequence(7, 32), sequence(9, 24), R"({"b":"2","a":"1"})"));
  EXPECT_EQ(run(open()->readAll()), (Entries{{"a", "1"}, {"b", "2"}}));
}

// An operation still queued when the store is destroyed never starts: it
// would use the store, its key source and its file after the store went.
TEST_F(FileSecureStoreTest, AnOperationQueuedWhenTheStoreGoesNeverStarts) {
  VirtualScheduler scheduler;
  std::optional<FileSecureStore> store;
  store.emplace(file(), keys_, random_);
  auto written = observe(store->write("zelvane.a", "1"));
  auto read = observe(store->read("zelvane.a"));
  // Both operations have been asked for, but the event loop has not run since, so they are still
  // waiting when the store goes.
  store.reset();

  scheduler.runUntilIdle();

  EXPECT_EQ(keys_.readCount, 0);
  EXPECT_EQ(keys_.storeCount, 0);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(written->done);
  EXPECT_FALSE(read->done);
}

TEST_F(FileSecureStoreTest, AMasterKeyIsMadeOnlyOnFirstUse) {
  auto store = open();
  // Reading an empty store makes no key.
  EXPECT_TRUE(run(store->readAll()).empty());
  EXPECT_EQ(keys_.storeCount, 0);
  EXPECT_FALSE(fs::exists(file()));

  run(store->write("zelvane.a", "1"));
  EXPECT_EQ(keys_.storeCount, 1);
  ASSERT_TRUE(keys_.key.has_value());
  // The key is drawn before the file's id and nonce, so it is the range 0x40 to 0x5f. In tests
  // that set the key themselves this range begins with the id instead.
  EXPECT_EQ(*keys_.key, sequence(0x40, 32));  // the first 32 bytes the random source gave
  run(store->write("zelvane.b", "2"));
  run(open()->write("zelvane.c", "3"));
  // Neither a second write nor a new store object may make another key: it would replace the one
  // the file is sealed with.
  EXPECT_EQ(keys_.storeCount, 1);
  EXPECT_EQ(run(open()->readAll()).size(), 3u);
}

// The fake source answers from the event loop, which leaves a gap between asking for the key and
// storing a new one. If the second write asked within that gap it would also find no key and make
// its own, and storeCount would be 2.
TEST_F(FileSecureStoreTest, TwoFirstWritesStartedTogetherMakeOneKey) {
  auto store = open();
  auto first = store->write("zelvane.a", "1");
  auto second = store->write("zelvane.b", "2");
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(keys_.storeCount, 1);
  EXPECT_EQ(run(open()->readAll()).size(), 2u);
}

TEST_F(FileSecureStoreTest, AMissingMasterKeyWithAnExistingFileFailsAndMakesNoNewKey) {
  run(open()->write("zelvane.a", "1"));
  const Bytes before = fileBytes(file());
  // A locked keyring answers "not found" as well.
  keys_.key.reset();
  const int stores = keys_.storeCount;

  auto store = open();
  expectEveryOperationUnavailable(*store, Reason::masterKeyMissing);
  EXPECT_EQ(keys_.storeCount, stores);
  EXPECT_FALSE(keys_.key.has_value());
  EXPECT_EQ(fileBytes(file()), before);
}

TEST_F(FileSecureStoreTest, AnUnavailableKeySourceFailsEveryOperationAndWritesNothing) {
  keys_.available = false;
  // Without a key there is not even an empty file or a new key: a write fails before it touches
  // the disk.
  expectEveryOperationUnavailable(*open(), Reason::keychainUnavailable);
  EXPECT_FALSE(fs::exists(file()));

  // Also when a store file exists already.
  keys_.available = true;
  run(open()->write("zelvane.a", "1"));
  const Bytes before = fileBytes(file());
  keys_.available = false;
  expectEveryOperationUnavailable(*open(), Reason::keychainUnavailable);
  EXPECT_EQ(fileBytes(file()), before);
}

TEST_F(FileSecureStoreTest, ADamagedFileFailsClosedAndIsLeftAsItIs) {
  const Bytes key = sequence(0, 32);
  const Bytes nonce = sequence(0x80, 24);
  const Bytes valid = sealByHand(key, nonce, R"({"zelvane.a":"1"})");
  // Adds a member or replaces one, parsing the value as JSON, so a test can put a number, a text
  // or a wrong type there while the sealed parts stay valid.
  auto withMember = [&](const std::string& name, const std::string& value) {
    auto envelope = *tryParseJson(textOf(valid));
    envelope[name] = parseJson(value, "test");
    return bytesOf(writeJson(envelope));
  };
  // Flips one bit in the middle of the decoded field and encodes it again. The base64 and the
  // lengths stay correct, so nothing but the check of the seal can notice the change.
  auto flipped = [&](const std::string& name) {
    auto envelope = *tryParseJson(textOf(valid));
    Bytes field = *base64DecodeCanonicalPadded(envelope[name].get<std::string>());
    field[field.size() / 2] ^= 0x01;
    envelope[name] = base64EncodePadded(field);
    return bytesOf(writeJson(envelope));
  };
  struct Case {
    std::string name;
    Bytes content;
  };
  // The early cases break the envelope, the middle ones the seal. The last four are sealed with
  // the right key and associated data and fail only once decrypted: the plaintext must be an
  // object of texts in which no key comes twice, so the repeated entry is refused and neither "1"
  // nor "2" is chosen.
  const std::vector<Case> cases = {
      {"empty file", {}},
      {"truncated", Bytes(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2))},
      {"not JSON", bytesOf("garbage")},
      {"extra member", withMember("extra", "1")},
      {"other format", withMember("format", R"("zelvane.other")")},
      {"version 2", withMember("version", "2")},
      {"version as text", withMember("version", R"("1")")},
      {"short nonce", withMember("nonce", '"' + base64EncodePadded(sequence(0, 23)) + '"')},
      {"nonce not base64", withMember("nonce", R"("!!!!")")},
      {"flipped ciphertext", flipped("ciphertext")},
      {"flipped tag", flipped("tag")},
      {"flipped nonce", flipped("nonce")},
      {"sealed under another key", sealByHand(sequence(1, 32), nonce, R"({"zelvane.a":"1"})")},
      {"sealed with another associated data",
       sealByHand(key, nonce, R"({"zelvane.a":"1"})", "zelvane.secure-store.v2")},
      {"version 2 with its own associated data",
       sealByHand(key, nonce, R"({"zelvane.a":"1"})", "zelvane.secure-store.v2", "2")},
      {"plaintext not an object", sealByHand(key, nonce, R"(["zelvane.a"])")},
      {"plaintext not JSON", sealByHand(key, nonce, "zelvane.a=1")},
      {"entry not a text", sealByHand(key, nonce, R"({"zelvane.a":1})")},
      {"repeated entry", sealByHand(key, nonce, R"({"zelvane.a":"1","zelvane.a":"2"})")},
  };
  std::filesystem::create_directories(folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys_.key = key;
    writeBytes(file(), c.content);
    // Writes and removals fail like reads, because going on from a damaged file would mean
    // replacing it. The lines after this check that neither the file nor the key was touched.
    expectEveryOperationUnavailable(*open(), Reason::storeDamaged);
    EXPECT_EQ(fileBytes(file()), c.content);
    EXPECT_EQ(keys_.key, key);
    EXPECT_EQ(keys_.storeCount, 0);
  }
  // The valid file itself reads.
  writeBytes(file(), valid);
  // Shows that the folder, the key and the sealing helper are right, so the failures above come
  // from the damage and not from the setup.
  EXPECT_EQ(run(open()->read("zelvane.a")), "1");
}

// Runs the event loop until `done` holds (or a watchdog of 20 s passes).
bool runEventsUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The condition is tested first, so one that already holds runs no events. On a timeout the
  // final call returns false, which the callers assert on.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return done();
}

TEST_F(FileSecureStoreTest, AWriteIsMadeDurableOffTheEventLoopAndLaterOperationsWaitForIt) {
  auto store = open();
  run(store->write("zelvane.a", "old"));
  std::atomic<bool> replacing{false};
  std::atomic<bool> released{false};
  std::thread::id replacedOn;
  // The hook runs on the thread that does the write. It stores the thread id before it sets the
  // atomic flag, and the test reads the id after seeing the flag, so the plain variable is not
  // accessed by both at once.
  store->setBeforeCommitHook([&](const fs::path&) {
    replacedOn = std::this_thread::get_id();
    replacing = true;
    // Bounded: a write made on the event loop's own thread would wait here
    // for ever otherwise (and then be found done too early below).
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  });
  auto write = observe(store->write("zelvane.a", "new"));
  auto read = observe(store->read("zelvane.a"));

  // The file is being replaced, and the event loop still runs (a timer fires).
  bool timerFired = false;
  // The hook is still waiting when this timer is due, so the timer can fire only if the event loop
  // is not the one being blocked.
  QTimer::singleShot(0, [&timerFired] { timerFired = true; });
  ASSERT_TRUE(runEventsUntil([&] { return replacing.load() && timerFired; }));
  EXPECT_NE(replacedOn, std::this_thread::get_id());
  // Neither the write nor the read queued behind it has completed meanwhile.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The write must not report success before its bytes are durable, and the read must not answer
  // "old" by overtaking the write queued before it.
  EXPECT_FALSE(write->done);
  EXPECT_FALSE(read->done);

  released = true;
  ASSERT_TRUE(runEventsUntil([&] { return write->done && read->done; }));
  EXPECT_FALSE(write->error);
  ASSERT_FALSE(read->error);
  EXPECT_EQ(read->value, std::optional<std::string>("new"));
  // The hook refers to local variables of this test that are destroyed before the store, so it is
  // taken out while they still exist.
  store->setBeforeCommitHook({});
  EXPECT_EQ(run(open()->read("zelvane.a")), "new");
}

TEST_F(FileSecureStoreTest, SnapshotsAndRecordsOfEveryCiphertextLengthMatchTheDocumentedForm) {
  // The plaintext lengths give every remainder of the base64 groups.
  for (const std::string value : {"", "x", "xy", "xyz", "xyzw", "xyzwv"}) {
    SCOPED_TRACE(value);
    keys_.key = sequence(0, 32);
    // Starting the counter again and removing the file gives every round the same id and nonces.
    // The value's length is then all that differs between rounds.
    random_ = CountingRandom(0x40);
    fs::remove(file());
    run(open()->write("zelvane.a", value));
    run(open()->write("zelvane.a", value + "!" + value));
    const Bytes id = sequence(0x40, 16);
    // The new value begins with the whole old one, so the prefix covers the old value and nothing
    // is left for the suffix: "x" to "x!x" keeps 1 and 0 bytes, although the last character is
    // equal as well.
    EXPECT_EQ(textOf(fileBytes(file())),
              snapshotByHand(sequence(0, 32), id, sequence(0x50, 24), "{\"zelvane.a\":\"" + value + "\"}") +
                  recordByHand(sequence(0, 32), id, 1, sequence(0x68, 24),
                               changeRecord("zelvane.a", value.size(), 0, "!" + value)));
  }
}

TEST_F(FileSecureStoreTest, AWriteInterruptedBeforeItIsCommittedLeavesThePreviousContent) {
  keys_.key = sequence(0, 32);
  struct Case {
    std::string name;
    // Makes a file holding "zelvane.a" = "old" whose next write takes the way named.
    std::function<void()> prepare;
    fs::path committed;  // what the hook is given
  };
  // The two ways a write can go: an append goes to the store file itself, and a replacement is
  // first written to the file ending in ".tmp". The path given to the hook tells which one was
  // taken.
  const Case cases[] = {
      {"append", [&] { run(open()->write("zelvane.a", "old")); }, file()},
      {"replacement of a first-version file",
       [&] {
         fs::create_directories(folder());
         writeBytes(file(), sealByHand(sequence(0, 32), sequence(9, 24), R"({"zelvane.a":"old"})"));
       },
       fs::path(file().string() + ".tmp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    c.prepare();
    const Bytes before = fileBytes(file());
    auto store = open();
    EXPECT_EQ(run(store->read("zelvane.a")), "old");

    fs::path seen;
    // Throwing here stops the write after its preparation and before its commit. The caller sees a
    // failed storage and not the hook's own exception.
    store->setBeforeCommitHook([&seen](const fs::path& committed) {
      seen = committed;
      throw std::runtime_error("crash before the commit");
    });
    expectUnavailable([&] { run(store->write("zelvane.a", "new")); }, Reason::storageFailed);
    expectUnavailable([&] { run(store->write("zelvane.b", "added")); }, Reason::storageFailed);
    expectUnavailable([&] { run(store->remove("zelvane.a")); }, Reason::storageFailed);
    EXPECT_EQ(seen, c.committed);

    EXPECT_EQ(fileBytes(file()), before);
    // Asked of the store whose writes failed: it must not have taken the changes into its memory.
    // The next line asks the file through a new store.
    EXPECT_EQ(run(store->readAll()), (Entries{{"zelvane.a", "old"}}));
    EXPECT_EQ(run(open()->readAll()), (Entries{{"zelvane.a", "old"}}));

    // A torn temporary file left by a real crash is neither read nor in the way.
    writeBytes(fs::path(file().string() + ".tmp"), bytesOf("{\"format\":\"zelv"));
    EXPECT_EQ(run(open()->read("zelvane.a")), "old");
    store->setBeforeCommitHook({});
    // The failures are not final for the store object: once the hook is gone, the same object
    // writes again, in spite of the torn temporary file.
    run(store->write("zelvane.a", "new"));
    EXPECT_EQ(run(open()->read("zelvane.a")), "new");
  }
  // A replacement removes the temporary file.
  run(open()->write("zelvane.a", std::string(200000, 'x')));
  EXPECT_FALSE(fs::exists(fs::path(file().string() + ".tmp")));
}

TEST_F(FileSecureStoreTest, WhileTheFileIsUnchangedItIsNeitherReadNorOpenedAgain) {
  keys_.key = sequence(0, 32);
  auto store = open();
  run(store->write("zelvane.a", "1"));
  // Taken after the first write, which had to ask for the key. From then on the count must stand
  // still, through reads and through the store's own writes.
  const int reads = keys_.readCount;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(run(store->read("zelvane.a")), "1");
    EXPECT_TRUE(run(store->contains("zelvane.a")));
    run(store->write("zelvane.b", std::to_string(i)));
    EXPECT_EQ(run(store->readAll()), (Entries{{"zelvane.a", "1"}, {"zelvane.b", std::to_string(i)}}));
  }
  // Its own writes leave the store knowing the file: the key source is not
  // asked again, so the file is not opened again either.
  EXPECT_EQ(keys_.readCount, reads);
  EXPECT_EQ(run(open()->readAll()), (Entries{{"zelvane.a", "1"}, {"zelvane.b", "4"}}));
}

TEST_F(FileSecureStoreTest, AFileChangedByAnyoneElseIsReadAgain) {
  keys_.key = sequence(0, 32);
  auto store = open();
  run(store->write("zelvane.a", "1"));
  struct Case {
    std::string name;
    std::function<void()> change;
    Entries entries;
  };
  const Case cases[] = {
      {"another store object wrote", [&] { run(open()->write("zelvane.a", "2")); }, {{"zelvane.a", "2"}}},
      {"another store object removed", [&] { run(open()->remove("zelvane.a")); }, {}},
      // The same length in the same file (same inode): the nonce at the start tells.
      {"rewritten in place with the same length",
       [&] { writeBytes(file(), sealByHand(sequence(0, 32), sequence(0x90, 24), R"({"zelvane.a":"3"})")); },
       {{"zelvane.a", "3"}}},
      {"rewritten in place again, times kept",
       [&] {
         // The file now differs from the one of the case before only in its content: the values
         // "3" and "4" are equally long, the rewrite keeps the inode, and utimensat puts the
         // access and modification times back. A store that trusted these signs would go on
         // answering "3".
         struct stat before {};
         ASSERT_EQ(::stat(file().c_str(), &before), 0);
         writeBytes(file(), sealByHand(sequence(0, 32), sequence(0xa0, 24), R"({"zelvane.a":"4"})"));
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
       },
       {{"zelvane.a", "4"}}},
  };
  // The cases build on each other: each starts with the file the one before it left, and the same
  // store object watches them all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(run(store->readAll()), c.entries);
  }
  // A write starts from the file as it is now, not from what the store knew.
  run(store->write("zelvane.b", "5"));
  EXPECT_EQ(run(open()->readAll()), (Entries{{"zelvane.a", "4"}, {"zelvane.b", "5"}}));
}

TEST_F(FileSecureStoreTest, AFileDamagedAfterItWasReadFailsClosed) {
  keys_.key = sequence(0, 32);
  auto store = open();
  run(store->write("zelvane.a", "1"));
  const Bytes valid = fileBytes(file());
  writeBytes(file(), bytesOf("garbage"));
  // The store held the right entries a moment ago, and they must not serve as an answer now. The
  // write must not cover up the damage with a good file either.
  expectEveryOperationUnavailable(*store, Reason::storeDamaged);
  EXPECT_EQ(fileBytes(file()), bytesOf("garbage"));
  // Nothing of the earlier state is used again: only a valid file reads.
  writeBytes(file(), valid);
  EXPECT_EQ(run(store->read("zelvane.a")), "1");
}

TEST_F(FileSecureStoreTest, AStoreFileThatCannotBeWrittenFailsTheWrite) {
  // A regular file stands where the store needs a folder, so the folder can be neither made nor
  // entered. Unlike a folder without write permission, this also stops a process running as root.
  const fs::path blocker = fs::path(dir_.path().toStdString()) / "blocker";
  writeBytes(blocker, bytesOf("a regular file"));
  keys_.key = sequence(0, 32);
  FileSecureStore store(blocker / "secure_store.json", keys_, random_);
  expectUnavailable([&] { run(store.write("zelvane.a", "1")); }, Reason::storageFailed);
}

// A store file of the current form written by hand: a snapshot of "zelvane.a"
// and "zelvane.b" and three records changing them.
struct HandMadeFile {
  // The key and the id come first because the snapshot and the records below are sealed with them,
  // and members are initialised in the order they are declared.
  Bytes key = sequence(0, 32);
  Bytes id = sequence(0x10, 16);
  std::string snapshot = snapshotByHand(key, id, sequence(0x20, 24), R"({"zelvane.a":"one two","zelvane.b":"b"})");
  std::vector<std::string> records = {
      recordByHand(key, id, 1, sequence(0x40, 24), changeRecord("zelvane.a", 4, 0, "three")),  // "one three"
      recordByHand(key, id, 2, sequence(0x60, 24), removeRecord("zelvane.b")),
      recordByHand(key, id, 3, sequence(0x80, 24), changeRecord("zelvane.c", 0, 0, "c")),
  };
  // The entries after the snapshot and after each record.
  std::vector<Entries> states = {
      {{"zelvane.a", "one two"}, {"zelvane.b", "b"}},
      {{"zelvane.a", "one three"}, {"zelvane.b", "b"}},
      {{"zelvane.a", "one three"}},
      {{"zelvane.a", "one three"}, {"zelvane.c", "c"}},
  };
  std::string all() const {
    std::string text = snapshot;
    for (const auto& record : records) text += record;
    return text;
  }
};

TEST_F(FileSecureStoreTest, AFileWrittenByHandInTheCurrentFormIsRead) {
  const HandMadeFile made;
  keys_.key = made.key;
  fs::create_directories(folder());
  std::string text = made.snapshot;
  // Goes one step beyond the number of records: state 0 is the snapshot alone and state 3 follows
  // the third record. "one two" keeps 4 bytes and gains "three", then b goes, then c comes.
  for (std::size_t i = 0; i <= made.records.size(); ++i) {
    SCOPED_TRACE(i);
    writeBytes(file(), bytesOf(text));
    EXPECT_EQ(run(open()->readAll()), made.states[i]);
    if (i < made.records.size()) text += made.records[i];
  }
  // The next change goes on as record 4 of the same file.
  random_ = CountingRandom(0xa0);
  run(open()->write("zelvane.c", "cc"));
  EXPECT_EQ(textOf(fileBytes(file())),
            made.all() + recordByHand(made.key, made.id, 4, sequence(0xa0, 24), changeRecord("zelvane.c", 1, 0, "c")));
}

TEST_F(FileSecureStoreTest, AnAppendCutShortByACrashIsLeftOutAndTheNextWriteReplacesTheFile) {
  const HandMadeFile made;
  keys_.key = made.key;
  fs::create_directories(folder());
  const std::string complete = made.all();
  const std::string last = made.records.back();
  const std::string before = complete.substr(0, complete.size() - last.size());
  // None of the append reached the file: the file is whole, and the next
  // write appends in the place of the lost one.
  writeBytes(file(), bytesOf(before));
  EXPECT_EQ(run(open()->readAll()), made.states[2]);
  random_ = CountingRandom(0xa0);
  // The lost record was number 3, so its number is free and the new record takes it, in the same
  // file and under the same id.
  run(open()->write("zelvane.d", "d"));
  EXPECT_EQ(textOf(fileBytes(file())),
            before + recordByHand(made.key, made.id, 3, sequence(0xa0, 24), changeRecord("zelvane.d", 0, 0, "d")));

  // Every other length the file can have when a crash stops the last append
  // before its flush: a part, all but its line feed; and bytes that were
  // never written (zeros) after it.
  std::vector<std::string> torn;
  // Cuts after 1, 2, 3 and 4 bytes, then after 21, 38 and so on. The cut just before the line feed
  // is added separately below, because steps of 17 need not hit it.
  for (std::size_t kept = 1; kept < last.size(); kept += kept < 4 ? 1 : 17)
    torn.push_back(before + last.substr(0, kept));
  torn.push_back(before + last.substr(0, last.size() - 1));
  torn.push_back(before + std::string(4096, '\0'));
  torn.push_back(before + last.substr(0, 20) + std::string(100, '\0'));
  for (const std::string& content : torn) {
    SCOPED_TRACE(content.size() - before.size());
    writeBytes(file(), bytesOf(content));
    EXPECT_EQ(run(open()->readAll()), made.states[2]);
    EXPECT_EQ(textOf(fileBytes(file())), content);  // reading repairs nothing

    auto store = open();
    // Appending after the torn bytes would put a complete line behind an unfinished one, which
    // counts as damage in the middle of the log. The store therefore writes a new file.
    run(store->write("zelvane.d", "d"));
    Entries expected = made.states[2];
    expected["zelvane.d"] = "d";
    EXPECT_EQ(run(open()->readAll()), expected);
    // Replaced by a new snapshot of a new file: the torn bytes are gone.
    const std::vector<std::string> lines = linesOf(fileBytes(file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), '\n');
    // The new file has a new id. The leftovers of the old log are sealed for the old one and could
    // not be taken for records of this file.
    EXPECT_EQ(lines[0].find(base64EncodePadded(made.id)), std::string::npos);
    // And appends go on after it.
    run(store->write("zelvane.d", "dd"));
    EXPECT_EQ(linesOf(fileBytes(file())).size(), 2u);
    expected["zelvane.d"] = "dd";
    EXPECT_EQ(run(open()->readAll()), expected);
  }
}

TEST_F(FileSecureStoreTest, ALogChangedAnywhereButItsUnfinishedEndIsDamage) {
  const HandMadeFile made;
  const auto& r = made.records;
  const Bytes otherId = sequence(0x11, 16);
  // Swaps a character in the middle for another one of the base64 alphabet. The line still decodes
  // to the same length and keeps its line feed, so it cannot pass for an append cut short.
  auto flipped = [](std::string line) {
    line[line.size() / 2] = line[line.size() / 2] == 'A' ? 'B' : 'A';
    return line;
  };
  // Seals a wrong content correctly. These cases get past the decryption and test the checks on
  // what a record says.
  auto sealed = [&](std::uint64_t number, const std::string& plaintext) {
    return recordByHand(made.key, made.id, number, sequence(0xc0, 24), plaintext);
  };
  struct Case {
    std::string name;
    std::string content;
  };
  // A missing line feed at the end is what tells an unfinished append from damage, so complete
  // lines get no leniency. Among the sealed cases, the change of "zelvane.b" keeps 1 + 1 bytes of
  // the one-byte value "b" and so does not fit. The 39 bytes of the short record are one less than
  // nonce and tag take together.
  const std::vector<Case> cases = {
      {"records swapped", made.snapshot + r[1] + r[0] + r[2]},
      {"first record dropped", made.snapshot + r[1] + r[2]},
      {"middle record dropped", made.snapshot + r[0] + r[2]},
      {"record repeated", made.snapshot + r[0] + r[0] + r[1] + r[2]},
      {"middle record cut short", made.snapshot + r[0] + r[1].substr(0, 30) + "\n" + r[2]},
      {"last record complete but changed", made.snapshot + r[0] + r[1] + flipped(r[2])},
      {"middle record changed", made.snapshot + r[0] + flipped(r[1]) + r[2]},
      {"record of another file",
       made.snapshot + r[0] + recordByHand(made.key, otherId, 2, sequence(0x60, 24), removeRecord("zelvane.b"))},
      {"log under another file's snapshot",
       snapshotByHand(made.key, otherId, sequence(0x20, 24), R"({"zelvane.a":"one two","zelvane.b":"b"})") + r[0]},
      {"record not base64", made.snapshot + r[0] + "!!!!\n"},
      {"empty line", made.snapshot + r[0] + "\n" + r[1]},
      {"record shorter than its seal", made.snapshot + base64EncodePadded(sequence(0, 39)) + "\n"},
      {"change that does not fit its entry", made.snapshot + sealed(1, changeRecord("zelvane.b", 1, 1, ""))},
      {"change of an absent entry keeping a prefix", made.snapshot + sealed(1, changeRecord("zelvane.x", 1, 0, ""))},
      {"removal of an absent entry", made.snapshot + sealed(1, removeRecord("zelvane.x"))},
      {"removal with trailing bytes", made.snapshot + sealed(1, removeRecord("zelvane.b") + "x")},
      {"change without its lengths",
       made.snapshot + sealed(1, "\x01" + bigEndian(9, 4) + "zelvane.b" + bigEndian(0, 8))},
      {"key longer than the record", made.snapshot + sealed(1, "\x01" + bigEndian(99, 4) + "zelvane.b")},
      {"unknown kind", made.snapshot + sealed(1, "\x03" + bigEndian(9, 4) + "zelvane.b")},
      {"snapshot without its line feed", made.snapshot.substr(0, made.snapshot.size() - 1)},
      {"snapshot with an extra member",
       R"({"format":"zelvane.secure-store","version":2,"extra":1,)" + made.snapshot.substr(45) + r[0]},
  };
  fs::create_directories(folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys_.key = made.key;
    writeBytes(file(), bytesOf(c.content));
    // Nothing is saved from the good part of such a file, not even the snapshot before a bad
    // record. The content stays as it was found.
    expectEveryOperationUnavailable(*open(), Reason::storeDamaged);
    EXPECT_EQ(textOf(fileBytes(file())), c.content);
    EXPECT_EQ(keys_.storeCount, 0);
  }
}

TEST_F(FileSecureStoreTest, AFirstVersionFileIsReadAndItsFirstWriteMovesItToTheCurrentForm) {
  keys_.key = sequence(7, 32);
  fs::create_directories(folder());
  writeBytes(file(), sealByHand(sequence(7, 32), sequence(9, 24), R"({"a":"1","b":"2"})"));
  auto store = open();
  EXPECT_EQ(run(store->readAll()), (Entries{{"a", "1"}, {"b", "2"}}));
  random_ = CountingRandom(0x40);
  run(store->write("c", "3"));
  // The first write turns the old file into a single snapshot that already holds the new entry,
  // with no record after it. Reading alone did not change the form.
  EXPECT_EQ(textOf(fileBytes(file())),
            snapshotByHand(sequence(7, 32), sequence(0x40, 16), sequence(0x50, 24), R"({"a":"1","b":"2","c":"3"})"));
  EXPECT_EQ(run(open()->readAll()), (Entries{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(FileSecureStoreTest, ChangesAppendOneRecordWithOneFlushAndTheLogIsFoldedIntoANewSnapshotWhenItOutgrowsIt) {
  keys_.key = sequence(0, 32);
  auto store = open();
  Entries model;
  // Values that change at their start, middle and end, grow and shrink; an
  // outbox-like value of 100 KB among small ones.
  std::string big(100'000, 'q');
  int replacements = 0;
  int appends = 0;
  std::size_t lastLines = 0;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // Taken before the change, because the counter runs on for the whole process. The difference
    // tells how many flushes this one step needed.
    const std::uint64_t syncs = atomicFileSyncCount();
    // The names repeat every 7 steps and the kinds of change every 5, so the same names meet
    // different operations. Step 3 removes "zelvane.small.3", which does not exist yet and writes
    // nothing.
    const std::string small = "zelvane.small." + std::to_string(step % 7);
    switch (step % 5) {
      case 0:
        // The place moves through the value, and the text put in is longer than the 3 bytes it
        // replaces, so the value grows while most of it stays the same.
        big.replace(static_cast<std::size_t>(step * 211) % big.size(), 3, "item-" + std::to_string(step));
        run(store->write("zelvane.big", big));
        model["zelvane.big"] = big;
        break;
      case 1:
        big.erase(0, 7);
        big += "tail" + std::to_string(step);
        run(store->write("zelvane.big", big));
        model["zelvane.big"] = big;
        break;
      case 2:
        run(store->write(small, std::string(static_cast<std::size_t>(step % 13), 's') + std::to_string(step)));
        model[small] = std::string(static_cast<std::size_t>(step % 13), 's') + std::to_string(step);
        break;
      case 3:
        run(store->remove(small));
        model.erase(small);
        break;
      case 4:
        run(store->write(small, ""));
        model[small] = "";
        break;
    }
    const std::uint64_t flushes = atomicFileSyncCount() - syncs;
    const std::vector<std::string> lines = linesOf(fileBytes(file()));
    if (flushes == 0) {
      // Only the removal of an absent entry writes nothing.
      EXPECT_EQ(step % 5, 3);
      EXPECT_EQ(lines.size(), lastLines);
    } else if (lines.size() == 1) {
      // A new file: the temporary file and the folder were flushed.
      EXPECT_EQ(flushes, 2u);
      ++replacements;
    } else {
      // One more record, one flush.
      EXPECT_EQ(flushes, 1u);
      EXPECT_EQ(lines.size(), lastLines + 1);
      ++appends;
      // The log stays within the snapshot's length (or its minimum, or the
      // base64 of the entries' bytes as they are now).
      std::size_t log = 0;
      for (std::size_t i = 1; i < lines.size(); ++i) log += lines[i].size();
      std::size_t entryBytes = 0;
      for (const auto& [key, value] : model) entryBytes += key.size() + value.size();
      // Base64 turns each started group of 3 bytes into 4 characters, so 4 bytes of entries allow
      // 8. The limit is checked after each append: a change that would pass it has to become a new
      // file instead.
      EXPECT_LE(log, std::max<std::size_t>({lines[0].size(), 64 * 1024, (entryBytes + 2) / 3 * 4}));
    }
    lastLines = lines.size();
    if (step % 37 == 0 || step == 399) {
      // A new store rebuilds the entries from the snapshot and the whole log, so a record that is
      // wrong but was not noticed when written shows here.
      EXPECT_EQ(run(open()->readAll()), model);
    }
  }
  EXPECT_EQ(run(store->readAll()), model);
  // Both ways must have been taken often enough. Without these limits the loop would also pass if
  // the store replaced the file on every change or hardly ever.
  EXPECT_GE(replacements, 3);
  EXPECT_GE(appends, 300);
}

// A value that grows to three times its size by an insertion is one record of the
// insertion (one flush), not a new snapshot of all of it; the small value
// after it replaces the file by a small snapshot (the log outgrew both the
// snapshot and what a new one takes).
TEST_F(FileSecureStoreTest, AValueThatGrowsBeyondTheSnapshotIsAppendedAndTheNextSmallStateIsASmallNewFile) {
  keys_.key = sequence(0, 32);
  auto store = open();
  const std::string first(100'000, 'a');
  run(store->write("zelvane.a", first));
  ASSERT_EQ(linesOf(fileBytes(file())).size(), 1u);
  const std::size_t snapshot = fileBytes(file()).size();

  const std::string grown = first.substr(0, 50'000) + std::string(200'000, 'b') + first.substr(50'000);
  std::uint64_t syncs = atomicFileSyncCount();
  // The insertion keeps 50000 bytes on either side, so its record holds 200000 bytes and takes
  // 266761 characters. That is more than the snapshot but less than the 400012 that the grown
  // entries would need, so it is appended.
  run(store->write("zelvane.a", grown));
  EXPECT_EQ(atomicFileSyncCount() - syncs, 1u);
  std::vector<std::string> lines = linesOf(fileBytes(file()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GT(lines[1].size(), snapshot);  // beyond the snapshot, within the grown state
  EXPECT_EQ(run(open()->read("zelvane.a")), grown);

  syncs = atomicFileSyncCount();
  // The log is now far longer than the snapshot, and the entries shrink to 14 bytes, so nothing
  // allows a log of that length any more. The new file is one line of 198 characters.
  run(store->write("zelvane.a", "small"));
  EXPECT_EQ(atomicFileSyncCount() - syncs, 2u);
  lines = linesOf(fileBytes(file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 300u);
  EXPECT_EQ(run(open()->read("zelvane.a")), "small");
}

TEST_F(FileSecureStoreTest, AChangeMadeByAnotherWriterMeanwhileIsNotOverwritten) {
  keys_.key = sequence(0, 32);
  // The worker that makes writes durable is held by a write of another
  // store; meanwhile the store below has read the file and queued its
  // write, and another process changes the file.
  const fs::path otherFile = folder() / "other.json";
  // Has a file of its own, so holding its write back does not lock the file under test. Declared
  // outside the loop, it serves both cases.
  FileSecureStore other(otherFile, keys_, random_);
  struct Case {
    std::string name;
    std::function<void()> change;  // another writer's change: "zelvane.x" = "theirs"
  };
  const Case cases[] = {
      {"appended a record",
       [&] {
         const std::vector<std::string> lines = linesOf(fileBytes(file()));
         auto envelope = *tryParseJson(lines[0].substr(0, lines[0].size() - 1));
         // A record has to be sealed for the id of this very file, which is drawn at random, so it
         // is read from the snapshot line. The next number equals the count of lines: a snapshot
         // and one record make 2 lines, and record 2 comes next.
         const Bytes id = *base64DecodeCanonicalPadded(envelope["id"].get<std::string>());
         std::ofstream(file(), std::ios::binary | std::ios::app) << recordByHand(
             sequence(0, 32), id, lines.size(), sequence(0xe0, 24), changeRecord("zelvane.x", 0, 0, "theirs"));
       }},
      {"replaced the file",
       [&] {
         const Entries now = run(open()->readAll());
         std::string json = "{";
         // The keys and values in this test need no escaping, so the JSON can be put together by
         // hand. The file gets a new id, as after a replacement by another process.
         for (const auto& [key, value] : now) json += "\"" + key + "\":\"" + value + "\",";
         json += R"("zelvane.x":"theirs"})";
         writeBytes(file(), bytesOf(snapshotByHand(sequence(0, 32), sequence(0xf0, 16), sequence(0xe0, 24), json)));
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    auto store = open();
    run(store->write("zelvane.a", "0"));
    run(store->write("zelvane.a", "1"));  // a file with a log
    EXPECT_EQ(run(store->read("zelvane.a")), "1");

    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    other.setBeforeCommitHook([&](const fs::path&) {
      holding = true;
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (!released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    });
    auto held = observe(other.write("zelvane.o", std::to_string(round++)));
    // The worker must be inside the hook before the next write is started, otherwise that write
    // could be finished before the file is changed.
    ASSERT_TRUE(runEventsUntil([&] { return holding.load(); }));
    auto mine = observe(store->write("zelvane.a", "mine"));
    // Lets the event loop run so that the write gets as far as it can, up to waiting for the
    // worker. What it has read of the file by then is out of date after the next line.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(mine->done);
    c.change();
    released = true;
    ASSERT_TRUE(runEventsUntil([&] { return held->done && mine->done; }));
    // The hook refers to the two flags of this round, which end with the loop body, while `other`
    // lives on.
    other.setBeforeCommitHook({});
    EXPECT_FALSE(mine->error);
    // Made on the file as the other writer left it: both changes are there.
    EXPECT_EQ(run(open()->readAll()), (Entries{{"zelvane.a", "mine"}, {"zelvane.x", "theirs"}}));
    EXPECT_EQ(run(store->readAll()), (Entries{{"zelvane.a", "mine"}, {"zelvane.x", "theirs"}}));
  }
}

TEST_F(FileSecureStoreTest, TwoStoreObjectsOnOneFileSeeEachOthersChanges) {
  keys_.key = sequence(0, 32);
  auto first = open();
  auto second = open();
  Entries model;
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    // The second store writes in every third round and the first one in the others, so each has to
    // go on from what the other left. In round 4 the first store removes "zelvane.0", which the
    // second one wrote in round 0.
    FileSecureStore& writer = i % 3 == 0 ? *second : *first;
    const std::string key = "zelvane." + std::to_string(i % 4);
    const std::string value = std::string(static_cast<std::size_t>(i), 'v') + std::to_string(i);
    if (i % 5 == 4) {
      run(writer.remove(key));
      model.erase(key);
    } else {
      run(writer.write(key, value));
      model[key] = value;
    }
    EXPECT_EQ(run(first->readAll()), model);
    EXPECT_EQ(run(second->readAll()), model);
  }
  // Started together, neither loses the other's change.
  auto a = first->write("zelvane.a", "A");
  auto b = second->write("zelvane.b", "B");
  run(std::move(a));
  run(std::move(b));
  model["zelvane.a"] = "A";
  model["zelvane.b"] = "B";
  EXPECT_EQ(run(open()->readAll()), model);
}

// ---------------------------------------------------------------------------
// The key file.

class KeyFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  QTemporaryDir dir_;
};

TEST_F(KeyFileTest, AnExistingOwnerOnlyFileOfThirtyTwoRawBytesIsTheKey) {
  const Bytes key = sequence(0xf0, 32);  // includes 0xff and wraps to 0x00
  writeBytes(folder() / "key", key);
  KeyFileSecureStoreKeySource source(folder() / "key");
  // The bytes are taken raw: neither 0x00 nor 0xff inside the key ends it or is changed.
  EXPECT_EQ(run(source.readMasterKey()), key);

  CountingRandom random;
  FileSecureStore store(folder() / "store.json", source, random);
  run(store.write("zelvane.a", "1"));
  EXPECT_EQ(run(FileSecureStore(folder() / "store.json", source, random).read("zelvane.a")), "1");
}

TEST_F(KeyFileTest, AnythingElseIsRefusedAsUnavailable) {
  const auto ownerRw = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  // Each case breaks one condition and keeps the others where it can: 31 and 33 bytes lie on
  // either side of the right length, and the modes 0400 and 0700 are as private as 0600 but still
  // refused, since the mode must match exactly. The 64 hex characters stand for a key written as
  // text.
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}},
      {"mode 0644",
       [&](const fs::path& p) {
         writeBytes(p, sequence(0, 32), ownerRw | fs::perms::group_read | fs::perms::others_read);
       }},
      {"mode 0400", [&](const fs::path& p) { writeBytes(p, sequence(0, 32), fs::perms::owner_read); }},
      {"mode 0700", [&](const fs::path& p) { writeBytes(p, sequence(0, 32), ownerRw | fs::perms::owner_exec); }},
      {"31 bytes", [&](const fs::path& p) { writeBytes(p, sequence(0, 31)); }},
      {"33 bytes", [&](const fs::path& p) { writeBytes(p, sequence(0, 33)); }},
      {"empty", [&](const fs::path& p) { writeBytes(p, {}); }},
      {"64 hex characters", [&](const fs::path& p) { writeBytes(p, bytesOf(std::string(64, 'a'))); }},
      {"a folder",
       [](const fs::path& p) {
         // Then gets mode 0600, so it is refused for being a folder and not for its permissions.
         fs::create_directory(p, fs::path("/tmp"));
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a symbolic link to a valid key file",
       [&](const fs::path& p) {
         writeBytes(p.string() + ".target", sequence(0, 32));
         // The target itself is a valid key file, which leaves the link as the one thing wrong.
         fs::create_symlink(p.string() + ".target", p);
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path path = folder() / ("key" + std::to_string(i));
    cases[i].make(path);
    KeyFileSecureStoreKeySource source(path);
    expectUnavailable([&] { run(source.readMasterKey()); }, Reason::keyFileInvalid);
    CountingRandom random;
    FileSecureStore store(folder() / ("store" + std::to_string(i) + ".json"), source, random);
    // The store passes the source's reason on unchanged, so a caller can tell a bad key file from
    // a damaged store.
    expectEveryOperationUnavailable(store, Reason::keyFileInvalid);
  }
}

TEST_F(KeyFileTest, ARefusedKeyFileIsLoggedOnceWithItsNameAndWhatIsWrong) {
  const fs::path path = folder() / "secure-store.key";
  KeyFileSecureStoreKeySource source(path);
  CountingRandom random;
  FileSecureStore store(folder() / "store.json", source, random);
  const std::string missing =
      "Secure storage is unavailable: key file " + path.string() + ": cannot open: No such file or directory";
  const std::string wrongMode = "Secure storage is unavailable: key file " + path.string() + ": mode is not 0600";
  WarningCapture capture;
  // Every operation asks the source again; the same refusal is logged once.
  expectEveryOperationUnavailable(store, Reason::keyFileInvalid);
  EXPECT_EQ(capture.warnings(), std::vector<std::string>{missing});

  // The file exists now, but with mode 0640. The reason differs from the last one logged, so it is
  // a new warning even though no read has succeeded in between.
  writeBytes(path, sequence(0x40, 32), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  expectUnavailable([&] { run(store.read("zelvane.a")); }, Reason::keyFileInvalid);
  EXPECT_EQ(capture.warnings(), (std::vector<std::string>{missing, wrongMode}));

  // A usable key logs nothing; a refusal after it is logged again.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  run(store.write("zelvane.a", "1"));
  EXPECT_EQ(capture.warnings().size(), 2u);
  fs::remove(path);
  // The first store has read the file and knows its key, so it might not ask the source again; a
  // new store has to. Remembering the last refusal is up to the source, which both stores share.
  FileSecureStore again(folder() / "store.json", source, random);
  expectUnavailable([&] { run(again.read("zelvane.a")); }, Reason::keyFileInvalid);
  EXPECT_EQ(capture.warnings(), (std::vector<std::string>{missing, wrongMode, missing}));
}

TEST_F(KeyFileTest, AKeyFileIsNeverWritten) {
  writeBytes(folder() / "key", sequence(0, 32));
  KeyFileSecureStoreKeySource source(folder() / "key");
  // Refused although the file is valid and another key is offered: the source reads the file and
  // leaves writing it to the user.
  expectUnavailable([&] { run(source.storeMasterKey(sequence(1, 32))); }, Reason::keyFileInvalid);
  EXPECT_EQ(fileBytes(folder() / "key"), sequence(0, 32));
}

TEST_F(KeyFileTest, TheSettingChoosesTheKeyFileOnlyWhenSetAndNotEmpty) {
  RealScheduler scheduler;
  // The path need not exist, since the file is not looked at before a key is asked for. The
  // temporary pointer lives to the end of the whole expression, so the cast works on a live
  // object.
  EXPECT_NE(
      dynamic_cast<KeyFileSecureStoreKeySource*>(makeSecureStoreKeySource(std::string("/some/key"), scheduler).get()),
      nullptr);
  // A setting that is set but empty counts as not set and gives the keychain, and not a key file
  // with an empty path.
  EXPECT_NE(dynamic_cast<KeychainSecureStoreKeySource*>(makeSecureStoreKeySource(std::string(), scheduler).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<KeychainSecureStoreKeySource*>(makeSecureStoreKeySource(std::nullopt, scheduler).get()),
            nullptr);
  EXPECT_STREQ(secureStoreKeyFileSetting, "ZELVANE_SECURE_STORE_KEY_FILE");
}

// ---------------------------------------------------------------------------
// The OS keychain (Secret Service over D-Bus).

class RealKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keychainTestsEnabled()) GTEST_SKIP() << "ZELVANE_TEST_KEYCHAIN is not 1";
  }
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  QTemporaryDir dir_;
  RealScheduler scheduler_;
};

TEST_F(RealKeychainTest, KeepsABinaryMasterKeyUnderItsEntry) {
  KeychainSecureStoreKeySource source(scheduler_, uniqueEntryName());
  // An entry that was never written is an answer ("there is none") and not a failure. The store
  // depends on the difference: it makes a key after the first and must not after the second.
  EXPECT_EQ(run(source.readMasterKey()), std::nullopt);
  const Bytes key = sequence(0xf0, 32);  // 0xff and 0x00 inside
  run(source.storeMasterKey(key));
  EXPECT_EQ(run(source.readMasterKey()), key);
  // Part of the test and its clean-up as well. A failed EXPECT does not end the test, so the entry
  // is still deleted after one.
  run(source.deleteMasterKey());
  EXPECT_EQ(run(source.readMasterKey()), std::nullopt);
}

TEST_F(RealKeychainTest, AKeychainThatDoesNotAnswerInTimeIsUnavailable) {
  // On virtual time the limit passes before the keychain's answer can arrive
  // (as with a locked keyring waiting for a prompt no one sees).
  VirtualScheduler scheduler;
  KeychainSecureStoreKeySource source(scheduler, uniqueEntryName(), 10s);
  auto read = source.readMasterKey();
  scheduler.advanceBy(10s);
  expectUnavailable([&] { run(std::move(read)); }, Reason::keychainUnavailable);
  // The write may still reach the keychain after its caller was told that it failed, so a failure
  // by timeout does not mean that nothing was stored.
  auto store = source.storeMasterKey(sequence(0, 32));
  scheduler.advanceBy(10s);
  expectUnavailable([&] { run(std::move(store)); }, Reason::keychainUnavailable);
  // The late answers do no harm; clean up what the write may have stored.
  run(KeychainSecureStoreKeySource(scheduler_, source.entryName()).deleteMasterKey());
}

TEST_F(RealKeychainTest, AStoreFileWhoseKeyIsNotInTheKeychainFailsAndGetsNoNewKey) {
  KeychainSecureStoreKeySource written(scheduler_, uniqueEntryName());
  KeychainSecureStoreKeySource other(scheduler_, uniqueEntryName());
  CountingRandom random;
  // The store object is gone at the end of this line. What is left is a file sealed with the key
  // under the first entry's name.
  run(FileSecureStore(folder() / "store.json", written, random).write("zelvane.a", "1"));
  const Bytes before = fileBytes(folder() / "store.json");

  FileSecureStore store(folder() / "store.json", other, random);
  // The second entry's name holds no key, and together with an existing file that must not lead to
  // a new one. The three lines after this check the keychain, the file and that the right source
  // still opens it.
  expectEveryOperationUnavailable(store, Reason::masterKeyMissing);
  EXPECT_EQ(run(other.readMasterKey()), std::nullopt);
  EXPECT_EQ(fileBytes(folder() / "store.json"), before);
  EXPECT_EQ(run(FileSecureStore(folder() / "store.json", written, random).read("zelvane.a")), "1");
  run(written.deleteMasterKey());
}

}  // namespace
// The check of a changed value agrees with the check of the whole value,
// whatever the old value shared with it.
TEST(RequireUtf8ChangeTest, AgreesWithTheWholeCheckForEveryCaseInTheTable) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string e = "\xC3\xA9";               // é, 2 bytes
  const std::string turtle = "\xF0\x9F\x90\xA2";  // 4 bytes
  // In several cases the new text adds no bytes at all: when the 4-byte character loses its last
  // byte, 4 bytes are shared at the start and 1 at the end, which is all of the new text. In the
  // last case a stray 0xA9 stands between two whole characters, so both edges are fine and the
  // middle is wrong.
  const std::vector<Case> cases = {
      {"", ""},
      {"", "abc"},
      {"abc", ""},
      {"abc", "abc"},
      {"x" + e + "y", "x\xC3\x28y"},
      {"x" + e + "y", "x\x28\xA9y"},
      {"x" + e + "y", "x\xC3\xBCy"},
      {"ab" + e, "ab\xC3"},
      {"ab" + e, "ab"},
      {"a" + turtle + "b",
       "a\xF0\x9F\x90"
       "b"},
      {"a" + turtle + "b",
       "a\xF0\x9F\x90\xA3"
       "b"},
      {"a" + turtle + "b",
       "a\x9F\x90\xA2"
       "b"},
      {"a" + turtle + "b", "a" + e +
                               "\x90\xA2"
                               "b"},
      {"a" + turtle + "b", "a" + turtle + turtle + "b"},
      {"aaaa",
       "aa\xED\xA0\x80"
       "aa"},
      {e + e, e + "\xC3" + e},
      {e + e, e + "\xA9" + e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    // The check of a change takes the old text as valid and builds on it, so a case that breaks
    // this would prove nothing.
    ASSERT_TRUE(isUtf8Text(c.before));
    bool accepted = true;
    try {
      requireUtf8Change("value", c.before, c.after);
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.message(), "Must be valid UTF-8.");
      accepted = false;
    }
    // Compares in both directions: a bad text let through fails here, and so does a good one
    // refused.
    EXPECT_EQ(accepted, isUtf8Text(c.after));
  }
}

// Kept parts that do not fit both texts are refused before a byte is read
// (an end longer than the text would be read in front of its buffer); the
// bytes between parts that fit are checked. An empty failure: accepted.
TEST(RequireUtf8SpliceTest, RefusesKeptPartsThatDoNotFitBothTextsAndChecksTheBytesBetween) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::size_t prefix;
    std::size_t suffix;
    std::string failure;
  };
  const std::string prefixText = "Invalid argument(s) (prefix): Must not exceed the length of either text.";
  const std::string suffixText = "Invalid argument(s) (suffix): Must fit in either text after the prefix.";
  // A kept part has to fit both texts, so the cases come in pairs. A suffix of 3 is too long for
  // "ab" although "xxab" has room for it, and the reverse. Parts that overlap are refused (3 + 2
  // in a text of 4), parts that just meet are accepted (2 + 2).
  const std::vector<Case> cases = {
      {"suffix longer than the text", "ab", "xxab", 0, 3, suffixText},
      {"suffix far longer than the text", "ab", std::string(64, 'a') + "ab", 0, 40, suffixText},
      {"suffix longer than the new text", "xxab", "ab", 0, 3, suffixText},
      {"prefix and suffix overlapping", "abcd", "abcd", 3, 2, suffixText},
      {"prefix and suffix overlapping in the new text", "abcdef", "abcd", 2, 3, suffixText},
      {"prefix longer than the text", "ab", "abc", 3, 0, prefixText},
      {"prefix longer than the new text", "abc", "ab", 3, 0, prefixText},
      {"empty text with a suffix", "", "", 0, 1, suffixText},
      {"empty text with a prefix", "", "x", 1, 0, prefixText},
      {"empty new text with a suffix", "x", "", 0, 1, suffixText},
      {"empty texts", "", "", 0, 0, ""},
      {"empty text grown", "", "ab", 0, 0, ""},
      {"the parts meet in both", "abcd", "abcd", 2, 2, ""},
      {"the parts fill the shorter text", "ab", "aXb", 1, 1, ""},
      {"the whole text kept at the end", "ab", "xxab", 0, 2, ""},
      {"a bad byte between the parts", "ab",
       "a\xC3"
       "b",
       1, 1, "Invalid argument(s) (value): Must be valid UTF-8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    try {
      requireUtf8Splice("value", c.before, c.after, c.prefix, c.suffix);
    } catch (const ArgumentError& error) {
      failure = error.text();
    }
    // The full text is compared, including the name of the argument, so a case refused for the
    // wrong one of the two lengths fails as well.
    EXPECT_EQ(failure, c.failure);
  }
}

TEST(RequireUtf8ChangeTest, AgreesWithTheWholeCheckOnRandomSplicesOfMixedText) {
  // Values of 1- to 4-byte characters; each change replaces a random range
  // by random bytes (often cutting a character), or by whole characters.
  std::mt19937 random(1234);
  const std::vector<std::string> characters = {"a", "z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x90\xA2"};
  auto text = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += characters[random() % characters.size()];
    return out;
  };
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string before = text(static_cast<int>(random() % 12));
    // Both ranges include their ends, so a change can sit at the very end of the text, cover
    // nothing (a pure insertion) or remove all of it. Positions count bytes and not characters,
    // which is how characters get cut.
    const std::size_t from = before.empty() ? 0 : random() % (before.size() + 1);
    const std::size_t length = random() % (before.size() - from + 1);
    std::string middle;
    if (random() % 2 == 0) {
      middle = text(static_cast<int>(random() % 3));
    } else {
      // Up to three bytes from 0x80 to 0xff, so none of them is a character by itself. Now and
      // then they form a valid character, and then the change has to be accepted.
      for (std::size_t i = random() % 4; i > 0; --i) middle.push_back(static_cast<char>(0x80 + random() % 0x80));
    }
    const std::string after = before.substr(0, from) + middle + before.substr(from + length);
    bool accepted = true;
    try {
      requireUtf8Change("value", before, after);
    } catch (const ArgumentError&) {
      accepted = false;
      ++refused;
    }
    ASSERT_EQ(accepted, isUtf8Text(after)) << round;
  }
  // Makes sure that enough of the random changes were bad ones; otherwise a check that accepts
  // nearly everything would hardly be tested.
  EXPECT_GT(refused, 500);
}

}  // namespace zelvane
