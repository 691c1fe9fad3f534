/*
 * Checks the preferences stores in two layers: contract tests run against both the JSON file store
 * and the in-memory fake, and further tests look at the files the JSON store leaves on disk. A
 * contract test gets a fresh harness, and each store that harness opens shares one storage, so a
 * second store shows what was really stored rather than what the first one remembers. The file
 * tests use hooks that count, hold or fail the replacement of a file, and compare exact text,
 * inodes and folder contents. Tests of writes on a worker start the task, act while it is held,
 * release it, and then run it to its end.
 */
#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Reads the bytes unchanged. A file that cannot be opened reads as an empty text, so a comparison
// with non-empty text also shows that the file exists.
std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates and rewrites the file in place, going past the store and its hook. It creates no
// parent folder, so tests that seed a file before any store has written call create_directories()
// first.
void writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// One implementation under the contract: opens stores on one shared storage
// and can make that storage refuse writes.
class PreferencesHarness {
 public:
  virtual ~PreferencesHarness() = default;
  // Each call builds a new store on the same storage, so a test can compare what one store
  // remembers with what another one loads.
  virtual std::unique_ptr<PreferencesStore> open() = 0;
  // There is no way back: a test calls this last, after the writes that must succeed.
  virtual void breakStorage() = 0;
};

class JsonFileHarness final : public PreferencesHarness {
 public:
  // The store's folder lies one level below the temporary folder, so breakStorage() can rename it
  // while the temporary folder itself stays in place.
  JsonFileHarness() : folder_(fs::path(dir_.path().toStdString()) / "prefs") {}
  std::unique_ptr<PreferencesStore> open() override {
    return std::make_unique<JsonFilePreferencesStore>(folder_ / "preferences.json");
  }
  // Tests run as root, so modes do not stop writes: the folder is moved away
  // and a regular file takes its place.
  void breakStorage() override {
    // The throwing form of rename() is used, so the folder must exist by now: a test has to store
    // something successfully before it breaks the storage.
    fs::rename(folder_, folder_.string() + ".moved");
    writeText(folder_, "not a folder");
  }

 private:
  // Must stay declared before folder_, because members are initialised in declaration order and
  // folder_ is built from this path.
  QTemporaryDir dir_;
  fs::path folder_;
};

class InMemoryHarness final : public PreferencesHarness {
 public:
  // Every store gets the same Backing but copies its values at construction, just as two file
  // stores share a file but not their memory.
  std::unique_ptr<PreferencesStore> open() override { return std::make_unique<InMemoryPreferencesStore>(backing_); }
  void breakStorage() override { backing_->writable = false; }

 private:
  std::shared_ptr<InMemoryPreferencesStore::Backing> backing_ = std::make_shared<InMemoryPreferencesStore::Backing>();
};

using HarnessFactory = std::unique_ptr<PreferencesHarness> (*)();

class PreferencesContractTest : public ::testing::TestWithParam<HarnessFactory> {
 protected:
  // The first pair of parentheses fetches the factory and the second calls it, so every test
  // starts on empty storage of its own.
  void SetUp() override { harness_ = GetParam()(); }
  std::unique_ptr<PreferencesHarness> harness_;
};

