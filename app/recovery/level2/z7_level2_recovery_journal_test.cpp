// The level-2 recovery journal over an in-memory secure store: which keys
// each operation writes and deletes (read back from the store itself), the
// record snapshot while a claim checkpoint exists, the write-once checkpoint
// and continuation, the account-bound reads that answer nothing and clean up,
// the in-memory tokens, the account-closure purge, and the locks.
#include "app/recovery/level2/z7_level2_recovery_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/level2/z7_level2_continuation_record.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/durable_step_cut.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Stage = Z7Level2RecoveryStage;
using Phase = ZelvaneZ7Level2CapabilityPhase;

// Every id here is a canonical lowercase UUID, the only form the journal takes. The literal texts
// further down (kCheckpointText, kSealedText, kContinuationText) spell out the same values instead
// of building them from these constants, so changing one here means changing it there too.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOtherUser[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
constexpr char kTrigger[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
// The triggers are told apart by role. kTrigger is the one acted on, kTrigger2 is mostly a second
// recovery of the same user that must be left alone by trigger-wide steps and removed by
// account-wide ones, and kTrigger3 belongs to kOtherUser in the purge tests.
constexpr char kTrigger2[] = "2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d";
constexpr char kTrigger3[] = "3a4b5c6d-7e8f-4a9b-8c0d-2e3f4a5b6c7e";
constexpr char kDevice[] = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kOtherDevice[] = "4b5c6d7e-8f9a-4b0c-9d1e-3f4a5b6c7d8e";
constexpr char kInstall[] = "3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f";
constexpr char kAuthorization[] = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kOtherOperation[] = "4a5b6c7d-8e9f-4a0b-8c1d-2e3f4a5b6c7d";
constexpr char kIdempotency[] = "7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b";
constexpr char kCandidateKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
constexpr char kOtherCandidateKey[] = "6d7e8f9a-0b1c-4d2e-8f3a-4b5c6d7e8f9a";
constexpr char kBinding[] = "gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4";
// kSigning and kSealing must differ: the refusal test puts kSealing where kSigning belongs to get
// a well-formed digest that is still the wrong one.
constexpr char kSigning[] = "iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ";
constexpr char kSealing[] = "QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts";
constexpr char kAuthSession[] = "9c0d1e2f-3a4b-4c5d-8e6f-8091a2b3c4d5";
constexpr char kNonce[] = "AAECAwQFBgcICQoL";  // bytes 0 to 11
// Bytes 0 to 63.
constexpr char kCiphertext[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-Pw";

// The storage keys, written out.
const std::string P = "zelvane.z7.level2-recovery.v1";
// The key has no trigger in it, so the whole store holds one active trigger, whichever account it
// belongs to. P has to stay defined above this line, because namespace-scope strings of one source
// file are initialised in the order of their definitions.
const std::string kActiveKey = P + ".active-trigger";
// Every key ends with its trigger id. The purge works back from record keys to triggers, and the
// purge test below relies on the suffix to tell one account's entries from another's.
std::string recordKey(const std::string& t) { return P + ".record." + t; }
std::string checkpointKey(const std::string& t) { return P + ".claim-reservation." + t; }
// The phase stands between the name and the trigger, for example
// ".capability.auth_begin.1a2b3c4d-...". legacyCapabilityKey has the same start but no phase, so
// the two never name the same entry.
std::string capabilityKey(const std::string& phase, const std::string& t) {
  return P + ".capability." + phase + "." + t;
}
std::string emailKey(const std::string& t) { return P + ".recovery-canonical-email." + t; }
std::string sealedKey(const std::string& t) { return P + ".sealed-auth-session." + t; }
std::string continuationKey(const std::string& t) { return P + ".candidate-continuation." + t; }
std::string resumeTokenKey(const std::string& t) { return P + ".resume-token." + t; }
std::string legacyCapabilityKey(const std::string& t) { return P + ".capability." + t; }
// This key and the next two non-capability token keys hold only leftovers: the journal keeps these
// tokens in memory and deletes such entries when it meets them. The fresh refresh token has no
// stored key of this kind, which is why no helper exists for it.
std::string tokenHashKey(const std::string& t) { return P + ".recovery-token-hash." + t; }
std::string sessionTokenKey(const std::string& t) { return P + ".recovery-session-access-token." + t; }
std::string freshTokenKey(const std::string& t) { return P + ".fresh-supabase-access-token." + t; }
std::string intentKey(const std::string& t) { return P + ".password-change-intent." + t; }

// Every secret key of a trigger, in the order clearSecrets deletes them.
std::vector<std::string> secretKeysOf(const std::string& t) {
  // Fourteen keys, compared one by one with the store's removal log, so a change of the deletion
  // order in the journal has to be repeated here. The record key and the active-trigger key are
  // left out on purpose: the record outlives clearSecrets, and the active trigger is removed only
  // if it names this trigger.
  return {sealedKey(t),
          resumeTokenKey(t),
          checkpointKey(t),
          legacyCapabilityKey(t),
          capabilityKey("resume", t),
          capabilityKey("device_registration", t),
          capabilityKey("auth_begin", t),
          capabilityKey("auth_complete", t),
          tokenHashKey(t),
          sessionTokenKey(t),
          emailKey(t),
          freshTokenKey(t),
          continuationKey(t),
          intentKey(t)};
}

// The claim checkpoint of reserved(kTrigger, kUser) with "resume-token-1".
constexpr char kCheckpointText[] =
    R"({"version":"z7-level2-claim-reservation-checkpoint-v1",)"
    R"("record":{"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("trigger_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
    R"("target_device_id":"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",)"
    R"("target_client_install_id":"3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f",)"
    R"("current_authority_generation":1,"candidate_generation":2,"stage":"CLAIM_RESERVED",)"
    R"("authorization_id":"0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a",)"
    R"("operation_id":"3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d",)"
    R"("idempotency_key":"7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b",)"
    R"("candidate_authority_owner_key_id":"5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f",)"
    R"("authority_binding_sha256":"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4",)"
    R"("signing_key_sha256":"iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ",)"
    R"("sealing_key_sha256":"QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts"},)"
    R"("resume_token":"resume-token-1"})";

// Compared as exact text, so field order and the absence of spaces are part of what is checked,
// not just the values. It is the stored form of a session built from kAuthSession, kNonce and
// kCiphertext.
constexpr char kSealedText[] =
    R"({"version":"z7l2ss1","auth_session_id":"9c0d1e2f-3a4b-4c5d-8e6f-8091a2b3c4d5",)"
    R"("nonce":"AAECAwQFBgcICQoL",)"
    R"("ciphertext":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-Pw"})";

// A candidate continuation of the recovery above (user, authorization,
// operation, idempotency key, candidate owner key, generations 1 and 2).
constexpr char kContinuationText[] =
    R"({"version":1,"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("recovery_authorization_id":"0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a",)"
    R"("operation_id":"3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d",)"
    R"("idempotency_key":"7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b",)"
    R"("current_generation":1,"candidate_generation":2,)"
    R"("candidate_authority_owner_key_id":"5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f",)"
    R"("derived_owner_key_id":"z7.kowner.v1.Xsh-XCSdl0YH6rrTUn9dVMkwKggYtBUyXescJxbPq8U",)"
    R"("encoded_owner_key_wrapper":"z7.kowner.v1.eyJ2IjoxfQ",)"
    R"("wrapper_sha256":"piKxDdwjyMnp7DnUgzrpt7dy70DLQwQlyxaJt27DSQw",)"
    R"("password_kdf_sha256":"Is0aJPzMfeBF04f_p0bHWvy6-oH0Vum-PwCba-zCT4E",)"
    R"("package_root_sha256":"vEpxGAhw95RRVfuwL0sKLj-qKmLW0xtwOQEwVe0Zhpo",)"
    R"("death_material_root_sha256":"UsjgKYfMsbDu-cfJZq6_A8kqFZqv2jf7zwP0g4281I0",)"
    R"("auth_intent_sha256":"YSK3B2F0rie549QDGIc6d_uQBMEMJVnIWZYeQcxGPPI",)"
    R"("z7_intent_sha256":"KCvLw_CjSopKxvAMJ2_PZs83V6MzLoPZIgjlB5r0aSI",)"
    R"("authority_binding_sha256":"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4",)"
    R"("candidate_verifier_sha256":"iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ",)"
    R"("owner_recovery_share_a_registration":{)"
    R"("registration_id":"9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f",)"
    R"("authority_generation":2,)"
    R"("current_verifier_sha256":"iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ",)"
    R"("factor_commitment_sha256":"QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts",)"
    R"("package_root_sha256":"vEpxGAhw95RRVfuwL0sKLj-qKmLW0xtwOQEwVe0Zhpo",)"
    R"("death_material_root_sha256":"UsjgKYfMsbDu-cfJZq6_A8kqFZqv2jf7zwP0g4281I0",)"
    R"("time_lock_ciphertext_base64url":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-Pw",)"
    R"("time_lock_round":657413,"drand_network":"drand-quicknet",)"
    R"("share_a_commitment_sha256":"PGh00R5un7cV9ZadvazPgvFY8RxVa6Co10TpL8b3xIM",)"
    R"("registration_receipt_sha256":"bzKGCRDKD7KiDH_aFDZmsJ2_jbUjgZXJClhvtUL_DK0",)"
    R"("registered_at":"2023-08-31T11:00:03.000Z"}})";

// Replaces one top-level field of kContinuationText by a string. The result goes through fromJson
// again, so the value must still be well formed for its field. Numbers and the nested registration
// cannot be changed this way; a test that needs them edits the Json itself.
Z7Level2CandidateContinuation continuationWith(const std::string& key, const std::string& value) {
  Json object = parseJson(kContinuationText, "test continuation");
  object[key] = value;
  return Z7Level2CandidateContinuation::fromJson(object);
}

Z7Level2CandidateContinuation continuation() {
  return Z7Level2CandidateContinuation::fromJson(parseJson(kContinuationText, "test continuation"));
}

