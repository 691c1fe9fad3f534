// The current-recovery journal over in-memory stores, on virtual time: what
// each operation stores (read back from both stores), the immutable-binding
// rule, the active pointer, the capability, the account-closure purge, failed
// preferences writes and the per-start-id serialisation.
#include "app/recovery/current/current_recovery_journal.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// These ids are all canonical lower-case UUIDs, so a refused record is refused for what changed in
// it and not for its format. Most of the "Other" ids differ from their partner in the second
// character alone (b2... and b9..., 1c... and 1f...), which also shows that ids are compared
// whole.
constexpr char kStartA[] = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kStartB[] = "a2b3c4d5-e6f7-4a8b-9c0d-1e2f3a4b5c6d";
constexpr char kStartC[] = "a3b4c5d6-e7f8-4a9b-8c1d-2e3f4a5b6c7d";
constexpr char kStartD[] = "a4b5c6d7-e8f9-4a0b-9c2d-3e4f5a6b7c8d";
constexpr char kVerification[] = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kOtherVerification[] = "b9c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kRequest[] = "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f";
constexpr char kOtherRequest[] = "c9d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f";
constexpr char kIntake[] = "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80";
constexpr char kOtherIntake[] = "d9e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80";
constexpr char kOwnerKey[] = "f6a7b8c9-d0e1-4f2a-9b4c-5d6e7f8091a2";
constexpr char kOtherOwnerKey[] = "f9a7b8c9-d0e1-4f2a-9b4c-5d6e7f8091a2";
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
constexpr char kOtherTrigger[] = "1f2d3e4f-5061-4b72-9c83-d4e5f6071829";
constexpr char kTargetDevice[] = "2d3e4f50-6172-4c83-ad94-e5f60718293a";
constexpr char kOtherTargetDevice[] = "2f3e4f50-6172-4c83-ad94-e5f60718293a";

// The three keys are spelled out here instead of being taken from the header's constants. Renaming
// a key in the journal then fails these tests, where it would otherwise lose the intakes already
// stored on a device.
constexpr char kRecordPrefix[] = "zelvane.z7.current-recovery-intake.v1.record.";
constexpr char kCapabilityPrefix[] = "zelvane.z7.current-recovery-intake.v1.capability.";
constexpr char kActive[] = "zelvane.z7.current-recovery-intake.v1.active";
// 32 bytes of 0x44 and of 0x77, unpadded base64url.
constexpr char kCapability[] = "REREREREREREREREREREREREREREREREREREREREREQ";
// A second valid capability, so a test can tell a replaced value from one that was left alone.
constexpr char kOtherCapability[] = "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3c";

std::string recordKey(const std::string& startId) { return kRecordPrefix + startId; }
std::string capabilityKey(const std::string& startId) { return kCapabilityPrefix + startId; }

// ---- Records at each stage of an intake

CurrentRecoveryIntakeRecord fresh(const std::string& startId, const std::string& requestId = kRequest) {
  // Sets just the three ids an intake starts with. There is no context and so no user yet: journal
  // writes of this record run under the start id's lock alone, and an account purge does not match
  // it.
  CurrentRecoveryIntakeRecord::Fields fields;
  fields.startId = startId;
  fields.verificationId = kVerification;
  fields.requestId = requestId;
  return CurrentRecoveryIntakeRecord(fields);
}

// The generations and the expiry are fixed, so two contexts from this helper differ in nothing but
// user and trigger. A refused change of context can then be traced to one of those two.
CurrentRecoveryContext context(const std::string& user, const std::string& trigger) {
  return CurrentRecoveryContext::fromJson(Json{{"user_id", user},
                                               {"reserved_trigger_id", trigger},
                                               {"current_authority_generation", 2},
                                               {"candidate_generation", 3},
                                               {"preparation_expires_at", "2030-01-01T00:00:00Z"}});
}

// The device id is the one part a caller can vary. The candidate generation is 3, the same as in
// context().
Json level2TargetJson(const std::string& device = kTargetDevice) {
  return Json{{"target_device_id", device},
              {"target_client_install_id", "3e4f5061-7283-4d94-beb5-f60718293a4b"},
              {"candidate_generation", 3},
              {"target_signing_public_key", "MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM"},
              {"target_sealing_public_jwk", Json{{"crv", "P-256"},
                                                 {"kty", "EC"},
                                                 {"x", "ERERERERERERERERERERERERERERERERERERERERERE"},
                                                 {"y", "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI"}}}};
}

// The target is built from the same default JSON that prepared() uses, so record and receipt name
// the same device and keys. The deadline is fixed at seven days after the default request time and
// does not move when a test passes another requestedAt.
CurrentRecoveryReceipt receipt(const std::string& trigger, const std::string& state,
                               const std::string& digest = "ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY",
                               const std::string& requestedAt = "2030-01-01T00:00:00Z") {
  return CurrentRecoveryReceipt::fromJson(
      Json{{"intake_id", kIntake},
           {"trigger_id", trigger},
           {"requested_at", requestedAt},
           {"recovery_grace_deadline_at", "2030-01-08T00:00:00Z"},
           {"target", CurrentRecoveryTarget::fromLevel2Json(level2TargetJson()).toReceiptJson()},
           {"receipt_digest", digest},
           {"state", state}});
}

// The first stage that names a user. From here on the journal works under that account's closure
// lock as well, reads its fence, and counts the record among the ones a purge of that user
// removes.
CurrentRecoveryIntakeRecord verified(const std::string& startId, const std::string& user = kUser,
                                     const std::string& trigger = kTrigger, const std::string& requestId = kRequest) {
  CurrentRecoveryIntakeChange change;
  change.intakeId = kIntake;
  change.context = context(user, trigger);
  change.state = "EMAIL_VERIFIED";
  return fresh(startId, requestId).copyWith(change);
}

