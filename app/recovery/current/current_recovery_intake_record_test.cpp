// The intake record: its stored JSON text (golden), the strict reader's
// refusals, the construction checks in their order, and copyWith.
#include "app/recovery/current/current_recovery_intake_record.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// The ids that also occur in the JSON texts below must match them character for character. A
// change to one here needs the same change in the raw strings, or the accessor checks fail.
constexpr char kStart[] = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kVerification[] = "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kRequest[] = "c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f";
constexpr char kIntake[] = "d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80";
constexpr char kReissue[] = "e5f6a7b8-c9d0-4e1f-8a3b-4c5d6e7f8091";
constexpr char kOwnerKey[] = "f6a7b8c9-d0e1-4f2a-9b4c-5d6e7f8091a2";
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kTrigger[] = "1c2d3e4f-5061-4b72-9c83-d4e5f6071829";
// A well-formed id that occurs in neither stored text. Put in place of another id it passes the id
// check, so a refusal must come from a binding that no longer agrees.
constexpr char kOtherId[] = "0a0b0c0d-1e1f-4a2b-8c3d-4e5f60718293";

// A record with every key, as the journal stores it. The target's digests
// are the SHA-256 of its signing key (32 bytes of 0x33) and the RFC 7638
// thumbprint of its sealing key.
const std::string kFullRecordText = R"({"version":1,)"
                                    R"("start_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
                                    R"("verification_id":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",)"
                                    R"("request_id":"c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",)"
                                    R"("intake_id":"d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80",)"
                                    R"("reissue_id":"e5f6a7b8-c9d0-4e1f-8a3b-4c5d6e7f8091",)"
                                    R"("reissue_acknowledged":true,)"
                                    R"("context":{"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
                                    R"("reserved_trigger_id":"1c2d3e4f-5061-4b72-9c83-d4e5f6071829",)"
                                    R"("current_authority_generation":2,"candidate_generation":3,)"
                                    R"("preparation_expires_at":"2030-01-01T00:00:00.000Z"},)"
                                    R"("target":{"target_device_id":"2d3e4f50-6172-4c83-ad94-e5f60718293a",)"
                                    R"("target_client_install_id":"3e4f5061-7283-4d94-beb5-f60718293a4b",)"
                                    R"("candidate_generation":3,)"
                                    R"("target_signing_public_key":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",)"
                                    R"("target_sealing_public_jwk":{"crv":"P-256","kty":"EC",)"
                                    R"("x":"ERERERERERERERERERERERERERERERERERERERERERE",)"
                                    R"("y":"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI"}},)"
                                    R"("candidate_owner_key_id":"f6a7b8c9-d0e1-4f2a-9b4c-5d6e7f8091a2",)"
                                    R"("receipt":{"intake_id":"d4e5f6a7-b8c9-4d0e-9f2a-3b4c5d6e7f80",)"
                                    R"("trigger_id":"1c2d3e4f-5061-4b72-9c83-d4e5f6071829",)"
                                    R"("requested_at":"2030-01-01T00:00:00.000Z",)"
                                    R"("recovery_grace_deadline_at":"2030-01-08T00:00:00.000Z",)"
                                    R"("target":{"target_device_id":"2d3e4f50-6172-4c83-ad94-e5f60718293a",)"
                                    R"("target_client_install_id":"3e4f5061-7283-4d94-beb5-f60718293a4b",)"
                                    R"("candidate_generation":3,)"
                                    R"("target_signing_public_key":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM",)"
                                    R"("target_sealing_public_jwk":{"crv":"P-256","kty":"EC",)"
                                    R"("x":"ERERERERERERERERERERERERERERERERERERERERERE",)"
                                    R"("y":"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI"},)"
                                    R"("target_device_generation":1,)"
                                    R"("target_signing_key_sha256":"3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo",)"
                                    R"("target_sealing_key_sha256":"ugY8VyWJ3QiYuQ_hQAQP0JMQHAUNJOlEL8zKq2J7hGY"},)"
                                    R"("receipt_digest":"ZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY",)"
                                    R"("state":"RECOVERY_GRACE"},)"
                                    R"("state":"RECOVERY_GRACE"})";