// The earliest record a trigger can have here: it names target, generations and key digests but
// has no authorization, operation, idempotency key or authority binding. That is why a
// continuation is refused while only this record exists.
Z7Level2RecoveryRecord prepared(const std::string& trigger = kTrigger, const std::string& user = kUser) {
  Z7Level2RecoveryRecord::Fields f;
  f.userId = user;
  f.triggerId = trigger;
  f.targetDeviceId = kDevice;
  f.targetClientInstallId = kInstall;
  f.currentAuthorityGeneration = 1;
  f.candidateGeneration = 2;
  f.stage = Stage::targetPrepared;
  f.candidateAuthorityOwnerKeyId = kCandidateKey;
  f.signingKeySha256 = kSigning;
  f.sealingKeySha256 = kSealing;
  return Z7Level2RecoveryRecord(f);
}

// Derived from prepared() by copyWith, so user, target, generations and key digests stay equal to
// those of the public record. The journal compares them when a claim is reserved, and a record
// built by hand could drift apart from prepared() and be refused.
Z7Level2RecoveryRecord reserved(const std::string& trigger = kTrigger, const std::string& user = kUser) {
  Z7Level2RecoveryRecordChange change;
  change.stage = Stage::claimReserved;
  change.authorizationId = kAuthorization;
  change.operationId = kOperation;
  change.idempotencyKey = kIdempotency;
  change.authorityBindingSha256 = kBinding;
  return prepared(trigger, user).copyWith(change);
}

// Changes the stage alone, so the record still carries the claim's authorization and operation
// ids. Written directly, it puts a trigger at a late stage without a checkpoint ever having
// existed.
Z7Level2RecoveryRecord atStage(Stage stage, const std::string& trigger = kTrigger, const std::string& user = kUser) {
  Z7Level2RecoveryRecordChange change;
  change.stage = stage;
  return reserved(trigger, user).copyWith(change);
}

// Turns a failure into its text so that a test can compare the exact message. A step that succeeds
// yields "no failure", which matches no expected message and so fails the comparison. Exceptions
// outside ZelvaneException are not caught here and reach the test framework.
std::string failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no failure";
}

// text() includes the kind of the error in front of the message. The two helpers keep that kind in
// every expectation: FormatException for malformed or mismatched input, Bad state for an operation
// that does not fit what the journal holds.
std::string format(const std::string& message) { return "FormatException: " + message; }
std::string state(const std::string& message) { return "Bad state: " + message; }

// A secure store over the in-memory one that logs removals and runs a hook
// after each write, so a test can change the store between two steps of one
// operation and see the order of deletions.
class HookedSecureStore final : public SecureStore {
 public:
  // Keeps a reference only, so the in-memory store must outlive this one; Fixture declares it
  // first for that reason.
  explicit HookedSecureStore(InMemorySecureStore& inner) : inner_(inner) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override { return inner_.read(std::move(key)); }
  // The strings go by value into the coroutine, whose frame then owns its copies for as long as
  // the task is suspended.
  QCoro::Task<void> write(std::string key, std::string value) override { return writeThenHook(key, value); }
  QCoro::Task<void> remove(std::string key) override { return removeThenHook(key); }
  QCoro::Task<bool> contains(std::string key) override { return inner_.contains(std::move(key)); }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_.readAll(); }
  // Answered by the inner store, as reads are. A write or removal that was dropped here is
  // therefore visible to whoever checks the store afterwards.
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override {
    return inner_.holdsValue(std::move(key), std::move(expected));
  }

  // Both hooks run after the inner operation has finished, so they see the store as the next step
  // of the journal will see it. They also run when the operation was dropped.
  std::function<void(const std::string& key)> afterWrite;
  std::function<void(const std::string& key)> afterRemove;
  // Holds the keys in the order in which removal was asked for, including keys that were not in
  // the store and removals that were dropped.
  std::vector<std::string> removals;
  // Works together with droppedKey: only writes of that one key are swallowed, and the caller is
  // told nothing, as with a store that reports success but keeps no value.
  bool dropWritesOf = false;
  std::string droppedKey;
  bool dropRemovals = false;

 private:
  QCoro::Task<void> writeThenHook(std::string key, std::string value) {
    // The value may be moved away, but the key is copied because the hook still needs it on the
    // next line.
    if (!(dropWritesOf && key == droppedKey)) co_await inner_.write(key, std::move(value));
    if (afterWrite) afterWrite(key);
  }
  QCoro::Task<void> removeThenHook(std::string key) {
    // Logged before the removal, so the log shows the journal's requests and not their effect.
    removals.push_back(key);
    if (!dropRemovals) co_await inner_.remove(key);
    if (afterRemove) afterRemove(key);
  }
  InMemorySecureStore& inner_;
};

// The order of the members matters. Each one holds references to those above it, and destruction
// runs backwards, so the journal goes first and the in-memory store last.
struct Fixture {
  InMemorySecureStore memory;
  HookedSecureStore hooked{memory};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{hooked, lifecycle};
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  std::unique_ptr<Z7Level2RecoveryJournal> journal = std::make_unique<Z7Level2RecoveryJournal>(storage, locks);

  // The raw map behind the store. Changes made through it trigger no hook and leave no trace in
  // the removal log, so a hook may use it without calling itself again.
  std::map<std::string, std::string>& entries() { return memory.backing()->entries; }
  // Returns a copy, so a test can keep the set from before an operation and compare it with the
  // set after.
  std::set<std::string> keys() {
    std::set<std::string> all;
    for (const auto& [key, value] : entries()) all.insert(key);
    return all;
  }
  std::optional<std::string> stored(const std::string& key) {
    const auto found = entries().find(key);
    if (found == entries().end()) return std::nullopt;
    return found->second;
  }
  // Bypasses the journal and so its checks and its owner map. Tests use it for corrupt texts, for
  // leftovers of older storage forms and for entries that appear behind the journal's back.
  void put(const std::string& key, const std::string& value) { entries()[key] = value; }
  // A journal of a new process over the same store: nothing in memory.
  void restart() { journal = std::make_unique<Z7Level2RecoveryJournal>(storage, locks); }

  // Drives the task to its end on the calling thread. A failure of the task comes out as an
  // exception, which is what failureOf relies on.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return runToCompletion(std::move(task));
  }
};

// ---- Records, the active trigger and the snapshot

TEST(Z7Level2RecoveryJournalRecords, WriteStoresTheRecordAndMakesItsTriggerActive) {
  Fixture f;
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readActiveTriggerId()), std::nullopt);

  f.run(f.journal->write(prepared()));
  // The full key set is compared, not just the two expected entries, so an extra key written by
  // the journal would fail the test.
  EXPECT_EQ(f.keys(), (std::set<std::string>{recordKey(kTrigger), kActiveKey}));
  EXPECT_EQ(f.stored(recordKey(kTrigger)), writeJson(prepared().toJson()));
  EXPECT_EQ(f.stored(kActiveKey), kTrigger);
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), prepared());
  EXPECT_EQ(f.run(f.journal->readActiveTriggerId()), kTrigger);

  // The trigger written last is the active one.
  f.run(f.journal->write(prepared(kTrigger2)));
  // The earlier trigger loses only its place as the active one. Its record stays readable, as the
  // last expectation of this test shows for kTrigger after kTrigger2 was written.
  EXPECT_EQ(f.run(f.journal->readActiveTriggerId()), kTrigger2);
  // A new process reads the same.
  f.restart();
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), prepared());
}

TEST(Z7Level2RecoveryJournalRecords, CorruptStoredTextsFailClosed) {
  // A text that is not JSON and JSON of the wrong type give the same message, while an object with
  // a bad field is reported by the name of that field. The checkpoint cases have no public record
  // at all, which shows that read decodes the checkpoint on its own.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {recordKey(kTrigger), "[]", format("Z7 Level 2 journal must be an object.")},
      {recordKey(kTrigger), "not json", format("Z7 Level 2 journal must be an object.")},
      {recordKey(kTrigger), R"({"user_id":1})", format("Z7 Level 2 journal field \"user_id\" is invalid.")},
      {checkpointKey(kTrigger), "\"text\"", format("Z7 Level 2 claim reservation checkpoint must be an object.")},
      {checkpointKey(kTrigger), "{}", format("Z7 Level 2 claim reservation checkpoint is invalid.")},
  };
  for (const auto& [key, text, message] : cases) {
    Fixture f;
    f.put(key, text);
    EXPECT_EQ(failureOf([&] { f.run(f.journal->read(kTrigger)); }), message) << key << " " << text;
    // A read that fails must leave the entry where it is. Getting rid of an unreadable record is
    // the work of discardTrigger, tested further down.
    EXPECT_EQ(f.stored(key), text) << "nothing is deleted";
  }
  Fixture f;
  // The active trigger is checked on reading just as an argument is: this is kTrigger in capitals,
  // the same UUID but not the canonical text, and storage keys are compared as text.
  f.put(kActiveKey, "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readActiveTriggerId()); }),
            format("activeTriggerId must be a canonical lowercase UUID."));
}