TEST_P(PreferencesContractTest, TypedValuesRoundTripAndSurviveReopening) {
  struct Case {
    std::string key;
    PreferenceValue value;
  };
  // The cases sit at the edges of each type: empty text, zero, false and the empty list must still
  // count as present, the list must keep its order and its duplicate "b", and the two 64-bit
  // limits would lose digits if they passed through a double. The empty key is a valid key too.
  const std::vector<Case> cases = {
      {"zelvane.text", std::string("plain")},
      {"zelvane.emptyText", std::string()},
      {"zelvane.unicode", std::string("Grüße \xF0\x9F\x90\xA2 \"quoted\" \\ \n")},
      {"zelvane.true", true},
      {"zelvane.false", false},
      {"zelvane.zero", std::int64_t{0}},
      {"zelvane.min", std::numeric_limits<std::int64_t>::min()},
      {"zelvane.max", std::numeric_limits<std::int64_t>::max()},
      {"zelvane.list", Strings{"b", "a", "", "b"}},
      {"zelvane.emptyList", Strings{}},
      {"", std::string("empty key")},
  };
  auto store = harness_->open();
  for (const auto& c : cases) ASSERT_TRUE(store->set(c.key, c.value)) << c.key;

  auto reopened = harness_->open();
  // The first store answers from memory and the second from what it loaded, so a value that is
  // kept but written wrongly fails for the second one only.
  for (auto* s : {store.get(), reopened.get()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      EXPECT_EQ(s->get(c.key), std::optional<PreferenceValue>(c.value));
      EXPECT_TRUE(s->contains(c.key));
      // Exactly one typed reader answers.
      const int answers = int(s->getString(c.key).has_value()) + int(s->getBool(c.key).has_value()) +
                          int(s->getInt(c.key).has_value()) + int(s->getStringList(c.key).has_value());
      EXPECT_EQ(answers, 1);
    }
  }
  EXPECT_EQ(reopened->getString("zelvane.text"), "plain");
  EXPECT_EQ(reopened->getBool("zelvane.false"), false);
  EXPECT_EQ(reopened->getInt("zelvane.min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(reopened->getStringList("zelvane.list"), (Strings{"b", "a", "", "b"}));
  EXPECT_FALSE(reopened->get("zelvane.absent").has_value());
  EXPECT_FALSE(reopened->getString("zelvane.absent").has_value());
}

// Storing a list under "count" must replace the integer 3 instead of standing beside it, so the
// integer reader finds nothing after reopening.
TEST_P(PreferencesContractTest, KeysAreCaseSensitiveAndAValueMayChangeType) {
  auto store = harness_->open();
  ASSERT_TRUE(store->setString("Theme", "dark"));
  ASSERT_TRUE(store->setString("theme", "light"));
  ASSERT_TRUE(store->setInt("count", 3));
  ASSERT_TRUE(store->setStringList("count", {"three"}));

  auto reopened = harness_->open();
  EXPECT_EQ(reopened->getString("Theme"), "dark");
  EXPECT_EQ(reopened->getString("theme"), "light");
  EXPECT_FALSE(reopened->contains("THEME"));
  EXPECT_FALSE(reopened->getInt("count").has_value());
  EXPECT_EQ(reopened->getStringList("count"), Strings{"three"});
}

TEST_P(PreferencesContractTest, RemoveDeletesOneKeyAndSucceedsForAbsentKeys) {
  auto store = harness_->open();
  ASSERT_TRUE(store->setBool("a", true));
  ASSERT_TRUE(store->setBool("b", true));
  EXPECT_TRUE(store->remove("a"));
  EXPECT_TRUE(store->remove("never.there"));
  EXPECT_FALSE(store->contains("a"));

  auto reopened = harness_->open();
  EXPECT_FALSE(reopened->contains("a"));
  EXPECT_EQ(reopened->getBool("b"), true);
}

TEST_P(PreferencesContractTest, ListsKeysByPrefixInByteOrder) {
  auto store = harness_->open();
  // The keys are stored out of order and include near misses: "zelvanex" lacks the dot, and
  // "Zelvane.a" differs only in case.
  for (const char* key : {"zelvane.b", "zelvane.a.x", "zelvane.a", "Zelvane.a", "zelvanex", "other", "zelvane."}) {
    ASSERT_TRUE(store->setBool(key, true));
  }
  struct Case {
    std::string prefix;
    Strings keys;
  };
  // Byte order puts "Z" before "o" before "z", and "." before "x". That is why "Zelvane.a" comes
  // first and "zelvanex" last in the full list. A key equal to the prefix, such as "zelvane.",
  // belongs to the result.
  const std::vector<Case> cases = {
      {"zelvane.", {"zelvane.", "zelvane.a", "zelvane.a.x", "zelvane.b"}},
      {"zelvane.a", {"zelvane.a", "zelvane.a.x"}},
      {"Zelvane", {"Zelvane.a"}},
      {"zelvane.c", {}},
      {"", {"Zelvane.a", "other", "zelvane.", "zelvane.a", "zelvane.a.x", "zelvane.b", "zelvanex"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(store->keysWithPrefix(c.prefix), c.keys);
    EXPECT_EQ(harness_->open()->keysWithPrefix(c.prefix), c.keys);
  }
}

TEST_P(PreferencesContractTest, ReloadPicksUpWhatAnotherInstanceStored) {
  auto first = harness_->open();
  ASSERT_TRUE(first->setString("kept", "1"));
  ASSERT_TRUE(first->setString("dropped", "1"));

  // Opened after both writes of the first store, so it knows "kept". This matters because a store
  // writes its whole state: had it been opened earlier, its own write would have dropped that key.
  auto second = harness_->open();
  ASSERT_TRUE(second->setString("added", "2"));
  ASSERT_TRUE(second->remove("dropped"));

  // Until reload() the first store still answers from its memory, so it neither sees the added key
  // nor misses the removed one.
  EXPECT_FALSE(first->contains("added"));
  EXPECT_TRUE(first->contains("dropped"));
  EXPECT_TRUE(first->reload());
  EXPECT_EQ(first->getString("added"), "2");
  EXPECT_FALSE(first->contains("dropped"));
  EXPECT_EQ(first->getString("kept"), "1");
}

// Covers the three ways a failed write could show in memory: a replaced value, an added key and a
// removed key. The final key list would reveal any of them.
TEST_P(PreferencesContractTest, AFailedWriteReportsFalseAndKeepsThePreviousState) {
  auto store = harness_->open();
  ASSERT_TRUE(store->setString("kept", "old"));
  harness_->breakStorage();

  EXPECT_FALSE(store->setString("kept", "new"));
  EXPECT_FALSE(store->setBool("added", true));
  EXPECT_FALSE(store->remove("kept"));
  EXPECT_EQ(store->getString("kept"), "old");
  EXPECT_FALSE(store->contains("added"));
  EXPECT_EQ(store->keysWithPrefix(""), Strings{"kept"});
}

TEST_P(PreferencesContractTest, TextsThatAreNotUtf8AreRefused) {
  auto store = harness_->open();
  // The byte C3 opens a two-byte UTF-8 sequence, and the text ends before the second byte.
  const std::string invalid = "bad \xC3";
  EXPECT_FALSE(store->setString("k", invalid));
  // One bad element refuses the whole list, including the valid "ok" before it.
  EXPECT_FALSE(store->setStringList("k", {"ok", invalid}));
  EXPECT_FALSE(store->setBool(invalid, true));
  EXPECT_FALSE(store->contains("k"));
  EXPECT_TRUE(store->keysWithPrefix("").empty());
  // The store still works afterwards.
  EXPECT_TRUE(store->setString("k", "fine"));
  EXPECT_EQ(harness_->open()->getString("k"), "fine");
}

// The name function relies on the order of the values: index 0 is the file store, and anything
// else is called InMemory, so a third implementation needs a name of its own here. The unary plus
// turns each lambda into a plain function pointer, which gives both the same type.
INSTANTIATE_TEST_SUITE_P(
    Implementations, PreferencesContractTest,
    ::testing::Values(
        +[]() -> std::unique_ptr<PreferencesHarness> { return std::make_unique<JsonFileHarness>(); },
        +[]() -> std::unique_ptr<PreferencesHarness> { return std::make_unique<InMemoryHarness>(); }),
    [](const auto& info) { return info.index == 0 ? "JsonFile" : "InMemory"; });

// ---------------------------------------------------------------------------
// The JSON file itself.

class JsonFilePreferencesTest : public ::testing::Test {
 protected:
  // The "data" folder does not exist at the start. The store's first write has to create it, or
  // the test does so before seeding a file.
  fs::path path() const { return fs::path(dir_.path().toStdString()) / "data" / "preferences.json"; }
  QTemporaryDir dir_;
};

TEST_F(JsonFilePreferencesTest, WritesOneCompactObjectWithNativeJsonTypes) {
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setStringList("d", {"p", "q"}));
  ASSERT_TRUE(store.setInt("c", -5));
  ASSERT_TRUE(store.setBool("b", true));
  ASSERT_TRUE(store.setString("a", "x\"y"));
  // Written in the order d, c, b, a but stored sorted by key, without spaces, so the exact text
  // can be compared.
  EXPECT_EQ(fileText(path()), R"({"a":"x\"y","b":true,"c":-5,"d":["p","q"]})");

  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // The mask drops the file type from st_mode and keeps the permission and special bits: the owner
  // may read and write, and nobody else has access.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::exists(path().string() + ".tmp"));
}

TEST_F(JsonFilePreferencesTest, AFileThatIsNotAnObjectOfStoredTypesIsRefusedAsAWhole) {
  // Beyond broken JSON, these are well-formed texts that break one rule each. 9223372036854775808
  // is one more than the largest 64-bit integer. The side file entries have upper-case digits, a
  // negative length, an extra member or a missing length. The name starting with "../" is still 32
  // characters long, so a check of its length alone would let it through and a path could leave
  // the folder.
  const std::vector<std::string> refused = {
      "",
      "not json",
      "[]",
      R"({"a":"x"} trailing)",
      R"({"a":1.5})",
      R"({"a":null})",
      R"({"a":{}})",
      R"({"a":["x",1]})",
      R"({"a":9223372036854775808})",
      R"({"a":{"file":"0123456789abcdef0123456789ABCDEF","bytes":3}})",
      R"({"a":{"file":"0123456789abcdef0123456789abcdef","bytes":-1}})",
      R"({"a":{"file":"0123456789abcdef0123456789abcdef","bytes":3,"more":1}})",
      R"({"a":{"file":"../0123456789abcdef0123456789abc","bytes":3}})",
      R"({"a":{"file":"0123456789abcdef0123456789abcdef"}})",
      R"({"a":"x","a":"y"})",
      "{\"a\":\"\xC3\"}",
  };
  fs::create_directories(path().parent_path());
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    // Each round starts from a readable file, so the store holds a value that the refused reload
    // could wrongly drop.
    writeText(path(), R"({"kept":"yes"})");
    JsonFilePreferencesStore store(path());
    ASSERT_EQ(store.getString("kept"), "yes");

    writeText(path(), text);
    EXPECT_FALSE(store.reload());
    EXPECT_EQ(store.getString("kept"), "yes");
    EXPECT_EQ(store.keysWithPrefix(""), Strings{"kept"});

    // A new store has no earlier values to fall back on and starts empty. Comparing the file
    // afterwards proves that construction did not overwrite it.
    JsonFilePreferencesStore fresh(path());
    EXPECT_TRUE(fresh.keysWithPrefix("").empty());
    EXPECT_EQ(fileText(path()), text);
  }
}

TEST_F(JsonFilePreferencesTest, ReadsEachStoredTypeAndTheLargestIntegers) {
  fs::create_directories(path().parent_path());
  // Uses the exact limits of a 64-bit integer, the neighbours of the value refused as one too
  // large, so the range check must accept both ends.
  writeText(path(), R"({"t":"x","b":false,"max":9223372036854775807,"min":-9223372036854775808,"l":[]})");
  JsonFilePreferencesStore store(path());
  EXPECT_EQ(store.getString("t"), "x");
  EXPECT_EQ(store.getBool("b"), false);
  EXPECT_EQ(store.getInt("max"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(store.getInt("min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(store.getStringList("l"), Strings{});
}

TEST_F(JsonFilePreferencesTest, AWriteInterruptedBeforeItsRenameLeavesThePreviousFile) {
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("k", "old"));
  const std::string before = fileText(path());

  // The hook runs just before the file is replaced. Throwing there stands for a crash at that
  // point, and the store must turn the exception into a false answer with its memory put back.
  store.setBeforeReplaceHook([](const fs::path&) { throw std::runtime_error("crash before rename"); });
  EXPECT_FALSE(store.setString("k", "new"));
  EXPECT_FALSE(store.remove("k"));
  EXPECT_FALSE(store.setString("fresh", "x"));
  EXPECT_EQ(store.getString("k"), "old");
  EXPECT_FALSE(store.contains("fresh"));
  EXPECT_EQ(store.keysWithPrefix(""), Strings{"k"});
  EXPECT_EQ(fileText(path()), before);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("k"), "old");

  // A temporary file left by a real crash does not disturb the next write.
  writeText(path().string() + ".tmp", "{\"torn");
  store.setBeforeReplaceHook({});
  EXPECT_TRUE(store.setString("k", "new"));
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("k"), "new");
}

TEST_F(JsonFilePreferencesTest, RemovingAnAbsentKeyWritesNothing) {
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("k", "v"));
  const std::string before = fileText(path());
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // An atomic replacement renames a new file over the old one and so changes the inode. An
  // unchanged inode shows that no replacement happened, which equal text alone could not show.
  const ino_t inode = info.st_ino;
  int replacements = 0;
  store.setBeforeReplaceHook([&replacements](const fs::path&) { ++replacements; });

  EXPECT_TRUE(store.remove("never.there"));
  EXPECT_TRUE(store.remove("K"));  // keys are case-sensitive
  EXPECT_EQ(replacements, 0);
  EXPECT_EQ(fileText(path()), before);
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, inode);  // not even replaced by the same text

  // Also where the file could not be written: there is nothing to write.
  store.setBeforeReplaceHook([](const fs::path&) { throw std::runtime_error("cannot write"); });
  EXPECT_TRUE(store.remove("never.there"));
  EXPECT_FALSE(store.remove("k"));
  EXPECT_EQ(store.getString("k"), "v");

  store.setBeforeReplaceHook([&replacements](const fs::path&) { ++replacements; });
  EXPECT_TRUE(store.remove("k"));
  EXPECT_EQ(replacements, 1);
  // Removing the last key leaves an empty object, not an empty or absent file. An empty file would
  // be refused at the next load.
  EXPECT_EQ(fileText(path()), "{}");
}

