/*
 * Tests a store of 32-byte owner keys against an in-memory secure store and a virtual clock: which
 * entries it writes, which stored texts it refuses, how writes, leases and purges interleave, and
 * whether key bytes are zeroed before their memory is released. Each test builds a Stack, drives
 * the store through its helpers, and compares failure texts, leased bytes or the exact entries
 * under the user's prefix. ScriptedSecureStore sits between the store and the memory map, so a
 * test can log, delay or fail calls, while Stack::entries() reads and plants entries beneath it
 * without being logged. CURRENT consists of a pointer and the record it names; a staged candidate
 * consists of metadata and a record carrying the key.
 */
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/hex.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/release_watch.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kOtherUser[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
// The two authority ids differ in their last digit alone, so a comparison that ignored the end of
// the text would take one for the other.
constexpr char kAuthorityA[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";
constexpr char kAuthorityB[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a06";
constexpr char kOperation[] = "4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3";
constexpr char kOtherOperation[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";

// Keys of the tests: 32 consecutive byte values from a seed. Their texts and
// ids below were computed apart from this code (SHA-256 and base64url).
constexpr char kKey1Text[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";  // seed 0x01
// An id is 13 characters of prefix and 43 of unpadded base64url, 56 in all. The pointer row that
// cuts an id to 55 characters relies on this length.
constexpr char kKey1Id[] = "z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk";
constexpr char kKey2Text[] = "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0A";  // seed 0x21
constexpr char kKey2Id[] = "z7.kowner.v1.fu5YAN3NOzzJ_QR4Mc2FNuPD9X9E10b1FdqT8EjunpE";
// Digest texts of the UTF-8 bytes of ids, as the record keys use them.
constexpr char kAuthorityADigest[] = "HmJHBksfCvAf1m-lTJhbwKUHuJiivyIRBQ9_9mIM-ZU";
constexpr char kAuthorityBDigest[] = "1MFTTd7vvisMTB7CzIM3fckjue3hvgCd1cFpMklyzaM";
constexpr char kKey1IdDigest[] = "1a0kx9_zcmZKm-Sc-3FrzkI8VHLqk-jj-FhqkBrDTHQ";
constexpr char kKey2IdDigest[] = "gAyZ0z09D5mXHxSRNVHe73fRJ3Y3sa1kxjC8mnzzzGI";

// These strings are built at start-up in the order of their definitions, so kPrefix has to stay
// above the ones that append to it.
const std::string kPrefix = std::string("zelvane.user.") + kUser + ".vault.kOwner.";
const std::string kPointerKey = kPrefix + "current.v1";
const std::string kStagedKey = kPrefix + "stagedCandidate.v1";
const std::string kMetadataKey = kPrefix + "stagedCandidate.metadata.v1";
// A record's key names its generation, authority digest and key-id digest. An advance from 5 to 6
// therefore writes a new entry beside the old record instead of over it, and both can exist until
// the pointer has moved.
const std::string kRecord5A1 = kPrefix + "v1.g5." + kAuthorityADigest + "." + kKey1IdDigest;
const std::string kRecord6B1 = kPrefix + "v1.g6." + kAuthorityBDigest + "." + kKey1IdDigest;
const std::string kRecord6B2 = kPrefix + "v1.g6." + kAuthorityBDigest + "." + kKey2IdDigest;

const std::string kPurged = "Bad state: Z7 owner-key store was purged for account closure.";
// The text() form of StateError("session superseded"), which the session checks below throw: the
// error puts "Bad state: " before its message.
const std::string kSuperseded = "Bad state: session superseded";

// Byte i is seed + i, cut to eight bits: seed 0x21 gives 0x21 to 0x40. The seeds in use, 0x01,
// 0x21 and 0x41, lie 32 apart, so the 32-byte keys have no byte value in common. A size of 31 or
// 33 gives a key of the wrong length.
Bytes keyBytes(std::uint8_t seed, std::size_t size = 32) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// Stored entries are compared with this text byte for byte, so the member order and the absence of
// spaces are part of the expectation. Nothing is escaped; callers pass texts that need no
// escaping.
std::string pointerText(int generation, const std::string& authority, const std::string& derived,
                        const std::string& user = kUser) {
  return R"({"version":1,"userId":")" + user + R"(","generation":)" + std::to_string(generation) +
         R"(,"authorityOwnerKeyId":")" + authority + R"(","derivedOwnerKeyId":")" + derived + R"("})";
}

// The record is the pointer text with one more member: pop_back drops the closing brace and the
// appended text brings its own. That makes six members against the pointer's five, which is why
// the refusal rows speak of a sixth member for the pointer and a seventh for the record.
std::string recordText(int generation, const std::string& authority, const std::string& derived,
                       const std::string& keyText) {
  std::string pointer = pointerText(generation, authority, derived);
  pointer.pop_back();
  return pointer + R"(,"ownerKeyBase64Url":")" + keyText + R"("})";
}

// The pointer's five members with operationId between userId and generation. It names the key by
// its derived id but holds no key text. The user is fixed to kUser; only the operation has a
// default.
std::string metadataText(int generation, const std::string& authority, const std::string& derived,
                         const std::string& operation = kOperation) {
  return R"({"version":1,"userId":")" + std::string(kUser) + R"(","operationId":")" + operation + R"(","generation":)" +
         std::to_string(generation) + R"(,"authorityOwnerKeyId":")" + authority + R"(","derivedOwnerKeyId":")" +
         derived + R"("})";
}

// Metadata plus the key text, joined in the same way as recordText: seven members in all.
std::string stagedText(int generation, const std::string& authority, const std::string& derived,
                       const std::string& keyText, const std::string& operation = kOperation) {
  std::string metadata = metadataText(generation, authority, derived, operation);
  metadata.pop_back();
  return metadata + R"(,"ownerKeyBase64Url":")" + keyText + R"("})";
}

// Every text form a key of the tests could take, built once (so that no
// check allocates them while a test watches released memory).
const std::vector<std::string>& keyForms() {
  // The list is built on the first call and kept for the rest of the run. A caller that scans
  // released memory has to make that first call beforehand, because building the list allocates
  // and frees buffers with key text in them.
  static const std::vector<std::string> forms = [] {
    std::vector<std::string> out;
    // These are the seeds of the keys the tests write. A test with a new seed needs it added here,
    // or failures that leak that key would go unnoticed.
    for (const std::uint8_t seed : {0x01, 0x21, 0x41}) {
      const Bytes bytes = keyBytes(seed);
      out.push_back(base64UrlEncodeUnpadded(bytes));
      // The padded text of 32 bytes has 44 characters. Its first 40 encode 30 whole bytes, so this
      // form is found whatever becomes of the last two bytes and the padding.
      out.push_back(base64EncodePadded(bytes).substr(0, 40));
      out.push_back(hexEncode(bytes));
      // The raw key bytes as a string, which catches a failure text that has the key pasted in
      // without any encoding.
      out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
  }();
  return forms;
}

// No failure may carry key material, in its text, its what() or the value of
// an argument error: checked on every failure the tests below provoke.
void expectNoKeyMaterialIn(const ZelvaneException& failure) {
  std::vector<std::string> texts = {failure.text(), failure.what()};
  // An argument error can hand back the rejected value itself, which may be absent, so it is
  // searched only when there is one.
  if (const auto* argument = dynamic_cast<const ArgumentError*>(&failure); argument && argument->value()) {
    texts.push_back(*argument->value());
  }
  for (const std::string& form : keyForms()) {
    for (const std::string& text : texts) EXPECT_EQ(text.find(form), std::string::npos) << failure.text();
  }
}

// The secure store under test's storage: an in-memory store whose calls are
// logged, whose writes of chosen keys take virtual time or fail, and whose
// removals of chosen keys fail or do nothing.
class ScriptedSecureStore final : public SecureStore {
 public:
  // Both arguments are held by reference and have to outlive this object. Stack declares them
  // above it for that reason.
  ScriptedSecureStore(SecureStore& inner, Scheduler& scheduler) : inner_(inner), scheduler_(scheduler) {}

  // One entry per call, as the verb, a space and the key, or just "readAll". Calls are logged
  // before any delay or scripted failure, so a write that failed still counts as asked for.
  std::vector<std::string> calls;
  // The virtual time that each write of a key takes. The setting is not used up: later writes of
  // the same key are delayed too.
  std::map<std::string, Duration> slowWrites;
  // Writes of these keys fail before anything is stored, so the earlier entry, if there was one,
  // stays as it was.
  std::set<std::string> failingWrites;
  // Writes of these keys store the value and then report a failure.
  std::set<std::string> failingAfterStoring;
  // Removals of these keys report a failure and leave the entry.
  std::set<std::string> failingRemoves;
  // Removals of these keys report success and still leave the entry. Only a caller that looks
  // again after removing can notice.
  std::set<std::string> keptOnRemove;
  // A read of this key arms `readWatch` on the text it hands out.
  std::string watchedRead;
  // Each further read of the watched key replaces the watch, so a test examines the last buffer
  // that was handed out.
  std::unique_ptr<ReleaseWatch> readWatch;

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    calls.push_back("read " + key);
    // Compared here because key is moved into the inner read on the next line and can't be relied
    // on afterwards.
    const bool watched = key == watchedRead;
    std::optional<std::string> value = co_await inner_.read(std::move(key));
    // The buffer handed out is the one the caller receives: it is moved, never copied, on its way.
    if (watched && value) {
      // The watch covers at most the first 64 bytes of the buffer. The test therefore compares
      // against as many zeros as bytesAtRelease() returns, not against the length of the text.
      readWatch = std::make_unique<ReleaseWatch>(reinterpret_cast<const std::uint8_t*>(value->data()),
                                                 std::min<std::size_t>(value->size(), 64));
    }
    co_return value;
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // The order of steps is what the tests build on: log, delay, scripted failure, store, late
    // failure. During the delay nothing has been stored yet, so whoever looks at the entries
    // meanwhile sees the state before the write.
    calls.push_back("write " + key);
    if (auto slow = slowWrites.find(key); slow != slowWrites.end()) co_await scheduler_.sleepFor(slow->second);
    if (failingWrites.contains(key)) throw StateError("scripted write failure");
    // Looked up before the key is moved into the inner write; the answer is used after the value
    // has been stored.
    const bool failAfter = failingAfterStoring.contains(key);
    co_await inner_.write(std::move(key), std::move(value));
    if (failAfter) throw StateError("scripted write failure");
  }
  QCoro::Task<void> remove(std::string key) override {
    calls.push_back("remove " + key);
    if (failingRemoves.contains(key)) throw StateError("scripted remove failure");
    // Returns without an error although the entry stays, unlike the failing removal above.
    if (keptOnRemove.contains(key)) co_return;
    co_await inner_.remove(std::move(key));
  }
  // This and readAll are not coroutines: they log at the moment of the call and pass on the inner
  // store's task as it is.
  QCoro::Task<bool> contains(std::string key) override {
    calls.push_back("contains " + key);
    return inner_.contains(std::move(key));
  }
  QCoro::Task<std::map<std::string, std::string>> readAll() override {
    calls.push_back("readAll");
    return inner_.readAll();
  }

  // Compares the whole logged text, so the argument is the verb and the full key, such as "remove
  // " + kRecord6B2.
  bool called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

 private:
  SecureStore& inner_;
  Scheduler& scheduler_;
};

// Copies the key out while it is on loan, because the span is lent to the action that use() runs.
// The copy is an ordinary Bytes that nothing here wipes. The key has to live until the returned
// task has ended.
QCoro::Task<Bytes> copyOut(SensitiveBytes& key) {
  auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); };
  co_return co_await key.use(take);
}