TEST(Z7Level2RecoveryJournalRecords, EveryOperationRequiresACanonicalTriggerId) {
  // kTrigger in capitals. Accepting it would create a second set of keys for the same UUID.
  const std::string bad = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
  using Op = std::function<void(Fixture&)>;
  const std::vector<std::pair<std::string, Op>> ops = {
      {"read", [&](Fixture& f) { f.run(f.journal->read(bad)); }},
      {"readResumeToken", [&](Fixture& f) { f.run(f.journal->readResumeToken(bad)); }},
      {"readPhaseCapability", [&](Fixture& f) { f.run(f.journal->readPhaseCapability(Phase::resume, bad)); }},
      {"writePhaseCapability", [&](Fixture& f) { f.run(f.journal->writePhaseCapability(Phase::resume, bad, "c")); }},
      {"readRecoveryCanonicalEmail", [&](Fixture& f) { f.run(f.journal->readRecoveryCanonicalEmail(bad)); }},
      {"writeRecoverySession", [&](Fixture& f) { f.run(f.journal->writeRecoverySession("t", "e", bad)); }},
      {"readRecoverySessionAccessToken", [&](Fixture& f) { f.run(f.journal->readRecoverySessionAccessToken(bad)); }},
      {"writeRecoveryTokenHash", [&](Fixture& f) { f.run(f.journal->writeRecoveryTokenHash(bad, "h")); }},
      {"writeFreshSupabaseAccessToken", [&](Fixture& f) { f.run(f.journal->writeFreshSupabaseAccessToken(bad, "t")); }},
      {"readFreshSupabaseAccessToken", [&](Fixture& f) { f.run(f.journal->readFreshSupabaseAccessToken(bad)); }},
      {"writeFreshSupabaseRefreshToken",
       [&](Fixture& f) { f.run(f.journal->writeFreshSupabaseRefreshToken(bad, "t")); }},
      {"readFreshSupabaseRefreshToken", [&](Fixture& f) { f.run(f.journal->readFreshSupabaseRefreshToken(bad)); }},
      {"writeSealedAuthSession",
       [&](Fixture& f) {
         // The session is valid, so the trigger id is the only thing the journal can object to.
         f.run(f.journal->writeSealedAuthSession(Z7Level2SealedAuthSession(kAuthSession, kNonce, kCiphertext), bad));
       }},
      {"readSealedAuthSession", [&](Fixture& f) { f.run(f.journal->readSealedAuthSession(bad)); }},
      {"readCandidateContinuation", [&](Fixture& f) { f.run(f.journal->readCandidateContinuation(bad)); }},
      {"writeCandidateContinuation",
       [&](Fixture& f) { f.run(f.journal->writeCandidateContinuation(bad, continuation())); }},
      {"clearSecrets", [&](Fixture& f) { f.run(f.journal->clearSecrets(bad)); }},
      {"discardTrigger", [&](Fixture& f) { f.run(f.journal->discardTrigger(bad)); }},
      {"deleteLegacySupabaseBearerKeys", [&](Fixture& f) { f.run(f.journal->deleteLegacySupabaseBearerKeys(bad)); }},
      {"synchronizedAuthenticationReset",
       [&](Fixture& f) {
         // This call does not return a task that fails later: the id is checked while the lock
         // name is built, so it throws at once. The call itself stands inside the step given to
         // failureOf, and both ways of failing are caught alike.
         f.run(f.journal->synchronizedAuthenticationReset(bad, []() -> QCoro::Task<int> { co_return 1; }));
       }},
  };
  for (const auto& [name, op] : ops) {
    Fixture f;
    // An entry under the bad id that several of these operations would delete if they got that
    // far. Finding it untouched, and nothing added, shows that the id is checked before the store
    // is changed.
    f.put(legacyCapabilityKey(bad), "untouched");
    EXPECT_EQ(failureOf([&] { op(f); }), format("triggerId must be a canonical lowercase UUID.")) << name;
    EXPECT_EQ(f.keys(), std::set<std::string>{legacyCapabilityKey(bad)}) << name;
  }
}

// ---- Claim reservation checkpoint

TEST(Z7Level2RecoveryJournalCheckpoint, ReadYieldsTheReservedRecordWhileThePublicOneStillSaysPrepared) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));

  // The token and the reserved record are stored in one entry, so there is no moment at which one
  // is durable without the other.
  EXPECT_EQ(f.stored(checkpointKey(kTrigger)), kCheckpointText);
  const Json published = parseJson(*f.stored(recordKey(kTrigger)), "stored record");
  // The public record is deliberately behind: it still says prepared while read answers the
  // reserved record taken from the checkpoint. Code that looks at the stored record directly would
  // miss the claim.
  EXPECT_EQ(published["stage"], "TARGET_PREPARED");
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), reserved());
  // No entry under the separate resume-token key exists here; the token comes out of the
  // checkpoint. This is also why it is gone below, once a later stage has deleted the checkpoint.
  EXPECT_EQ(f.run(f.journal->readResumeToken(kTrigger)), "resume-token-1");

  // A later stage replaces the checkpoint.
  f.run(f.journal->write(atStage(Stage::deviceAuthorized)));
  EXPECT_EQ(f.stored(checkpointKey(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), atStage(Stage::deviceAuthorized));
  EXPECT_EQ(f.run(f.journal->readResumeToken(kTrigger)), std::nullopt);
}

TEST(Z7Level2RecoveryJournalCheckpoint, WritingClaimReservedKeepsTheCheckpointAndLaterStagesEachDeleteIt) {
  // These are the stages that come after claimReserved. Each is written straight after the claim,
  // since the deletion depends on the stage being past the claim and not on passing through the
  // ones between.
  for (Stage stage : {Stage::deviceAuthorized, Stage::authPrepared, Stage::passwordResetVerified,
                      Stage::authResetVerified, Stage::ownerKeyCommitted}) {
    Fixture f;
    f.run(f.journal->write(prepared()));
    f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
    // The public record now says claimReserved itself, but the checkpoint still holds the resume
    // token, so it may not go yet.
    f.run(f.journal->write(reserved()));
    EXPECT_EQ(f.stored(checkpointKey(kTrigger)), kCheckpointText);
    f.run(f.journal->write(atStage(stage)));
    EXPECT_EQ(f.stored(checkpointKey(kTrigger)), std::nullopt) << wireValue(stage);
  }
}

TEST(Z7Level2RecoveryJournalCheckpoint, IsWriteOnce) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  // The same record with the same token succeeds and changes nothing. A process that was cut after
  // the checkpoint was stored can therefore repeat the call without knowing whether the first one
  // got through.
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  EXPECT_EQ(f.stored(checkpointKey(kTrigger)), kCheckpointText);

  EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(reserved(), "resume-token-2")); }),
            state("Z7 Level 2 claim reservation checkpoint is immutable."));
  // The token is unchanged this time and only the operation id differs, which shows that the
  // record part is held fixed as well.
  Z7Level2RecoveryRecordChange otherOperation;
  otherOperation.operationId = kOtherOperation;
  EXPECT_EQ(failureOf([&] {
              f.run(f.journal->writeClaimReservation(reserved().copyWith(otherOperation), "resume-token-1"));
            }),
            state("Z7 Level 2 claim reservation checkpoint is immutable."));
  EXPECT_EQ(f.stored(checkpointKey(kTrigger)), kCheckpointText);
}

TEST(Z7Level2RecoveryJournalCheckpoint, RefusesWhatCannotBeACheckpoint) {
  // Each of the following variants is reserved() with one aspect changed, so a refusal can only
  // come from that aspect.
  Z7Level2RecoveryRecord::Fields moved = reserved().fields();
  moved.targetDeviceId = kOtherDevice;
  Z7Level2RecoveryRecord::Fields otherKey = reserved().fields();
  otherKey.candidateAuthorityOwnerKeyId = kOtherCandidateKey;
  Z7Level2RecoveryRecord::Fields otherSigning = reserved().fields();
  otherSigning.signingKeySha256 = kSealing;
  Z7Level2RecoveryRecord::Fields otherSealing = reserved().fields();
  // A missing digest counts as a change too: the public record names a sealing key and this one
  // names none.
  otherSealing.sealingKeySha256.reset();
  Z7Level2RecoveryRecord::Fields otherInstall = reserved().fields();
  // Any other UUID will do for an install id; the device constant is reused for that.
  otherInstall.targetClientInstallId = kOtherDevice;
  Z7Level2RecoveryRecord::Fields otherGenerations = reserved().fields();
  // Both generations move up by one, from 1 and 2 to 2 and 3, so the pair stays consecutive and
  // only its difference from the public record is at issue.
  otherGenerations.currentAuthorityGeneration = 2;
  otherGenerations.candidateGeneration = 3;
  Z7Level2RecoveryRecord::Fields incomplete = reserved().fields();
  // The record can be built without its authority binding, but it cannot become a checkpoint, so
  // the completeness check belongs to the journal's write and not to the record's constructor.
  incomplete.authorityBindingSha256.reset();

  // One refusal: the public record stored beforehand (or none), the record and token offered as a
  // checkpoint, and the exact failure.
  struct Case {
    std::string name;
    std::optional<Z7Level2RecoveryRecord> published;
    Z7Level2RecoveryRecord record;
    std::string token;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"incomplete", prepared(), Z7Level2RecoveryRecord(incomplete), "resume-token-1",
       format("Z7 Level 2 claim reservation checkpoint is incomplete.")},
      {"not reserved", prepared(), atStage(Stage::deviceAuthorized), "resume-token-1",
       format("Z7 Level 2 claim reservation checkpoint is incomplete.")},
      {"no public record", std::nullopt, reserved(), "resume-token-1",
       state("Z7 Level 2 claim reservation target is unavailable.")},
      {"public record past the claim", atStage(Stage::deviceAuthorized), reserved(), "resume-token-1",
       state("Z7 Level 2 claim reservation target is unavailable.")},
      {"other device", prepared(), Z7Level2RecoveryRecord(moved), "resume-token-1",
       format("Z7 Level 2 claim reservation target changed.")},
      {"other install", prepared(), Z7Level2RecoveryRecord(otherInstall), "resume-token-1",
       format("Z7 Level 2 claim reservation target changed.")},
      {"other owner key", prepared(), Z7Level2RecoveryRecord(otherKey), "resume-token-1",
       format("Z7 Level 2 claim reservation target changed.")},
      {"other signing key", prepared(), Z7Level2RecoveryRecord(otherSigning), "resume-token-1",
       format("Z7 Level 2 claim reservation target changed.")},
      {"no sealing key", prepared(), Z7Level2RecoveryRecord(otherSealing), "resume-token-1",
       format("Z7 Level 2 claim reservation target changed.")},
      {"other generations", prepared(), Z7Level2RecoveryRecord(otherGenerations), "resume-token-1",
       format("Z7 Level 2 claim reservation target changed.")},
      {"untrimmed token", prepared(), reserved(), "resume-token-1\n",
       format("Z7 Level 2 journal secret must be canonical.")},
      {"empty token", prepared(), reserved(), "", format("Z7 Level 2 journal secret must be canonical.")},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.published) f.run(f.journal->write(*c.published));
    // Taken after the public record is in place, so equality afterwards means that the refused
    // call added no checkpoint and deleted nothing.
    const std::set<std::string> before = f.keys();
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(c.record, c.token)); }), c.failure) << c.name;
    EXPECT_EQ(f.keys(), before) << c.name;
  }
}