// The names of the files in the folder of large texts.
Strings sideFileNames(const fs::path& preferences) {
  Strings names;
  std::error_code error;
  // With an error code, a missing folder gives an empty list instead of an exception, so callers
  // need not care whether the store has created it. Temporary files are listed too, so a leftover
  // one changes the counts.
  for (const auto& entry : fs::directory_iterator(preferences.string() + ".values", error)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to make two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(JsonFilePreferencesTest, ALargeTextLivesInItsOwnFileAndOtherWritesLeaveItAlone) {
  // Exactly 256 * 1024 = 262144 bytes, the smallest length that gets its own file. One byte less
  // would stay inside the object.
  const std::string large(JsonFilePreferencesStore::kSideFileBytes, 'd');
  const std::string larger = large + "e";
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("draft", large));
  ASSERT_TRUE(store.setString("small", "s"));
  const Strings first = sideFileNames(path());
  ASSERT_EQ(first.size(), 1u);
  // The object holds the generated name and the length in place of the text, next to the ordinary
  // value of "small".
  EXPECT_EQ(fileText(path()), R"({"draft":{"file":")" + first[0] + R"(","bytes":262144},"small":"s"})");
  const fs::path side = fs::path(path().string() + ".values") / first[0];
  EXPECT_EQ(fileText(side), large);
  struct stat info {};
  ASSERT_EQ(::stat(side.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const ino_t inode = info.st_ino;

  // Other values change without writing the large text again.
  ASSERT_TRUE(store.setInt("count", 2));
  ASSERT_TRUE(store.remove("small"));
  ASSERT_EQ(::stat(side.c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, inode);
  // The object stays tiny although the draft is 262144 bytes long, which shows that the text did
  // not slip back into it.
  EXPECT_LT(fs::file_size(path()), 200u);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), large);

  // A new large text takes a new file and the old one goes; a short text or
  // a removal takes the value back into the object.
  ASSERT_TRUE(store.setString("draft", larger));
  const Strings second = sideFileNames(path());
  ASSERT_EQ(second.size(), 1u);
  // The replacement must use a new name. Reusing the old one would overwrite the text that the
  // object still names until its own replacement succeeds.
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), larger);
  ASSERT_TRUE(store.setString("draft", "short"));
  EXPECT_TRUE(sideFileNames(path()).empty());
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), "short");
  ASSERT_TRUE(store.setString("draft", large));
  ASSERT_TRUE(store.remove("draft"));
  EXPECT_TRUE(sideFileNames(path()).empty());
  EXPECT_EQ(fileText(path()), R"({"count":2})");
}