// Adds the target and the candidate owner key id on top of verified(). Each helper builds on the
// stage before it, so a record always carries the bindings of all earlier stages.
CurrentRecoveryIntakeRecord prepared(const std::string& startId, const std::string& user = kUser,
                                     const std::string& trigger = kTrigger) {
  CurrentRecoveryIntakeChange change;
  change.target = CurrentRecoveryTarget::fromLevel2Json(level2TargetJson());
  change.candidateOwnerKeyId = kOwnerKey;
  change.state = "TARGET_PREPARED";
  return verified(startId, user, trigger).copyWith(change);
}

// A requested intake in `state` whose receipt reports `receiptState`.
CurrentRecoveryIntakeRecord requested(const std::string& startId, const std::string& state,
                                      const std::string& receiptState, const std::string& user = kUser,
                                      const std::string& trigger = kTrigger) {
  // The record's own state and the state its receipt reports are given separately, so a test can
  // make them disagree, for example a COMPLETED record whose receipt still says STALE.
  CurrentRecoveryIntakeChange change;
  change.receipt = receipt(trigger, receiptState);
  change.state = state;
  return prepared(startId, user, trigger).copyWith(change);
}

// Changes the record's state and leaves a receipt as it was: withState(grace, "WITHDRAWN") still
// holds a receipt that reports RECOVERY_GRACE.
CurrentRecoveryIntakeRecord withState(const CurrentRecoveryIntakeRecord& record, const std::string& state) {
  CurrentRecoveryIntakeChange change;
  change.state = state;
  return record.copyWith(change);
}

// ---- Stores

// A secure store whose reads take one virtual second: the value is taken when
// the read begins and handed out when it ends. Every read is logged with the
// virtual millisecond it began at.
class SlowSecureStore final : public SecureStore {
 public:
  SlowSecureStore(SecureStore& inner, VirtualScheduler& scheduler) : inner_(inner), scheduler_(scheduler) {}

  // Off while a test seeds its stores, so the setup uses no virtual time and leaves no log
  // entries. Tests turn it on just before the calls whose timing they check.
  bool slow = false;
  std::vector<std::string> log;

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // The value is fetched before the sleep, so a fence or capability stored during that second is
    // missed by this read. That gives the purge test a caller that acts on an answer already out
    // of date.
    std::optional<std::string> value = co_await inner_.read(key);
    if (slow) {
      log.push_back(
          key + " @" +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(scheduler_.elapsed()).count()));
      co_await scheduler_.sleepFor(1s);
    }
    co_return value;
  }
  // Writes, removals and the other calls go straight through without delay or log entry, so
  // elapsed virtual time counts secure reads alone.
  QCoro::Task<void> write(std::string key, std::string value) override { return inner_.write(key, value); }
  QCoro::Task<void> remove(std::string key) override { return inner_.remove(key); }
  QCoro::Task<bool> contains(std::string key) override { return inner_.contains(key); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_.readAll(); }

 private:
  SecureStore& inner_;
  VirtualScheduler& scheduler_;
};

// Preferences that refuse or silently drop the writes of chosen keys: a
// refused write answers false, a dropped one answers true and keeps nothing.
class FailingPreferencesStore final : public PreferencesStore {
 public:
  // Works on a backing shared with the caller. The rig keeps the same backing, so tests can
  // inspect or plant values there without passing the refusals below.
  explicit FailingPreferencesStore(std::shared_ptr<InMemoryPreferencesStore::Backing> backing)
      : inner_(std::move(backing)) {}

  std::set<std::string> refused;
  std::set<std::string> dropped;

  std::optional<PreferenceValue> get(const std::string& key) const override { return inner_.get(key); }
  bool set(const std::string& key, PreferenceValue value) override {
    // Refusal is checked first, so a key in both sets answers false. A dropped write answers true
    // like a good one, and the caller can notice it only by reading the key back.
    if (refused.contains(key)) return false;
    if (dropped.contains(key)) return true;
    return inner_.set(key, std::move(value));
  }
  // A refused key also keeps its value on removal, which lets a test hold a record or the pointer
  // in place during a purge. The dropped set has no effect here.
  bool remove(const std::string& key) override { return !refused.contains(key) && inner_.remove(key); }
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override {
    return inner_.keysWithPrefix(prefix);
  }
  bool reload() override { return inner_.reload(); }

 private:
  InMemoryPreferencesStore inner_;
};

// Members are constructed in the order they are declared, and each one uses those above it. Moving
// a store below its user would pass on an object that does not exist yet. Destruction runs the
// other way, so the journal goes first and its stores and scheduler outlive it, as its constructor
// demands.
struct Rig {
  VirtualScheduler scheduler;
  std::shared_ptr<InMemorySecureStore::Backing> secrets = std::make_shared<InMemorySecureStore::Backing>();
  InMemorySecureStore memory{secrets};
  // The storage is built on this wrapper and not on the memory store, so the journal's fence and
  // capability reads both pass through the delay and the log. Tests that touch the secrets map
  // directly pass neither.
  SlowSecureStore slowStore{memory, scheduler};
  std::shared_ptr<InMemoryPreferencesStore::Backing> values = std::make_shared<InMemoryPreferencesStore::Backing>();
  FailingPreferencesStore preferences{values};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{slowStore, lifecycle};
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  CurrentRecoveryJournal journal{preferences, storage, locks};

  // Drives the task on the virtual scheduler until nothing is left to do, so one-second reads cost
  // no real time. An error of the task is thrown from here, which failure() relies on.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }

  // Returns the error text, or "no failure" when the task succeeds, so accepted and refused calls
  // can be compared in the same way. An exception of another type is not caught and fails the
  // test.
  template <typename T>
  std::string failure(QCoro::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const ZelvaneException& error) {
      return error.text();
    }
    return "no failure";
  }

  // For setup and for writes that must succeed: a refusal is thrown out of the helper and ends the
  // test instead of passing unnoticed.
  void write(const CurrentRecoveryIntakeRecord& record, bool fromSignedProgress = false) {
    run(journal.write(record, fromSignedProgress));
  }
  // Puts the value in the backing map without the journal's checks. Tests need this to place a
  // capability beside a missing or ended record, or one of a form that writeCapability refuses.
  void putCapability(const std::string& startId, const std::string& value) {
    secrets->entries[capabilityKey(startId)] = value;
  }
  // Only for keys that hold text, since std::get throws on an entry of another type. Reading the
  // backing directly shows what was stored even when the journal hides the record.
  std::optional<std::string> storedText(const std::string& key) const {
    auto found = values->values.find(key);
    if (found == values->values.end()) return std::nullopt;
    return std::get<std::string>(found->second);
  }
  // Every key of both stores.
  std::set<std::string> keys() const {
    // The prefix tells the two stores apart. Comparing the whole set therefore also proves that
    // nothing extra was written and that no capability ended up in the preferences.
    std::set<std::string> all;
    for (const auto& [key, value] : secrets->entries) all.insert("secure " + key);
    for (const auto& [key, value] : values->values) all.insert("preference " + key);
    return all;
  }
};

const std::string kFieldsInvalid = "FormatException: Recovery journal version or fields are invalid.";
// The same text answers any broken binding and any forbidden step out of an ended state. It does
// not say which one, so the table below relies on its case names to identify a failure.
const std::string kImmutable = "Bad state: Recovery journal changed an immutable binding.";
const std::string kNotPersisted = "Bad state: Recovery journal was not persisted.";
const std::string kOwnerClosed = "Bad state: Recovery owner account is closed.";
const std::string kStillActive = "Bad state: Recovery intake is still active.";
// Given alike for a missing record, an ended one and one hidden by a fence.
const std::string kUnavailable = "Bad state: Recovery intake is unavailable.";
const std::string kStartIdInvalid = "FormatException: startId must be a canonical lowercase UUID.";

// ---- Reading and writing

TEST(CurrentRecoveryJournalTest, AWriteStoresTheRecordTextAndMakesTheIntakeActive) {
  Rig rig;
  rig.write(fresh(kStartA));
  // The exact text is the stored format, including key order. Parts the intake does not have yet,
  // such as intake id, context and receipt, are left out and not written as null.
  EXPECT_EQ(rig.storedText(recordKey(kStartA)), R"({"version":1,"start_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
                                                R"("verification_id":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",)"
                                                R"("request_id":"c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",)"
                                                R"("reissue_acknowledged":false,"state":"PENDING_EMAIL"})");
  EXPECT_EQ(rig.storedText(kActive), kStartA);
  EXPECT_EQ(rig.keys(),
            (std::set<std::string>{"preference " + recordKey(kStartA), std::string("preference ") + kActive}));

  EXPECT_EQ(rig.run(rig.journal.read(kStartA)), fresh(kStartA));
  EXPECT_EQ(rig.run(rig.journal.readActive()), fresh(kStartA));

  // A later intake becomes the active one; the earlier record stays.
  rig.write(prepared(kStartB));
  EXPECT_EQ(rig.storedText(kActive), kStartB);
  EXPECT_EQ(rig.run(rig.journal.readActive()), prepared(kStartB));
  EXPECT_EQ(rig.run(rig.journal.read(kStartA)), fresh(kStartA));
}

TEST(CurrentRecoveryJournalTest, ReadsSeeWhatAnotherEngineOfThisInstallationWrote) {
  Rig rig;
  rig.write(fresh(kStartA));
  // A second journal over the same stored state, as another engine has it.
  InMemoryPreferencesStore otherPreferences(rig.values);
  // Only the preferences object is separate. The secure storage and the lock registry are the
  // rig's, so both journals still see the same fences and queue on the same locks.
  CurrentRecoveryJournal other(otherPreferences, rig.storage, rig.locks);
  rig.run(other.write(verified(kStartB)));

  EXPECT_EQ(rig.run(rig.journal.read(kStartB)), verified(kStartB));
  // The other journal moved the pointer from A to B, so an answer remembered from the first write
  // would be wrong here.
  EXPECT_EQ(rig.run(rig.journal.readActive()), verified(kStartB));
  EXPECT_EQ(rig.run(rig.journal.readForTrigger(kTrigger)), verified(kStartB));
}

TEST(CurrentRecoveryJournalTest, AbsentRecordsReadAsNothingAndIdsAreChecked) {
  Rig rig;
  EXPECT_EQ(rig.run(rig.journal.read(kStartA)), std::nullopt);
  EXPECT_EQ(rig.run(rig.journal.readActive()), std::nullopt);
  EXPECT_EQ(rig.run(rig.journal.readForTrigger(kTrigger)), std::nullopt);
  EXPECT_EQ(rig.run(rig.journal.readCapability(kStartA)), std::nullopt);

  // This is kStartA in upper case. It is refused and not lowered, because keys and lock names are
  // built from the text as given: two spellings would give one intake two records and two
  // independent locks.
  const std::string upper = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D";
  EXPECT_EQ(rig.failure(rig.journal.read(upper)), kStartIdInvalid);
  EXPECT_EQ(rig.failure(rig.journal.readCapability(upper)), kStartIdInvalid);
  EXPECT_EQ(rig.failure(rig.journal.writeCapability(upper, kCapability)), kStartIdInvalid);
  EXPECT_EQ(rig.failure(rig.journal.clearActiveIfTerminal(upper)), kStartIdInvalid);
  EXPECT_EQ(rig.failure(rig.journal.readForTrigger("1C2D3E4F-5061-4B72-9C83-D4E5F6071829")),
            "FormatException: triggerId must be a canonical lowercase UUID.");
  // None of the refused calls above, writeCapability included, left an entry in either store.
  EXPECT_TRUE(rig.keys().empty());
}

