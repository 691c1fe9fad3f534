/*
 * Exercises the journal record and the secure journal against a file-backed store in a temporary
 * directory. One hand-written JSON text serves as the reference: records are parsed from it, and
 * what the journal leaves in the store is compared with it byte for byte. The stack reads and
 * plants stored text below the journal, so a test can tell a skipped write from a repeated one and
 * can present entries the journal would refuse to write. Failures are compared by their full text,
 * which makes the wording part of what is checked.
 */
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/secure_store_key_source_fake.h"
#include "app/storage/user_scoped_storage.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

// These two ids must stay equal to owner_id and operation_id in the JSON below, or the calls would
// address a different record.
constexpr char kUser[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kOperation[] = "4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3";
// Equals the idempotency_key of the JSON below, so code that compared the wrong one of the two ids
// would accept it and fail the tests.
constexpr char kOtherOperation[] = "5f607182-93a4-45b6-87d8-e9f0a1b2c3d4";

// The stored form of the record below, written out by hand: 28 members in
// their order, the registration's members in their stored (not sorted) order.
std::string goldenJson(std::string checkpoint = "PREPARED") {
  // The values show several rules at once: generation 4 follows 3, and a time is written with
  // three fraction digits when milliseconds suffice (00.000Z) and with six when they do not
  // (00.000250Z). The checkpoint is pasted in unescaped as the last member, so callers pass plain
  // text.
  return std::string(R"({"version":2,"owner_id":"0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70",)") +
         R"("operation_id":"4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3","idempotency_key":"5f607182-93a4-45b6-87d8-e9f0a1b2c3d4",)"
         R"("purpose":"password-rekey","current_generation":3,"candidate_generation":4,)"
         R"("candidate_authority_owner_key_id":null,)"
         R"("derived_owner_key_id":"z7.kowner.v1.riFsLvUkejeCwTXvonmj5M3GEJQnD10r5YxiBLemEsk",)"
         R"("factor_reference":"6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b",)"
         R"("factor_commitment_sha256":"MTExMTExMTExMTExMTExMTExMTExMTExMTExMTExMTE",)"
         R"("factor_expires_at":"2026-01-01T00:10:00.000Z","challenge_id":"2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d",)"
         R"("challenge_nonce":"UFFSU1RVVldYWVpbXF1eXw","challenge_issued_at":"2026-01-01T00:00:00.000250Z",)"
         R"("encoded_owner_key_wrapper":"z7.kowner.v1.eyJ9",)"
         R"("wrapper_sha256":"MjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjI",)"
         R"("password_kdf_sha256":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",)"
         R"("package_root_sha256":"NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ0NDQ",)"
         R"("death_material_root_sha256":"NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU1NTU",)"
         R"("auth_intent_sha256":"NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY",)"
         R"("z7_intent_sha256":"Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc",)"
         R"("authority_binding_sha256":"ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg4ODg",)"
         R"("candidate_verifier_sha256":"OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk5OTk",)"
         R"("current_key_proof_signature":"c2ln","current_key_proof_transcript_sha256":"Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo",)"
         R"("owner_recovery_share_a_registration":{"zeta":1,"alpha":"a"},"checkpoint":")" +
         checkpoint + R"("})";
}

// Goes through fromJson, so the record has passed the same checks as a stored one.
Z7OwnerKeyOperationJournalRecord record() {
  return Z7OwnerKeyOperationJournalRecord::fromJson(parseJson(goldenJson(), "test"));
}

// Returns the text of a ZelvaneException, or "accepted" when nothing is thrown. Another exception
// type passes through and fails the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
    return "accepted";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

// Member order matters: the storage is built on the store and the lifecycle, and the journal keeps
// a reference to the storage. Destruction runs in reverse, so the journal goes first and the
// directory last.
struct Stack {
  QTemporaryDir dir;
  InMemorySecureStoreKeySource keySource;
  SystemSecureRandom random;
  FileSecureStore store{std::filesystem::path(dir.path().toStdString()) / "secure.store", keySource, random};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  std::unique_ptr<SecureZ7OwnerKeyOperationJournal> journal = createZ7OwnerKeyOperationJournal(storage);