TEST_F(JsonFilePreferencesTest, AFailedWriteOfALargeTextKeepsTheOldValueAndLeavesNoFileBehind) {
  const std::string large(JsonFilePreferencesStore::kSideFileBytes + 10, 'o');
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("draft", large));
  const Strings before = sideFileNames(path());
  const std::string object = fileText(path());

  // The new text's file is written; the object naming it is not.
  int replacements = 0;
  store.setBeforeReplaceHook([&replacements](const fs::path&) {
    // A large text causes two replacements: first its own file, then the object that names it.
    // Failing the second one leaves a complete new file that nothing names, and the store has to
    // remove it.
    if (++replacements == 2) throw std::runtime_error("crash before the object's rename");
  });
  EXPECT_FALSE(store.setString("draft", std::string(JsonFilePreferencesStore::kSideFileBytes, 'n')));
  EXPECT_EQ(replacements, 2);
  EXPECT_EQ(store.getString("draft"), large);
  EXPECT_EQ(sideFileNames(path()), before);
  EXPECT_EQ(fileText(path()), object);

  // Nor does a failed removal lose the text.
  store.setBeforeReplaceHook([](const fs::path&) { throw std::runtime_error("cannot write"); });
  EXPECT_FALSE(store.remove("draft"));
  // Here the hook already fails at the text's own file, so the object is never reached and no new
  // name may appear in the folder.
  EXPECT_FALSE(store.setString("other", std::string(JsonFilePreferencesStore::kSideFileBytes, 'x')));
  EXPECT_EQ(sideFileNames(path()), before);
  store.setBeforeReplaceHook({});
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), large);
}