TEST(CurrentRecoveryJournalTest, ReadForTriggerAnswersTheIntakeThatReservedTheTrigger) {
  Rig rig;
  rig.write(fresh(kStartA));
  rig.write(verified(kStartB, kUser, kOtherTrigger));
  // The scan has to pass over A, which has no context, and tell B from C by trigger alone. C is
  // the active intake and belongs to another user, so the lookup of B also shows that neither the
  // pointer nor the user steers the answer.
  rig.write(prepared(kStartC, kOtherUser, kTrigger));
  EXPECT_EQ(rig.run(rig.journal.readForTrigger(kTrigger)), prepared(kStartC, kOtherUser, kTrigger));
  EXPECT_EQ(rig.run(rig.journal.readForTrigger(kOtherTrigger)), verified(kStartB, kUser, kOtherTrigger));
  EXPECT_EQ(rig.run(rig.journal.readForTrigger("1e2d3e4f-5061-4b72-9c83-d4e5f6071829")), std::nullopt);
}

TEST(CurrentRecoveryJournalTest, ADamagedStoredRecordFailsEveryRead) {
  struct Case {
    const char* name;
    PreferenceValue stored;
    std::string failure;
  };
  // The cases go from text that does not parse, through a wrong version and a badly formed id, to
  // a valid record stored under another intake's key. The last one parses well, so it fails only
  // because its start id is compared with the key it was found under.
  const std::vector<Case> cases = {
      {"not JSON", std::string("{"), kFieldsInvalid},
      {"not an object", std::string("[]"), kFieldsInvalid},
      {"another type of value", PreferenceValue(std::int64_t{7}), kFieldsInvalid},
      {"version 2",
       std::string(R"({"version":2,"start_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
                   R"("verification_id":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",)"
                   R"("request_id":"c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",)"
                   R"("reissue_acknowledged":false,"state":"PENDING_EMAIL"})"),
       kFieldsInvalid},
      {"upper-case request id",
       std::string(R"({"version":1,"start_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
                   R"("verification_id":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",)"
                   R"("request_id":"C3D4E5F6-A7B8-4C9D-8E1F-2A3B4C5D6E7F",)"
                   R"("reissue_acknowledged":false,"state":"PENDING_EMAIL"})"),
       "FormatException: recovery journal id must be a canonical lowercase UUID."},
      {"the record of another start id", std::string(writeJson(fresh(kStartB).toJson())),
       "Bad state: Recovery record address changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.write(verified(kStartB));
    // Planted straight into the backing, since the journal would not write such a value itself.
    // The pointer is then aimed at it so that readActive meets it too.
    rig.values->values[recordKey(kStartA)] = c.stored;
    rig.values->values[kActive] = std::string(kStartA);
    EXPECT_EQ(rig.failure(rig.journal.read(kStartA)), c.failure);
    EXPECT_EQ(rig.failure(rig.journal.readActive()), c.failure);
    // B is intact and holds this trigger, yet the lookup fails: a damaged record met by the scan
    // is an error and is not skipped.
    EXPECT_EQ(rig.failure(rig.journal.readForTrigger(kTrigger)), c.failure);
    EXPECT_EQ(rig.failure(rig.journal.readCapability(kStartA)), c.failure);
    // A write first loads the stored record to check its bindings. A damaged record therefore
    // stops the write and is not replaced by a good one.
    EXPECT_EQ(rig.failure(rig.journal.write(fresh(kStartA))), c.failure);
    // The intake beside it still reads.
    EXPECT_EQ(rig.run(rig.journal.read(kStartB)), verified(kStartB));
  }

  // A record key whose suffix is no start id, and a pointer that is no text.
  Rig rig;
  rig.write(verified(kStartA));
  // The value under this key is a valid record, so the failure comes from the key's suffix. The
  // lookup asks for a trigger that A does not hold, because a match on A could end the scan before
  // it reached this key.
  rig.values->values[std::string(kRecordPrefix) + "junk"] = writeJson(fresh(kStartB).toJson());
  EXPECT_EQ(rig.failure(rig.journal.readForTrigger(kOtherTrigger)), kStartIdInvalid);
  // A pointer of the wrong type is reported as an invalid start id and not treated as "no active
  // intake".
  rig.values->values[kActive] = true;
  EXPECT_EQ(rig.failure(rig.journal.readActive()), kStartIdInvalid);
}

// ---- The immutable-binding rule