TEST(Z7Level2RecoveryJournalCheckpoint, APublicRecordWithoutAnOwnerKeyAcceptsTheReservedOne) {
  // The candidate owner key is compared only when the public record names one.
  Z7Level2RecoveryRecord::Fields bare = prepared().fields();
  // With no owner key in the public record there is nothing to contradict, so the key first named
  // by the reserved record is accepted and stored in the checkpoint.
  bare.candidateAuthorityOwnerKeyId.reset();
  Fixture f;
  f.run(f.journal->write(Z7Level2RecoveryRecord(bare)));
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  EXPECT_EQ(f.stored(checkpointKey(kTrigger)), kCheckpointText);
}

TEST(Z7Level2RecoveryJournalCheckpoint, ThePublicRecordIsReadAgainAfterTheCheckpointIsStored) {
  {
    // The record goes while the checkpoint is written: the checkpoint goes too.
    Fixture f;
    f.run(f.journal->write(prepared()));
    // Installed after the public record was written, and bound to the checkpoint key, so it
    // strikes exactly between the storing of the checkpoint and the second look at the public
    // record.
    f.hooked.afterWrite = [&f](const std::string& key) {
      if (key == checkpointKey(kTrigger)) f.entries().erase(recordKey(kTrigger));
    };
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1")); }),
              state("Z7 Level 2 claim reservation target is unavailable."));
    // Left in place, the checkpoint would be read as the snapshot of a trigger whose record is
    // gone, as the snapshot test below shows for a checkpoint standing alone.
    EXPECT_EQ(f.stored(checkpointKey(kTrigger)), std::nullopt);
  }
  {
    // The record moves past the claim meanwhile: the checkpoint is deleted
    // and the write succeeds.
    Fixture f;
    f.run(f.journal->write(prepared()));
    f.hooked.afterWrite = [&f](const std::string& key) {
      // The public record is now at authPrepared, so the claim has already served its purpose. The
      // journal drops the checkpoint it has just stored instead of reporting a failure.
      if (key == checkpointKey(kTrigger)) f.put(recordKey(kTrigger), writeJson(atStage(Stage::authPrepared).toJson()));
    };
    f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
    EXPECT_EQ(f.stored(checkpointKey(kTrigger)), std::nullopt);
  }
  {
    // The record is replaced by another target meanwhile.
    Fixture f;
    f.run(f.journal->write(prepared()));
    Z7Level2RecoveryRecord::Fields moved = prepared().fields();
    moved.targetDeviceId = kOtherDevice;
    f.hooked.afterWrite = [&f, moved](const std::string& key) {
      // Still at targetPrepared but for another device. The stage alone would allow the
      // checkpoint, so the target must be compared again and not just the stage.
      if (key == checkpointKey(kTrigger)) f.put(recordKey(kTrigger), writeJson(Z7Level2RecoveryRecord(moved).toJson()));
    };
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1")); }),
              format("Z7 Level 2 claim reservation target changed."));
  }
  {
    // A checkpoint write that does not stick is noticed.
    Fixture f;
    f.run(f.journal->write(prepared()));
    // The store reports success but keeps nothing. Only reading the checkpoint back reveals this,
    // and without that the caller would go on with a token that is lost at the next start.
    f.hooked.dropWritesOf = true;
    f.hooked.droppedKey = checkpointKey(kTrigger);
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1")); }),
              state("Z7 Level 2 claim reservation checkpoint was not retained."));
  }
}

TEST(Z7Level2RecoveryJournalCheckpoint, SnapshotRules) {
  // Two fields that can reach the public record while the checkpoint, being write-once, can no
  // longer take them up.
  Z7Level2RecoveryRecordChange later;
  later.completionContract = "z7l2-completion-v2";
  later.inFlightStartedAt = UtcInstant::fromSeconds(1798468200);
  {
    // The public record's completion contract and start time are copied
    // onto the checkpoint's record.
    Fixture f;
    f.run(f.journal->write(prepared()));
    f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
    // The public record stays at targetPrepared, so the checkpoint is kept and remains the base of
    // the snapshot. Without the copying, both new fields would be hidden behind it until the
    // record moved past the claim.
    f.run(f.journal->write(prepared().copyWith(later)));
    EXPECT_EQ(f.run(f.journal->read(kTrigger)), reserved().copyWith(later));
  }
  {
    // A checkpoint without its public record is the snapshot.
    Fixture f;
    f.put(checkpointKey(kTrigger), kCheckpointText);
    EXPECT_EQ(f.run(f.journal->read(kTrigger)), reserved());
  }
  {
    // A checkpoint that names another target than the public record.
    Fixture f;
    Z7Level2RecoveryRecord::Fields moved = prepared().fields();
    moved.targetDeviceId = kOtherDevice;
    f.put(recordKey(kTrigger), writeJson(Z7Level2RecoveryRecord(moved).toJson()));
    f.put(checkpointKey(kTrigger), kCheckpointText);
    // The two entries contradict each other, and the read fails instead of choosing one. No answer
    // could be right for both devices.
    EXPECT_EQ(failureOf([&] { f.run(f.journal->read(kTrigger)); }),
              format("Z7 Level 2 claim reservation target changed."));
  }
  {
    // Past the claim the public record is the snapshot, even with a
    // checkpoint left behind.
    Fixture f;
    // This state arises when a process ends between storing a later stage and removing the
    // checkpoint, since the record is written first. The stale checkpoint must not take the
    // trigger back to the claim.
    f.put(recordKey(kTrigger), writeJson(atStage(Stage::authPrepared).toJson()));
    f.put(checkpointKey(kTrigger), kCheckpointText);
    EXPECT_EQ(f.run(f.journal->read(kTrigger)), atStage(Stage::authPrepared));
  }
}

// ---- Trigger owners

TEST(Z7Level2RecoveryJournalOwners, ATriggerSeenForOneUserCannotBeBoundToAnother) {
  Fixture f;
  f.run(f.journal->write(prepared(kTrigger, kUser)));
  const std::string changed = format("Z7 Level 2 journal trigger owner changed.");
  // Refused before the store is touched: the record compared below is still the first user's.
  EXPECT_EQ(failureOf([&] { f.run(f.journal->write(prepared(kTrigger, kOtherUser))); }), changed);
  EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(reserved(kTrigger, kOtherUser), "t")); }), changed);
  EXPECT_EQ(f.stored(recordKey(kTrigger)), writeJson(prepared(kTrigger, kUser).toJson()));

  // Learned from a read, too: a new process that read the record refuses
  // the other user's record.
  f.restart();
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), prepared(kTrigger, kUser));
  // After the restart the journal knew no owners; the read taught it this one. The binding is made
  // from whatever record the journal sees, not only from its own writes.
  EXPECT_EQ(failureOf([&] { f.run(f.journal->write(prepared(kTrigger, kOtherUser))); }), changed);
}

// ---- Account-bound reads and writes

TEST(Z7Level2RecoveryJournalSecrets, ReadsWithoutARecordDeleteTheKeyAndAnswerNothing) {
  using Read = std::function<bool(Fixture&)>;  // true when the read answered something
  // Each case names the keys to be planted and the read that must remove them. With neither a
  // record nor a checkpoint the journal cannot tell whose entries these are, so it answers
  // nothing. The two access-token reads clear all three legacy bearer keys, not just the one of
  // their own name.
  const std::vector<std::tuple<std::string, std::vector<std::string>, Read>> cases = {
      {"resume capability",
       {capabilityKey("resume", kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readPhaseCapability(Phase::resume, kTrigger)).has_value(); }},
      {"device capability",
       {capabilityKey("device_registration", kTrigger)},
       [](Fixture& f) {
         return f.run(f.journal->readPhaseCapability(Phase::deviceRegistration, kTrigger)).has_value();
       }},
      {"auth-begin capability",
       {capabilityKey("auth_begin", kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readPhaseCapability(Phase::authBegin, kTrigger)).has_value(); }},
      {"auth-complete capability",
       {capabilityKey("auth_complete", kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readPhaseCapability(Phase::authComplete, kTrigger)).has_value(); }},
      {"e-mail",
       {emailKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readRecoveryCanonicalEmail(kTrigger)).has_value(); }},
      {"sealed session",
       {sealedKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readSealedAuthSession(kTrigger)).has_value(); }},
      {"continuation",
       {continuationKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readCandidateContinuation(kTrigger)).has_value(); }},
      {"password change intent",
       {intentKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readPasswordChangeIntent(kTrigger)).has_value(); }},
      {"resume token",
       {resumeTokenKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readResumeToken(kTrigger)).has_value(); }},
      {"session access token",
       {tokenHashKey(kTrigger), sessionTokenKey(kTrigger), freshTokenKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readRecoverySessionAccessToken(kTrigger)).has_value(); }},
      {"fresh access token",
       {tokenHashKey(kTrigger), sessionTokenKey(kTrigger), freshTokenKey(kTrigger)},
       [](Fixture& f) { return f.run(f.journal->readFreshSupabaseAccessToken(kTrigger)).has_value(); }},
  };
  for (const auto& [name, keys, read] : cases) {
    Fixture f;
    // The planted text is no JSON, yet the sealed-session, continuation and intent reads do not
    // fail on it. Without an owner the text is deleted undecoded.
    for (const std::string& key : keys) f.put(key, "value");
    // The cleanup must stay within the trigger that was read, so an entry of another trigger is
    // planted as a control.
    f.put(sealedKey(kTrigger2), "kept");
    EXPECT_FALSE(read(f)) << name;
    for (const std::string& key : keys) EXPECT_EQ(f.stored(key), std::nullopt) << name << " " << key;
    EXPECT_EQ(f.stored(sealedKey(kTrigger2)), "kept") << name;
  }
}