  // Reads the store directly and so shows the raw text, without the journal's decoding or its
  // closure fence.
  std::optional<std::string> stored() { return runToCompletion(store.read(z7OwnerKeyJournalStorageKey(kUser))); }
  // Bypasses the journal's checks, which lets a test plant corrupt, reordered or fenced-off
  // entries.
  void put(const std::string& text) { runToCompletion(store.write(z7OwnerKeyJournalStorageKey(kUser), text)); }
};

TEST(Z7OwnerKeyJournal, RecordRoundTripsTo28MembersByteForByte) {
  const Z7OwnerKeyOperationJournalRecord r = record();
  EXPECT_EQ(writeJson(r.toJson()), goldenJson());
  EXPECT_EQ(r.toJson().size(), 28u);
  // Comparing whole texts also proves that changing the checkpoint leaves the other 27 members as
  // they were.
  EXPECT_EQ(writeJson(r.withCheckpoint(Z7OwnerKeyOperationCheckpoint::providerCommitted).toJson()),
            goldenJson("PROVIDER_COMMITTED"));
  // The text form is a different string from the stored PROVIDER_COMMIT_ATTEMPTED.
  EXPECT_EQ(textForm(Z7OwnerKeyOperationCheckpoint::providerCommitAttempted),
            "Z7OwnerKeyOperationCheckpoint.providerCommitAttempted");
}

TEST(Z7OwnerKeyJournal, RecordRefusalsTable) {
  const std::string invalid = "FormatException: Z7 owner-key journal is invalid.";
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // Each row makes one change to a valid record. A malformed UUID is reported by argument name, an
  // unknown checkpoint by its own message, and the other refusals share the general one. For the
  // generations, current 3 allows candidate 4, so 5 is refused. The offset row is accepted because
  // 01:10+01:00 is the same instant as 00:10Z. An empty checkpoint fails as an empty string before
  // it is looked up, hence the general message.
  const std::vector<Row> rows = {
      {"candidate + 2", [](Json& j) { j["candidate_generation"] = 5; }, invalid},
      {"level-2 purpose", [](Json& j) { j["purpose"] = "level2-recovery"; }, invalid},
      {"time without zone", [](Json& j) { j["factor_expires_at"] = "2026-01-01T00:10:00.000"; }, invalid},
      {"time with offset", [](Json& j) { j["factor_expires_at"] = "2026-01-01T01:10:00+01:00"; }, "accepted"},
      {"transcript without signature", [](Json& j) { j["current_key_proof_signature"] = nullptr; }, invalid},
      {"neither proof member",
       [](Json& j) {
         // The proof members come as a pair: with both null the record is valid, with one of them
         // null it is not.
         j["current_key_proof_signature"] = nullptr;
         j["current_key_proof_transcript_sha256"] = nullptr;
       },
       "accepted"},
      {"version 1", [](Json& j) { j["version"] = 1; }, invalid},
      {"27 members", [](Json& j) { j.erase("checkpoint"); }, invalid},
      {"29 members", [](Json& j) { j["extra"] = 1; }, invalid},
      {"nonce with =", [](Json& j) { j["challenge_nonce"] = "UFFSU1RVVldYWVpbXF1eXw=="; }, invalid},
      {"empty registration", [](Json& j) { j["owner_recovery_share_a_registration"] = Json::object(); }, invalid},
      {"blank wrapper", [](Json& j) { j["encoded_owner_key_wrapper"] = "  "; }, invalid},
      {"short digest", [](Json& j) { j["z7_intent_sha256"] = "abc"; }, invalid},
      {"unknown checkpoint", [](Json& j) { j["checkpoint"] = "DONE"; },
       "FormatException: Z7 owner-key journal checkpoint is invalid."},
      {"empty checkpoint", [](Json& j) { j["checkpoint"] = ""; }, invalid},
      {"owner id", [](Json& j) { j["owner_id"] = "0b9f3c1e-5a2d-0c7e-9f10-2b3c4d5e6f70"; },
       "Invalid argument(s) (ownerId): must be a canonical UUID"},
      {"authority owner key id", [](Json& j) { j["candidate_authority_owner_key_id"] = "x"; },
       "Invalid argument(s) (candidateAuthorityOwnerKeyId): must be a canonical UUID"},
  };
  for (const Row& row : rows) {
    // Parsed anew for every row so that one row's change does not reach the next.
    Json json = parseJson(goldenJson(), "test");
    row.change(json);
    EXPECT_EQ(failureOf([&] { Z7OwnerKeyOperationJournalRecord::fromJson(json); }), row.expected) << row.name;
  }
}