TEST(CurrentRecoveryJournalTest, AWriteKeepsEveryBindingAndEveryEndedState) {
  // Fields the edit leaves unset keep their value from the record. The cases that drop a binding
  // therefore start from an earlier stage and add back what should stay: "context dropped" is
  // fresh() plus the intake id.
  auto withChange = [](const CurrentRecoveryIntakeRecord& record,
                       const std::function<void(CurrentRecoveryIntakeChange&)>& edit) {
    CurrentRecoveryIntakeChange change;
    edit(change);
    return record.copyWith(change);
  };
  const CurrentRecoveryIntakeRecord grace = requested(kStartA, "RECOVERY_GRACE", "RECOVERY_GRACE");
  // STALE is the one ended state in this table with a way on, to COMPLETED. It needs the signed
  // flag, a receipt in the stored record and a new receipt that itself reports COMPLETED. The
  // refused rows take these away one at a time, and EXPIRED gets no such exception.
  const CurrentRecoveryIntakeRecord stale = requested(kStartA, "STALE", "STALE");
  struct Case {
    const char* name;
    CurrentRecoveryIntakeRecord stored;
    CurrentRecoveryIntakeRecord next;
    bool fromSignedProgress;
    std::string failure;  // empty: accepted
  };
  const std::vector<Case> cases = {
      // What may change.
      {"the intake grows", fresh(kStartA), prepared(kStartA), false, ""},
      {"a new verification", verified(kStartA),
       withChange(verified(kStartA), [](auto& c) { c.verificationId = kOtherVerification; }), false, ""},
      {"a reissue", verified(kStartA),
       withChange(verified(kStartA),
                  [](auto& c) {
                    c.reissueId = kOtherIntake;
                    c.reissueAcknowledged = true;
                  }),
       false, ""},
      {"a live state moves", grace, withState(grace, "RECOVERY_RELEASED"), false, ""},
      {"a live receipt reports a new state", grace,
       withChange(grace,
                  [](auto& c) {
                    // Receipt and record move on together. The receipt's digest and request time
                    // stay the same: those are bound, while the state it reports may advance.
                    c.receipt = receipt(kTrigger, "REKEY_GRACE");
                    c.state = "REKEY_GRACE";
                  }),
       false, ""},
      {"an ended state rewritten as it is", withState(grace, "WITHDRAWN"),
       withChange(withState(grace, "WITHDRAWN"), [](auto& c) { c.verificationId = kOtherVerification; }), false, ""},
      // Bindings.
      {"request id", fresh(kStartA), fresh(kStartA, kOtherRequest), false, kImmutable},
      {"intake id", verified(kStartA), withChange(fresh(kStartA), [](auto& c) { c.intakeId = kOtherIntake; }), false,
       kImmutable},
      {"intake id dropped", verified(kStartA), fresh(kStartA), false, kImmutable},
      {"context of another user", verified(kStartA), verified(kStartA, kOtherUser), false, kImmutable},
      {"context of another trigger", verified(kStartA), verified(kStartA, kUser, kOtherTrigger), false, kImmutable},
      {"context dropped", verified(kStartA), withChange(fresh(kStartA), [](auto& c) { c.intakeId = kIntake; }), false,
       kImmutable},
      {"target dropped", prepared(kStartA), verified(kStartA), false, kImmutable},
      {"target of another device", prepared(kStartA),
       withChange(verified(kStartA),
                  [](auto& c) {
                    // The owner key id is the stored one, so the target device is the only bound
                    // value that differs.
                    c.target = CurrentRecoveryTarget::fromLevel2Json(level2TargetJson(kOtherTargetDevice));
                    c.candidateOwnerKeyId = kOwnerKey;
                  }),
       false, kImmutable},
      {"owner key id", prepared(kStartA),
       withChange(prepared(kStartA), [](auto& c) { c.candidateOwnerKeyId = kOtherOwnerKey; }), false, kImmutable},
      {"receipt dropped", grace, prepared(kStartA), false, kImmutable},
      {"receipt digest", grace,
       withChange(grace,
                  [](auto& c) {
                    c.receipt = receipt(kTrigger, "RECOVERY_GRACE", "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3c");
                  }),
       false, kImmutable},
      {"receipt request time", grace,
       withChange(grace,
                  [](auto& c) {
                    // The digest given here is the default one, passed just to reach the argument
                    // after it. The request time, one second later, is the only change.
                    c.receipt = receipt(kTrigger, "RECOVERY_GRACE", "ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY",
                                        "2030-01-01T00:00:01Z");
                  }),
       false, kImmutable},
      // Ended states.
      {"withdrawn back to grace", withState(grace, "WITHDRAWN"), grace, false, kImmutable},
      {"withdrawn back to grace, signed", withState(grace, "WITHDRAWN"), grace, true, kImmutable},
      {"completed to stale", withState(grace, "COMPLETED"), withState(grace, "STALE"), false, kImmutable},
      {"stale to completed by signed progress", stale, requested(kStartA, "COMPLETED", "COMPLETED"), true, ""},
      {"stale to completed without the signed flag", stale, requested(kStartA, "COMPLETED", "COMPLETED"), false,
       kImmutable},
      {"stale to completed, receipt says otherwise", stale, requested(kStartA, "COMPLETED", "STALE"), true, kImmutable},
      {"stale to a live state by signed progress", stale, requested(kStartA, "RECOVERY_GRACE", "RECOVERY_GRACE"), true,
       kImmutable},
      {"stale without receipt to completed", withState(prepared(kStartA), "STALE"),
       requested(kStartA, "COMPLETED", "COMPLETED"), true, kImmutable},
      {"expired to completed by signed progress", requested(kStartA, "EXPIRED", "EXPIRED"),
       requested(kStartA, "COMPLETED", "COMPLETED"), true, kImmutable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The first write of a start id has no stored record to be compared with, so any stage can
    // serve as the starting point, ended states included.
    rig.write(c.stored);
    const std::optional<std::string> before = rig.storedText(recordKey(kStartA));
    const std::string failure = rig.failure(rig.journal.write(c.next, c.fromSignedProgress));
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "no failure");
      EXPECT_EQ(rig.run(rig.journal.read(kStartA)), c.next);
    } else {
      EXPECT_EQ(failure, c.failure);
      // Compares the raw text, which would also show a refused write that stored the old record
      // again in another form.
      EXPECT_EQ(rig.storedText(recordKey(kStartA)), before) << "a refused write changes nothing";
    }
  }
}

TEST(CurrentRecoveryJournalTest, ASignedProgressWriteLeavesTheActivePointerWhereItIs) {
  Rig rig;
  rig.write(requested(kStartA, "STALE", "STALE"));
  rig.write(fresh(kStartB));
  ASSERT_EQ(rig.storedText(kActive), kStartB);

  // Signed progress can concern an intake that is no longer the current one. Without the flag this
  // write would take the pointer away from B, the intake started after it.
  rig.write(requested(kStartA, "COMPLETED", "COMPLETED"), /*fromSignedProgress=*/true);
  EXPECT_EQ(rig.storedText(kActive), kStartB);
  EXPECT_EQ(rig.run(rig.journal.read(kStartA))->state(), "COMPLETED");

  // An ordinary write moves it.
  rig.write(withState(requested(kStartA, "COMPLETED", "COMPLETED"), "COMPLETED"));
  EXPECT_EQ(rig.storedText(kActive), kStartA);
}

// ---- The capability

