/*
 * Runs AccountClosureMarkers on virtual time, scripted random bytes and an in-memory store, and
 * checks both the returned values and the raw records behind the store. Harness ties these parts
 * together: its query looks each fingerprint up in a table that the tests fill, and its tasks are
 * driven by the scheduler. Random bytes are used up in the order they were pushed, so a test
 * pushes them before each call that draws some. The last test builds the parts itself because it
 * needs a store that refuses removals.
 */
#include "app/auth/lifecycle/account_closure_markers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/preferences_store_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

const std::string kUser = "11111111-1111-4111-8111-111111111111";
const std::string kOtherUser = "22222222-2222-4222-8222-222222222222";
// The JSON text expected after the first send spells this number out, and the second send is
// expected five seconds later, so a change here has to be made there too.
constexpr UtcInstant kStart = UtcInstant::fromMilliseconds(1'900'000'000'000);

enum class ServerAnswer { recorded, notRecorded, hangs, fails };

// Member order matters: markers holds references to scheduler, random and preferences, so it is
// declared after them and destroyed before them.
struct Harness {
  VirtualScheduler scheduler{kStart};
  ScriptedSecureRandom random;
  // Shared with the store, so a test can plant, inspect or block records without going through the
  // class under test.
  std::shared_ptr<InMemoryPreferencesStore::Backing> backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences{backing};
  // Answers by fingerprint; every other fingerprint is not recorded.
  std::shared_ptr<std::map<std::string, ServerAnswer>> answers =
      std::make_shared<std::map<std::string, ServerAnswer>>();
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<AccountClosureMarkers> markers;

  // A hanging answer sleeps 3600 seconds, far beyond the 60-second queryLimit, and then ends as
  // false. The parameters are a pointer and a value, so the coroutine does not depend on the
  // lambda that started it.
  static QCoro::Task<bool> answer(VirtualScheduler* scheduler, ServerAnswer answer) {
    if (answer == ServerAnswer::hangs) co_await scheduler->sleepFor(3600s);
    if (answer == ServerAnswer::fails) throw StateError("server down");
    co_return answer == ServerAnswer::recorded;
  }

  Harness() {
    VirtualScheduler* s = &scheduler;
    auto table = answers;
    auto log = asked;
    // Captures the scheduler pointer and copies of the shared pointers instead of the harness
    // itself; entries added to the table later are still seen, because the map is shared.
    ZelvaneClosureReceiptRecordedQuery query = [s, table, log](std::string fingerprint) {
      log->push_back(fingerprint);
      const auto it = table->find(fingerprint);
      return answer(s, it == table->end() ? ServerAnswer::notRecorded : it->second);
    };
    markers = std::make_unique<AccountClosureMarkers>(query, preferences, scheduler.clock(), random, scheduler);
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  // The same 43-character form that keyForSend makes from 32 random bytes: after pushRepeated(2,
  // 32) the drawn text equals token(2).
  std::string token(std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(32, fill)); }
  // Writes straight to the backing without any check, which lets tests plant records that the
  // class would not write itself.
  void store(const std::string& name, const std::string& json) { backing->values[name] = PreferenceValue(json); }
};

TEST(AccountClosureMarkersTest, TheFingerprintIsTheDigestOfKeyColonUser) {
  // Has no record id, since the fingerprint ignores it. The fixed expected text pins the order,
  // the separator and the encoding; a change to any of them would alter the fingerprints of keys
  // already sent.
  AccountClosureMarker marker{kUser, std::string(43, 'A'), std::nullopt, 0, false};
  EXPECT_EQ(AccountClosureMarkers::fingerprintOf(marker), "MATM_FLF30MRdpBoabYTROuOo7GQIWZF2NwI3c5vWdY");
}