TEST(Z7Level2RecoveryJournalSecrets, PhaseCapabilitiesUnderTheirLowerCaseKeys) {
  const std::vector<std::pair<Phase, std::string>> phases = {{Phase::resume, "resume"},
                                                             {Phase::deviceRegistration, "device_registration"},
                                                             {Phase::authBegin, "auth_begin"},
                                                             {Phase::authComplete, "auth_complete"}};
  Fixture f;
  f.run(f.journal->write(prepared()));
  for (const auto& [phase, name] : phases) {
    // Read before this phase is written but after the earlier ones were, so an empty answer shows
    // that no phase falls back on the capability of another.
    EXPECT_EQ(f.run(f.journal->readPhaseCapability(phase, kTrigger)), std::nullopt) << name;
    f.run(f.journal->writePhaseCapability(phase, kTrigger, "capability of " + name));
  }
  for (const auto& [phase, name] : phases) {
    EXPECT_EQ(f.stored(capabilityKey(name, kTrigger)), "capability of " + name);
    EXPECT_EQ(f.run(f.journal->readPhaseCapability(phase, kTrigger)), "capability of " + name);
  }
  // A value with surrounding white space is refused, not trimmed, and the capability stored
  // earlier stays as it was.
  EXPECT_EQ(failureOf([&] { f.run(f.journal->writePhaseCapability(Phase::resume, kTrigger, " padded")); }),
            format("Z7 Level 2 journal secret must be canonical."));
  EXPECT_EQ(f.stored(capabilityKey("resume", kTrigger)), "capability of resume");
}

TEST(Z7Level2RecoveryJournalSecrets, WritesNeedARecordOfTheTrigger) {
  using Write = std::function<void(Fixture&)>;
  const std::vector<std::pair<std::string, Write>> writes = {
      {"capability", [](Fixture& f) { f.run(f.journal->writePhaseCapability(Phase::authBegin, kTrigger, "c")); }},
      {"recovery session", [](Fixture& f) { f.run(f.journal->writeRecoverySession("t", "e", kTrigger)); }},
      {"token hash", [](Fixture& f) { f.run(f.journal->writeRecoveryTokenHash(kTrigger, "h")); }},
      {"fresh access", [](Fixture& f) { f.run(f.journal->writeFreshSupabaseAccessToken(kTrigger, "t")); }},
      {"fresh refresh", [](Fixture& f) { f.run(f.journal->writeFreshSupabaseRefreshToken(kTrigger, "t")); }},
      {"sealed session",
       [](Fixture& f) {
         f.run(
             f.journal->writeSealedAuthSession(Z7Level2SealedAuthSession(kAuthSession, kNonce, kCiphertext), kTrigger));
       }},
      {"continuation", [](Fixture& f) { f.run(f.journal->writeCandidateContinuation(kTrigger, continuation())); }},
      {"clear secrets", [](Fixture& f) { f.run(f.journal->clearSecrets(kTrigger)); }},
  };
  for (const auto& [name, write] : writes) {
    Fixture f;
    // Another trigger has a record and is even the active one. That must not help: the owner is
    // looked up for the trigger named in the call.
    f.run(f.journal->write(prepared(kTrigger2)));
    const std::set<std::string> before = f.keys();
    EXPECT_EQ(failureOf([&] { write(f); }), state("Z7 Level 2 journal write has no account-bound recovery record."))
        << name;
    EXPECT_EQ(f.keys(), before) << name;
  }
  // A checkpoint alone binds the trigger to its user.
  Fixture f;
  // The checkpoint contains the full reserved record, so the user can be learned from it even when
  // the public record is absent.
  f.put(checkpointKey(kTrigger), kCheckpointText);
  f.run(f.journal->writePhaseCapability(Phase::resume, kTrigger, "c"));
  EXPECT_EQ(f.stored(capabilityKey("resume", kTrigger)), "c");
}

TEST(Z7Level2RecoveryJournalSecrets, HostedAuthTokensStayInMemoryAndLegacyCopiesAreDeleted) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  // Planted after the record was written and before any token write, so the key set checked below
  // shows that the token writes themselves removed the old copies.
  for (const std::string& key : {tokenHashKey(kTrigger), sessionTokenKey(kTrigger), freshTokenKey(kTrigger)}) {
    f.put(key, "legacy");
  }
  f.run(f.journal->writeRecoverySession("session-access-token", "owner@example.com", kTrigger));
  f.run(f.journal->writeRecoveryTokenHash(kTrigger, "token-hash"));
  f.run(f.journal->writeFreshSupabaseAccessToken(kTrigger, "fresh-access-token"));
  f.run(f.journal->writeFreshSupabaseRefreshToken(kTrigger, "fresh-refresh-token"));

  // Four tokens went in and none is in the store. Of the recovery session only the e-mail address
  // is stored, so it survives a restart while the access token does not.
  EXPECT_EQ(f.keys(), (std::set<std::string>{recordKey(kTrigger), kActiveKey, emailKey(kTrigger)}));
  EXPECT_EQ(f.stored(emailKey(kTrigger)), "owner@example.com");
  EXPECT_EQ(f.run(f.journal->readRecoveryCanonicalEmail(kTrigger)), "owner@example.com");
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger)), "session-access-token");
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseAccessToken(kTrigger)), "fresh-access-token");
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseRefreshToken(kTrigger)), "fresh-refresh-token");

  // A new process has none of them; a legacy copy found then is deleted.
  f.restart();
  f.put(sessionTokenKey(kTrigger), "legacy");
  f.put(freshTokenKey(kTrigger), "legacy");
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseAccessToken(kTrigger)), std::nullopt);
  // With no legacy key to clean up, this read has nothing to do but report that the memory is
  // empty.
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseRefreshToken(kTrigger)), std::nullopt);
  EXPECT_EQ(f.keys(), (std::set<std::string>{recordKey(kTrigger), kActiveKey, emailKey(kTrigger)}));

  // An empty value, a leading space and a trailing tab. Session token and e-mail address are
  // checked separately, each with a good value in the other place.
  for (const std::string bad : {"", " token", "token\t"}) {
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeFreshSupabaseRefreshToken(kTrigger, bad)); }),
              format("Z7 Level 2 journal secret must be canonical."));
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeRecoverySession(bad, "owner@example.com", kTrigger)); }),
              format("Z7 Level 2 journal secret must be canonical."));
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeRecoverySession("token", bad, kTrigger)); }),
              format("Z7 Level 2 journal secret must be canonical."));
  }
}

TEST(Z7Level2RecoveryJournalSecrets, SealedSessionStoredForm) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  const Z7Level2SealedAuthSession session(kAuthSession, kNonce, kCiphertext);
  f.run(f.journal->writeSealedAuthSession(session, kTrigger));
  EXPECT_EQ(f.stored(sealedKey(kTrigger)), kSealedText);
  EXPECT_EQ(f.run(f.journal->readSealedAuthSession(kTrigger)), session);

  // The record is in place, so the owner is known and the text is really decoded. A corrupt
  // session then fails the read, unlike in the case without a record, where it is silently
  // deleted.
  f.put(sealedKey(kTrigger), "[1]");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readSealedAuthSession(kTrigger)); }),
            format("Z7 Level 2 sealed session must be an object."));
  f.put(sealedKey(kTrigger), R"({"version":"z7l2ss2"})");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readSealedAuthSession(kTrigger)); }),
            format("Z7 Level 2 sealed session fields do not match the contract."));
}

TEST(Z7Level2RecoveryJournalSecrets, PasswordChangeIntentStoredForm) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  EXPECT_EQ(f.run(f.journal->readPasswordChangeIntent(kTrigger)), std::nullopt);
  Z7Level2PasswordChangeIntent intent;
  // Salt and verifier are stored as base64url without padding: 16 bytes become 22 characters and
  // 32 bytes become 43. The repeated byte makes any shift or truncation easy to spot.
  intent.salt = Bytes(16, 0x01);
  intent.verifier = Bytes(32, 0x02);
  f.run(f.journal->writePasswordChangeIntent(kTrigger, intent));
  EXPECT_EQ(f.stored(intentKey(kTrigger)),
            R"({"version":"z7-level2-password-change-intent-v1","salt":"AQEBAQEBAQEBAQEBAQEBAQ",)"
            R"("verifier":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI"})");
  // A new process reads it from the store.
  f.restart();
  EXPECT_EQ(f.run(f.journal->readPasswordChangeIntent(kTrigger)), intent);

  f.put(intentKey(kTrigger), "[1]");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readPasswordChangeIntent(kTrigger)); }),
            format("Z7 Level 2 password change intent must be an object."));
  // An object, but with another version and without the other fields, so it gets the message for a
  // bad intent and not the one for a text that is no object.
  f.put(intentKey(kTrigger), R"({"version":"z7-level2-password-change-intent-v2"})");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readPasswordChangeIntent(kTrigger)); }),
            format("Z7 Level 2 password change intent is invalid."));
}

TEST(Z7Level2RecoveryJournalSecrets, ResumeTokenCopiesMustAgree) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  // The token alone under its own key, without a checkpoint, is still a valid answer.
  f.put(resumeTokenKey(kTrigger), "older-token");
  EXPECT_EQ(f.run(f.journal->readResumeToken(kTrigger)), "older-token");

  // Made equal to the checkpoint's token first, because once both copies exist the read compares
  // them.
  f.put(resumeTokenKey(kTrigger), "resume-token-1");
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  EXPECT_EQ(f.run(f.journal->readResumeToken(kTrigger)), "resume-token-1");

  // With two different tokens the journal cannot know which one the claim belongs to, so it fails
  // instead of preferring either. Removing the separate copy, as done next, leaves the
  // checkpoint's token as the only answer.
  f.put(resumeTokenKey(kTrigger), "older-token");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readResumeToken(kTrigger)); }),
            state("Z7 Level 2 resume token changed across journal checkpoints."));

  f.entries().erase(resumeTokenKey(kTrigger));
  EXPECT_EQ(f.run(f.journal->readResumeToken(kTrigger)), "resume-token-1");
}

// ---- Candidate continuation

