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

namespace zelvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;
using Reason = SecureStorageUnavailableException::Reason;

template <typename T>
T run(QCoro::Task<T> task) {
  return runToCompletion(std::move(task), std::chrono::seconds(20));
}

Bytes fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& file, ByteView bytes,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::permissions(file, perms);
}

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
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) byte = next_++;
  }

 private:
  std::uint8_t next_;
};

bool keychainTestsEnabled() {
  const char* flag = std::getenv("ZELVANE_TEST_KEYCHAIN");
  return flag != nullptr && std::string(flag) == "1";
}

QString uniqueEntryName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("zelvane.test.%1.%2").arg(::getpid()).arg(counter++);
}

// Expects `operation` to fail with SecureStorageUnavailableException for `reason`.
void expectUnavailable(const std::function<void()>& operation, Reason reason) {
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
  virtual ~SecureStoreHarness() = default;
  // A new store object on the same storage (as after a restart).
  virtual std::unique_ptr<SecureStore> open() = 0;
};

class InMemoryHarness final : public SecureStoreHarness {
 public:
  std::unique_ptr<SecureStore> open() override { return std::make_unique<InMemorySecureStore>(backing_); }

 private:
  std::shared_ptr<InMemorySecureStore::Backing> backing_ = std::make_shared<InMemorySecureStore::Backing>();
};

class FileHarness : public SecureStoreHarness {
 public:
  std::unique_ptr<SecureStore> open() override {
    return std::make_unique<FileSecureStore>(file(), keySource(), random_);
  }
  fs::path folder() const { return fs::path(dir_.path().toStdString()); }
  fs::path file() const { return folder() / "data" / "secure_store.json"; }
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
  KeyFileHarness() : keys_(folder() / "master.key") { writeBytes(folder() / "master.key", sequence(1, 32)); }
  SecureStoreKeySource& keySource() override { return keys_; }

 private:
  KeyFileSecureStoreKeySource keys_;
};

class RealKeychainHarness final : public FileHarness {
 public:
  RealKeychainHarness() : keys_(scheduler_, uniqueEntryName()) {}
  ~RealKeychainHarness() override {
    try {
      run(keys_.deleteMasterKey());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "cleaning the keychain failed: " << error.what();
    }
  }
  SecureStoreKeySource& keySource() override { return keys_; }

 private:
  RealScheduler scheduler_;
  KeychainSecureStoreKeySource keys_;
};

enum class Implementation { inMemory, fileWithFakeKeychain, fileWithKeyFile, fileWithRealKeychain };

class SecureStoreContractTest : public ::testing::TestWithParam<Implementation> {
 protected:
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
  for (auto* s : {store.get(), reopened.get()}) {
    for (const auto& [key, value] : entries) {
      SCOPED_TRACE(key.substr(0, 40));
      EXPECT_EQ(run(s->read(key)), value);
      EXPECT_TRUE(run(s->contains(key)));
    }
    EXPECT_EQ(run(s->readAll()), entries);
    EXPECT_FALSE(run(s->contains("zelvane.Empty")));
  }
}

TEST_P(SecureStoreContractTest, OverwriteAndRemoveChangeOnlyTheirKey) {
  auto store = harness_->open();
  run(store->write("zelvane.a", "1"));
  run(store->write("zelvane.b", "2"));
  run(store->write("zelvane.a", "changed"));
  run(store->remove("zelvane.b"));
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
  for (const char* other : {"valu", "value2", "Value", ""}) {
    EXPECT_FALSE(run(store->holdsValue("zelvane.a", text(other)))) << other;
  }
  EXPECT_FALSE(run(store->holdsValue("zelvane.absent", text(""))));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", nullptr)));
  run(store->write("zelvane.a", "changed"));
  EXPECT_FALSE(run(store->holdsValue("zelvane.a", text("value"))));
  EXPECT_THROW(run(store->holdsValue("bad \xED\xA0\x80", text("value"))), ArgumentError);
}

TEST_P(SecureStoreContractTest, TextsThatAreNotUtf8AreRefused) {
  auto store = harness_->open();
  const std::string invalid = "bad \xED\xA0\x80";  // an encoded surrogate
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

INSTANTIATE_TEST_SUITE_P(Implementations, SecureStoreContractTest,
                         ::testing::Values(Implementation::inMemory, Implementation::fileWithFakeKeychain,
                                           Implementation::fileWithKeyFile, Implementation::fileWithRealKeychain),
                         [](const auto& info) -> std::string {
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
  store.backing()->available = false;
  expectEveryOperationUnavailable(store, Reason::keychainUnavailable);
}

// ---------------------------------------------------------------------------
// The encrypted file.

constexpr char kAad[] = "zelvane.secure-store.v1";

// A store file built here independently of the store: the format as documented.
Bytes sealByHand(ByteView key, ByteView nonce, const std::string& plaintext, const std::string& aad = kAad,
                 const std::string& version = "1") {
  AeadDetached sealed = xchacha20Poly1305EncryptDetached(key, nonce, bytesOf(plaintext), bytesOf(aad));
  return bytesOf(R"({"format":"zelvane.secure-store","version":)" + version + R"(,"nonce":")" +
                 base64EncodePadded(nonce) + R"(","ciphertext":")" + base64EncodePadded(sealed.ciphertext) +
                 R"(","tag":")" + base64EncodePadded(sealed.tag) + R"("})");
}

class FileSecureStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(dir_.path().toStdString()) / "data"; }
  fs::path file() const { return folder() / "secure_store.json"; }
  std::unique_ptr<FileSecureStore> open() { return std::make_unique<FileSecureStore>(file(), keys_, random_); }

  QTemporaryDir dir_;
  InMemorySecureStoreKeySource keys_;
  CountingRandom random_{0x40};
};

TEST_F(FileSecureStoreTest, TheFileIsTheDocumentedEnvelopeAndHoldsNothingInClear) {
  keys_.key = sequence(0, 32);
  run(open()->write("zelvane.a", "secret"));

  const Bytes expected = sealByHand(sequence(0, 32), sequence(0x40, 24), R"({"zelvane.a":"secret"})");
  EXPECT_EQ(textOf(fileBytes(file())), textOf(expected));
  EXPECT_NE(textOf(expected).find(R"("nonce":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX")"), std::string::npos);
  EXPECT_EQ(secureStoreAssociatedData(1), kAad);
  EXPECT_EQ(textOf(fileBytes(file())).find("secret"), std::string::npos);
  EXPECT_EQ(textOf(fileBytes(file())).find("zelvane.a"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Each write seals under a fresh nonce.
  run(open()->write("zelvane.a", "secret"));
  EXPECT_EQ(textOf(fileBytes(file())),
            textOf(sealByHand(sequence(0, 32), sequence(0x40 + 24, 24), R"({"zelvane.a":"secret"})")));
}

TEST_F(FileSecureStoreTest, AFileSealedByHandIsRead) {
  keys_.key = sequence(7, 32);
  std::filesystem::create_directories(folder());
  writeBytes(file(), sealByHand(sequence(7, 32), sequence(9, 24), R"({"b":"2","a":"1"})"));
  EXPECT_EQ(run(open()->readAll()), (Entries{{"a", "1"}, {"b", "2"}}));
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
  EXPECT_EQ(*keys_.key, sequence(0x40, 32));  // the first 32 bytes the random source gave
  run(store->write("zelvane.b", "2"));
  run(open()->write("zelvane.c", "3"));
  EXPECT_EQ(keys_.storeCount, 1);
  EXPECT_EQ(run(open()->readAll()).size(), 3u);
}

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
  auto withMember = [&](const std::string& name, const std::string& value) {
    auto envelope = *tryParseJson(textOf(valid));
    envelope[name] = parseJson(value, "test");
    return bytesOf(writeJson(envelope));
  };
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
    expectEveryOperationUnavailable(*open(), Reason::storeDamaged);
    EXPECT_EQ(fileBytes(file()), c.content);
    EXPECT_EQ(keys_.key, key);
    EXPECT_EQ(keys_.storeCount, 0);
  }
  // The valid file itself reads.
  writeBytes(file(), valid);
  EXPECT_EQ(run(open()->read("zelvane.a")), "1");
}

// Runs the event loop until `done` holds (or a watchdog of 20 s passes).
bool runEventsUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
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
  store->setBeforeReplaceHook([&](const fs::path&) {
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
  QTimer::singleShot(0, [&timerFired] { timerFired = true; });
  ASSERT_TRUE(runEventsUntil([&] { return replacing.load() && timerFired; }));
  EXPECT_NE(replacedOn, std::this_thread::get_id());
  // Neither the write nor the read queued behind it has completed meanwhile.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(write->done);
  EXPECT_FALSE(read->done);

  released = true;
  ASSERT_TRUE(runEventsUntil([&] { return write->done && read->done; }));
  EXPECT_FALSE(write->error);
  ASSERT_FALSE(read->error);
  EXPECT_EQ(read->value, std::optional<std::string>("new"));
  store->setBeforeReplaceHook({});
  EXPECT_EQ(run(open()->read("zelvane.a")), "new");
}

TEST_F(FileSecureStoreTest, EnvelopesOfEveryCiphertextLengthMatchTheDocumentedForm) {
  // The plaintext lengths 22 to 27 give every remainder of the base64 groups.
  for (const std::string value : {"", "x", "xy", "xyz", "xyzw", "xyzwv"}) {
    SCOPED_TRACE(value);
    keys_.key = sequence(0, 32);
    random_ = CountingRandom(0x40);
    fs::remove(file());
    run(open()->write("zelvane.a", value));
    const Bytes expected = sealByHand(sequence(0, 32), sequence(0x40, 24), "{\"zelvane.a\":\"" + value + "\"}");
    EXPECT_EQ(textOf(fileBytes(file())), textOf(expected));
  }
}

TEST_F(FileSecureStoreTest, AWriteInterruptedBeforeItsRenameLeavesThePreviousContent) {
  auto store = open();
  run(store->write("zelvane.a", "old"));
  const Bytes before = fileBytes(file());

  fs::path seenTemp;
  store->setBeforeReplaceHook([&seenTemp](const fs::path& temp) {
    seenTemp = temp;
    throw std::runtime_error("crash before rename");
  });
  expectUnavailable([&] { run(store->write("zelvane.a", "new")); }, Reason::storageFailed);
  expectUnavailable([&] { run(store->write("zelvane.b", "added")); }, Reason::storageFailed);
  expectUnavailable([&] { run(store->remove("zelvane.a")); }, Reason::storageFailed);
  EXPECT_EQ(seenTemp, fs::path(file().string() + ".tmp"));

  EXPECT_EQ(fileBytes(file()), before);
  EXPECT_EQ(run(store->readAll()), (Entries{{"zelvane.a", "old"}}));
  EXPECT_EQ(run(open()->readAll()), (Entries{{"zelvane.a", "old"}}));

  // A torn temporary file left by a real crash is neither read nor in the way.
  writeBytes(seenTemp, bytesOf("{\"format\":\"zelv"));
  EXPECT_EQ(run(open()->read("zelvane.a")), "old");
  store->setBeforeReplaceHook({});
  run(store->write("zelvane.a", "new"));
  EXPECT_EQ(run(open()->read("zelvane.a")), "new");
  EXPECT_FALSE(fs::exists(seenTemp));
}

TEST_F(FileSecureStoreTest, WhileTheFileIsUnchangedItIsNeitherReadNorOpenedAgain) {
  keys_.key = sequence(0, 32);
  auto store = open();
  run(store->write("zelvane.a", "1"));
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
         struct stat before {};
         ASSERT_EQ(::stat(file().c_str(), &before), 0);
         writeBytes(file(), sealByHand(sequence(0, 32), sequence(0xa0, 24), R"({"zelvane.a":"4"})"));
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
       },
       {{"zelvane.a", "4"}}},
  };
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
  expectEveryOperationUnavailable(*store, Reason::storeDamaged);
  EXPECT_EQ(fileBytes(file()), bytesOf("garbage"));
  // Nothing of the earlier state is used again: only a valid file reads.
  writeBytes(file(), valid);
  EXPECT_EQ(run(store->read("zelvane.a")), "1");
}