TEST(Z7OwnerKeyJournal, WriteOnceThenCheckpointsInOrder) {
  Stack s;
  runToCompletion(s.journal->write(record()));
  EXPECT_EQ(s.stored(), goldenJson());
  runToCompletion(s.journal->write(record()));  // same record: nothing changes
  EXPECT_EQ(s.stored(), goldenJson());
  // The stored checkpoint is still PREPARED, and the committed step can start only from
  // PROVIDER_COMMIT_ATTEMPTED.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->markProviderCommitted(kOperation, kUser)); }),
            "Bad state: Z7 owner-key journal checkpoint cannot be skipped.");
  runToCompletion(s.journal->markProviderCommitAttempted(kOperation, kUser));
  EXPECT_EQ(s.stored(), goldenJson("PROVIDER_COMMIT_ATTEMPTED"));
  // A repeat writes nothing: a hand-placed marker in the stored text survives.
  const std::string marked = "  " + goldenJson("PROVIDER_COMMIT_ATTEMPTED") + "\n";
  s.put(marked);
  runToCompletion(s.journal->markProviderCommitAttempted(kOperation, kUser));
  EXPECT_EQ(s.stored(), marked);
  // The record passed in is still at PREPARED and so differs from the stored one; a write cannot
  // take the checkpoint back.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->write(record())); }),
            "Bad state: Pending Z7 owner-key journal is immutable.");
  runToCompletion(s.journal->markProviderCommitted(kOperation, kUser));
  EXPECT_EQ(s.stored(), goldenJson("PROVIDER_COMMITTED"));
  // Steps do not run backwards either: a committed operation cannot return to attempted.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->markProviderCommitAttempted(kOperation, kUser)); }),
            "Bad state: Z7 owner-key journal checkpoint cannot be skipped.");
  // A checkpoint step for another operation reports the journal as unavailable, whereas clear
  // reports a mismatch.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->markProviderCommitted(kOtherOperation, kUser)); }),
            "Bad state: Pending Z7 owner-key journal is unavailable.");
  const auto read = runToCompletion(s.journal->read(kUser));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->checkpoint(), Z7OwnerKeyOperationCheckpoint::providerCommitted);
}

TEST(Z7OwnerKeyJournal, AStoredRecordReadsBackInTheTableOrder) {
  Stack s;
  runToCompletion(s.journal->write(record()));
  auto read = runToCompletion(s.journal->read(kUser));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(writeJson(read->toJson()), goldenJson());
  // A stored text with its members in reverse order and blanks around it
  // gives the same 28 members in the table's order; the registration keeps
  // its stored member order.
  const Json golden = parseJson(goldenJson(), "test");
  std::string reversed = "{";
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, value] : golden.items()) members.emplace_back(key, value);
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    // The length is 1 while the text holds just the opening brace, so the first member gets no
    // comma before it.
    if (reversed.size() > 1) reversed += ",";
    reversed += writeJson(Json(it->first)) + ":" + writeJson(it->second);
  }
  reversed += "}";
  s.put(" \n" + reversed + "\t");
  read = runToCompletion(s.journal->read(kUser));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(writeJson(read->toJson()), goldenJson());
  // A real step writes the record anew, so the reversed, padded text is replaced by the normal
  // form.
  runToCompletion(s.journal->markProviderCommitAttempted(kOperation, kUser));
  EXPECT_EQ(s.stored(), goldenJson("PROVIDER_COMMIT_ATTEMPTED"));
}