// The whole arrangement under test, new for each case. Members are built from top to bottom and
// destroyed in reverse, and later ones are constructed from earlier ones, so their order has to
// stay: memory and scheduler before secure, secure and lifecycle before storage, storage before
// keys.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  ScriptedSecureStore secure{memory, scheduler};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secure, lifecycle};
  std::unique_ptr<SecureZ7AuthorizedOwnerKeyStore> keys = createZ7AuthorizedOwnerKeyStore(storage);

  // Drives the task together with everything else that is scheduled, so scripted delays pass in
  // virtual time. A failure of the task leaves here as an exception, which outcome() and the catch
  // blocks of the tests depend on.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }
  // "accepted", or the text form of the failure.
  template <typename T>
  std::string outcome(QCoro::Task<T> task) {
    // The result of the task is dropped, so "accepted" means no more than that nothing failed: a
    // lease that found nothing to lend reads "accepted" as well. Exceptions outside
    // ZelvaneException are not caught and fail the test.
    try {
      run(std::move(task));
      return "accepted";
    } catch (const ZelvaneException& e) {
      expectNoKeyMaterialIn(e);
      return e.text();
    }
  }

  // A reference to the map behind the in-memory store. Reading or changing it passes by the
  // scripted store, so it is neither logged nor delayed nor failed.
  std::map<std::string, std::string>& entries() { return memory.backing()->entries; }
  std::optional<std::string> entry(const std::string& key) {
    auto it = entries().find(key);
    if (it == entries().end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, const std::string& value) { entries()[key] = value; }

  // Builds the key from a seed and keeps it alive until outcome() has run the write to its end. An
  // empty check means a write without a session check, which takes another path in the store than
  // a check that passes.
  std::string writeCurrent(std::uint8_t seed, int generation, const std::string& authority,
                           Z7OwnerKeyRequireCurrentSession check = {}, std::size_t size = 32) {
    SensitiveBytes key(keyBytes(seed, size));
    return outcome(keys->writeCurrent(authority, generation, key, kUser, std::move(check)));
  }
  // For callers that own the key. The wipe tests need this one: the key's own buffer then exists
  // before the scan of released memory begins and after it ends.
  std::string writeCurrent(SensitiveBytes& key, int generation, const std::string& authority,
                           Z7OwnerKeyRequireCurrentSession check = {}) {
    return outcome(keys->writeCurrent(authority, generation, key, kUser, std::move(check)));
  }
  // Stages for kUser and reports the outcome as text, in the manner of writeCurrent.
  std::string stage(std::uint8_t seed, int generation, const std::string& authority,
                    const std::string& operation = kOperation, std::size_t size = 32) {
    SensitiveBytes key(keyBytes(seed, size));
    return outcome(keys->stageCandidate(authority, generation, operation, key, kUser));
  }
  // The bytes a CURRENT lease with these expectations hands out, or nothing.
  std::optional<Bytes> leased(const std::string& authority, int generation) {
    // Takes the id and the write scheduler but uses neither. The result is empty when the store
    // has nothing to lend; a refusal comes out as an exception.
    auto action = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) { return copyOut(key); };
    return run(keys->withCurrentLease(kUser, authority, generation, action));
  }
  // Tells refusals apart by their text. Where it matters whether a key was lent at all, leased()
  // is the one to use, since an empty lease is "accepted" here.
  std::string leaseOutcome(const std::string& authority, int generation) {
    auto action = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) { return copyOut(key); };
    return outcome(keys->withCurrentLease(kUser, authority, generation, action));
  }
  // Hands back the task without driving it, so that a test can pass it to run() for the bytes or
  // to outcome() for the failure text.
  QCoro::Task<std::optional<Bytes>> stagedLease(const std::string& authority, int generation,
                                                const std::string& operation = kOperation) {
    auto action = [](SensitiveBytes& key, std::string) { return copyOut(key); };
    return keys->withStagedCandidateLease(kUser, authority, generation, operation, action);
  }
  std::optional<Bytes> stagedLeased(const std::string& authority, int generation,
                                    const std::string& operation = kOperation) {
    return run(stagedLease(authority, generation, operation));
  }
  // CURRENT key 1 at generation 5 under authority A; answers the entries.
  std::map<std::string, std::string> currentAtFive() {
    // EXPECT and not ASSERT: the ASSERT macros return without a value and can't stand in a
    // function that returns one.
    EXPECT_EQ(writeCurrent(0x01, 5, kAuthorityA), "accepted");
    return ownerKeyEntries();
  }
  // The entries of the user's owner keys (everything but the fence).
  std::map<std::string, std::string> ownerKeyEntries() {
    // Comparing this whole map, and not single keys, also catches entries that should have gone
    // and entries nobody expected.
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : entries()) {
      if (key.starts_with(kPrefix)) out.emplace(key, value);
    }
    return out;
  }
};

// Pins the stored format: entry keys, JSON texts, key encoding and digests are all checked against
// constants. A change in any of them would leave entries already stored unreadable to the new
// code, so a failure here is about more than spelling.
TEST(Z7AuthorizedOwnerKeyStore, StoredFormsAndKeysAreGolden) {
  Stack s;
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  EXPECT_EQ(s.ownerKeyEntries(), (std::map<std::string, std::string>{
                                     {kPointerKey, pointerText(5, kAuthorityA, kKey1Id)},
                                     {kRecord5A1, recordText(5, kAuthorityA, kKey1Id, kKey1Text)},
                                 }));
  ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted");
  EXPECT_EQ(s.entry(kMetadataKey), metadataText(6, kAuthorityB, kKey2Id));
  EXPECT_EQ(s.entry(kStagedKey), stagedText(6, kAuthorityB, kKey2Id, kKey2Text));
  // The metadata is written before the record that carries the key.
  std::vector<std::string> writes;
  for (const auto& call : s.secure.calls) {
    // "write " has six characters, so substr(6) leaves the entry's key.
    if (call.starts_with("write ")) writes.push_back(call.substr(6));
  }
  // In both pairs, the order decides what an interruption leaves. With the record before the
  // pointer, a stop in between leaves the old pointer in force. With the metadata before the
  // staged record, it leaves metadata without a key, which a repeated staging completes; the
  // reverse would leave a key that clearStagedCandidate refuses to delete.
  EXPECT_EQ(writes, (std::vector<std::string>{kRecord5A1, kPointerKey, kMetadataKey, kStagedKey}));
}