// setWhenStored() writes a large text's file on a worker; the test holds that
// write at its hook to see what the store answers meanwhile and which of two
// writes of one key stands.
class HeldSideFileWrite {
 public:
  // The returned hook refers to this object, so a test must keep the object alive, or replace the
  // hook, before another write runs.
  BeforeReplaceHook hook() {
    return [this](const fs::path&) {
      // Writes on the test's own thread pass straight through. Holding them would hang the test,
      // because the same thread has to call release() later.
      if (std::this_thread::get_id() == caller_) return;
      onWorker_ = true;
      // A promise hands out its future once, so this hook can hold a single worker write. A test
      // with two of them needs a shared future instead.
      released_.get_future().wait();
      if (fail_) throw std::runtime_error("disk full");
    };
  }
  void release(bool fail = false) {
    // Set before the promise is fulfilled: the waiting worker reads the flag after its wait ends,
    // and that order makes a plain bool enough.
    fail_ = fail;
    released_.set_value();
  }
  bool ranOnWorker() const { return onWorker_; }

 private:
  // Taken at construction, so the object has to be created on the thread that uses the store.
  std::thread::id caller_ = std::this_thread::get_id();
  std::promise<void> released_;
  std::atomic<bool> onWorker_{false};
  bool fail_ = false;
};