TEST(CurrentRecoveryJournalTest, TheCapabilityOfALiveIntakeIsReadAndWritten) {
  Rig rig;
  rig.write(verified(kStartA));
  rig.run(rig.journal.writeCapability(kStartA, kCapability));
  // The whole map is compared: one entry under the start id, and no fence entry, as writing a
  // record or a capability does not create one.
  EXPECT_EQ(rig.secrets->entries, (std::map<std::string, std::string>{{capabilityKey(kStartA), kCapability}}));
  EXPECT_EQ(rig.run(rig.journal.readCapability(kStartA)), kCapability);

  // A fresh intake (no context yet) takes one too, and a new one replaces it.
  rig.write(fresh(kStartB));
  rig.run(rig.journal.writeCapability(kStartB, kCapability));
  rig.run(rig.journal.writeCapability(kStartB, kOtherCapability));
  EXPECT_EQ(rig.run(rig.journal.readCapability(kStartB)), kOtherCapability);

  // Nothing is stored for a refused capability.
  EXPECT_EQ(rig.failure(rig.journal.writeCapability(kStartA, "REREREREREREREREREREREREREREREREREREREREREQ=")),
            "FormatException: capability must be canonical base64url without padding.");
  EXPECT_EQ(rig.failure(rig.journal.writeCapability(kStartA, "REREREREREREREREREREREREREREREREREREREREREREQ")),
            "FormatException: capability must encode exactly 32 bytes.");
  EXPECT_EQ(rig.secrets->entries.at(capabilityKey(kStartA)), kCapability);
}

TEST(CurrentRecoveryJournalTest, NoCapabilityIsHandedOutOrTakenForAMissingOrEndedIntake) {
  Rig rig;
  rig.write(withState(verified(kStartA), "WITHDRAWN"));
  // The value has to be planted, because writeCapability refuses an ended intake. The read goes by
  // the record's state, so a capability left behind in the secure store is not handed out.
  rig.putCapability(kStartA, kCapability);
  EXPECT_EQ(rig.run(rig.journal.readCapability(kStartA)), std::nullopt);
  EXPECT_EQ(rig.secrets->entries.at(capabilityKey(kStartA)), kCapability) << "the store still holds it";
  EXPECT_EQ(rig.failure(rig.journal.writeCapability(kStartA, kOtherCapability)), kUnavailable);
  EXPECT_EQ(rig.secrets->entries.at(capabilityKey(kStartA)), kCapability);

  rig.putCapability(kStartB, kCapability);
  EXPECT_EQ(rig.run(rig.journal.readCapability(kStartB)), std::nullopt) << "no record";
  EXPECT_EQ(rig.failure(rig.journal.writeCapability(kStartC, kCapability)), kUnavailable);
  EXPECT_FALSE(rig.secrets->entries.contains(capabilityKey(kStartC)));
}

TEST(CurrentRecoveryJournalTest, AStoredCapabilityOfAnotherFormFailsTheRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"REREREREREREREREREREREREREREREREREREREREREQ=",
       "FormatException: capability must be canonical base64url without padding."},
      {"REREREREREREREREREREREREREREREREREREREREREREQ", "FormatException: capability must encode exactly 32 bytes."},
      {"", "FormatException: capability must be canonical base64url without padding."},
  };
  for (const auto& [stored, failure] : cases) {
    SCOPED_TRACE(stored);
    Rig rig;
    rig.write(verified(kStartA));
    // The record is live, so the failure can come only from the stored text. The form is checked
    // again on reading and not just on writing.
    rig.putCapability(kStartA, stored);
    EXPECT_EQ(rig.failure(rig.journal.readCapability(kStartA)), failure);
  }
}

// ---- The active pointer

TEST(CurrentRecoveryJournalTest, ClearActiveIfTerminalEndsOnlyAnEndedActiveIntake) {
  struct Case {
    const char* name;
    std::vector<CurrentRecoveryIntakeRecord> written;  // the last one is active
  };
  // Clearing needs both conditions: the start id is the active one and its record has ended. The
  // second case fails on the state and the third on the pointer, where A has ended but B was
  // written last. With no active intake the answer is the same error and not a silent success.
  const std::vector<Case> refused = {
      {"no active intake", {}},
      {"the active intake is live", {requested(kStartA, "RECOVERY_GRACE", "RECOVERY_GRACE")}},
      {"another intake is active", {withState(verified(kStartA), "EXPIRED"), withState(verified(kStartB), "EXPIRED")}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& record : c.written) rig.write(record);
    rig.putCapability(kStartA, kCapability);
    const std::set<std::string> before = rig.keys();
    EXPECT_EQ(rig.failure(rig.journal.clearActiveIfTerminal(kStartA)), kStillActive);
    EXPECT_EQ(rig.keys(), before);
    // keys() holds names without values, so the capability's content is checked separately.
    EXPECT_EQ(rig.secrets->entries.at(capabilityKey(kStartA)), kCapability);
  }

  Rig rig;
  // B has ended as well, but it is not the active intake. Its record and its capability must both
  // outlast the clearing of A.
  rig.write(withState(verified(kStartB), "EXPIRED"));
  rig.write(withState(requested(kStartA, "RECOVERY_GRACE", "RECOVERY_GRACE"), "WITHDRAWN"));
  rig.putCapability(kStartA, kCapability);
  rig.putCapability(kStartB, kCapability);
  rig.run(rig.journal.clearActiveIfTerminal(kStartA));
  // The record stays; its capability and the pointer are gone.
  EXPECT_EQ(rig.keys(), (std::set<std::string>{"preference " + recordKey(kStartA), "preference " + recordKey(kStartB),
                                               "secure " + capabilityKey(kStartB)}));
  EXPECT_EQ(rig.run(rig.journal.readActive()), std::nullopt);
  EXPECT_EQ(rig.run(rig.journal.read(kStartA))->state(), "WITHDRAWN");
}

TEST(CurrentRecoveryJournalTest, APointerThatCannotBeRemovedIsReported) {
  Rig rig;
  rig.write(withState(verified(kStartA), "EXPIRED"));
  // Set after the write, because refusing this key earlier would already have made the write of
  // the record fail.
  rig.preferences.refused.insert(kActive);
  EXPECT_EQ(rig.failure(rig.journal.clearActiveIfTerminal(kStartA)), "Bad state: Recovery active pointer remains.");
  EXPECT_EQ(rig.storedText(kActive), kStartA);
}

// ---- The account-closure purge

