// The expired-onboarding journal over an in-memory secure store: the record's
// strict form, the write-once rule, clearing, the account-closure fence and
// the read-back checks.
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/counting_secure_store.h"

namespace zelvane {
namespace {

// The storage tests build a Stack, run the journal's coroutines to completion on a virtual
// scheduler and compare either the returned value or the exact failure text. The map beneath the
// store is also read and written directly, which shows what was really persisted and lets a test
// plant a record that the journal's own write would refuse. Between the journal and that map sits
// a store that can drop writes or removals, so the read-back checks have something to detect.
// State lasts for one Stack only, so the order of steps matters within a test but not between
// tests.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOther[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kOtherOperation[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";
constexpr char kCandidate[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
// SHA-256 of the user id in hex, computed apart from this code.
constexpr char kKey[] =
    "zelvane.z7.expiredOnboardingJournal.v1.e0d2abff208b2cd025486c34bee2b48dc1dbbfedcc7bb4a2d75d6b515a79cf02";

// The members are declared in dependency order: lossy wraps memory, storage takes lossy and
// lifecycle, and journal takes storage. C++ initialises members in this order and destroys them in
// reverse, so moving one up would hand a constructor an object that does not exist yet.
struct Stack {
  VirtualScheduler scheduler;
  InMemorySecureStore memory;
  test::CountingSecureStore lossy{memory};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{lossy, lifecycle};
  SecureZ7ExpiredOnboardingJournal journal{storage};

  // A failure inside the task leaves here as an exception, which the tests with EXPECT_THROW or
  // their own try block rely on.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return scheduler.runTaskUntilIdle(std::move(task));
  }
  // "ok", or the text form of the failure.
  std::string outcome(QCoro::Task<void> task) {
    // Only ZelvaneException becomes text. An exception of another type escapes and fails the test
    // instead of being compared as an outcome.
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  // This is a reference to the live map, so assigning through it bypasses the journal's checks and
  // its account-closure fence.
  std::map<std::string, std::string>& entries() { return memory.backing()->entries; }
};

// The body digest is taken from the fixture operation, which is what lets requireOperation match
// this record later. Construction does not validate: revision 0 can be built here and is refused
// only by write or fromJson.
Z7ExpiredOnboardingJournalRecord record(std::string operation = kOperation, std::int64_t revision = 3) {
  return Z7ExpiredOnboardingJournalRecord(
      {kUser, std::move(operation), kCandidate,
       ZelvaneZ7OwnerKeyOperation::fromJson(Z7OperationFixtures::operation()).keyAuthorityRequest.bodySha256(),
       revision});
}

// The text is spelled out by hand instead of coming from toJson, so a change in member order or
// spacing shows up as a failure. The revision goes in without quotes, so "3" is stored as the
// number 3.
std::string storedText(const std::string& owner = kUser, const std::string& revision = "3") {
  return std::string(R"({"version":"z7-expired-onboarding-journal-v1","owner_id":")") + owner +
         R"(","operation_id":")" + kOperation + R"(","candidate_owner_key_id":")" + kCandidate +
         R"(","original_body_sha256":")" + record().fields().originalBodySha256 + R"(","held_revision":)" + revision +
         "}";
}

TEST(Z7ExpiredOnboardingJournal, StoresTheCompactTextUnderTheHashedUserKey) {
  Stack s;
  EXPECT_EQ(s.outcome(s.journal.write(record())), "ok");
  // An ASSERT, because at() on the next line would throw if the key were missing.
  ASSERT_EQ(s.entries().count(kKey), 1u);
  EXPECT_EQ(s.entries().at(kKey), storedText());
  const auto read = s.run(s.journal.read(kUser));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toJson(), record().toJson());
}

TEST(Z7ExpiredOnboardingJournal, DecodingRefusesEachMalformedRecord) {
  struct Row {
    std::string name;
    // The change is applied to a valid record, so a refusal comes from that change alone.
    std::function<void(Json&)> change;
    std::string expected;
  };
  const std::string invalid = "FormatException: Terminal onboarding journal is invalid.";
  // The expected texts also fix which check speaks. Faults in the member count, version or
  // revision give the general text, while a bad id is named. The renamed row still has six
  // members, so it gets past the count and is caught as a missing operation_id.
  const std::vector<Row> rows = {
      {"seven members", [](Json& j) { j["extra"] = 1; }, invalid},
      {"five members", [](Json& j) { j.erase("held_revision"); }, invalid},
      {"other version", [](Json& j) { j["version"] = "z7-expired-onboarding-journal-v2"; }, invalid},
      {"revision 0", [](Json& j) { j["held_revision"] = 0; }, invalid},
      {"revision 1.5", [](Json& j) { j["held_revision"] = 1.5; }, invalid},
      {"revision as text", [](Json& j) { j["held_revision"] = "3"; }, invalid},
      {"upper-case owner", [](Json& j) { j["owner_id"] = "6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F"; },
       "FormatException: owner_id must be a canonical lowercase UUID."},
      {"bad operation", [](Json& j) { j["operation_id"] = 7; },
       "FormatException: operation_id must be a canonical lowercase UUID."},
      {"bad candidate", [](Json& j) { j["candidate_owner_key_id"] = "x"; },
       "FormatException: candidate_owner_key_id must be a canonical lowercase UUID."},
      {"owner and operation bad: owner first",
       [](Json& j) {
         j["owner_id"] = "x";
         j["operation_id"] = "y";
       },
       "FormatException: owner_id must be a canonical lowercase UUID."},
      {"six members, one renamed",
       [](Json& j) {
         j.erase("operation_id");
         j["operation"] = kOperation;
       },
       "FormatException: operation_id must be a canonical lowercase UUID."},
  };
  for (const auto& row : rows) {
    Json json = record().toJson();
    row.change(json);
    try {
      Z7ExpiredOnboardingJournalRecord::fromJson(json);
      // Reached only when the malformed record was accepted. ADD_FAILURE does not stop the test,
      // so the remaining rows still run.
      ADD_FAILURE() << row.name;
    } catch (const FormatException& e) {
      EXPECT_EQ(std::string(e.what()), row.expected) << row.name;
    }
  }
  Json digest = record().toJson();
  digest["original_body_sha256"] = "abc";
  EXPECT_THROW(Z7ExpiredOnboardingJournalRecord::fromJson(digest), FormatException);
  // Revision 1 is the lowest accepted value, the other side of the "revision 0" row.
  Json one = record().toJson();
  one["held_revision"] = 1;
  EXPECT_EQ(Z7ExpiredOnboardingJournalRecord::fromJson(one).fields().heldRevision, 1);
}

TEST(Z7ExpiredOnboardingJournal, AStoredRecordOfAnotherOwnerOrMalformedFailsTheRead) {
  Stack s;
  // The record lies under the key of kUser but names kOther inside, so only a comparison of the
  // content can notice it.
  s.entries()[kKey] = storedText(kOther);
  EXPECT_THROW(
      {
        try {
          s.run(s.journal.read(kUser));
        } catch (const FormatException& e) {
          EXPECT_EQ(std::string(e.what()), "FormatException: Terminal journal owner changed.");
          // The rethrow is needed: without it the statement would end normally and EXPECT_THROW
          // would report that nothing was thrown.
          throw;
        }
      },
      FormatException);
  // The UUID form is checked before the owner comparison.
  s.entries()[kKey] = storedText("6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F");
  try {
    s.run(s.journal.read(kUser));
    ADD_FAILURE();
  } catch (const FormatException& e) {
    EXPECT_EQ(std::string(e.what()), "FormatException: owner_id must be a canonical lowercase UUID.");
  }
  // The owner is right this time, so the refusal shows that a read applies the same decoding rules
  // as fromJson.
  s.entries()[kKey] = storedText(kUser, "0");
  EXPECT_THROW(s.run(s.journal.read(kUser)), FormatException);
}

TEST(Z7ExpiredOnboardingJournal, ARecordIsWrittenOnceAndOnlyTheSameRecordAgain) {
  Stack s;
  EXPECT_EQ(s.outcome(s.journal.write(record())), "ok");
  // Writing an identical record again succeeds, so a caller can repeat a write whose result it did
  // not learn.
  EXPECT_EQ(s.outcome(s.journal.write(record())), "ok");
  EXPECT_EQ(s.entries().size(), 1u);
  EXPECT_EQ(s.outcome(s.journal.write(record(kOtherOperation))), "Bad state: Pending terminal journal is immutable.");
  // Same operation, revision 4 instead of 3: a later revision does not replace the stored one
  // either.
  EXPECT_EQ(s.outcome(s.journal.write(record(kOperation, 4))), "Bad state: Pending terminal journal is immutable.");
  EXPECT_EQ(s.entries().at(kKey), storedText());
}

TEST(Z7ExpiredOnboardingJournal, AWriteThatDoesNotDecodeOrIsNotRetainedFails) {
  Stack s;
  EXPECT_EQ(s.outcome(s.journal.write(record(kOperation, 0))),
            "FormatException: Terminal onboarding journal is invalid.");
  // The text names owner_id, whereas a bad id passed to read is reported as userId. The record's
  // form is therefore checked before its owner is used to form the storage key.
  EXPECT_EQ(
      s.outcome(s.journal.write(Z7ExpiredOnboardingJournalRecord({"not-a-user", kOperation, kCandidate, "x", 1}))),
      "FormatException: owner_id must be a canonical lowercase UUID.");
  // Both earlier writes were refused, so the store is still empty. The dropped write raises no
  // error by itself; the journal notices it by reading back.
  s.lossy.dropWrites = true;
  EXPECT_EQ(s.outcome(s.journal.write(record())), "Bad state: Terminal journal write was not retained.");
}

TEST(Z7ExpiredOnboardingJournal, ClearRemovesOnlyTheRecordOfItsOperation) {
  Stack s;
  EXPECT_EQ(s.outcome(s.journal.clear(kOperation, kUser)), "ok") << "nothing stored";
  s.run(s.journal.write(record()));
  EXPECT_EQ(s.outcome(s.journal.clear(kOtherOperation, kUser)),
            "Bad state: Terminal journal cleanup operation changed.");
  EXPECT_EQ(s.entries().count(kKey), 1u);
  // The operation matches now, but the record stays in the store, so clear must fail instead of
  // reporting a removal that did not happen.
  s.lossy.dropRemovals = true;
  EXPECT_EQ(s.outcome(s.journal.clear(kOperation, kUser)), "Bad state: Terminal journal cleanup was not retained.");
  s.lossy.dropRemovals = false;
  // The same call succeeds once removals take effect, so a failed clear can be repeated.
  EXPECT_EQ(s.outcome(s.journal.clear(kOperation, kUser)), "ok");
  EXPECT_EQ(s.entries().count(kKey), 0u);
  EXPECT_FALSE(s.run(s.journal.read(kUser)));
}

TEST(Z7ExpiredOnboardingJournal, AfterThePurgeReadsDeleteAndWritesAreRefused) {
  Stack s;
  s.run(s.journal.write(record()));
  EXPECT_EQ(s.outcome(s.journal.purgeForAccount(kUser)), "ok");
  EXPECT_EQ(s.entries().count(kKey), 0u);
  EXPECT_FALSE(s.run(s.journal.read(kUser)));
  // The same record was accepted before the purge, so the refusal comes from the fence and not
  // from the record.
  EXPECT_EQ(s.outcome(s.journal.write(record())), "Bad state: Account closure fences terminal journal writes.");
  // A record found in storage after the purge is deleted by the next read.
  s.entries()[kKey] = storedText();
  EXPECT_FALSE(s.run(s.journal.read(kUser)));
  EXPECT_EQ(s.entries().count(kKey), 0u);
  s.entries()[kKey] = storedText();
  // A second purge of the same user is allowed and looks for the record again. The planted one
  // cannot be removed, so the purge reports failure.
  s.lossy.dropRemovals = true;
  EXPECT_EQ(s.outcome(s.journal.purgeForAccount(kUser)), "Bad state: Terminal journal account purge was not retained.");
}

TEST(Z7ExpiredOnboardingJournal, ABadUserIdCannotFormTheKey) {
  Stack s;
  try {
    // This is kUser in upper case. Its SHA-256 would differ from that of the lower-case form, so
    // accepting it would look under a second key for the same user.
    s.run(s.journal.read("6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F"));
    ADD_FAILURE();
  } catch (const FormatException& e) {
    EXPECT_EQ(std::string(e.what()), "FormatException: userId must be a canonical lowercase UUID.");
  }
}

TEST(Z7ExpiredOnboardingJournal, RequireOperationBindsIdRevisionAndOriginalBody) {
  ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(Z7OperationFixtures::operation());
  // Id and revision are set to those of record(). The body digest already agrees, since both come
  // from the same fixture.
  operation.operationId = kOperation;
  operation.revision = 3;
  EXPECT_NO_THROW(record().requireOperation(operation));
  const std::string differs = "FormatException: Terminal onboarding journal differs from its original operation.";
  auto later = operation;
  // Revision 4 against the recorded 3: the match must be exact, and a later revision is not good
  // enough.
  later.revision = 4;
  auto other = operation;
  other.operationId = kOtherOperation;
  auto body = record();
  auto fields = body.fields();
  // Only the digest changes, so id and revision cannot be the cause of this refusal.
  fields.originalBodySha256 = std::string(43, 'A');
  for (const auto& [name, rec, op] :
       std::vector<std::tuple<std::string, Z7ExpiredOnboardingJournalRecord, ZelvaneZ7OwnerKeyOperation>>{
           {"one revision later", record(), later},
           {"other operation", record(), other},
           {"other body", Z7ExpiredOnboardingJournalRecord(fields), operation}}) {
    try {
      rec.requireOperation(op);
      ADD_FAILURE() << name;
    } catch (const FormatException& e) {
      EXPECT_EQ(std::string(e.what()), differs) << name;
    }
  }
}

}  // namespace
}  // namespace zelvane