TEST(Z7OwnerKeyJournal, AnotherOperationIsImmutable) {
  Stack s;
  runToCompletion(s.journal->write(record()));
  // The changed record is valid by itself, so the refusal below comes from the journal and its
  // pending entry.
  Z7OwnerKeyOperationJournalRecord::Fields other = record().fields();
  other.operationId = kOtherOperation;
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->write(Z7OwnerKeyOperationJournalRecord(other))); }),
            "Bad state: Pending Z7 owner-key journal is immutable.");
  EXPECT_EQ(s.stored(), goldenJson());
}

TEST(Z7OwnerKeyJournal, ClearTable) {
  Stack s;
  runToCompletion(s.journal->clear(kOperation, kUser));  // nothing stored
  EXPECT_FALSE(s.stored().has_value());
  runToCompletion(s.journal->write(record()));
  // Only the operation that owns the entry may clear it; the refused call leaves the stored text
  // untouched.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->clear(kOtherOperation, kUser)); }),
            "Bad state: Z7 owner-key journal operation does not match.");
  EXPECT_EQ(s.stored(), goldenJson());
  runToCompletion(s.journal->clear(kOperation, kUser));
  EXPECT_FALSE(s.stored().has_value());
}

TEST(Z7OwnerKeyJournal, CorruptStoredEntries) {
  Json otherOwner = parseJson(goldenJson(), "test");
  // The id is well formed, so this text fails because the record belongs to a different user than
  // the key it is stored under.
  otherOwner["owner_id"] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
  Json version1 = parseJson(goldenJson(), "test");
  version1["version"] = 1;
  for (const std::string& text : {writeJson(otherOwner), writeJson(version1), std::string("{")}) {
    Stack s;
    s.put(text);
    EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->read(kUser)); }),
              "Bad state: Stored Z7 owner-key journal is invalid.");
    // A write decodes the stored entry first, so a corrupt one blocks it and is not silently
    // overwritten.
    EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->write(record())); }),
              "Bad state: Stored Z7 owner-key journal is invalid.");
  }
}

TEST(Z7OwnerKeyJournal, PurgeFencesTheAccount) {
  Stack s;
  runToCompletion(s.journal->write(record()));
  runToCompletion(s.journal->purgeZ7OwnerKeyJournalForAccount(kUser));
  EXPECT_FALSE(s.stored().has_value());
  // After a purge a read reports no record, while write, checkpoint steps and clear throw.
  EXPECT_FALSE(runToCompletion(s.journal->read(kUser)).has_value());
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->write(record())); }),
            "Bad state: Z7 owner-key journal was purged for account closure.");
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->markProviderCommitAttempted(kOperation, kUser)); }),
            "Bad state: Z7 owner-key journal was purged for account closure.");
  // With nothing stored, clear would normally do nothing, so this error shows that the fence is
  // checked before the entry.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->clear(kOperation, kUser)); }),
            "Bad state: Z7 owner-key journal was purged for account closure.");
  // An entry placed behind the fence is deleted by the next read.
  s.put(goldenJson());
  EXPECT_FALSE(runToCompletion(s.journal->read(kUser)).has_value());
  EXPECT_FALSE(s.stored().has_value());
}

TEST(Z7OwnerKeyJournal, UserIdIsChecked) {
  Stack s;
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->read("user-a")); }),
            "Invalid argument(s) (userId): must be a canonical UUID");
  // The operation id is checked even though no entry is stored that it could be compared with.
  EXPECT_EQ(failureOf([&] { runToCompletion(s.journal->clear("x", kUser)); }),
            "Invalid argument(s) (operationId): must be a canonical UUID");
}

}  // namespace
}  // namespace zelvane