TEST_F(JsonFilePreferencesTest, ALargeTextWrittenOnAWorkerIsStoredAndReadableWhenTheWriteReturns) {
  const std::string older(JsonFilePreferencesStore::kSideFileBytes, 'o');
  const std::string large(JsonFilePreferencesStore::kSideFileBytes + 1, 'n');
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("draft", older));
  HeldSideFileWrite held;
  store.setBeforeReplaceHook(held.hook());

  QCoro::Task<bool> writing = store.setWhenStored("draft", large);
  // Until it returns, the store answers what it stored before.
  EXPECT_EQ(store.getString("draft"), older);
  // This rewrites the object while the large text is still held on the worker. The object must go
  // on naming the older draft, since the new one is not stored yet.
  ASSERT_TRUE(store.setString("small", "s"));
  held.release();
  EXPECT_TRUE(runToCompletion(std::move(writing)));
  EXPECT_TRUE(held.ranOnWorker());
  EXPECT_EQ(store.getString("draft"), large);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), large);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("small"), "s");
  // One file remains: the older text's file is removed once the object names the new one.
  EXPECT_EQ(sideFileNames(path()).size(), 1u);
}

TEST_F(JsonFilePreferencesTest, AWriteOrRemovalCalledWhileALargeTextIsWrittenStandsOverIt) {
  const std::string large(JsonFilePreferencesStore::kSideFileBytes, 'n');
  struct Case {
    const char* name;
    std::function<bool(PreferencesStore&)> later;
    bool laterStands;
    std::optional<std::string> expected;
  };
  // laterStands is the answer expected from the later call, and expected is what "draft" holds
  // once both are done. The call on another key succeeds but must not stop the large text, because
  // call order counts per key.
  const std::vector<Case> cases = {
      {"a short text", [](PreferencesStore& s) { return s.setString("draft", "later"); }, true, "later"},
      {"a removal", [](PreferencesStore& s) { return s.remove("draft"); }, true, std::nullopt},
      {"a large text", [&](PreferencesStore& s) { return s.setString("draft", large + "l"); }, true, large + "l"},
      // A write that fails has no effect: the earlier one is stored after all.
      {"a refused text", [](PreferencesStore& s) { return s.setString("draft", "\xff"); }, false, large},
      {"another key", [](PreferencesStore& s) { return s.setString("other", "o"); }, true, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same path, so the files of the previous one go first.
    fs::remove_all(path().parent_path());
    JsonFilePreferencesStore store(path());
    ASSERT_TRUE(store.setString("draft", "first"));
    HeldSideFileWrite held;
    store.setBeforeReplaceHook(held.hook());
    QCoro::Task<bool> writing = store.setWhenStored("draft", large);
    // The later call runs while the worker is held at its hook, so it is certain to take effect
    // before the large text can be named in the object.
    EXPECT_EQ(c.later(store), c.laterStands);
    held.release();
    // The earlier write answers true even where a later one stands: in call order it was stored
    // and then replaced, which is not a failure.
    EXPECT_TRUE(runToCompletion(std::move(writing)));
    EXPECT_EQ(store.getString("draft"), c.expected);
    EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), c.expected);
    // The file of a text that does not stand is gone.
    const bool inItsFile = c.expected && c.expected->size() >= JsonFilePreferencesStore::kSideFileBytes;
    // "later" and the removal leave the folder empty, while each case that ends with a large text
    // leaves one file. A second file would be the text that lost.
    EXPECT_EQ(sideFileNames(path()).size(), inItsFile ? 1u : 0u);
  }
}