TEST(Z7Level2RecoveryJournalContinuation, IsWrittenOnceForTheMatchingRecovery) {
  Fixture f;
  // Goes through the interface the owner-key step is given, so the overrides are exercised and not
  // just the methods of the concrete class.
  Z7Level2ContinuationJournal& journal = *f.journal;
  f.run(f.journal->write(prepared()));
  EXPECT_EQ(failureOf([&] { f.run(journal.writeCandidateContinuation(kTrigger, continuation())); }),
            state("Z7 Level 2 candidate continuation does not match the journal."))
      << "a prepared target has no authorization yet";
  EXPECT_EQ(f.run(journal.readCandidateContinuation(kTrigger)).has_value(), false);

  // The public record still says prepared after this. The write below succeeds because the
  // continuation is matched against the snapshot, which takes authorization, operation and
  // idempotency key from the checkpoint.
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  f.run(journal.writeCandidateContinuation(kTrigger, continuation()));
  EXPECT_EQ(f.stored(continuationKey(kTrigger)), kContinuationText);
  const std::optional<Z7Level2CandidateContinuation> read = f.run(journal.readCandidateContinuation(kTrigger));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(writeJson(read->toJson()), kContinuationText);

  // The same bytes again succeed; other bytes are refused.
  f.run(journal.writeCandidateContinuation(kTrigger, continuation()));
  EXPECT_EQ(failureOf([&] {
              f.run(journal.writeCandidateContinuation(
                  kTrigger, continuationWith("encoded_owner_key_wrapper", "z7.kowner.v1.eyJ2IjoyfQ")));
            }),
            state("Z7 Level 2 candidate continuation is immutable."));
  EXPECT_EQ(f.stored(continuationKey(kTrigger)), kContinuationText);
}

TEST(Z7Level2RecoveryJournalContinuation, EachBindingMustMatchTheJournal) {
  // Each value is well formed, so decoding succeeds and the refusal comes from the comparison with
  // the journal. kOtherOperation serves as a foreign UUID for three different fields.
  const std::vector<std::pair<std::string, std::string>> mismatches = {
      {"user_id", kOtherUser},
      {"recovery_authorization_id", kOtherOperation},
      {"operation_id", kOtherOperation},
      {"idempotency_key", kOtherOperation},
      {"candidate_authority_owner_key_id", kOtherCandidateKey},
  };
  for (const auto& [key, value] : mismatches) {
    Fixture f;
    // The stage is written directly, without a checkpoint, so this time the public record itself
    // supplies the values to compare with.
    f.run(f.journal->write(atStage(Stage::authResetVerified)));
    EXPECT_EQ(failureOf([&] { f.run(f.journal->writeCandidateContinuation(kTrigger, continuationWith(key, value))); }),
              state("Z7 Level 2 candidate continuation does not match the journal."))
        << key;
    EXPECT_EQ(f.stored(continuationKey(kTrigger)), std::nullopt) << key;
  }
  // Other generations (the registration moves with the candidate).
  Json object = parseJson(kContinuationText, "test continuation");
  // The continuation now says 2 and 3 where the journal's record says 1 and 2. The registration
  // inside names the candidate generation as well, so it is raised to 3 to keep the continuation
  // consistent in itself.
  object["current_generation"] = 2;
  object["candidate_generation"] = 3;
  object["owner_recovery_share_a_registration"]["authority_generation"] = 3;
  Fixture f;
  f.run(f.journal->write(atStage(Stage::authResetVerified)));
  EXPECT_EQ(failureOf([&] {
              f.run(f.journal->writeCandidateContinuation(kTrigger, Z7Level2CandidateContinuation::fromJson(object)));
            }),
            state("Z7 Level 2 candidate continuation does not match the journal."));
}

TEST(Z7Level2RecoveryJournalContinuation, AStoredTextThatIsNotAnObjectFails) {
  Fixture f;
  f.run(f.journal->write(atStage(Stage::authResetVerified)));
  // Valid JSON, but a string. Parsing alone would let it through, so the check for an object has
  // to stand on its own.
  f.put(continuationKey(kTrigger), "\"text\"");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->readCandidateContinuation(kTrigger)); }),
            format("Z7 Level 2 candidate continuation must be an object."));
}

// ---- clearSecrets, discardTrigger, deleteLegacySupabaseBearerKeys

// Every secret of a trigger: the in-memory tokens through the journal, the
// stored keys raw (the checkpoint is left to writeClaimReservation, since
// reads decode it).
void fillSecrets(Fixture& f, const std::string& trigger) {
  // The trigger needs a record before this is called, or these writes are refused. They also come
  // before the raw entries on purpose: a token write deletes the legacy copy of its key and would
  // undo part of the filling.
  f.run(f.journal->writeRecoverySession("session-access-token", "owner@example.com", trigger));
  f.run(f.journal->writeRecoveryTokenHash(trigger, "token-hash"));
  f.run(f.journal->writeFreshSupabaseAccessToken(trigger, "fresh-access-token"));
  f.run(f.journal->writeFreshSupabaseRefreshToken(trigger, "fresh-refresh-token"));
  for (const std::string& key : secretKeysOf(trigger)) {
    if (key != checkpointKey(trigger)) f.put(key, "raw " + key);
  }
}

TEST(Z7Level2RecoveryJournalClearing, ClearSecretsDeletesTheListedKeysInOrderAndKeepsTheRecord) {
  Fixture f;
  // A second recovery with a full set of secrets. It is written first, so that kTrigger, written
  // after it, is the active trigger when the clearing starts.
  f.run(f.journal->write(prepared(kTrigger2)));
  fillSecrets(f, kTrigger2);
  f.run(f.journal->write(atStage(Stage::ownerKeyCommitted)));
  fillSecrets(f, kTrigger);
  const std::set<std::string> all = f.keys();

  // Forgets the removals made while the secrets were being filled in, so the log holds those of
  // clearSecrets alone.
  f.hooked.removals.clear();
  f.run(f.journal->clearSecrets(kTrigger));
  std::vector<std::string> expected = secretKeysOf(kTrigger);
  // Fifteen removals in all: the fourteen secret keys, then the active trigger. The checkpoint key
  // is among them although no checkpoint exists here, so keys are removed without first looking
  // whether they are there.
  expected.push_back(kActiveKey);
  EXPECT_EQ(f.hooked.removals, expected);

  std::set<std::string> left = all;
  for (const std::string& key : secretKeysOf(kTrigger)) left.erase(key);
  left.erase(kActiveKey);
  EXPECT_EQ(f.keys(), left);
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), atStage(Stage::ownerKeyCommitted));
  // The three reads show that the tokens in memory went along with the stored entries. The journal
  // was not restarted, so nothing else could have emptied them.
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseAccessToken(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseRefreshToken(kTrigger)), std::nullopt);
  // The other trigger keeps its tokens.
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger2)), "session-access-token");
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseRefreshToken(kTrigger2)), "fresh-refresh-token");
}

TEST(Z7Level2RecoveryJournalClearing, ClearSecretsKeepsTheActiveTriggerOfAnotherRecovery) {
  Fixture f;
  f.run(f.journal->write(prepared(kTrigger)));
  // The later write makes kTrigger2 active, so clearing kTrigger must leave that entry alone.
  f.run(f.journal->write(prepared(kTrigger2)));
  f.run(f.journal->clearSecrets(kTrigger));
  EXPECT_EQ(f.stored(kActiveKey), kTrigger2);

  f.put(kActiveKey, "not a trigger");
  // An active trigger that cannot be understood is neither deleted nor passed over: the journal
  // cannot tell whether it names the trigger being cleared, and says so by failing.
  EXPECT_EQ(failureOf([&] { f.run(f.journal->clearSecrets(kTrigger)); }),
            format("activeTriggerId must be a canonical lowercase UUID."));
}

TEST(Z7Level2RecoveryJournalClearing, DiscardDeletesTheRecordTheSecretsAndTheOwnerBinding) {
  Fixture f;
  f.run(f.journal->write(prepared(kTrigger2)));
  fillSecrets(f, kTrigger2);
  // Written after the other trigger, so the active entry names kTrigger and is expected to go with
  // it.
  f.run(f.journal->write(prepared()));
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  fillSecrets(f, kTrigger);
  // The expectation is what was there minus exactly this trigger's entries, so a discard that
  // reached into kTrigger2 would be noticed as well as one that left something behind.
  std::set<std::string> expected = f.keys();
  for (const std::string& key : secretKeysOf(kTrigger)) expected.erase(key);
  expected.erase(recordKey(kTrigger));
  expected.erase(kActiveKey);

  f.run(f.journal->discardTrigger(kTrigger));
  EXPECT_EQ(f.keys(), expected);
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger)), std::nullopt);
  // Unbound: the trigger may start again for another user.
  f.run(f.journal->write(prepared(kTrigger, kOtherUser)));
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), prepared(kTrigger, kOtherUser));
}

TEST(Z7Level2RecoveryJournalClearing, DiscardOfAnUnreadableRecordStillDeletesEverything) {
  Fixture f;
  // Neither the record nor the checkpoint, planted as "raw" by the loop below, can be decoded, so
  // no owner can be found. The discard has to go on all the same, or a corrupt record could never
  // be removed.
  f.put(recordKey(kTrigger), "[]");
  for (const std::string& key : secretKeysOf(kTrigger)) f.put(key, "raw");
  f.put(kActiveKey, kTrigger);
  f.put(recordKey(kTrigger2), writeJson(prepared(kTrigger2).toJson()));
  f.run(f.journal->discardTrigger(kTrigger));
  EXPECT_EQ(f.keys(), std::set<std::string>{recordKey(kTrigger2)});
}

TEST(Z7Level2RecoveryJournalClearing, LegacyBearerKeysAloneAreDeleted) {
  Fixture f;
  // No record is stored, and the call still succeeds. Unlike clearSecrets it needs no owner, since
  // it removes only leftovers that no current code path reads back as an answer.
  for (const std::string& key : secretKeysOf(kTrigger)) f.put(key, "raw");
  f.run(f.journal->deleteLegacySupabaseBearerKeys(kTrigger));
  const std::vector<std::string> all = secretKeysOf(kTrigger);
  std::set<std::string> expected(all.begin(), all.end());
  for (const std::string& key : {tokenHashKey(kTrigger), sessionTokenKey(kTrigger), freshTokenKey(kTrigger)}) {
    expected.erase(key);
  }
  EXPECT_EQ(f.keys(), expected);
}