// The smallest record the tests use: three ids, the acknowledgement flag and the state. The flag
// is written even when false, while the optional values have no key at all rather than a null one.
const std::string kFreshRecordText = R"({"version":1,)"
                                     R"("start_id":"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",)"
                                     R"("verification_id":"b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e",)"
                                     R"("request_id":"c3d4e5f6-a7b8-4c9d-8e1f-2a3b4c5d6e7f",)"
                                     R"("reissue_acknowledged":false,"state":"PENDING_EMAIL"})";

// Parses anew on each call, so a test can change its copy without touching the record another case
// starts from.
Json fullJson() { return parseJsonObject(kFullRecordText, "test record"); }

// The full record as it stood when the target was prepared: no receipt yet.
Json preparedJson() {
  Json json = fullJson();
  // The binding rules share one failure text, so a receipt left in place could be what trips the
  // check when a case removes or alters something else. Without it, the intake id, context, target
  // and owner key id can be tested on their own.
  json.erase("receipt");
  json["state"] = "TARGET_PREPARED";
  return json;
}

// Turns the outcome of a step into text that can be compared. The text starts with the exception's
// type, so a comparison pins the type as well as the message. An exception outside the
// ZelvaneException family is not caught here and fails the test that ran the step.
std::string failureText(const std::function<void()>& step) {
  try {
    step();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  // A step that should have failed but did not yields this text, so the comparison with the
  // expected message fails and shows what happened.
  return "no failure";
}

// The record that was read is dropped, since callers only ask whether the reader accepts the JSON
// and, if not, with which message.
std::string readFailure(const Json& json) {
  return failureText([&] { CurrentRecoveryIntakeRecord::fromJson(json); });
}

// One text covers a wrong version, an unknown key, a missing required key and a value of the wrong
// type. The message does not say which it was, so only the case name in the trace tells them
// apart.
const std::string kFieldsInvalid = "FormatException: Recovery journal version or fields are invalid.";
// The same text is expected for each id field, so it does not name the field that failed. That is
// why the refusal table spoils the id fields one at a time.
const std::string kIdInvalid = "FormatException: recovery journal id must be a canonical lowercase UUID.";
const std::string kBindingInvalid = "FormatException: Recovery journal binding is invalid.";
const std::string kStateInvalid = "FormatException: Recovery journal state is invalid.";

TEST(CurrentRecoveryIntakeRecordTest, WritesEveryKeyInItsOrderAndReadsItBack) {
  const CurrentRecoveryIntakeRecord record = CurrentRecoveryIntakeRecord::fromJson(fullJson());
  // This compares bytes, not JSON values: key order, the lack of spaces and the three-digit
  // fraction in times such as 2030-01-01T00:00:00.000Z all count. A reordered key fails here even
  // though it would still parse to the same data.
  EXPECT_EQ(writeJson(record.toJson()), kFullRecordText);
  EXPECT_EQ(CurrentRecoveryIntakeRecord::fromJson(record.toJson()), record);

  // The round trip alone would miss two fields swapped in both the reader and the writer, because
  // the swaps cancel out in the text. Checking each accessor against its own id catches that.
  EXPECT_EQ(record.startId(), kStart);
  EXPECT_EQ(record.verificationId(), kVerification);
  EXPECT_EQ(record.requestId(), kRequest);
  EXPECT_EQ(record.intakeId(), kIntake);
  EXPECT_EQ(record.reissueId(), kReissue);
  EXPECT_TRUE(record.reissueAcknowledged());
  // ASSERT ends the test here if the context is absent, so the next line never dereferences an
  // empty value. The target and the receipt are guarded in the same way.
  ASSERT_TRUE(record.context());
  EXPECT_EQ(record.context()->userId, kUser);
  ASSERT_TRUE(record.target());
  // The stored target has no digest key, so this value is worked out from its signing key. It
  // equals the target_signing_key_sha256 that the receipt carries.
  EXPECT_EQ(record.target()->signingKeySha256(), "3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo");
  EXPECT_EQ(record.candidateOwnerKeyId(), kOwnerKey);
  ASSERT_TRUE(record.receipt());
  // The expected time is written without a fraction and the stored one with .000, yet they match,
  // because both are compared as parsed times rather than as text.
  EXPECT_EQ(record.receipt()->requestedAt(), parseIso8601("2030-01-01T00:00:00Z").value());
  EXPECT_EQ(record.state(), "RECOVERY_GRACE");
  EXPECT_FALSE(record.isTerminal());
}

TEST(CurrentRecoveryIntakeRecordTest, AFreshRecordLeavesOutWhatItDoesNotHave) {
  // Only the three required ids are set. The state PENDING_EMAIL and the false acknowledgement
  // seen in the written text come from the defaults of Fields.
  CurrentRecoveryIntakeRecord::Fields fields;
  fields.startId = kStart;
  fields.verificationId = kVerification;
  fields.requestId = kRequest;
  const CurrentRecoveryIntakeRecord record(fields);
  EXPECT_EQ(record.state(), "PENDING_EMAIL");
  EXPECT_EQ(writeJson(record.toJson()), kFreshRecordText);
  EXPECT_EQ(CurrentRecoveryIntakeRecord::fromJson(parseJsonObject(kFreshRecordText, "test")), record);
}

TEST(CurrentRecoveryIntakeRecordTest, AbsentAndNullOptionalValuesReadAsAbsent) {
  Json json = parseJsonObject(kFreshRecordText, "test");
  // Removing the key tests the absent form of the flag, while the six values set below test the
  // null form. Null is accepted only for optional keys: the refusal table shows a null request_id
  // and an unknown key holding null both failing.
  json.erase("reissue_acknowledged");
  json["intake_id"] = nullptr;
  json["reissue_id"] = nullptr;
  json["context"] = nullptr;
  json["target"] = nullptr;
  json["candidate_owner_key_id"] = nullptr;
  json["receipt"] = nullptr;
  const CurrentRecoveryIntakeRecord record = CurrentRecoveryIntakeRecord::fromJson(json);
  EXPECT_FALSE(record.reissueAcknowledged());
  EXPECT_FALSE(record.intakeId());
  EXPECT_FALSE(record.context());
  EXPECT_FALSE(record.receipt());
  // Reading normalises the input: the nulls are not written back and the missing flag returns as
  // false, so the result is the same text as that of a fresh record.
  EXPECT_EQ(writeJson(record.toJson()), kFreshRecordText);

  // The flag was erased above, so its null form needs a second read of its own.
  json["reissue_acknowledged"] = nullptr;
  EXPECT_FALSE(CurrentRecoveryIntakeRecord::fromJson(json).reissueAcknowledged());
}

struct ReadCase {
  const char* name;
  // A function rather than a finished value, so the JSON is built only when the loop reaches the
  // case, within that case's trace.
  std::function<Json()> json;
  std::string failure;
};

TEST(CurrentRecoveryIntakeRecordTest, RefusesWhatIsNotAStoredRecord) {
  // Wraps a change to the full record as a builder for the table. The change is captured by copy
  // because the argument is a temporary that is gone by the time the loop calls the builder; a
  // captured reference would dangle.
  auto full = [](const std::function<void(Json&)>& change) {
    return [change] {
      Json json = fullJson();
      change(json);
      return json;
    };
  };
  // The same wrapper for the record without a receipt. For example, setting the target's
  // generation to 4 against the context's 3 must fail on that mismatch alone, with no receipt
  // target that could disagree as well.
  auto prepared = [](const std::function<void(Json&)>& change) {
    return [change] {
      Json json = preparedJson();
      change(json);
      return json;
    };
  };
  // Nested values are checked by their own readers before the record compares them with each
  // other. With current generation 2, a candidate generation of 4 in the context is reported as
  // invalid generations, although it also disagrees with the target's 3.
  const std::vector<ReadCase> cases = {
      // Version and key set.
      {"not an object", [] { return Json::array(); }, kFieldsInvalid},
      {"version 2", full([](Json& j) { j["version"] = 2; }), kFieldsInvalid},
      {"version 0", full([](Json& j) { j["version"] = 0; }), kFieldsInvalid},
      {"version as text", full([](Json& j) { j["version"] = "1"; }), kFieldsInvalid},
      {"version as fraction", full([](Json& j) { j["version"] = 1.0; }), kFieldsInvalid},
      {"version missing", full([](Json& j) { j.erase("version"); }), kFieldsInvalid},
      {"stray key", full([](Json& j) { j["note"] = "x"; }), kFieldsInvalid},
      {"stray null key", full([](Json& j) { j["capability"] = nullptr; }), kFieldsInvalid},
      // Types.
      {"start id missing", full([](Json& j) { j.erase("start_id"); }), kFieldsInvalid},
      {"verification id a number", full([](Json& j) { j["verification_id"] = 7; }), kFieldsInvalid},
      {"request id null", full([](Json& j) { j["request_id"] = nullptr; }), kFieldsInvalid},
      {"state missing", full([](Json& j) { j.erase("state"); }), kFieldsInvalid},
      {"intake id a number", full([](Json& j) { j["intake_id"] = 1; }), kFieldsInvalid},
      {"reissue id an object", full([](Json& j) { j["reissue_id"] = Json::object(); }), kFieldsInvalid},
      {"owner key id a number", full([](Json& j) { j["candidate_owner_key_id"] = 1; }), kFieldsInvalid},
      {"acknowledgement as text", full([](Json& j) { j["reissue_acknowledged"] = "true"; }), kFieldsInvalid},
      {"context as text", full([](Json& j) { j["context"] = "context"; }), kFieldsInvalid},
      {"target as array", full([](Json& j) { j["target"] = Json::array(); }), kFieldsInvalid},
      {"receipt as number", full([](Json& j) { j["receipt"] = 1; }), kFieldsInvalid},
      // The nested readers' own checks.
      {"context with a stray key", full([](Json& j) { j["context"]["note"] = 1; }),
       "FormatException: API response fields do not match contract."},
      {"context generations", full([](Json& j) { j["context"]["candidate_generation"] = 4; }),
       "FormatException: Recovery generations are invalid."},
      {"receipt with a progress outcome", full([](Json& j) { j["receipt"]["level2_kyc_outcome"] = "not_admitted"; }),
       "FormatException: API response fields do not match contract."},
      {"receipt target digest", full([](Json& j) { j["receipt"]["target"]["target_signing_key_sha256"] = "x"; }),
       "FormatException: Recovery receipt changed its key binding."},
      // Ids, one field at a time.
      {"upper-case start id", full([](Json& j) { j["start_id"] = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"; }),
       kIdInvalid},
      {"upper-case verification id",
       full([](Json& j) { j["verification_id"] = "B2C3D4E5-f6a7-4b8c-9d0e-1f2a3b4c5d6e"; }), kIdInvalid},
      {"upper-case request id", full([](Json& j) { j["request_id"] = "c3d4e5f6-a7b8-4c9d-8e1f-2A3B4C5D6E7F"; }),
       kIdInvalid},
      {"upper-case intake id", full([](Json& j) { j["intake_id"] = "D4E5F6A7-B8C9-4D0E-9F2A-3B4C5D6E7F80"; }),
       kIdInvalid},
      {"upper-case reissue id", full([](Json& j) { j["reissue_id"] = "E5F6A7B8-C9D0-4E1F-8A3B-4C5D6E7F8091"; }),
       kIdInvalid},
      {"upper-case owner key id",
       full([](Json& j) { j["candidate_owner_key_id"] = "F6A7B8C9-D0E1-4F2A-9B4C-5D6E7F8091A2"; }), kIdInvalid},
      {"start id without hyphens", full([](Json& j) { j["start_id"] = "a1b2c3d4e5f64a7b8c9d0e1f2a3b4c5d"; }),
       kIdInvalid},
      // Bindings.
      {"context without intake id", prepared([](Json& j) { j.erase("intake_id"); }), kBindingInvalid},
      {"target without context", prepared([](Json& j) { j.erase("context"); }), kBindingInvalid},
      {"target of another generation", prepared([](Json& j) { j["target"]["candidate_generation"] = 4; }),
       kBindingInvalid},
      {"target without owner key id", prepared([](Json& j) { j.erase("candidate_owner_key_id"); }), kBindingInvalid},
      {"receipt without target", full([](Json& j) {
         // The owner key id goes together with the target. Left behind, it could be the cause of
         // the refusal, and the shared message would not show that the receipt was not the reason.
         j.erase("target");
         j.erase("candidate_owner_key_id");
       }),
       kBindingInvalid},
      {"receipt of another intake", full([](Json& j) { j["receipt"]["intake_id"] = kOtherId; }), kBindingInvalid},
      {"receipt of another trigger", full([](Json& j) { j["receipt"]["trigger_id"] = kOtherId; }), kBindingInvalid},
      {"receipt of another target device", full([](Json& j) { j["receipt"]["target"]["target_device_id"] = kOtherId; }),
       kBindingInvalid},
      {"receipt of another install",
       full([](Json& j) { j["receipt"]["target"]["target_client_install_id"] = kOtherId; }), kBindingInvalid},
      // State.
      {"unknown state", full([](Json& j) { j["state"] = "DONE"; }), kStateInvalid},
      {"lower-case state", full([](Json& j) { j["state"] = "recovery_grace"; }), kStateInvalid},
      {"empty state", full([](Json& j) { j["state"] = ""; }), kStateInvalid},
      // The first violated rule wins: ids, then bindings, then state.
      {"id before binding and state", prepared([](Json& j) {
         // Three rules are broken at once, and only the id message may come out. The reissue id is
         // the one spoiled because the intake id is removed on the next line to break the binding.
         j["reissue_id"] = "E5F6A7B8-C9D0-4E1F-8A3B-4C5D6E7F8091";
         j.erase("intake_id");
         j["state"] = "DONE";
       }),
       kIdInvalid},
      {"binding before state", prepared([](Json& j) {
         // The same record with valid ids, leaving a context without its intake id and an unknown
         // state. The binding message must now win over the state message.
         j.erase("intake_id");
         j["state"] = "DONE";
       }),
       kBindingInvalid},
  };
  for (const ReadCase& c : cases) {
    // All cases share the one expectation below, so its line number cannot tell which one failed;
    // the trace adds the case name to the report.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFailure(c.json()), c.failure);
  }
  // The record each case starts from is itself valid.
  EXPECT_EQ(readFailure(fullJson()), "no failure");
  // If this base were refused, the cases built on it could match their expected text for a reason
  // other than their own change.
  EXPECT_EQ(readFailure(preparedJson()), "no failure");
}

TEST(CurrentRecoveryIntakeRecordTest, EveryStateReadsAndOnlyTheEndingOnesAreTerminal) {
  // The journal relies on this split. A terminal record gives out no capability and accepts no new
  // one, may be cleared as the active intake, and keeps its state apart from one exception for
  // stale intakes. A new state therefore needs a deliberate value here.
  const std::vector<std::pair<std::string, bool>> states = {
      {"PENDING_EMAIL", false},
      {"EMAIL_VERIFIED", false},
      {"TARGET_PREPARED", false},
      {"RECOVERY_REQUESTED", false},
      {"RECOVERY_GRACE", false},
      {"RECOVERY_RELEASED", false},
      {"REKEY_GRACE", false},
      {"WITHDRAWN", true},
      {"EXPIRED", true},
      {"STALE", true},
      {"PURGED", true},
      {"RECOVERY_CANCELLED", true},
      {"RECOVERY_SUPERSEDED_BY_DEATH", true},
      {"COMPLETED", true},
  };
  for (const auto& [state, terminal] : states) {
    SCOPED_TRACE(state);
    Json json = fullJson();
    // Only the record's own state changes; the receipt inside still says RECOVERY_GRACE. The
    // reader accepts the pair, and even PENDING_EMAIL beside a receipt, so it does not tie the
    // state to the values present.
    json["state"] = state;
    EXPECT_EQ(CurrentRecoveryIntakeRecord::fromJson(json).isTerminal(), terminal);
  }
}

TEST(CurrentRecoveryIntakeRecordTest, CopyWithReplacesWhatIsSetAndChecksTheResult) {
  const CurrentRecoveryIntakeRecord prepared = CurrentRecoveryIntakeRecord::fromJson(preparedJson());
  const CurrentRecoveryIntakeRecord full = CurrentRecoveryIntakeRecord::fromJson(fullJson());

  // Adding the receipt and its state turns the prepared record into the full one.
  CurrentRecoveryIntakeChange receipt;
  receipt.receipt = full.receipt();
  receipt.state = "RECOVERY_GRACE";
  const CurrentRecoveryIntakeRecord grown = prepared.copyWith(receipt);
  // Equality with the full record also proves that the ids, context, target and owner key id were
  // carried over, since the change did not mention them.
  EXPECT_EQ(grown, full);
  EXPECT_EQ(writeJson(grown.toJson()), kFullRecordText);

  // Each member set replaces only its own value.
  CurrentRecoveryIntakeChange reissue;
  reissue.verificationId = kOtherId;
  reissue.reissueId = kOtherId;
  // False is a value to set, not a sign that nothing was set: the full record holds true, and the
  // copy must hold false.
  reissue.reissueAcknowledged = false;
  const CurrentRecoveryIntakeRecord changed = full.copyWith(reissue);
  EXPECT_EQ(changed.verificationId(), kOtherId);
  EXPECT_EQ(changed.reissueId(), kOtherId);
  EXPECT_FALSE(changed.reissueAcknowledged());
  EXPECT_EQ(changed.startId(), kStart);
  EXPECT_EQ(changed.requestId(), kRequest);
  EXPECT_EQ(changed.receipt(), full.receipt());
  // A change with nothing set must give an equal record, so no member's default may overwrite a
  // value.
  EXPECT_EQ(full.copyWith(CurrentRecoveryIntakeChange{}), full);

  // The copy is checked as any construction.
  CurrentRecoveryIntakeChange otherIntake;
  // The new intake id is well formed, but the receipt carried over still names the old one, so the
  // copy fails as a binding and not as an id.
  otherIntake.intakeId = kOtherId;
  EXPECT_EQ(failureText([&] { full.copyWith(otherIntake); }), kBindingInvalid);
  CurrentRecoveryIntakeChange badId;
  badId.verificationId = "not-an-id";
  EXPECT_EQ(failureText([&] { full.copyWith(badId); }), kIdInvalid);
  CurrentRecoveryIntakeChange badState;
  badState.state = "FINISHED";
  EXPECT_EQ(failureText([&] { full.copyWith(badState); }), kStateInvalid);

  // A context cannot come before the intake id.
  const CurrentRecoveryIntakeRecord fresh =
      CurrentRecoveryIntakeRecord::fromJson(parseJsonObject(kFreshRecordText, "test"));
  CurrentRecoveryIntakeChange verified;
  verified.context = full.context();
  EXPECT_EQ(failureText([&] { fresh.copyWith(verified); }), kBindingInvalid);
  // The same change object still holds the context, so this adds only what was missing. The copy
  // then succeeds without a target or a receipt, which shows that a context needs neither.
  verified.intakeId = kIntake;
  verified.state = "EMAIL_VERIFIED";
  EXPECT_EQ(fresh.copyWith(verified).context(), full.context());
}

TEST(CurrentRecoveryIntakeRecordTest, PrintsItsStoredText) {
  std::ostringstream out;
  // GoogleTest uses this operator to print records when a comparison fails, so a mismatch shows up
  // as readable JSON.
  out << CurrentRecoveryIntakeRecord::fromJson(parseJsonObject(kFreshRecordText, "test"));
  EXPECT_EQ(out.str(), kFreshRecordText);
}

}  // namespace
}  // namespace zelvane