TEST_F(FileSecureStoreTest, AStoreFileThatCannotBeWrittenFailsTheWrite) {
  const fs::path blocker = fs::path(dir_.path().toStdString()) / "blocker";
  writeBytes(blocker, bytesOf("a regular file"));
  keys_.key = sequence(0, 32);
  FileSecureStore store(blocker / "secure_store.json", keys_, random_);
  expectUnavailable([&] { run(store.write("zelvane.a", "1")); }, Reason::storageFailed);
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
         fs::create_directory(p, fs::path("/tmp"));
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a symbolic link to a valid key file",
       [&](const fs::path& p) {
         writeBytes(p.string() + ".target", sequence(0, 32));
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
    expectEveryOperationUnavailable(store, Reason::keyFileInvalid);
  }
}

TEST_F(KeyFileTest, AKeyFileIsNeverWritten) {
  writeBytes(folder() / "key", sequence(0, 32));
  KeyFileSecureStoreKeySource source(folder() / "key");
  expectUnavailable([&] { run(source.storeMasterKey(sequence(1, 32))); }, Reason::keyFileInvalid);
  EXPECT_EQ(fileBytes(folder() / "key"), sequence(0, 32));
}

TEST_F(KeyFileTest, TheSettingChoosesTheKeyFileOnlyWhenSetAndNotEmpty) {
  RealScheduler scheduler;
  EXPECT_NE(
      dynamic_cast<KeyFileSecureStoreKeySource*>(makeSecureStoreKeySource(std::string("/some/key"), scheduler).get()),
      nullptr);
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
  EXPECT_EQ(run(source.readMasterKey()), std::nullopt);
  const Bytes key = sequence(0xf0, 32);  // 0xff and 0x00 inside
  run(source.storeMasterKey(key));
  EXPECT_EQ(run(source.readMasterKey()), key);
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
  run(FileSecureStore(folder() / "store.json", written, random).write("zelvane.a", "1"));
  const Bytes before = fileBytes(folder() / "store.json");

  FileSecureStore store(folder() / "store.json", other, random);
  expectEveryOperationUnavailable(store, Reason::masterKeyMissing);
  EXPECT_EQ(run(other.readMasterKey()), std::nullopt);
  EXPECT_EQ(fileBytes(folder() / "store.json"), before);
  EXPECT_EQ(run(FileSecureStore(folder() / "store.json", written, random).read("zelvane.a")), "1");
  run(written.deleteMasterKey());
}

}  // namespace
}  // namespace zelvane