// ---- Account closure

TEST(Z7Level2RecoveryJournalPurge, LeavesNothingOfTheAccountButItsFence) {
  Fixture f;
  // The other account comes first, so its key set can be recorded before anything of the closing
  // account is in the store.
  f.run(f.journal->write(prepared(kTrigger3, kOtherUser)));
  fillSecrets(f, kTrigger3);
  const std::set<std::string> otherAccount = f.keys();
  f.run(f.journal->write(prepared(kTrigger2)));
  fillSecrets(f, kTrigger2);
  f.run(f.journal->write(prepared(kTrigger)));
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  fillSecrets(f, kTrigger);

  f.run(f.journal->purgeForAccountClosure(kUser));

  std::set<std::string> expected = otherAccount;
  expected.erase(kActiveKey);  // it named the purged kTrigger
  // The fence entry is the single thing the purge adds, and it has to stay: a journal of a later
  // process learns of the closure from it alone.
  expected.insert(Z7LocalAccountClosureFence::fenceKey(kUser));
  EXPECT_EQ(f.keys(), expected);

  // Every later read answers nothing, every write fails.
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readFreshSupabaseRefreshToken(kTrigger2)), std::nullopt);
  const std::string purged = state("Z7 Level 2 journal was purged for account closure.");
  EXPECT_EQ(failureOf([&] { f.run(f.journal->write(prepared(kTrigger))); }), purged);
  EXPECT_EQ(failureOf([&] { f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1")); }), purged);
  // The refused write above named kUser in its record and bound the trigger to that user again.
  // The capability write therefore finds an owner and reports the closure, not the missing record.
  EXPECT_EQ(failureOf([&] { f.run(f.journal->writePhaseCapability(Phase::resume, kTrigger, "c")); }), purged)
      << "the owner binding of the write above stays";
  // Bound to the purged user, a read deletes what it would have read.
  f.put(capabilityKey("resume", kTrigger), "late capability");
  f.put(emailKey(kTrigger), "owner@example.com");
  EXPECT_EQ(f.run(f.journal->readPhaseCapability(Phase::resume, kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->readRecoveryCanonicalEmail(kTrigger)), std::nullopt);
  EXPECT_EQ(f.stored(capabilityKey("resume", kTrigger)), std::nullopt);
  EXPECT_EQ(f.stored(emailKey(kTrigger)), std::nullopt);
  // The other account goes on.
  EXPECT_EQ(f.run(f.journal->read(kTrigger3)), prepared(kTrigger3, kOtherUser));
  EXPECT_EQ(f.run(f.journal->readRecoverySessionAccessToken(kTrigger3)), "session-access-token");
  // A write for the other user, to show that the fence applies to one account and not to the
  // journal as a whole.
  f.run(f.journal->write(atStage(Stage::deviceAuthorized, kTrigger3, kOtherUser)));

  // A second purge finds nothing and succeeds.
  f.run(f.journal->purgeForAccountClosure(kUser));
}

TEST(Z7Level2RecoveryJournalPurge, KeepsTheActiveTriggerOfAnotherAccount) {
  Fixture f;
  f.run(f.journal->write(prepared(kTrigger)));
  // Written last, so the active trigger belongs to the other account when the purge starts. Only
  // an active trigger that names one of the purged recoveries may be deleted.
  f.run(f.journal->write(prepared(kTrigger3, kOtherUser)));
  f.run(f.journal->purgeForAccountClosure(kUser));
  EXPECT_EQ(f.stored(kActiveKey), kTrigger3);
  EXPECT_EQ(f.stored(recordKey(kTrigger)), std::nullopt);
}

TEST(Z7Level2RecoveryJournalPurge, TheFenceHoldsInANewProcess) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  f.run(f.journal->purgeForAccountClosure(kUser));
  f.restart();
  // A record and a capability written behind the journal's back by a
  // step that started before the closure: reads answer nothing and delete.
  f.put(recordKey(kTrigger), writeJson(prepared().toJson()));
  // The restarted journal remembers neither the purge nor any owner. It has to learn the user from
  // the late record and then find that user's fence in the store.
  f.put(capabilityKey("auth_begin", kTrigger), "late capability");
  f.put(sealedKey(kTrigger), kSealedText);
  EXPECT_EQ(f.run(f.journal->readPhaseCapability(Phase::authBegin, kTrigger)), std::nullopt);
  EXPECT_EQ(f.stored(capabilityKey("auth_begin", kTrigger)), std::nullopt);
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), std::nullopt);
  EXPECT_EQ(f.stored(sealedKey(kTrigger)), std::nullopt) << "a fenced read clears the bearer material";
  EXPECT_EQ(failureOf([&] { f.run(f.journal->write(prepared())); }),
            state("Z7 Level 2 journal was purged for account closure."));
  // Discarding a fenced trigger deletes nothing and drops the binding.
  f.run(f.journal->discardTrigger(kTrigger));
  EXPECT_TRUE(f.stored(recordKey(kTrigger)).has_value());
}

TEST(Z7Level2RecoveryJournalPurge, RefusesRecordKeysThatDoNotBindTheirRecord) {
  // A record key must end with the trigger id of the record it holds. Otherwise the purge, which
  // derives the keys to delete from the trigger, would clear the wrong entries. The second case
  // shows that this holds for records of other accounts too, since the binding is checked for the
  // whole listing.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {recordKey(kTrigger2), writeJson(prepared(kTrigger).toJson()),
       format("Z7 Level 2 account-closure journal binding is invalid.")},
      {recordKey(kTrigger2), writeJson(prepared(kTrigger, kOtherUser).toJson()),
       format("Z7 Level 2 account-closure journal binding is invalid.")},
      {recordKey("not-a-trigger"), writeJson(prepared(kTrigger).toJson()),
       format("triggerId must be a canonical lowercase UUID.")},
      {recordKey(kTrigger2), "[]", format("Z7 Level 2 account-closure journal must be an object.")},
      {recordKey(kTrigger2), "{broken", format("Z7 Level 2 account-closure journal must be an object.")},
  };
  for (const auto& [key, value, message] : cases) {
    Fixture f;
    // A sound record next to the bad one. It must still be there after the failure, because the
    // complete listing is checked before the first record is deleted.
    f.run(f.journal->write(prepared(kTrigger)));
    f.put(key, value);
    EXPECT_EQ(failureOf([&] { f.run(f.journal->purgeForAccountClosure(kUser)); }), message) << key << " " << value;
    EXPECT_TRUE(f.stored(recordKey(kTrigger)).has_value()) << "nothing is deleted before the listing holds";
  }
}

TEST(Z7Level2RecoveryJournalPurge, FailsWhenRecordsAreLeft) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  // The store accepts each removal and does nothing. The purge notices only because it lists the
  // account's records again at the end instead of relying on the removals having succeeded.
  f.hooked.dropRemovals = true;
  EXPECT_EQ(failureOf([&] { f.run(f.journal->purgeForAccountClosure(kUser)); }),
            state("Z7 Level 2 journal purge did not complete."));
  // Purged in memory all the same.
  f.hooked.dropRemovals = false;
  EXPECT_EQ(f.run(f.journal->read(kTrigger)), std::nullopt);
}

TEST(Z7Level2RecoveryJournalPurge, FailsWhenTheFenceIsNotKept) {
  Fixture f;
  f.run(f.journal->write(prepared()));
  // Takes the fence away while the records are being deleted, after it was set. The purge has to
  // look for the fence once more when it is finished, or it would report success with the account
  // open to new writes.
  f.hooked.afterRemove = [&f](const std::string& key) {
    if (key == recordKey(kTrigger)) f.entries().erase(Z7LocalAccountClosureFence::fenceKey(kUser));
  };
  EXPECT_EQ(failureOf([&] { f.run(f.journal->purgeForAccountClosure(kUser)); }),
            state("Z7 Level 2 account-closure fence was not retained."));
}

TEST(Z7Level2RecoveryJournalPurge, RequiresACanonicalUserId) {
  Fixture f;
  // kUser in capitals. A fence set under this spelling would not be found when the canonical id is
  // looked up, so the id is refused before anything is stored.
  EXPECT_EQ(failureOf([&] { f.run(f.journal->purgeForAccountClosure("6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F")); }),
            format("userId must be a canonical lowercase UUID."));
  EXPECT_TRUE(f.keys().empty());
}

// ---- Locks

TEST(Z7Level2RecoveryJournalLocks, RecordAndCheckpointWritesHoldTheClosureAndClaimLocks) {
  Fixture f;
  std::vector<std::string> held;
  // Looks at the locks from inside the store's write, while the journal is still in the middle of
  // its operation. Asking after the call would only show that everything had been released.
  f.hooked.afterWrite = [&f, &held](const std::string& key) {
    const bool claim = f.locks->isHeld("z7-level2-claim-reservation:" + std::string(kTrigger));
    // The two locks live in different places: the claim lock in the registry handed to the
    // journal, the closure lock in a process-wide one, which is why this question goes to a static
    // function.
    const bool closure = Z7LocalCrossContextLock::isHeld("z7-local-account-closure:" + std::string(kUser));
    held.push_back(key + (claim ? " claim" : "") + (closure ? " closure" : ""));
  };
  f.run(f.journal->write(prepared()));
  f.run(f.journal->writeClaimReservation(reserved(), "resume-token-1"));
  f.run(f.journal->writePhaseCapability(Phase::resume, kTrigger, "c"));
  // A record write shows up twice, once for the record and once for the active trigger, both under
  // both locks. The capability write holds the closure lock alone, as it touches neither record
  // nor checkpoint.
  EXPECT_EQ(held, (std::vector<std::string>{recordKey(kTrigger) + " claim closure", kActiveKey + " claim closure",
                                            checkpointKey(kTrigger) + " claim closure",
                                            capabilityKey("resume", kTrigger) + " closure"}));
  EXPECT_EQ(f.locks->heldNameCount(), 0u);
}