// A large text equal to what its key's file holds is not written again (an
// export caches every package it lists, most of them as stored before);
// one that differs in a byte, or meets a damaged file, is written.
TEST_F(JsonFilePreferencesTest, ALargeTextEqualToItsFileIsNotWrittenAgain) {
  std::string large(JsonFilePreferencesStore::kSideFileBytes + 5, 'a');
  large[1000] = 'b';
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("draft", large));
  const Strings first = sideFileNames(path());
  ASSERT_EQ(first.size(), 1u);
  const std::string object = fileText(path());
  // Atomic because the hook runs on the worker for the text's file and on the calling thread for
  // the object.
  std::atomic<int> replacements{0};
  store.setBeforeReplaceHook([&replacements](const fs::path&) { ++replacements; });

  EXPECT_TRUE(runToCompletion(store.setWhenStored("draft", large)));
  EXPECT_EQ(replacements, 0);
  EXPECT_EQ(sideFileNames(path()), first);
  EXPECT_EQ(fileText(path()), object);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), large);

  // One byte other, at the end: written.
  std::string changed = large;
  // The length stays the same and only the last byte differs, so neither comparing lengths nor
  // comparing just the beginning would notice the change.
  changed.back() = 'c';
  EXPECT_TRUE(runToCompletion(store.setWhenStored("draft", changed)));
  EXPECT_EQ(replacements, 2);  // its file, then the object
  ASSERT_EQ(sideFileNames(path()).size(), 1u);
  EXPECT_NE(sideFileNames(path()), first);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), changed);

  // The file damaged in place (same length): the text is written again.
  const fs::path now = fs::path(path().string() + ".values") / sideFileNames(path())[0];
  {
    std::string damaged = changed;
    damaged[7] = 'x';
    // Written straight to the file, so the hook does not count it. The length still matches the
    // one in the object, and only reading the content reveals the damage.
    std::ofstream out(now, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  EXPECT_TRUE(runToCompletion(store.setWhenStored("draft", changed)));
  // The two replacements from before plus two for the repair: the text's file and the object.
  EXPECT_EQ(replacements, 4);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), changed);
}

// While another write of the key runs, an equal text is written all the
// same (the other could name its own file before this one ends), and as the
// later call it stands.
TEST_F(JsonFilePreferencesTest, AnEqualTextIsWrittenWhileAnotherWriteOfItsKeyRuns) {
  const std::string large(JsonFilePreferencesStore::kSideFileBytes, 'a');
  const std::string other(JsonFilePreferencesStore::kSideFileBytes, 'o');
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("draft", large));
  const std::thread::id caller = std::this_thread::get_id();
  std::promise<void> released;
  // Two worker writes wait for the same release, which a shared future allows and a plain one does
  // not.
  std::shared_future<void> release = released.get_future().share();
  std::atomic<int> onWorker{0};
  store.setBeforeReplaceHook([&, release](const fs::path&) {
    if (std::this_thread::get_id() == caller) return;
    ++onWorker;
    release.wait();
  });
  QCoro::Task<bool> first = store.setWhenStored("draft", other);
  // "draft" still holds this very text, so skipping the write would look harmless. The first call
  // would then put its own text in place afterwards, although this call came later.
  QCoro::Task<bool> second = store.setWhenStored("draft", large);
  released.set_value();
  EXPECT_TRUE(runToCompletion(std::move(first)));
  EXPECT_TRUE(runToCompletion(std::move(second)));
  // Both texts reached the worker, so the second was not skipped as equal to the stored one.
  EXPECT_EQ(onWorker, 2);
  EXPECT_EQ(store.getString("draft"), large);
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("draft"), large);
  EXPECT_EQ(sideFileNames(path()).size(), 1u);
}

TEST_F(JsonFilePreferencesTest, ALargeTextThatCannotBeWrittenOnAWorkerIsReportedAndTheOldValueStays) {
  const std::string older(JsonFilePreferencesStore::kSideFileBytes, 'o');
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("draft", older));
  const Strings before = sideFileNames(path());
  const std::string object = fileText(path());
  {
    HeldSideFileWrite held;
    store.setBeforeReplaceHook(held.hook());
    QCoro::Task<bool> writing =
        store.setWhenStored("draft", std::string(JsonFilePreferencesStore::kSideFileBytes, 'n'));
    held.release(/*fail=*/true);
    EXPECT_FALSE(runToCompletion(std::move(writing)));
  }
  // The held object ended with the block above, so its hook must be gone before the next write.
  store.setBeforeReplaceHook({});
  std::string notUtf8(JsonFilePreferencesStore::kSideFileBytes, 'n');
  // The byte FF never occurs in UTF-8. Placed at the very end, it is found only if the whole text
  // is checked.
  notUtf8.back() = '\xff';
  EXPECT_FALSE(runToCompletion(store.setWhenStored("draft", notUtf8)));
  // Here the text is valid and the key is not, so the key has to be checked on this path as well.
  EXPECT_FALSE(
      runToCompletion(store.setWhenStored("\xff", std::string(JsonFilePreferencesStore::kSideFileBytes, 'n'))));
  EXPECT_EQ(store.getString("draft"), older);
  EXPECT_EQ(sideFileNames(path()), before);
  EXPECT_EQ(fileText(path()), object);
}