TEST(CurrentRecoveryJournalTest, APurgeLeavesNothingOfTheAccountsIntakesAndFencesLaterWrites) {
  Rig rig;
  rig.write(verified(kStartB));
  rig.write(prepared(kStartC, kOtherUser, kOtherTrigger));
  rig.write(fresh(kStartD));
  // A is written last so that the pointer names an intake of the account being closed. C belongs
  // to another user and D has no user yet; neither may be touched by the purge.
  rig.write(requested(kStartA, "RECOVERY_GRACE", "RECOVERY_GRACE"));
  for (const char* startId : {kStartA, kStartB, kStartC, kStartD}) rig.putCapability(startId, kCapability);
  ASSERT_EQ(rig.storedText(kActive), kStartA);

  rig.run(rig.journal.purgeForAccountClosure(kUser));

  // The fence is the one thing left for the closed account. It has to stay, because the records
  // that named the user are gone and nothing else could refuse the writes below.
  EXPECT_EQ(rig.keys(), (std::set<std::string>{
                            "preference " + recordKey(kStartC),
                            "preference " + recordKey(kStartD),
                            "secure " + capabilityKey(kStartC),
                            "secure " + capabilityKey(kStartD),
                            "secure " + Z7LocalAccountClosureFence::fenceKey(kUser),
                        }));
  // The other intakes read as before.
  EXPECT_EQ(rig.run(rig.journal.read(kStartC)), prepared(kStartC, kOtherUser, kOtherTrigger));
  EXPECT_EQ(rig.run(rig.journal.readCapability(kStartD)), kCapability);
  // The closed account's intakes cannot come back.
  EXPECT_EQ(rig.failure(rig.journal.write(verified(kStartA))), kOwnerClosed);
  EXPECT_EQ(rig.failure(rig.journal.write(verified(kStartB))), kOwnerClosed);
  // D names no user, so no fence applies to it and it can still be written after the closure.
  EXPECT_EQ(rig.failure(rig.journal.write(fresh(kStartD))), "no failure");
  EXPECT_FALSE(rig.values->values.contains(recordKey(kStartA)));
  EXPECT_FALSE(rig.values->values.contains(recordKey(kStartB)));

  // A second purge finds nothing more and succeeds.
  rig.run(rig.journal.purgeForAccountClosure(kUser));
}

TEST(CurrentRecoveryJournalTest, APurgeKeepsThePointerOfAnotherIntake) {
  Rig rig;
  rig.write(verified(kStartA));
  // Written last, so the pointer names another account's intake when the purge runs. The purge may
  // remove the pointer only if it leads to one of the intakes being removed.
  rig.write(verified(kStartB, kOtherUser));
  rig.run(rig.journal.purgeForAccountClosure(kUser));
  EXPECT_EQ(rig.storedText(kActive), kStartB);
  EXPECT_FALSE(rig.values->values.contains(recordKey(kStartA)));
}

TEST(CurrentRecoveryJournalTest, AFencedAccountsRecordReadsAsNothing) {
  Rig rig;
  rig.write(verified(kStartA));
  const Z7LocalAccountClosureFence fence(rig.storage);
  // Sets the fence without running the journal's purge. The record stays in the preferences, so
  // the reads below must answer none because of the fence and not because the record is missing.
  rig.run(fence.markFenced(kUser));
  // Fenced by another store's purge: the record is still there but hidden.
  EXPECT_EQ(rig.run(rig.journal.read(kStartA)), std::nullopt);
  EXPECT_EQ(rig.run(rig.journal.readActive()), std::nullopt);
  EXPECT_EQ(rig.run(rig.journal.readForTrigger(kTrigger)), std::nullopt);
  EXPECT_TRUE(rig.values->values.contains(recordKey(kStartA)));
  EXPECT_EQ(rig.failure(rig.journal.write(verified(kStartA))), kOwnerClosed);
  EXPECT_EQ(rig.failure(rig.journal.writeCapability(kStartA, kCapability)), kUnavailable);
  // A record without its context may not replace the hidden one either.
  EXPECT_EQ(rig.failure(rig.journal.write(fresh(kStartA))), kImmutable);
}