TEST(Z7Level2RecoveryJournalLocks, AuthenticationResetsOfOneTriggerNeverInterleave) {
  // Shared by the pending coroutines through a shared_ptr, so the log and the scheduler last as
  // long as any action that still refers to them.
  struct Scenario {
    VirtualScheduler scheduler;
    std::vector<std::string> log;
  };
  auto scenario = std::make_shared<Scenario>();
  Fixture f;
  const auto action = [scenario](std::string name, Duration wait, bool fails) {
    // The returned lambda is itself a coroutine, and its captures live in the lambda object, not
    // in the coroutine's frame. Whoever runs it must keep the object alive until the task is done,
    // which synchronizedAuthenticationReset does by holding the action.
    return [scenario, name, wait, fails]() -> QCoro::Task<std::string> {
      scenario->log.push_back(name + " start");
      co_await scenario->scheduler.sleepFor(wait);
      scenario->log.push_back(name + " end");
      if (fails) throw StateError(name + " failed");
      co_return name;
    };
  };
  // On the virtual clock a1 and b1 start at 0 s, b1 ends at 1 s, a1 ends at 3 s and fails, and
  // only then does a2 start, ending at 4 s. Without the lock a2 would start at 0 s and end before
  // a1.
  auto first = observe(f.journal->synchronizedAuthenticationReset(kTrigger, action("a1", 3s, true)));
  auto other = observe(f.journal->synchronizedAuthenticationReset(kTrigger2, action("b1", 1s, false)));
  auto second = observe(f.journal->synchronizedAuthenticationReset(kTrigger, action("a2", 1s, false)));
  // Already held although the clock has not moved, so the first action is running up to its wait
  // and the others were queued behind it or started beside it.
  EXPECT_TRUE(f.locks->isHeld("z7-level2-authentication-reset:" + std::string(kTrigger)));
  scenario->scheduler.runUntilIdle();

  EXPECT_EQ(scenario->log,
            (std::vector<std::string>{"a1 start", "b1 start", "b1 end", "a1 end", "a2 start", "a2 end"}));
  ASSERT_TRUE(first->done);
  EXPECT_TRUE(first->error != nullptr);
  EXPECT_EQ(other->value, "b1");
  EXPECT_EQ(second->value, "a2") << "a failed action does not stop the chain";
  EXPECT_EQ(f.locks->heldNameCount(), 0u);
}

// ---- A process cut at every durable step

// The journal over a store whose writes and removals are cut points; a
// revive is a new process over the same store and lock registry.
struct CutWorld {
  // Reads are not cut, only writes and removals, because nothing durable changes between two of
  // those. The members are declared in the order in which they refer to each other, as in Fixture.
  InMemorySecureStore memory;
  test::DurableStepCut cut;
  test::CutSecureStore cutStore{memory, cut};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{cutStore, lifecycle};
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  std::unique_ptr<Z7Level2RecoveryJournal> journal = std::make_unique<Z7Level2RecoveryJournal>(storage, locks);

  // The new journal starts with empty memory but shares the lock registry with the old one. A lock
  // that a cut operation failed to release would therefore hold up the rerun and show itself.
  void revive() {
    cut.revive();
    journal = std::make_unique<Z7Level2RecoveryJournal>(storage, locks);
  }
  // A copy, so the final state can be kept and compared while other worlds are running.
  std::map<std::string, std::string> entries() const { return memory.backing()->entries; }
  template <typename T>
  T run(QCoro::Task<T> task) {
    return runToCompletion(std::move(task));
  }
};

// What a driver does with the journal from wherever it stands: prepare the
// target, reserve the claim, authorize the device, then clear the secrets.
// It resumes from the snapshot, so a rerun continues where a run stopped.
void driveToDeviceAuthorized(CutWorld& w) {
  // A complete drive takes four rounds: store the prepared record, reserve the claim, store
  // deviceAuthorized, clear the secrets. Eight is only a bound that stops a journal which makes no
  // progress.
  for (int step = 0; step < 8; ++step) {
    // Read afresh in every round and never remembered, so the next step depends on the store
    // alone. That is what allows the same function to serve as the rerun.
    const std::optional<Z7Level2RecoveryRecord> record = w.run(w.journal->read(kTrigger));
    if (!record) {
      w.run(w.journal->write(prepared()));
    } else if (record->stage() == Stage::targetPrepared) {
      w.run(w.journal->writeClaimReservation(reserved(), "resume-token-1"));
    } else if (record->stage() == Stage::claimReserved) {
      // The public record goes straight from prepared to deviceAuthorized; the stage between them
      // exists only in the checkpoint, which this write then deletes.
      w.run(w.journal->write(atStage(Stage::deviceAuthorized)));
    } else {
      w.run(w.journal->clearSecrets(kTrigger));
      return;
    }
  }
  // Reached when eight rounds did not get to the end, so that a stuck driver is not mistaken for a
  // finished one.
  throw StateError("the driver did not finish");
}

TEST(Z7Level2RecoveryJournalCut, ADriveCutAtAnyStepFinishesOnRerunWithNothingLeft) {
  CutWorld whole;
  driveToDeviceAuthorized(whole);
  const std::vector<std::string> steps = whole.cut.steps();
  // The record is written before the active trigger, and the checkpoint is removed only after the
  // later record is stored. A cut between the two leaves the checkpoint behind but never loses
  // both the claim and its successor.
  std::vector<std::string> expectedSteps = {
      "store write " + recordKey(kTrigger), "store write " + kActiveKey, "store write " + checkpointKey(kTrigger),
      "store write " + recordKey(kTrigger), "store write " + kActiveKey, "store remove " + checkpointKey(kTrigger),
  };
  for (const std::string& key : secretKeysOf(kTrigger)) expectedSteps.push_back("store remove " + key);
  // Six steps to reach deviceAuthorized, fourteen secret keys and the active trigger make 21. With
  // a cut before and after each one, the loop below runs 42 interrupted drives.
  expectedSteps.push_back("store remove " + kActiveKey);
  EXPECT_EQ(steps, expectedSteps);
  const std::map<std::string, std::string> finished = whole.entries();
  EXPECT_EQ(finished, (std::map<std::string, std::string>{
                          {recordKey(kTrigger), writeJson(atStage(Stage::deviceAuthorized).toJson())}}));

  // An uninterrupted run supplies the list of steps, so every step the journal takes is covered
  // without naming it here, and a step added later is included by itself.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (auto at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      CutWorld w;
      w.cut.arm(i, at);
      EXPECT_EQ(failureOf([&] { driveToDeviceAuthorized(w); }), state(test::kDurableStepCutMessage)) << steps[i];
      EXPECT_TRUE(w.cut.fired()) << steps[i];
      w.revive();
      driveToDeviceAuthorized(w);
      // The rerun must end in the same store as an undisturbed run. For example, after a cut
      // before the checkpoint's removal the snapshot already says deviceAuthorized, and
      // clearSecrets then takes the leftover checkpoint with it.
      EXPECT_EQ(w.entries(), finished) << steps[i] << (at == test::DurableStepCut::At::after ? " after" : " before");
    }
  }
}

TEST(Z7Level2RecoveryJournalCut, APurgeCutAtAnyStepCompletesOnRerun) {
  // Two recoveries of the closing account and one of another, each with at least one secret. The
  // order inside the last one matters: the continuation is accepted only after the claim has been
  // reserved.
  const auto fill = [](CutWorld& w) {
    w.run(w.journal->write(prepared(kTrigger3, kOtherUser)));
    w.run(w.journal->writePhaseCapability(Phase::resume, kTrigger3, "capability 3"));
    w.run(w.journal->write(prepared(kTrigger2)));
    w.run(w.journal->writePhaseCapability(Phase::authBegin, kTrigger2, "capability 2"));
    w.run(w.journal->write(prepared(kTrigger)));
    w.run(w.journal->writeClaimReservation(reserved(), "resume-token-1"));
    w.run(w.journal->writeRecoverySession("session-access-token", "owner@example.com", kTrigger));
    w.run(w.journal->writeCandidateContinuation(kTrigger, continuation()));
  };
  CutWorld whole;
  fill(whole);
  std::map<std::string, std::string> expected = whole.entries();
  for (auto it = expected.begin(); it != expected.end();) {
    // Keeps what ends with the other account's trigger. The active trigger's key ends otherwise
    // and is dropped as well, rightly so, because it named kTrigger, which was written last.
    const bool otherAccount = it->first.ends_with(kTrigger3);
    // erase returns the iterator after the removed entry; stepping on from the erased one would be
    // invalid.
    it = otherAccount ? std::next(it) : expected.erase(it);
  }
  expected[Z7LocalAccountClosureFence::fenceKey(kUser)] = "PURGED";
  // Begins the step log anew after the filling, so index i counts from the first step of the
  // purge, just as it does for the cut armed after fill in the loop below.
  whole.cut.revive();
  whole.run(whole.journal->purgeForAccountClosure(kUser));
  const std::vector<std::string> steps = whole.cut.steps();
  // Guards the loops below: with an empty or very short log they would run few or no cuts, and the
  // test would pass without having shown anything.
  ASSERT_GE(steps.size(), 20u);
  EXPECT_EQ(whole.entries(), expected);

  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (auto at : {test::DurableStepCut::At::before, test::DurableStepCut::At::after}) {
      CutWorld w;
      fill(w);
      w.cut.arm(i, at);
      EXPECT_EQ(failureOf([&] { w.run(w.journal->purgeForAccountClosure(kUser)); }),
                state(test::kDurableStepCutMessage))
          << steps[i];
      w.revive();
      // The second process knows nothing of the first attempt. It must cope with a fence that may
      // or may not be set and with triggers whose entries are partly deleted, and still reach the
      // same end state.
      w.run(w.journal->purgeForAccountClosure(kUser));
      EXPECT_EQ(w.entries(), expected) << steps[i];
      EXPECT_EQ(w.run(w.journal->read(kTrigger)), std::nullopt) << steps[i];
      // A write for the account's other trigger is refused too, so the closure holds for the user
      // and not just for the recovery that was active.
      EXPECT_EQ(failureOf([&] { w.run(w.journal->write(prepared(kTrigger2))); }),
                state("Z7 Level 2 journal was purged for account closure."))
          << steps[i];
    }
  }
}

}  // namespace
}  // namespace zelvane