TEST_F(JsonFilePreferencesTest, ALostOrDamagedSideFileLosesOnlyItsValueAndStrayFilesAreRemoved) {
  const std::string large(JsonFilePreferencesStore::kSideFileBytes, 'a');
  {
    JsonFilePreferencesStore store(path());
    ASSERT_TRUE(store.setString("kept", large));
    // The three texts differ in length (262144, 262145 and 262146 bytes), so each file can be
    // matched against its own recorded length.
    ASSERT_TRUE(store.setString("cut", large + "b"));
    ASSERT_TRUE(store.setString("spoiled", large + "cc"));
    ASSERT_TRUE(store.setString("small", "s"));
  }
  const fs::path folder = path().string() + ".values";
  Strings names = sideFileNames(path());
  ASSERT_EQ(names.size(), 3u);
  const std::string object = fileText(path());
  const std::string cutAt = R"("cut":{"file":")";
  ASSERT_NE(object.find(cutAt), std::string::npos);
  // Names are generated, so the test takes the 32 digits that follow the marker in the object's
  // text.
  const std::string cutName = object.substr(object.find(cutAt) + cutAt.size(), 32);
  ASSERT_TRUE(fs::exists(folder / cutName));
  // The file now has 10 bytes where the object records 262145, so the mismatch can be seen without
  // reading the text.
  fs::resize_file(folder / cutName, 10);
  // Same length, but no longer UTF-8: found when the text is read.
  const std::string spoiledAt = R"("spoiled":{"file":")";
  const std::string spoiledName = object.substr(object.find(spoiledAt) + spoiledAt.size(), 32);
  writeText(folder / spoiledName, std::string(JsonFilePreferencesStore::kSideFileBytes + 2, '\xff'));
  // What a crash leaves: a file no object names, and a temporary file.
  writeText(folder / "00000000000000000000000000000000", "stray");
  writeText(folder / "00000000000000000000000000000001.tmp", "torn");
  writeText(folder / "notes.txt", "not ours");

  // Construction does the cleaning: it removes the unnamed file and the temporary one but leaves
  // "notes.txt", whose name is not of the form the store gives its files.
  JsonFilePreferencesStore store(path());
  EXPECT_EQ(store.getString("kept"), large);
  EXPECT_FALSE(store.contains("cut"));
  EXPECT_FALSE(store.contains("spoiled"));
  EXPECT_EQ(store.getString("small"), "s");
  EXPECT_FALSE(fs::exists(folder / "00000000000000000000000000000000"));
  EXPECT_FALSE(fs::exists(folder / "00000000000000000000000000000001.tmp"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  // The value reads as absent, yet its file stays. Cleaning goes by what the object names, not by
  // what could be read.
  EXPECT_TRUE(fs::exists(folder / cutName));  // still named by the object
}

TEST_F(JsonFilePreferencesTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  JsonFilePreferencesStore store(path());
  ASSERT_TRUE(store.setString("k", "old"));
  const fs::path victim = fs::path(dir_.path().toStdString()) / "victim";
  writeText(victim, "untouched");
  // The link sits at the name the store uses for its temporary file. Opening that name and
  // following the link would write the settings into the other file.
  fs::create_symlink(victim, path().string() + ".tmp");

  EXPECT_TRUE(store.setString("k", "new"));
  EXPECT_EQ(fileText(victim), "untouched");
  EXPECT_EQ(JsonFilePreferencesStore(path()).getString("k"), "new");
  // symlink_status() looks at the link itself, so a leftover link would be noticed whatever it
  // points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path().string() + ".tmp")));
}

TEST_F(JsonFilePreferencesTest, AFolderThatCannotBeCreatedMakesWritesFail) {
  // A regular file stands where a parent folder is needed, so creating the folders fails whatever
  // permissions the test runs with.
  const fs::path blocker = fs::path(dir_.path().toStdString()) / "blocker";
  writeText(blocker, "a regular file");
  JsonFilePreferencesStore store(blocker / "sub" / "preferences.json");
  EXPECT_TRUE(store.keysWithPrefix("").empty());
  EXPECT_FALSE(store.setString("k", "v"));
  EXPECT_FALSE(store.contains("k"));
  // The location cannot hold a file, which is not the same as an absent file.
  EXPECT_FALSE(store.reload());
}

}  // namespace
}  // namespace zelvane