TEST(CurrentRecoveryJournalTest, APurgeStopsAtARecordItCannotReadOrRemove) {
  {
    Rig rig;
    rig.write(verified(kStartA));
    // An unreadable record cannot be matched to an account, so the purge fails rather than report
    // success while data of the closed account may remain.
    rig.values->values[recordKey(kStartB)] = std::string("{");
    EXPECT_EQ(rig.failure(rig.journal.purgeForAccountClosure(kUser)), kFieldsInvalid);
  }
  {
    Rig rig;
    rig.write(verified(kStartA));
    rig.values->values[recordKey(kStartB)] = writeJson(verified(kStartC).toJson());
    EXPECT_EQ(rig.failure(rig.journal.purgeForAccountClosure(kUser)), "Bad state: Recovery record address changed.");
  }
  {
    Rig rig;
    rig.write(verified(kStartA));
    // Refused from here on, so the earlier write succeeded and it is the removal that fails. Each
    // kind of leftover has its own message, which tells a record that stayed from a pointer that
    // stayed.
    rig.preferences.refused.insert(recordKey(kStartA));
    EXPECT_EQ(rig.failure(rig.journal.purgeForAccountClosure(kUser)), "Bad state: Recovery public record remains.");
  }
  {
    Rig rig;
    rig.write(verified(kStartA));
    rig.preferences.refused.insert(kActive);
    EXPECT_EQ(rig.failure(rig.journal.purgeForAccountClosure(kUser)), "Bad state: Recovery active pointer remains.");
  }
  {
    Rig rig;
    // A blank user id is refused even though the stores are empty, so the check does not depend on
    // finding an intake to purge.
    EXPECT_EQ(rig.failure(rig.journal.purgeForAccountClosure(" ")),
              "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
  }
}

TEST(CurrentRecoveryJournalTest, ACapabilityWriteThatBeganBeforeTheClosureFailsAfterIt) {
  Rig rig;
  rig.write(verified(kStartA));
  rig.putCapability(kStartA, kCapability);
  // Turned on after the record is in place, so the first slow read belongs to the race below.
  rig.slowStore.slow = true;
  // The capability write reads the record (its fence read takes a second);
  // meanwhile the purge takes the account's closure lock, fences and removes.
  auto capability = observe(rig.journal.writeCapability(kStartA, kOtherCapability));
  auto purge = observe(rig.journal.purgeForAccountClosure(kUser));
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(capability->done && purge->done);
  EXPECT_FALSE(purge->error);
  // Has to be an ASSERT, since std::rethrow_exception must not be given an empty pointer.
  ASSERT_TRUE(capability->error);
  try {
    std::rethrow_exception(capability->error);
  } catch (const ZelvaneException& error) {
    // This text and not "intake is unavailable" shows that the first read still found the record.
    // The refusal comes from the second check, made under the closure lock just before storing;
    // without it the new capability would be written after the purge.
    EXPECT_EQ(error.text(), kOwnerClosed);
  }
  // The old capability was purged and the new one was not stored, so the fence alone remains.
  EXPECT_EQ(rig.keys(), (std::set<std::string>{"secure " + Z7LocalAccountClosureFence::fenceKey(kUser)}));
}

// ---- Failed preferences writes

TEST(CurrentRecoveryJournalTest, AWriteThePreferencesDoNotKeepIsNotPersisted) {
  struct Case {
    const char* name;
    std::function<void(FailingPreferencesStore&)> breakStore;
    bool recordKept;  // the new record reached the store, only the pointer failed
  };
  // A refused write shows in its answer, while a dropped one is found only by reading the key
  // back, so both must end in the same error. The record is stored before the pointer and is not
  // rolled back: when the pointer fails, the new record stays and the old pointer still leads to a
  // complete record.
  const std::vector<Case> cases = {
      {"record refused", [](auto& p) { p.refused.insert(recordKey(kStartA)); }, false},
      {"record dropped", [](auto& p) { p.dropped.insert(recordKey(kStartA)); }, false},
      {"pointer refused", [](auto& p) { p.refused.insert(kActive); }, true},
      {"pointer dropped", [](auto& p) { p.dropped.insert(kActive); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.write(fresh(kStartA));
    // Moves the pointer to B, so a failed write of A can be seen to leave it there.
    rig.write(fresh(kStartB));
    const std::string previous = rig.storedText(recordKey(kStartA)).value();
    c.breakStore(rig.preferences);
    EXPECT_EQ(rig.failure(rig.journal.write(verified(kStartA))), kNotPersisted);
    EXPECT_EQ(rig.storedText(recordKey(kStartA)), c.recordKept ? writeJson(verified(kStartA).toJson()) : previous);
    EXPECT_EQ(rig.storedText(kActive), kStartB);
  }

  // The first write of an intake that fails leaves nothing behind.
  Rig rig;
  // The whole store refuses writes here, and there is no earlier record. The journal must not
  // leave a pointer to a record that was never stored.
  rig.values->writable = false;
  EXPECT_EQ(rig.failure(rig.journal.write(fresh(kStartA))), kNotPersisted);
  EXPECT_TRUE(rig.keys().empty());
}

// ---- Serialisation per start id

TEST(CurrentRecoveryJournalTest, WritesOfOneStartIdRunOneAfterAnotherAndAFailureDoesNotBlock) {
  Rig rig;
  rig.write(verified(kStartA));
  rig.slowStore.slow = true;
  const std::string fence = Z7LocalAccountClosureFence::fenceKey(kUser);

  CurrentRecoveryIntakeChange reverify;
  reverify.verificationId = kOtherVerification;
  // An unchanged record passes the binding check, so this write succeeds and mainly keeps A's lock
  // busy for the first virtual second.
  auto first = observe(rig.journal.write(verified(kStartA)));
  // Another request id: refused by the binding rule, after its fence read.
  auto changedRequest = observe(rig.journal.write(verified(kStartA, kUser, kTrigger, kOtherRequest)));
  auto accepted = observe(rig.journal.write(verified(kStartA).copyWith(reverify)));
  // Another intake of another account: neither lock is shared.
  auto otherIntake = observe(rig.journal.write(verified(kStartB, kOtherUser, kOtherTrigger)));
  // Checked before the scheduler runs: the lock is taken as soon as the first write starts, which
  // is what makes the later writes of A wait.
  EXPECT_TRUE(rig.locks->isHeld(std::string("current-recovery:") + kStartA));
  rig.scheduler.runUntilIdle();

  // Each write of A reads the fence once; each begins when the one before
  // has ended. B's write is not held up by them.
  const std::string otherFence = Z7LocalAccountClosureFence::fenceKey(kOtherUser);
  // A's three writes read the fence at 0, 1000 and 2000 ms, one second apart, while B's read also
  // begins at 0. The entry at 2000 is there only because the refused write released the lock;
  // writes that overlapped would all show @0.
  EXPECT_EQ(rig.slowStore.log,
            (std::vector<std::string>{fence + " @0", otherFence + " @0", fence + " @1000", fence + " @2000"}));
  ASSERT_TRUE(first->done && changedRequest->done && accepted->done && otherIntake->done);
  EXPECT_FALSE(first->error);
  ASSERT_TRUE(changedRequest->error);
  try {
    std::rethrow_exception(changedRequest->error);
  } catch (const ZelvaneException& error) {
    EXPECT_EQ(error.text(), kImmutable);
  }
  EXPECT_FALSE(accepted->error);
  EXPECT_FALSE(otherIntake->error);
  EXPECT_EQ(rig.run(rig.journal.read(kStartA)), verified(kStartA).copyWith(reverify));
  // The registry keeps no names once the work has ended, the refused write's included, so locks do
  // not pile up with each new start id.
  EXPECT_EQ(rig.locks->heldNameCount(), 0u);
}

}  // namespace
}  // namespace zelvane