TEST(AccountClosureMarkersTest, KeyForSendStoresOneReceiptPerCallAllSharingTheFirstKey) {
  Harness h;
  // keyForSend draws the record id before the key, so the two blocks have to be pushed in this
  // order.
  h.random.pushRepeated(1, 32);  // record id
  h.random.pushRepeated(2, 32);  // key
  // The leading blanks check the trimming: the record is looked up below under the plain id.
  const std::string first = h.run(h.markers->keyForSend("  " + std::string("11111111-1111-4111-8111-111111111111")));
  EXPECT_EQ(first, h.token(2));
  const std::string firstName = std::string(AccountClosureMarkers::receiptPrefix) + kUser + "." + h.token(1);
  ASSERT_EQ(h.backing->values.size(), 1u);
  // Compares the raw text, so the field order and the compact form without spaces are fixed as
  // well.
  EXPECT_EQ(std::get<std::string>(h.backing->values.at(firstName)),
            "{\"record_id\":\"" + h.token(1) + "\",\"key\":\"" + h.token(2) +
                "\",\"last_sent_at_ms\":1900000000000,\"told\":false}");

  h.scheduler.advanceBy(5s);
  h.random.pushRepeated(3, 32);  // the second record id; no new key
  const std::string second = h.run(h.markers->keyForSend("11111111-1111-4111-8111-111111111111"));
  EXPECT_EQ(second, first);
  // The second call used up just the 32 bytes for its record id, which shows that it took the key
  // from the stored record.
  EXPECT_EQ(h.random.remaining(), 0u);
  const std::string secondName = std::string(AccountClosureMarkers::receiptPrefix) + kUser + "." + h.token(3);
  ASSERT_EQ(h.backing->values.size(), 2u);
  const auto stored = AccountClosureMarkers::decodeRecord(secondName, h.backing->values.at(secondName));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->lastSentAtMs, 1'900'000'005'000);
  EXPECT_TRUE(h.run(h.markers->holds(kUser)));
  EXPECT_FALSE(h.run(h.markers->holds(kOtherUser)));
}

TEST(AccountClosureMarkersTest, ARefusingStoreStillGivesAKeyAndTheAccountIsHeld) {
  Harness h;
  // Refused writes send keyForSend down its fallback path, where the marker lives in pending_
  // alone.
  h.backing->writable = false;
  h.random.pushRepeated(1, 32);
  h.random.pushRepeated(2, 32);
  EXPECT_EQ(h.run(h.markers->keyForSend(kUser)), h.token(2));
  EXPECT_TRUE(h.backing->values.empty());
  EXPECT_TRUE(h.run(h.markers->holds(kUser)));
  // The pending marker is the one asked about and listed, and keeps its key.
  const auto all = h.run(h.markers->readAll());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, h.token(2));
  // Only a record id is drawn this time; the key comes from the pending marker.
  h.random.pushRepeated(3, 32);
  EXPECT_EQ(h.run(h.markers->keyForSend(kUser)), h.token(2));
  (*h.answers)[AccountClosureMarkers::fingerprintOf(all[0])] = ServerAnswer::recorded;
  // The pending marker now has a newer record id than all[0], but the fingerprint covers key and
  // user id only, so the answer scripted for all[0] still applies.
  EXPECT_EQ(h.run(h.markers->askFor(kUser)), AccountClosureAnswer::recorded);
}

TEST(AccountClosureMarkersTest, ANotRecordedMarkerIsForgottenOnlyAfterTwentyFourHours) {
  struct Case {
    std::int64_t ageMs;
    bool forgotten;
  };
  // The two ages lie on either side of staleAfterMs, one millisecond apart. Each gets its own
  // harness, so the first case leaves no record behind for the second.
  for (const auto& c : {Case{86'399'999, false}, Case{86'400'000, true}}) {
    SCOPED_TRACE(c.ageMs);
    Harness h;
    h.random.pushRepeated(1, 32);
    h.random.pushRepeated(2, 32);
    h.run(h.markers->keyForSend(kUser));
    h.scheduler.clock().advance(std::chrono::milliseconds(c.ageMs));
    EXPECT_EQ(h.run(h.markers->askFor(kUser)), AccountClosureAnswer::notRecorded);
    // The marker is dropped while the first question is being answered: that call still says
    // notRecorded, and only the next one finds no key.
    EXPECT_EQ(h.backing->values.empty(), c.forgotten);
    EXPECT_EQ(h.run(h.markers->askFor(kUser)),
              c.forgotten ? AccountClosureAnswer::noKey : AccountClosureAnswer::notRecorded);
  }
}