// Each row makes a second write on top of key 1 at generation 5 under authority A. The same
// generation passes only as an exact repeat, generation 6 replaces what is stored, and 4 or 7 are
// refused.
TEST(Z7AuthorizedOwnerKeyStore, FirstWriteAtFiveThenOnlyFiveOrSix) {
  struct Row {
    const char* name;
    std::uint8_t seed;
    int generation;
    const char* authority;
    std::string expected;
    // The owner-key entries afterwards; empty: as after the first write.
    std::map<std::string, std::string> after;
    // Last and with a default, so that only the two rows with a wrong key length have to give it.
    std::size_t size = 32;
  };
  const std::string replaced = "Bad state: Stored Z7 owner-key generation cannot be replaced.";
  // A refused row differs from an acceptable write in one respect where it can: the 31-byte and
  // 33-byte keys come with generation 6, which would pass. The two bad authority ids are a UUID
  // whose third group begins with 0, the version digit, and one in capitals. The accepted advances
  // list two entries only, so the record of generation 5 must be gone after them.
  const std::vector<Row> rows = {
      {"repeat of the stored write", 0x01, 5, kAuthorityA, "accepted", {}},
      {"generation 6, a new key",
       0x21,
       6,
       kAuthorityB,
       "accepted",
       {{kPointerKey, pointerText(6, kAuthorityB, kKey2Id)},
        {kRecord6B2, recordText(6, kAuthorityB, kKey2Id, kKey2Text)}}},
      {"generation 6, the same key",
       0x01,
       6,
       kAuthorityB,
       "accepted",
       {{kPointerKey, pointerText(6, kAuthorityB, kKey1Id)},
        {kRecord6B1, recordText(6, kAuthorityB, kKey1Id, kKey1Text)}}},
      {"generation 4", 0x21, 4, kAuthorityB, replaced, {}},
      {"generation 7",
       0x21,
       7,
       kAuthorityB,
       "Bad state: Stored Z7 owner-key generation must advance exactly once.",
       {}},
      {"generation 5, another key", 0x21, 5, kAuthorityA, replaced, {}},
      {"generation 5, another authority id", 0x01, 5, kAuthorityB, replaced, {}},
      {"a 31-byte key", 0x01, 6, kAuthorityB, "Bad state: Z7 owner key must contain exactly 32 bytes.", {}, 31},
      {"a 33-byte key", 0x01, 6, kAuthorityB, "Bad state: Z7 owner key must contain exactly 32 bytes.", {}, 33},
      {"generation 0",
       0x01,
       0,
       kAuthorityB,
       "Invalid argument(s) (generation): Z7 owner-key generation must be positive.",
       {}},
      {"authority id of version 0",
       0x01,
       6,
       "6f1e2d3c-4b5a-0978-8a6b-5c4d3e2f1a06",
       "Invalid argument(s) (authorityOwnerKeyId): must be a canonical UUID",
       {}},
      {"upper-case authority id",
       0x01,
       6,
       "6F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A06",
       "Invalid argument(s) (authorityOwnerKeyId): must be a canonical UUID",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    const auto first = s.currentAtFive();
    // Drops the calls of the first write, so the log checked below belongs to the second one.
    s.secure.calls.clear();
    EXPECT_EQ(s.writeCurrent(row.seed, row.generation, row.authority, {}, row.size), row.expected);
    EXPECT_EQ(s.ownerKeyEntries(), row.after.empty() ? first : row.after);
    // An empty map stands for unchanged entries. That covers the accepted repeat too: it has to
    // succeed without writing anything again, not merely write the same text.
    if (row.after.empty()) {
      for (const auto& call : s.secure.calls) EXPECT_FALSE(call.starts_with("write ")) << call;
    }
  }
  Stack s;
  SensitiveBytes key(keyBytes(1));
  EXPECT_EQ(s.outcome(s.keys->writeCurrent(kAuthorityA, 1, key, "user-a")),
            "Invalid argument(s) (userId): must be a canonical UUID");
}

// Plants a pointer and a record directly in the map and then asks for the lease. The expected
// texts show which of the two is blamed: a bad pointer is refused even beside a good record, and a
// missing record is reported differently from an invalid one.
TEST(Z7AuthorizedOwnerKeyStore, StoredPointerAndRecordRefusals) {
  const std::string pointerInvalid = "Bad state: Stored Z7 owner-key pointer is invalid.";
  const std::string recordInvalid = "Bad state: Stored Z7 owner key is invalid.";
  const std::string unavailable = "Bad state: Stored Z7 CURRENT owner key is unavailable.";
  const std::string goodPointer = pointerText(5, kAuthorityA, kKey1Id);
  const std::string goodRecord = recordText(5, kAuthorityA, kKey1Id, kKey1Text);
  // Replaces the first occurrence of `from`, which has to be in the text: when find() gives npos,
  // replace() throws std::out_of_range.
  auto withPointer = [&](std::string from, const std::string& to) {
    std::string text = goodPointer;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto withRecord = [&](std::string from, const std::string& to) {
    std::string text = goodRecord;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Row {
    const char* name;
    std::string pointer;
    std::optional<std::string> record;
    std::string expected;
  };
  // Text of white space counts as absent, so a blank pointer means nothing is stored, while a
  // blank record under a good pointer is unavailable. For the spare bits: 43 characters carry 258
  // bits and a key has 256, so the last character has two bits over. Key 1 ends in A, which is 0;
  // B is 1 and sets a spare bit, though the 32 bytes stay the same. The row with key 2's text is
  // well formed but doesn't fit the derived id of key 1.
  const std::vector<Row> rows = {
      {"the stored forms", goodPointer, goodRecord, "accepted"},
      {"pointer with a sixth member", withPointer(R"("version":1)", R"("version":1,"x":1)"), goodRecord,
       pointerInvalid},
      {"pointer of version 2", withPointer(R"("version":1)", R"("version":2)"), goodRecord, pointerInvalid},
      {"pointer at generation 0", pointerText(0, kAuthorityA, kKey1Id), goodRecord, pointerInvalid},
      {"pointer of another user", pointerText(5, kAuthorityA, kKey1Id, kOtherUser), goodRecord, pointerInvalid},
      {"pointer generation as text", withPointer(R"("generation":5)", R"("generation":"5")"), goodRecord,
       pointerInvalid},
      {"pointer generation as 5.0", withPointer(R"("generation":5)", R"("generation":5.0)"), goodRecord,
       pointerInvalid},
      {"pointer with a repeated member", withPointer(R"("version":1)", R"("version":1,"version":1)"), goodRecord,
       pointerInvalid},
      {"pointer authority id not a UUID", withPointer(kAuthorityA, "x"), goodRecord, pointerInvalid},
      {"pointer derived id of 42 characters", withPointer(kKey1Id, std::string(kKey1Id).substr(0, 55)), goodRecord,
       pointerInvalid},
      {"pointer not JSON", "{", goodRecord, pointerInvalid},
      {"pointer of white space", " \n\t", goodRecord, "nothing"},
      {"record key text padded", goodPointer, withRecord(kKey1Text, std::string(kKey1Text) + "="), recordInvalid},
      {"record key text of 44 characters", goodPointer, withRecord(kKey1Text, std::string(kKey1Text) + "A"),
       recordInvalid},
      {"record key text with spare bits set", goodPointer,
       withRecord(kKey1Text, std::string(kKey1Text).substr(0, 42) + "B"), recordInvalid},
      {"record bytes of another key", goodPointer, withRecord(kKey1Text, kKey2Text), recordInvalid},
      {"record of another generation", goodPointer, withRecord(R"("generation":5)", R"("generation":6)"),
       recordInvalid},
      {"record of another authority", goodPointer, withRecord(kAuthorityA, kAuthorityB), recordInvalid},
      {"record of another user", goodPointer, withRecord(kUser, kOtherUser), recordInvalid},
      {"record with a seventh member", goodPointer, withRecord(R"("version":1)", R"("version":1,"x":1)"),
       recordInvalid},
      {"record not JSON", goodPointer, "[]", recordInvalid},
      {"record of white space", goodPointer, "  ", unavailable},
      {"record absent", goodPointer, std::nullopt, unavailable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    // The entries are placed beneath the store, since its own writes could not produce such texts.
    s.put(kPointerKey, row.pointer);
    if (row.record) s.put(kRecord5A1, *row.record);
    std::string got;
    try {
      // "accepted" requires the bytes of key 1, not just some lease, so a record that yielded
      // other bytes would show up as "nothing".
      got = s.leased(kAuthorityA, 5) == std::optional<Bytes>(keyBytes(1)) ? "accepted" : "nothing";
    } catch (const ZelvaneException& e) {
      got = e.text();
    }
    EXPECT_EQ(got, row.expected);
  }
}

// Follows a CURRENT lease from an empty store, through expectations that don't match, to actions
// that return a value, return nothing or fail.
TEST(Z7AuthorizedOwnerKeyStore, CurrentLeaseExpectationsAndWhatTheActionGets) {
  Stack s;
  int calls = 0;
  auto counting = [&calls](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<int> {
    ++calls;
    co_return 7;
  };
  EXPECT_EQ(s.run(s.keys->withCurrentLease(kUser, kAuthorityA, 5, counting)), std::nullopt);  // no pointer
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  const std::string mismatch = "Bad state: Stored Z7 owner key does not match CURRENT authoritative metadata.";
  // Stored is generation 5 under authority A. An expectation one too low, one too high or with the
  // other authority gets the same refusal; generation 0 and a malformed id fail earlier, as
  // arguments, whatever is stored.
  EXPECT_EQ(s.leaseOutcome(kAuthorityA, 4), mismatch);
  EXPECT_EQ(s.leaseOutcome(kAuthorityA, 6), mismatch);
  EXPECT_EQ(s.leaseOutcome(kAuthorityB, 5), mismatch);
  EXPECT_EQ(s.leaseOutcome(kAuthorityA, 0),
            "Invalid argument(s) (expectedGeneration): Z7 owner-key generation must be positive.");
  // The fourth group begins with 7 here, where a UUID of the usual variant has 8, 9, a or b.
  EXPECT_EQ(s.leaseOutcome("6f1e2d3c-4b5a-4978-7a6b-5c4d3e2f1a05", 5),
            "Invalid argument(s) (expectedAuthorityOwnerKeyId): must be a canonical UUID");
  EXPECT_EQ(calls, 0);

  auto seen = std::make_shared<std::string>();
  // The lease returns the action's own value, so the id leaves through a shared_ptr. Captures of a
  // coroutine lambda live in the closure and not in the coroutine's frame, so the closure that was
  // called has to last until its task ends.
  auto action = [seen](SensitiveBytes& key, std::string derivedOwnerKeyId,
                       Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::string> {
    *seen = derivedOwnerKeyId;
    const Bytes bytes = co_await copyOut(key);
    co_return bytes == keyBytes(1) ? "the CURRENT key" : "another key";
  };
  EXPECT_EQ(s.run(s.keys->withCurrentLease(kUser, kAuthorityA, 5, action)), "the CURRENT key");
  EXPECT_EQ(*seen, kKey1Id);
  // A void action answers an empty value when it ran.
  auto quiet = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<void> { co_return; };
  // The optional around the result tells an action that ran from a lease that found nothing, even
  // where the action has no value to give.
  EXPECT_TRUE(s.run(s.keys->withCurrentLease(kUser, kAuthorityA, 5, quiet)).has_value());
  // A failing action's failure passes on.
  auto failing = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<void> {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
    // failure then travels in the returned task instead of being thrown at the call.
    throw StateError("action failed");
    co_return;
  };
  EXPECT_EQ(s.outcome(s.keys->withCurrentLease(kUser, kAuthorityA, 5, failing)), "Bad state: action failed");
}

// An action can ask, through the scheduler it is given, for the leased key to be written under the
// next authority and generation. The write is carried out after the action has succeeded: with two
// requests or a failing action the entries stay as they were, which would not hold if schedule()
// wrote at once.
TEST(Z7AuthorizedOwnerKeyStore, LeaseSchedulesItsWriteOnce) {
  const std::string twice = "Bad state: Z7 owner-key lease write was scheduled more than once.";
  struct Row {
    const char* name;
    std::function<void(Z7OwnerKeyLeaseWriteScheduler&)> body;
    bool actionFails;
    std::string expected;
    std::map<std::string, std::string> after;  // empty: as before the lease
  };
  // The two requests of "two writes" are identical, and it is still the second call that is
  // refused. The row with generation 7 fails with the text of an ordinary CURRENT write, so a
  // scheduled write obeys the same step from 5 to 6.
  const std::vector<Row> rows = {
      {"no write", [](Z7OwnerKeyLeaseWriteScheduler&) {}, false, "accepted", {}},
      {"one write",
       [](Z7OwnerKeyLeaseWriteScheduler& s) { s.schedule(kAuthorityB, 6); },
       false,
       "accepted",
       {{kPointerKey, pointerText(6, kAuthorityB, kKey1Id)},
        {kRecord6B1, recordText(6, kAuthorityB, kKey1Id, kKey1Text)}}},
      {"two writes",
       [](Z7OwnerKeyLeaseWriteScheduler& s) {
         s.schedule(kAuthorityB, 6);
         s.schedule(kAuthorityB, 6);
       },
       false,
       twice,
       {}},
      {"a write the failing action asked for is dropped",
       [](Z7OwnerKeyLeaseWriteScheduler& s) { s.schedule(kAuthorityB, 6); },
       true,
       "Bad state: action failed",
       {}},
      {"a write that skips a generation",
       [](Z7OwnerKeyLeaseWriteScheduler& s) { s.schedule(kAuthorityB, 7); },
       false,
       "Bad state: Stored Z7 owner-key generation must advance exactly once.",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    const auto before = s.currentAtFive();
    // Holds a copy of the scheduler beyond the end of the lease. It is an optional because the
    // scheduler first exists inside the action.
    auto kept = std::make_shared<std::optional<Z7OwnerKeyLeaseWriteScheduler>>();
    auto body = row.body;
    const bool fails = row.actionFails;
    auto action = [body, fails, kept](SensitiveBytes&, std::string,
                                      Z7OwnerKeyLeaseWriteScheduler scheduler) -> QCoro::Task<void> {
      // Copied before body() runs. The copy shares its state with the original: after the lease it
      // is refused even in the "no write" row, where nothing was scheduled before.
      kept->emplace(scheduler);
      body(scheduler);
      if (fails) throw StateError("action failed");
      co_return;
    };
    EXPECT_EQ(s.outcome(s.keys->withCurrentLease(kUser, kAuthorityA, 5, action)), row.expected);
    EXPECT_EQ(s.ownerKeyEntries(), row.after.empty() ? before : row.after);
    // A scheduler kept past the action is refused.
    ASSERT_TRUE(kept->has_value());
    try {
      (*kept)->schedule(kAuthorityB, 6);
      ADD_FAILURE() << "late schedule accepted";
    } catch (const StateError& e) {
      EXPECT_EQ(e.text(), twice);
    }
  }
}

// Promotion moves the stored key to the next authority and generation without the caller supplying
// the key. The caller names the previous state by generation and derived key id, and both have to
// fit what is stored.
TEST(Z7AuthorizedOwnerKeyStore, PromotionKeepsTheKeyUnderTheNextGeneration) {
  Stack s;
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  const auto before = s.ownerKeyEntries();
  s.secure.calls.clear();
  // Going from 5 to 7 is refused on the arguments alone.
  EXPECT_EQ(s.outcome(s.keys->promoteCurrent(5, kKey1Id, kAuthorityB, 7, kUser)),
            "Bad state: Stored Z7 owner-key generation must advance exactly once.");
  // No owner-key entry was read or written before that refusal. The search is limited to those
  // entries, so other calls, such as one for the fence, are allowed.
  for (const auto& call : s.secure.calls) EXPECT_FALSE(call.find(".vault.kOwner.") != std::string::npos) << call;
  const std::string other = "Bad state: Stored Z7 owner key does not match the previous CURRENT authority.";
  // First the wrong key id at the right generation, then the right key id at generation 4. The
  // step from 4 to 5 is valid in itself, so the stored generation 5 is what makes the second one
  // fail.
  EXPECT_EQ(s.outcome(s.keys->promoteCurrent(5, kKey2Id, kAuthorityB, 6, kUser)), other);
  EXPECT_EQ(s.outcome(s.keys->promoteCurrent(4, kKey1Id, kAuthorityB, 5, kUser)), other);
  EXPECT_EQ(s.ownerKeyEntries(), before);
  // The previous authority id is not compared.
  EXPECT_EQ(s.outcome(s.keys->promoteCurrent(5, kKey1Id, kAuthorityB, 6, kUser)), "accepted");
  EXPECT_EQ(s.ownerKeyEntries(), (std::map<std::string, std::string>{
                                     {kPointerKey, pointerText(6, kAuthorityB, kKey1Id)},
                                     {kRecord6B1, recordText(6, kAuthorityB, kKey1Id, kKey1Text)},
                                 }));
  EXPECT_EQ(s.leased(kAuthorityB, 6), keyBytes(1));
  Stack empty;
  // With no CURRENT key stored, promotion gives the mismatch text and not the empty answer a lease
  // would give.
  EXPECT_EQ(empty.outcome(empty.keys->promoteCurrent(5, kKey1Id, kAuthorityB, 6, kUser)), other);
}

TEST(Z7AuthorizedOwnerKeyStore, ASupersededAdvanceTakesItsNewRecordBack) {
  // An advance from generation 5 to 6 with a session check asks it seven
  // times; the seventh call sits between the record write and the pointer write.
  {
    Stack s;
    ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
    int calls = 0;
    // The check only counts here. This confirms the seven that the loop below and the superseded
    // row of the wipe test build on; if the store asks more or fewer times, all three places have
    // to change.
    EXPECT_EQ(s.writeCurrent(0x21, 6, kAuthorityB, [&calls] { ++calls; }), "accepted");
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(s.entry(kPointerKey), pointerText(6, kAuthorityB, kKey2Id));
    EXPECT_FALSE(s.entry(kRecord5A1).has_value());
  }
  // Lets the check fail at each of its seven calls in turn. Failures 1 to 6 come before any write.
  // At 7 the new record is already stored and has to be taken back, while the old pointer still
  // holds.
  for (int failAt = 1; failAt <= 7; ++failAt) {
    SCOPED_TRACE(failAt);
    Stack s;
    ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
    const auto before = s.ownerKeyEntries();
    int calls = 0;
    auto check = [&calls, failAt] {
      if (++calls == failAt) throw StateError("session superseded");
    };
    EXPECT_EQ(s.writeCurrent(0x21, 6, kAuthorityB, check), kSuperseded);
    EXPECT_EQ(s.ownerKeyEntries(), before);
    // With failAt 3, say, neither call may appear in the log. With failAt 7, both must: the write
    // of the new record and then its removal.
    EXPECT_EQ(s.secure.called("write " + kRecord6B2), failAt == 7);
    EXPECT_EQ(s.secure.called("remove " + kRecord6B2), failAt == 7);
    EXPECT_EQ(s.leased(kAuthorityA, 5), keyBytes(1));
  }
}

// Each row advances from generation 5 to 6 and breaks one step. What the store does depends on
// which write failed and on whether the caller passed a session check.
TEST(Z7AuthorizedOwnerKeyStore, StorageFailuresAroundTheTwoWrites) {
  struct Row {
    const char* name;
    bool withSession;
    std::string failingWrite;
    bool previousRecordMissing;
    std::string expected;
    bool newRecordLeft;
    bool removeAsked;
  };
  // After a failed record write the removal is still asked for, since a store may have kept a
  // value whose write it reported as failed. After a failed pointer write the new record stays:
  // the pointer might have been stored after all, and would then name a missing record. A missing
  // previous record stops an advance with a session check but not one without.
  const std::vector<Row> rows = {
      {"record write fails, with a session", true, kRecord6B2, false, "Bad state: scripted write failure", false, true},
      {"pointer write fails, with a session", true, kPointerKey, false, "Bad state: scripted write failure", true,
       false},
      {"pointer write fails, without a session", false, kPointerKey, false, "Bad state: scripted write failure", true,
       false},
      {"previous record missing, with a session", true, "", true,
       "Bad state: Stored Z7 CURRENT owner key is unavailable.", false, false},
      {"previous record missing, without a session", false, "", true, "accepted", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
    if (!row.failingWrite.empty()) s.secure.failingWrites.insert(row.failingWrite);
    if (row.previousRecordMissing) s.entries().erase(kRecord5A1);
    Z7OwnerKeyRequireCurrentSession check;
    // A check that does nothing always passes; what counts is that one is present, because that
    // selects the store's other path.
    if (row.withSession) check = [] {};
    EXPECT_EQ(s.writeCurrent(0x21, 6, kAuthorityB, check), row.expected);
    EXPECT_EQ(s.entry(kRecord6B2).has_value(), row.newRecordLeft);
    EXPECT_EQ(s.secure.called("remove " + kRecord6B2), row.removeAsked);
    // Whatever failed, the pointer must still name generation 5.
    if (row.expected != "accepted") {
      EXPECT_EQ(s.entry(kPointerKey), pointerText(5, kAuthorityA, kKey1Id));
    }
  }
}

// The write is started first and is slow, the purge second. The purge has to let the write finish
// and then delete what it produced as well.
TEST(Z7AuthorizedOwnerKeyStore, APurgeWaitsForAWriteInFlightThenLeavesNothing) {
  Stack s;
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted");
  s.put(std::string("zelvane.user.") + kOtherUser + ".vault.kOwner.current.v1", "other user's pointer");
  // The record write of the advance takes two seconds of virtual time, so the check after one
  // second falls in the middle of it.
  s.secure.slowWrites[kRecord6B2] = std::chrono::seconds(2);
  // Lent to the write that is started below, so it has to stay alive until that task is done.
  SensitiveBytes next(keyBytes(0x21));
  // observe() is used instead of run() so that both tasks are under way together and can be looked
  // at between steps of the clock.
  auto write = observe(s.keys->writeCurrent(kAuthorityB, 6, next, kUser));
  auto purge = observe(s.keys->purgeZ7OwnerKeysForAccount(kUser));
  s.scheduler.advanceBy(std::chrono::seconds(1));
  EXPECT_FALSE(write->done);
  EXPECT_FALSE(purge->done);
  EXPECT_EQ(s.entry(kPointerKey), pointerText(5, kAuthorityA, kKey1Id));
  EXPECT_FALSE(s.secure.called("readAll"));  // the purge has not begun deleting
  s.scheduler.runUntilIdle();
  ASSERT_TRUE(write->done);
  EXPECT_FALSE(write->error);
  ASSERT_TRUE(purge->done);
  EXPECT_FALSE(purge->error);
  EXPECT_TRUE(s.ownerKeyEntries().empty());  // no pointer, record or staged entry
  EXPECT_EQ(s.entries().size(), 2u);         // the fence and the other user's entry
  EXPECT_TRUE(s.entry(Z7LocalAccountClosureFence::fenceKey(kUser)).has_value());

  // Generation 7 would have been the next step after the 6 just written, so the purge is the only
  // reason for the refusals that follow.
  EXPECT_EQ(s.writeCurrent(0x41, 7, kAuthorityA), kPurged);
  EXPECT_EQ(s.stage(0x41, 7, kAuthorityA), kPurged);
  EXPECT_EQ(s.outcome(s.keys->promoteCurrent(6, kKey2Id, kAuthorityA, 7, kUser)), kPurged);
  // Calls for a purged account don't all answer alike. The CURRENT lease, the operation id and the
  // live lease come back empty, the staged lease fails with the purge text, and clearing is
  // accepted because there is nothing left to clear.
  EXPECT_EQ(s.leased(kAuthorityB, 6), std::nullopt);
  EXPECT_EQ(s.outcome(s.stagedLease(kAuthorityB, 6)), kPurged);
  EXPECT_EQ(s.run(s.keys->stagedCandidateOperationId(kUser)), std::nullopt);
  EXPECT_EQ(s.outcome(s.keys->clearStagedCandidate(kOperation, kUser)), "accepted");
  auto live = []() -> QCoro::Task<int> { co_return 1; };
  EXPECT_EQ(s.run(s.keys->withLiveOwnerKeyLease(kUser, live)), std::nullopt);
  // Every later write repeats the deletion: an entry put back is gone again.
  s.put(kRecord5A1, recordText(5, kAuthorityA, kKey1Id, kKey1Text));
  EXPECT_EQ(s.writeCurrent(0x41, 7, kAuthorityA), kPurged);
  EXPECT_TRUE(s.ownerKeyEntries().empty());
  // A new store of the next start sees the fence.
  auto nextStart = createZ7AuthorizedOwnerKeyStore(s.storage);
  // A pointer without its record. An account that was not purged would report the key as
  // unavailable; here the lease comes back empty and the planted pointer is deleted.
  s.put(kPointerKey, pointerText(5, kAuthorityA, kKey1Id));
  auto action = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) { return copyOut(key); };
  EXPECT_EQ(s.run(nextStart->withCurrentLease(kUser, kAuthorityA, 5, action)), std::nullopt);
  EXPECT_TRUE(s.ownerKeyEntries().empty());
}

// Tells two locks apart by what may run while a lease's action sleeps for five seconds: a CURRENT
// write may, another lease or a purge may not.
TEST(Z7AuthorizedOwnerKeyStore, LeasesHoldTheUsageLockAndReleaseTheClosureLock) {
  Stack s;
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  auto log = std::make_shared<std::vector<std::string>>();
  VirtualScheduler* scheduler = &s.scheduler;
  auto slowAction = [log, scheduler](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<int> {
    log->push_back("lease begins");
    co_await scheduler->sleepFor(std::chrono::seconds(5));
    log->push_back("lease ends");
    co_return 1;
  };
  auto lease = observe(s.keys->withCurrentLease(kUser, kAuthorityA, 5, slowAction));
  // After this the action has begun and waits in its sleep, so the write below really starts
  // during a lease.
  s.scheduler.settle();
  ASSERT_EQ(*log, std::vector<std::string>{"lease begins"});
  // A CURRENT write takes only the closure lock: it runs while the lease's action waits.
  SensitiveBytes next(keyBytes(0x21));
  auto write = observe(s.keys->writeCurrent(kAuthorityB, 6, next, kUser));
  s.scheduler.advanceBy(std::chrono::seconds(1));
  EXPECT_TRUE(write->done);
  EXPECT_FALSE(lease->done);
  // Another lease, the staged clear and the purge wait for the usage lock.
  auto quick = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<int> { co_return 2; };
  // Asks for generation 6 under authority B, which the write has just made CURRENT. Its
  // expectations are met, so the lock alone keeps it waiting.
  auto second = observe(s.keys->withCurrentLease(kUser, kAuthorityB, 6, quick));
  auto purge = observe(s.keys->purgeZ7OwnerKeysForAccount(kUser));
  s.scheduler.advanceBy(std::chrono::seconds(1));
  EXPECT_FALSE(second->done);
  EXPECT_FALSE(purge->done);
  EXPECT_TRUE(s.entry(kPointerKey).has_value());
  s.scheduler.runUntilIdle();
  ASSERT_TRUE(lease->done && second->done && purge->done);
  // The outer optional is filled once the task has a value, the inner one when the lease ran. That
  // the second lease answers 2 shows it got its turn before the purge that was asked for after it.
  EXPECT_EQ(lease->value, std::optional<std::optional<int>>(1));
  EXPECT_EQ(second->value, std::optional<std::optional<int>>(2));
  EXPECT_FALSE(purge->error);
  EXPECT_TRUE(s.ownerKeyEntries().empty());
  EXPECT_EQ(*log, (std::vector<std::string>{"lease begins", "lease ends"}));
}

// A live lease lends no key; it only keeps the account's keys from being purged while its action
// runs. The action takes three seconds and the purge is checked after two.
TEST(Z7AuthorizedOwnerKeyStore, ALiveLeaseHoldsTheUsageRightUntilItsActionEnds) {
  Stack s;
  s.currentAtFive();
  VirtualScheduler* scheduler = &s.scheduler;
  auto slow = [scheduler]() -> QCoro::Task<std::string> {
    co_await scheduler->sleepFor(std::chrono::seconds(3));
    co_return "done";
  };
  // The live lease has to be started before the purge: after a purge its action would not run at
  // all, as the last lines of the test show.
  auto live = observe(s.keys->withLiveOwnerKeyLease(kUser, slow));
  auto purge = observe(s.keys->purgeZ7OwnerKeysForAccount(kUser));
  auto clear = observe(s.keys->clearStagedCandidate(kOperation, kOtherUser));  // another user's lock is free
  s.scheduler.advanceBy(std::chrono::seconds(2));
  EXPECT_TRUE(clear->done);
  EXPECT_FALSE(live->done);
  EXPECT_FALSE(purge->done);
  EXPECT_TRUE(s.entry(kPointerKey).has_value());
  s.scheduler.runUntilIdle();
  ASSERT_TRUE(live->done && purge->done);
  EXPECT_EQ(live->value, std::optional<std::optional<std::string>>("done"));
  EXPECT_TRUE(s.ownerKeyEntries().empty());
  auto again = []() -> QCoro::Task<std::string> { co_return "ran"; };
  // The purge applies to one account: the same action no longer runs for kUser and still runs for
  // kOtherUser.
  EXPECT_EQ(s.run(s.keys->withLiveOwnerKeyLease(kUser, again)), std::nullopt);
  EXPECT_EQ(s.run(s.keys->withLiveOwnerKeyLease(kOtherUser, again)), std::optional<std::string>("ran"));
}

// The store's removal of the record claims success and leaves it, so the purge can only notice by
// looking again. It still deletes the pointer and then reports that it did not complete.
TEST(Z7AuthorizedOwnerKeyStore, PurgeFailsWhenAnEntryStays) {
  Stack s;
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  s.secure.keptOnRemove.insert(kRecord5A1);
  EXPECT_EQ(s.outcome(s.keys->purgeZ7OwnerKeysForAccount(kUser)), "Bad state: Z7 owner-key purge did not complete.");
  EXPECT_FALSE(s.entry(kPointerKey).has_value());
  // The write is not refused with the plain purge text yet: it first repeats the deletion, and
  // that fails again while the record stays.
  EXPECT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "Bad state: Z7 owner-key purge did not complete.");
  s.secure.keptOnRemove.clear();
  // Now the repeated deletion succeeds, so the refusal changes to the purge text and the leftover
  // record is gone.
  EXPECT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), kPurged);
  EXPECT_TRUE(s.ownerKeyEntries().empty());
}

// ---- Staged candidate

TEST(Z7StagedOwnerKeyCandidate, StagingIsWriteOnce) {
  // `before` sets up the stored state and the other fields are the arguments of the staging.
  // changesEntries says whether that call completes a half-present pair; where it is false, the
  // entries must be untouched, whether the call passed or not.
  struct Row {
    const char* name;
    std::function<void(Stack&)> before;  // what is stored first
    std::uint8_t seed;
    int generation;
    const char* authority;
    const char* operation;
    std::string expected;
    bool changesEntries;
  };
  // ASSERT_EQ leaves the lambda and not the test; a failed set-up is recorded and the row still
  // goes on.
  const auto stageFirst = [](Stack& s) { ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted"); };
  // Two refusals, by what is there to compare with. Existing metadata is what a new candidate is
  // held against, so even another key is refused as metadata, through its derived id. The material
  // text appears where only a record is stored.
  const std::string metadataFixed = "Bad state: Stored Z7 staged owner-key metadata cannot be replaced.";
  const std::string materialFixed = "Bad state: Stored Z7 staged owner-key material cannot be replaced.";
  // "Legacy" in these tests means a staged record without metadata beside it.
  const auto legacy = [](Stack& s) { s.put(kStagedKey, stagedText(6, kAuthorityB, kKey2Id, kKey2Text)); };
  const std::vector<Row> rows = {
      {"the same candidate again", stageFirst, 0x21, 6, kAuthorityB, kOperation, "accepted", false},
      {"another key for the operation", stageFirst, 0x01, 6, kAuthorityB, kOperation, metadataFixed, false},
      {"another operation", stageFirst, 0x21, 6, kAuthorityB, kOtherOperation, metadataFixed, false},
      {"another generation", stageFirst, 0x21, 7, kAuthorityB, kOperation, metadataFixed, false},
      {"legacy record, the same candidate", legacy, 0x21, 6, kAuthorityB, kOperation, "accepted", true},
      {"legacy record, another key", legacy, 0x01, 6, kAuthorityB, kOperation, materialFixed, false},
      {"legacy record, another authority id", legacy, 0x21, 6, kAuthorityA, kOperation, materialFixed, false},
      {"metadata only, left by a crash", [](Stack& s) { s.put(kMetadataKey, metadataText(6, kAuthorityB, kKey2Id)); },
       0x21, 6, kAuthorityB, kOperation, "accepted", true},
      {"generation 0", [](Stack&) {}, 0x21, 0, kAuthorityB, kOperation,
       "Invalid argument(s) (generation): Z7 staged owner-key generation must be positive.", false},
      {"operation id not canonical", [](Stack&) {}, 0x21, 6, kAuthorityB, "4E5F6071-8293-44A5-B6C7-D8E9F0A1B2C3",
       "Invalid argument(s) (operationId): must be a canonical UUID", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    row.before(s);
    const auto before = s.ownerKeyEntries();
    EXPECT_EQ(s.stage(row.seed, row.generation, row.authority, row.operation), row.expected);
    // Both ways of being incomplete end in the same pair: a legacy record gains its metadata, and
    // metadata left alone gains its record.
    if (row.changesEntries) {
      EXPECT_EQ(s.ownerKeyEntries(), (std::map<std::string, std::string>{
                                         {kMetadataKey, metadataText(6, kAuthorityB, kKey2Id)},
                                         {kStagedKey, stagedText(6, kAuthorityB, kKey2Id, kKey2Text)},
                                     }));
    } else {
      EXPECT_EQ(s.ownerKeyEntries(), before);
    }
  }
  Stack s;
  // The length is checked before anything is written, so not even metadata is left behind.
  EXPECT_EQ(s.stage(0x21, 6, kAuthorityB, kOperation, 31),
            "Bad state: Z7 staged owner key must contain exactly 32 bytes.");
  EXPECT_TRUE(s.ownerKeyEntries().empty());
}

// After a failed record write the store looks whether the record is there all the same before it
// takes the metadata away. Removing metadata beside a stored key would turn it into a legacy
// record, which clearStagedCandidate refuses to delete.
TEST(Z7StagedOwnerKeyCandidate, AFailedRecordWriteTakesTheMetadataBackOnlyWhenTheRecordIsAbsent) {
  {
    Stack s;
    // Fails before storing. The metadata had been written just before, so the empty map shows that
    // it was removed again.
    s.secure.failingWrites.insert(kStagedKey);
    EXPECT_EQ(s.stage(0x21, 6, kAuthorityB), "Bad state: scripted write failure");
    EXPECT_TRUE(s.ownerKeyEntries().empty());
  }
  {
    // The metadata was there before: it goes too when the record is absent.
    Stack s;
    s.put(kMetadataKey, metadataText(6, kAuthorityB, kKey2Id));
    s.secure.failingWrites.insert(kStagedKey);
    s.secure.failingRemoves.insert(kMetadataKey);  // and a failing deletion is ignored
    EXPECT_EQ(s.stage(0x21, 6, kAuthorityB), "Bad state: scripted write failure");
    EXPECT_TRUE(s.secure.called("remove " + kMetadataKey));
  }
  {
    // A record the store kept although its write failed keeps its metadata.
    Stack s;
    // Here the record is stored and the failure comes afterwards. The caller still gets the
    // failure, but nothing is taken back, so the pair on disk is complete.
    s.secure.failingAfterStoring.insert(kStagedKey);
    EXPECT_EQ(s.stage(0x21, 6, kAuthorityB), "Bad state: scripted write failure");
    EXPECT_EQ(s.entry(kMetadataKey), metadataText(6, kAuthorityB, kKey2Id));
    EXPECT_FALSE(s.secure.called("remove " + kMetadataKey));
  }
}

// Clearing needs metadata that names the same operation, and it succeeds only once both entries
// are really gone. The two "stays" rows use removals that report success and do nothing.
TEST(Z7StagedOwnerKeyCandidate, ClearIsVerified) {
  struct Row {
    const char* name;
    std::function<void(Stack&)> before;
    const char* operation;
    std::string expected;
    bool entriesLeft;
  };
  const auto staged = [](Stack& s) { ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted"); };
  // A legacy record can't be cleared directly, even when its own text names the requested
  // operation. Staging the same candidate first writes the missing metadata, after which clearing
  // works, as the end of the test shows.
  const std::vector<Row> rows = {
      {"nothing staged", [](Stack&) {}, kOperation, "accepted", false},
      {"the staged operation", staged, kOperation, "accepted", false},
      {"another operation", staged, kOtherOperation,
       "Bad state: Stored Z7 staged owner key does not match the pending operation.", true},
      {"a legacy record", [](Stack& s) { s.put(kStagedKey, stagedText(6, kAuthorityB, kKey2Id, kKey2Text)); },
       kOperation, "Bad state: Stored legacy Z7 staged owner key has no deletion metadata.", true},
      {"a payload that stays",
       [staged](Stack& s) {
         staged(s);
         s.secure.keptOnRemove.insert(kStagedKey);
       },
       kOperation, "Bad state: Z7 staged owner-key payload was not removed.", true},
      {"metadata that stays",
       [staged](Stack& s) {
         staged(s);
         s.secure.keptOnRemove.insert(kMetadataKey);
       },
       kOperation, "Bad state: Z7 staged owner-key metadata was not removed.", true},
      {"corrupt metadata", [](Stack& s) { s.put(kMetadataKey, "{}"); }, kOperation,
       "Bad state: Stored Z7 staged owner-key metadata is invalid.", true},
      {"operation id not canonical", staged, "x", "Invalid argument(s) (operationId): must be a canonical UUID", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    row.before(s);
    // The set-up may have made calls of its own; the check for removals below must see only those
    // of the clear.
    s.secure.calls.clear();
    EXPECT_EQ(s.outcome(s.keys->clearStagedCandidate(row.operation, kUser)), row.expected);
    EXPECT_EQ(!s.ownerKeyEntries().empty(), row.entriesLeft);
    // With nothing staged, clearing has to succeed without asking the store for any removal.
    if (std::string(row.name) == "nothing staged") {
      for (const auto& call : s.secure.calls) EXPECT_FALSE(call.starts_with("remove ")) << call;
    }
  }
  // A legacy record confirmed by staging the same candidate can be cleared.
  Stack s;
  s.put(kStagedKey, stagedText(6, kAuthorityB, kKey2Id, kKey2Text));
  ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted");
  EXPECT_EQ(s.outcome(s.keys->clearStagedCandidate(kOperation, kUser)), "accepted");
  EXPECT_TRUE(s.ownerKeyEntries().empty());
}

// Generation, authority and operation all have to match the staged record. The action of this
// lease gets the key and its id but no write scheduler, so it can't ask for a CURRENT write the
// way a CURRENT lease can.
TEST(Z7StagedOwnerKeyCandidate, LeaseOfThePendingOperation) {
  Stack s;
  EXPECT_EQ(s.stagedLeased(kAuthorityB, 6), std::nullopt);
  ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted");
  const auto before = s.ownerKeyEntries();
  const std::string mismatch = "Bad state: Stored Z7 staged owner key does not match the pending operation.";
  // Three refusals with one expectation wrong at a time, and a refused lease must leave the
  // candidate in place.
  EXPECT_EQ(s.outcome(s.stagedLease(kAuthorityB, 7)), mismatch);
  EXPECT_EQ(s.outcome(s.stagedLease(kAuthorityA, 6)), mismatch);
  EXPECT_EQ(s.outcome(s.stagedLease(kAuthorityB, 6, kOtherOperation)), mismatch);
  EXPECT_EQ(s.ownerKeyEntries(), before);
  auto seen = std::make_shared<std::string>();
  auto action = [seen](SensitiveBytes& key, std::string derivedOwnerKeyId) -> QCoro::Task<Bytes> {
    *seen = derivedOwnerKeyId;
    co_return co_await copyOut(key);
  };
  EXPECT_EQ(s.run(s.keys->withStagedCandidateLease(kUser, kAuthorityB, 6, kOperation, action)), keyBytes(0x21));
  EXPECT_EQ(*seen, kKey2Id);
  // The metadata is not consulted by the lease.
  s.entries().erase(kMetadataKey);
  EXPECT_EQ(s.stagedLeased(kAuthorityB, 6), keyBytes(0x21));
}

// The staged record and its metadata are checked separately, each with its own refusal text. The
// first loop plants just the record, the second just the metadata.
TEST(Z7StagedOwnerKeyCandidate, StoredStagedRecordRefusals) {
  const std::string good = stagedText(6, kAuthorityB, kKey2Id, kKey2Text);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    // As with the helpers for CURRENT, `from` has to occur in the good text, and its first
    // occurrence is replaced.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string invalid = "Bad state: Stored Z7 staged owner key is invalid.";
  // The second row holds key 1's text under key 2's id: valid base64url of 32 bytes, refused
  // because bytes and id don't belong together. Blank text counts as no candidate at all.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {with(kKey2Text, std::string(kKey2Text) + "="), invalid},
      {with(kKey2Text, kKey1Text), invalid},
      {with(R"("generation":6)", R"("generation":0)"), invalid},
      {with(kOperation, "not-an-operation"), invalid},
      {with(R"("version":1)", R"("version":1,"x":null)"), invalid},
      {with(kUser, kOtherUser), invalid},
      {"  ", "nothing"},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    Stack s;
    s.put(kStagedKey, text);
    std::string got;
    try {
      got = s.stagedLeased(kAuthorityB, 6).has_value() ? "accepted" : "nothing";
    } catch (const ZelvaneException& e) {
      got = e.text();
    }
    EXPECT_EQ(got, expected);
  }
  const std::string good_metadata = metadataText(6, kAuthorityB, kKey2Id);
  const std::string metadataInvalid = "Bad state: Stored Z7 staged owner-key metadata is invalid.";
  // The first text is good metadata with a key member added, which the exact member list rules
  // out. The others have generation 0, a derived id that is too short, and valid JSON that is not
  // an object.
  for (const std::string& text :
       {good_metadata.substr(0, good_metadata.size() - 1) + R"(,"ownerKeyBase64Url":"x"})",
        metadataText(0, kAuthorityB, kKey2Id), metadataText(6, kAuthorityB, "z7.kowner.v1.short"), std::string("1")}) {
    SCOPED_TRACE(text);
    Stack s;
    s.put(kMetadataKey, text);
    // Staging does not replace metadata it can't accept; it reports it, and so does the read of
    // the operation id.
    EXPECT_EQ(s.stage(0x21, 6, kAuthorityB), metadataInvalid);
    EXPECT_EQ(s.outcome(s.keys->stagedCandidateOperationId(kUser)), metadataInvalid);
  }
}

TEST(Z7StagedOwnerKeyCandidate, TheStagedOperationIdComesFromTheMetadata) {
  Stack s;
  EXPECT_EQ(s.run(s.keys->stagedCandidateOperationId(kUser)), std::nullopt);
  ASSERT_EQ(s.stage(0x21, 6, kAuthorityB, kOtherOperation), "accepted");
  EXPECT_EQ(s.run(s.keys->stagedCandidateOperationId(kUser)), std::optional<std::string>(kOtherOperation));
  // What a fresh onboarding does with a candidate another operation left behind.
  const std::optional<std::string> left = s.run(s.keys->stagedCandidateOperationId(kUser));
  // The id read from the metadata is just what clearStagedCandidate needs, so a caller that no
  // longer knows the earlier operation can still remove its candidate.
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(s.outcome(s.keys->clearStagedCandidate(*left, kUser)), "accepted");
  // Another key and another operation would have been refused while the old candidate was there;
  // after the clear they are accepted.
  EXPECT_EQ(s.stage(0x41, 6, kAuthorityB, kOperation), "accepted");
  EXPECT_EQ(s.run(s.keys->stagedCandidateOperationId(kUser)), std::optional<std::string>(kOperation));
  // A legacy staged key has no metadata, so no operation id.
  Stack legacy;
  legacy.put(kStagedKey, stagedText(6, kAuthorityB, kKey2Id, kKey2Text));
  EXPECT_EQ(legacy.run(legacy.keys->stagedCandidateOperationId(kUser)), std::nullopt);
  EXPECT_EQ(legacy.outcome(legacy.keys->stagedCandidateOperationId("user-a")),
            "Invalid argument(s) (userId): must be a canonical UUID");
}

// The slow step is the record write, so the purge arrives when half of the pair is stored. It has
// to wait for the other half and then delete both.
TEST(Z7StagedOwnerKeyCandidate, AStagingInFlightFinishesBeforeThePurgeDeletes) {
  Stack s;
  s.secure.slowWrites[kStagedKey] = std::chrono::seconds(3);
  // Lent to the staging that runs until the clock has moved on, so it has to outlive that task.
  SensitiveBytes candidate(keyBytes(0x21));
  auto staging = observe(s.keys->stageCandidate(kAuthorityB, 6, kOperation, candidate, kUser));
  auto purge = observe(s.keys->purgeZ7OwnerKeysForAccount(kUser));
  s.scheduler.advanceBy(std::chrono::seconds(2));
  EXPECT_FALSE(staging->done);
  EXPECT_FALSE(purge->done);
  // Two of the three seconds have passed: the metadata is in place while the record write still
  // waits.
  EXPECT_EQ(s.entry(kMetadataKey), metadataText(6, kAuthorityB, kKey2Id));
  s.scheduler.runUntilIdle();
  ASSERT_TRUE(staging->done && purge->done);
  EXPECT_FALSE(staging->error);
  EXPECT_FALSE(purge->error);
  EXPECT_TRUE(s.ownerKeyEntries().empty());
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// ---- Wipes

ByteView viewOf(const std::string& text) {
  // Borrows the string's buffer. The string has to outlive the view and stay unchanged while a
  // scan uses it.
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(Z7OwnerKeyStoreWipes, WritesReleaseNoBufferThatStillHoldsTheKey) {
  // The in-memory store keeps what it is given; every other buffer that held
  // the written key, as bytes or as text, is zero before it is released.
  struct Row {
    const char* name;
    // Runs before the scan starts and writes key 1, while the scan looks for key 2, so nothing
    // from the set-up is counted.
    std::function<void(Stack&)> before;
    // The outcome text it returns is not compared; the superseded row is meant to fail. What
    // counts is the memory released along the way.
    std::function<std::string(Stack&, SensitiveBytes&)> write;
  };
  const auto current5 = [](Stack& s) { ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted"); };
  const std::vector<Row> rows = {
      {"first CURRENT write", [](Stack&) {},
       [](Stack& s, SensitiveBytes& key) { return s.writeCurrent(key, 5, kAuthorityA); }},
      {"CURRENT advance with a session check", current5,
       [](Stack& s, SensitiveBytes& key) { return s.writeCurrent(key, 6, kAuthorityB, [] {}); }},
      {"superseded advance",
       [current5](Stack& s) {
         current5(s);
         // The store's own copy goes with the removal; what is watched is the rest.
         s.secure.keptOnRemove.insert(kRecord6B2);
       },
       [](Stack& s, SensitiveBytes& key) {
         // The counter lives inside the closure, which is why the lambda is mutable. The seventh
         // check comes after the record write and before the pointer write, so the store has
         // already turned the key into text when the failure strikes.
         return s.writeCurrent(key, 6, kAuthorityB, [calls = 0]() mutable {
           if (++calls == 7) throw StateError("session superseded");
         });
       }},
      {"first staging", [](Stack&) {},
       [](Stack& s, SensitiveBytes& key) {
         return s.outcome(s.keys->stageCandidate(kAuthorityB, 6, kOperation, key, kUser));
       }},
  };
  const Bytes key = keyBytes(0x21);
  const std::string keyText = base64UrlEncodeUnpadded(key);
  keyForms();  // built before any scan: the failure check reads them
  for (const Row& row : rows) {
    // Each row runs twice, once looking for the 32 key bytes and once for their 43-character text.
    // The trace below tells the two apart by the size of 32.
    for (const ByteView pattern : {ByteView(key), viewOf(keyText)}) {
      SCOPED_TRACE(std::string(row.name) + (pattern.size() == 32 ? ", key bytes" : ", key text"));
      Stack s;
      row.before(s);
      // Created before the scan and destroyed after it, as are `key` and `keyText`, so their own
      // buffers are not released while the scan watches.
      SensitiveBytes written(key);
      std::size_t held = 0;
      {
        // The count is read inside the block, while the scan still exists, and checked outside it,
        // so that the test's own message handling is not scanned.
        ReleaseScan scan(pattern);
        row.write(s, written);
        held = scan.blocksHoldingPattern();
      }
      EXPECT_EQ(held, 0u);
    }
  }
}

// Each row makes the store read a record with key text in it and then checks the buffer the store
// received: it must be released by the time the call returns, and zeroed by then.
TEST(Z7OwnerKeyStoreWipes, StoredRecordTextsAreWipedAfterReading) {
  struct Row {
    const char* name;
    std::string watched;
    std::function<void(Stack&)> before;
    std::function<void(Stack&)> read;
  };
  const std::vector<Row> rows = {
      {"CURRENT lease", kRecord5A1, [](Stack& s) { ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted"); },
       [](Stack& s) { EXPECT_EQ(s.leased(kAuthorityA, 5), keyBytes(1)); }},
      {"repeat of the CURRENT write", kRecord5A1,
       [](Stack& s) { ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted"); },
       [](Stack& s) { EXPECT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted"); }},
      {"previous record before an advance", kRecord5A1,
       [](Stack& s) { ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted"); },
       [](Stack& s) { EXPECT_EQ(s.writeCurrent(0x21, 6, kAuthorityB, [] {}), "accepted"); }},
      {"refused record", kRecord5A1,
       [](Stack& s) {
         // The padded key text makes the store refuse the record, so this row covers the wipe on
         // the failure path.
         s.put(kPointerKey, pointerText(5, kAuthorityA, kKey1Id));
         s.put(kRecord5A1, recordText(5, kAuthorityA, kKey1Id, std::string(kKey1Text) + "="));
       },
       [](Stack& s) { EXPECT_EQ(s.leaseOutcome(kAuthorityA, 5), "Bad state: Stored Z7 owner key is invalid."); }},
      {"staged lease", kStagedKey, [](Stack& s) { ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted"); },
       [](Stack& s) { EXPECT_EQ(s.stagedLeased(kAuthorityB, 6), keyBytes(0x21)); }},
      {"staging the same candidate again", kStagedKey,
       [](Stack& s) { ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted"); },
       [](Stack& s) { EXPECT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack s;
    row.before(s);
    // Set after the preparation, so reads made while preparing don't arm the watch.
    s.secure.watchedRead = row.watched;
    row.read(s);
    ASSERT_TRUE(s.secure.readWatch) << "the record was not read";
    // Checked before bytesAtRelease(), which has something to tell only once the buffer has been
    // released. A buffer still held after the call would itself be a failure.
    ASSERT_TRUE(s.secure.readWatch->released());
    const Bytes seen = s.secure.readWatch->bytesAtRelease();
    EXPECT_EQ(seen, Bytes(seen.size(), 0));
    s.secure.readWatch.reset();
  }
}

// Watches the buffer of the leased key itself, for both kinds of lease. It has to be gone, with
// zeros in it, when the lease returns.
TEST(Z7OwnerKeyStoreWipes, LeasedKeysAreWipedWhenTheLeaseEnds) {
  Stack s;
  ASSERT_EQ(s.writeCurrent(0x01, 5, kAuthorityA), "accepted");
  ASSERT_EQ(s.stage(0x21, 6, kAuthorityB), "accepted");
  // A shared_ptr around the unique_ptr, so that the copies of the lambdas below all fill the same
  // slot.
  auto watch = std::make_shared<std::unique_ptr<ReleaseWatch>>();
  // Places a watch on the key's own buffer from within use(), where its address is available. It
  // copies no key bytes, so the watched buffer is the only one involved.
  auto arm = [watch](SensitiveBytes& key) -> QCoro::Task<void> {
    auto lend = [watch](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
      *watch = std::make_unique<ReleaseWatch>(bytes.data(), bytes.size());
      co_return;
    };
    co_await key.use(lend);
  };
  auto current = [arm](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) { return arm(key); };
  auto staged = [arm](SensitiveBytes& key, std::string) { return arm(key); };
  for (int lease = 0; lease < 2; ++lease) {
    SCOPED_TRACE(lease == 0 ? "CURRENT lease" : "staged lease");
    if (lease == 0) {
      // has_value() confirms that the action ran and therefore that the watch was placed.
      ASSERT_TRUE(s.run(s.keys->withCurrentLease(kUser, kAuthorityA, 5, current)).has_value());
    } else {
      ASSERT_TRUE(s.run(s.keys->withStagedCandidateLease(kUser, kAuthorityB, 6, kOperation, staged)).has_value());
    }
    ASSERT_TRUE(*watch);
    ASSERT_TRUE((*watch)->released());
    EXPECT_EQ((*watch)->bytesAtRelease(), Bytes(32, 0));
    // Emptied between the rounds, so that the second one can't pass on the watch of the first.
    watch->reset();
  }
}

}  // namespace
}  // namespace zelvane