TEST(AccountClosureMarkersTest, AnswersCombineAndATimeoutIsUnknown) {
  struct Case {
    const char* title;
    std::vector<ServerAnswer> answers;
    AccountClosureAnswer expected;
  };
  const std::vector<Case> cases = {
      {"no marker", {}, AccountClosureAnswer::noKey},
      {"recorded", {ServerAnswer::recorded}, AccountClosureAnswer::recorded},
      {"not recorded", {ServerAnswer::notRecorded}, AccountClosureAnswer::notRecorded},
      {"a time-out", {ServerAnswer::hangs}, AccountClosureAnswer::unknown},
      {"a failed query", {ServerAnswer::fails}, AccountClosureAnswer::unknown},
      {"recorded and unknown", {ServerAnswer::recorded, ServerAnswer::hangs}, AccountClosureAnswer::recorded},
      {"not recorded and unknown", {ServerAnswer::notRecorded, ServerAnswer::fails}, AccountClosureAnswer::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Harness h;
    // With two answers the keys are token(10) and token(11) and the record ids token(20) and
    // token(21), so names and fingerprints differ and each record gets its own scripted answer.
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Each record carries its own key, as two devices' records might.
      AccountClosureMarker marker{kUser, h.token(static_cast<std::uint8_t>(10 + i)),
                                  h.token(static_cast<std::uint8_t>(20 + i)), kStart.millisecondsSinceEpoch(), false};
      h.store(AccountClosureMarkers::recordNameOf(marker), AccountClosureMarkers::encodeRecord(marker));
      (*h.answers)[AccountClosureMarkers::fingerprintOf(marker)] = c.answers[i];
    }
    // Started without running to the end, so that the state can be looked at just before and just
    // after the time limit.
    auto answer = observe(h.markers->askFor(kUser));
    h.scheduler.advanceBy(59s);
    // After 59 seconds all cases without a hanging query are done. The one with a recorded and a
    // hanging answer is not, because askFor waits for both.
    EXPECT_EQ(answer->done, c.expected == AccountClosureAnswer::noKey ||
                                std::find(c.answers.begin(), c.answers.end(), ServerAnswer::hangs) == c.answers.end());
    // Reaches the 60-second limit, where the hanging query turns into unknown.
    h.scheduler.advanceBy(1s);
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(*answer->value, c.expected);
    h.scheduler.runUntilIdle();  // the hung query ends; nothing waits for it any more
  }
}

TEST(AccountClosureMarkersTest, ReadAllDeletesInvalidRecordsAndKeepsValidOnes) {
  Harness h;
  const std::string key = h.token(7);
  const std::string id = h.token(8);
  const std::string receipt = std::string(AccountClosureMarkers::receiptPrefix);
  const std::string marker = std::string(AccountClosureMarkers::markerPrefix);
  const std::string valid =
      "{\"record_id\":\"" + id + "\",\"key\":\"" + key + "\",\"last_sent_at_ms\":5,\"told\":true}";
  // The older form has no record_id, and the unknown field shows that extra content does not make
  // a record invalid.
  const std::string validOld = "{\"key\":\"" + key + "\",\"last_sent_at_ms\":5,\"told\":false,\"extra\":1}";
  struct Invalid {
    std::string name;
    PreferenceValue value;
  };
  // Each record is meant to break one rule. The names cover a capital in the user id, a token
  // other than the record_id, and trailing characters. The contents cover broken JSON, an array, a
  // bool instead of text, a 42-character token, a 41-character key, a fraction, a text for told, a
  // time above INT64_MAX, and a record_id under the marker prefix. In the 42-character case name
  // and content agree, so the length check alone rejects it.
  const std::vector<Invalid> invalid = {
      {receipt + "11111111-1111-4111-8111-11111111111A." + id, PreferenceValue(valid)},
      {receipt + kUser + "." + h.token(9), PreferenceValue(valid)},
      {receipt + kUser + "." + id + "x", PreferenceValue(valid)},
      {marker + kUser + "x", PreferenceValue(validOld)},
      {receipt + kUser + "." + h.token(10), PreferenceValue(std::string("{\"key\":"))},
      {receipt + kUser + "." + h.token(11), PreferenceValue(std::string("[1]"))},
      {receipt + kUser + "." + h.token(12), PreferenceValue(true)},
      {receipt + kUser + "." + id.substr(1), PreferenceValue("{\"record_id\":\"" + id.substr(1) + "\",\"key\":\"" +
                                                             key + "\",\"last_sent_at_ms\":5,\"told\":true}")},
      {receipt + kUser + "." + id + ".", PreferenceValue(valid)},
      {marker + kOtherUser,
       PreferenceValue("{\"key\":\"" + key.substr(2) + "\",\"last_sent_at_ms\":5,\"told\":false}")},
      {marker + "33333333-3333-4333-8333-333333333333",
       PreferenceValue("{\"key\":\"" + key + "\",\"last_sent_at_ms\":5.5,\"told\":false}")},
      {marker + "44444444-4444-4444-8444-444444444444",
       PreferenceValue("{\"key\":\"" + key + "\",\"last_sent_at_ms\":5,\"told\":\"no\"}")},
      {marker + "55555555-5555-4555-8555-555555555555",
       PreferenceValue("{\"key\":\"" + key + "\",\"last_sent_at_ms\":18446744073709551615,\"told\":false}")},
      {marker + "66666666-6666-4666-8666-666666666666",
       PreferenceValue("{\"record_id\":\"" + id + "\",\"key\":\"" + key + "\",\"last_sent_at_ms\":5,\"told\":false}")},
  };
  // The names are all different, so no entry overwrites another or the two valid records stored
  // next.
  for (const auto& record : invalid) h.backing->values[record.name] = record.value;
  h.store(receipt + kUser + "." + id, valid);
  h.store(marker + kUser, validOld);
  const auto all = h.run(h.markers->readAll());
  ASSERT_EQ(all.size(), 2u);
  // The older form comes first because its prefix sorts before that of the receipts. A send time
  // of 5 ms after the epoch does not matter here: readAll does not judge age.
  EXPECT_EQ(all[0], (AccountClosureMarker{kUser, key, std::nullopt, 5, false}));
  EXPECT_EQ(all[1], (AccountClosureMarker{kUser, key, id, 5, true}));
  EXPECT_EQ(h.backing->values.size(), 2u);
  // Looks in the backing itself, since leaving a record out of the result is not enough; it has to
  // be deleted.
  for (const auto& record : invalid) EXPECT_EQ(h.backing->values.count(record.name), 0u) << record.name;
}

TEST(AccountClosureMarkersTest, MarkToldMarksEveryRecordAndRemoveForgetsThem) {
  Harness h;
  h.random.pushRepeated(1, 32);
  h.random.pushRepeated(2, 32);
  h.run(h.markers->keyForSend(kUser));
  h.random.pushRepeated(3, 32);
  // Adds a second receipt with the same key, so markTold and remove each have more than one record
  // to work through.
  h.run(h.markers->keyForSend(kUser));
  h.run(h.markers->markTold(kUser));
  for (const auto& marker : h.run(h.markers->readAll())) EXPECT_TRUE(marker.told);

  h.run(h.markers->remove(kUser));
  EXPECT_TRUE(h.backing->values.empty());
  EXPECT_FALSE(h.run(h.markers->holds(kUser)));
}

// Writes go through, removals are refused.
class RemovalRefusingStore final : public PreferencesStore {
 public:
  // Keeps only a reference, so the inner store has to outlive this one.
  explicit RemovalRefusingStore(PreferencesStore& inner) : inner_(inner) {}
  std::optional<PreferenceValue> get(const std::string& key) const override { return inner_.get(key); }
  bool set(const std::string& key, PreferenceValue value) override { return inner_.set(key, std::move(value)); }
  // Reports failure and leaves the record in place, which is the result that makes remove fall
  // back to markTold.
  bool remove(const std::string&) override { return false; }
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override {
    return inner_.keysWithPrefix(prefix);
  }
  // Has to succeed: a refused reload would make keyForSend keep its marker in memory, and no
  // stored record would be left to test.
  bool reload() override { return inner_.reload(); }

 private:
  PreferencesStore& inner_;
};

TEST(AccountClosureMarkersTest, ARemovalThatFailsLeavesTheRecordsTold) {
  VirtualScheduler scheduler{kStart};
  ScriptedSecureRandom random;
  random.pushRepeated(1, 32);
  random.pushRepeated(2, 32);
  InMemoryPreferencesStore inner;
  RemovalRefusingStore preferences(inner);
  ZelvaneClosureReceiptRecordedQuery query = [](std::string) -> QCoro::Task<bool> { co_return false; };
  AccountClosureMarkers markers(query, preferences, scheduler.clock(), random, scheduler);
  runToCompletion(markers.keyForSend(kUser));
  // The refused removal makes the class rewrite the receipt with told set, and that write does
  // reach the inner store.
  runToCompletion(markers.remove(kUser));
  const auto left = runToCompletion(markers.readAll());
  // remove dropped any pending marker first, so the one left comes from the store.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].told);
}

}  // namespace
}  // namespace zelvane
