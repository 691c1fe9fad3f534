/*
 * Exercises the two readers that turn stored or answered JSON into typed values,
 * readJournaledStepUp and lifecycleReceiptOf. The refusal tests walk tables that pair a bad input
 * with the exact error text expected, so both the kind of error and its wording are pinned.
 * failureOf joins the two halves by turning a thrown ZelvaneException into its text. The
 * acceptance tests then check what the same readers return for well-formed input. The tests share
 * constants but no changing state, so their order does not matter.
 */
#include "app/key_authority/client/key_authority_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/key_authority/client/key_authority_errors.h"

namespace zelvane {
namespace {

// The text of what `read` fails with, or "read" when it answers.
std::string failureOf(const std::function<void()>& read) {
  // An input that is wrongly accepted yields "read", which equals no expected text, so the
  // comparison in the caller fails. An exception of another type is not caught here and fails the
  // test on its own.
  try {
    read();
    return "read";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

Json json(const char* text) { return parseJson(text, "test JSON"); }

// The two texts differ so that a table row can show which branch refused the body: the one for
// mfa-aal2 or the one for the e-mail policies.
constexpr char kMfaMessage[] = "MFA body cannot carry email confirmation.";
constexpr char kEmailMessage[] = "Body email confirmation is invalid.";

TEST(KeyAuthorityJournaledStepUp, RefusesEveryBodyItCannotReadWithItsOwnText) {
  const std::string notObject = "Invalid argument(s) (body): Must be a JSON object.";
  const std::string policy = "KeyAuthorityProtocolException: Canonical Key Authority step-up policy is invalid.";
  // The rows follow the reader's checks. First come values that are not objects, including an
  // array and a bare text that hold a valid policy name. Then come objects whose policy is absent,
  // null or an array. The last three have a known policy and so reach the e-mail check: the text
  // "1" is refused because it is not an integer, and the integer 1 is refused under mfa-aal2,
  // which allows no time at all.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), notObject},
      {Json::array(), notObject},
      {json(R"(["mfa-aal2"])"), notObject},
      {Json("mfa-aal2"), notObject},
      {Json(7), notObject},
      {Json::object(), policy},
      {json(R"({"email_confirmed_at":null})"), policy},
      {json(R"({"step_up_policy":null,"email_confirmed_at":null})"), policy},
      {json(R"({"step_up_policy":["mfa-aal2"],"email_confirmed_at":null})"), policy},
      {json(R"({"step_up_policy":"device-email-recent"})"),
       std::string("KeyAuthorityProtocolException: ") + kEmailMessage},
      {json(R"({"step_up_policy":"device-email-chain","email_confirmed_at":"1"})"),
       std::string("KeyAuthorityProtocolException: ") + kEmailMessage},
      {json(R"({"step_up_policy":"mfa-aal2","email_confirmed_at":1})"),
       std::string("KeyAuthorityProtocolException: ") + kMfaMessage},
  };
  for (const auto& [body, text] : cases) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(failureOf([&] { ka::readJournaledStepUp(body, kMfaMessage, kEmailMessage); }), text);
  }
}

TEST(KeyAuthorityJournaledStepUp, ReadsThePolicyAndTheEmailTime) {
  struct Case {
    const char* body;
    KeyAuthorityStepUpPolicy policy;
    std::optional<UtcInstant> emailConfirmedAt;
  };
  // A null and an absent "email_confirmed_at" must both read as no time, and 1700000000 must read
  // as whole seconds.
  const std::vector<Case> cases = {
      {R"({"step_up_policy":"mfa-aal2","email_confirmed_at":null})", KeyAuthorityStepUpPolicy::mfaAal2, std::nullopt},
      {R"({"step_up_policy":"mfa-aal2"})", KeyAuthorityStepUpPolicy::mfaAal2, std::nullopt},
      {R"({"step_up_policy":"device-email-recent","email_confirmed_at":1700000000})",
       KeyAuthorityStepUpPolicy::deviceEmailRecent, UtcInstant::fromSeconds(1700000000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto [policy, email] = ka::readJournaledStepUp(json(c.body), kMfaMessage, kEmailMessage);
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(email, c.emailConfirmedAt);
  }
}

// Each of the eight members has a value of its own, so a reader that mixed up two of them would
// fail the copy test. Values such as "d" for a digest are enough, because this reader checks
// member types and not digest forms.
constexpr char kReceiptRecord[] =
    R"({"operation_id":"o","idempotency_key":"i","owner_id":"w","receipt_id":"r","receipt_payload":{"version":"v"},)"
    R"("receipt_payload_sha256":"d","receipt_signature":"s","receipt_signing_key_version":3})";

TEST(KeyAuthorityLifecycleReceipt, RefusesARecordItCannotReadWithItsOwnText) {
  const std::string notObject = "Invalid argument(s) (record): Must be a JSON object.";
  // Parses the record afresh on each call, so a member removed for one row is still there for the
  // next.
  auto without = [](const char* name) {
    Json record = json(kReceiptRecord);
    record.erase(name);
    return record;
  };
  auto with = [](const char* name, Json value) {
    Json record = json(kReceiptRecord);
    record[name] = std::move(value);
    return record;
  };
  auto lacking = [](const char* what) { return std::string("Invalid argument(s) (record): Lacks ") + what + "."; };
  // An empty object lacks all eight members, yet the text names operation_id, which fixes that
  // member as the first one checked. A missing member and one of the wrong type give the same
  // text: "{}" is a text and not an object, and both "3" and 3.5 fail as integers.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), notObject},
      {Json::array(), notObject},
      {json(R"(["o"])"), notObject},
      {Json("o"), notObject},
      {Json::object(), lacking("a text member operation_id")},
      {without("operation_id"), lacking("a text member operation_id")},
      {with("operation_id", Json()), lacking("a text member operation_id")},
      {without("idempotency_key"), lacking("a text member idempotency_key")},
      {with("owner_id", Json(1)), lacking("a text member owner_id")},
      {without("receipt_id"), lacking("a text member receipt_id")},
      {without("receipt_payload"), lacking("an object member receipt_payload")},
      {with("receipt_payload", Json("{}")), lacking("an object member receipt_payload")},
      {without("receipt_payload_sha256"), lacking("a text member receipt_payload_sha256")},
      {with("receipt_signature", Json::array()), lacking("a text member receipt_signature")},
      {without("receipt_signing_key_version"), lacking("an integer member receipt_signing_key_version")},
      {with("receipt_signing_key_version", Json("3")), lacking("an integer member receipt_signing_key_version")},
      {with("receipt_signing_key_version", Json(3.5)), lacking("an integer member receipt_signing_key_version")},
  };
  for (const auto& [record, text] : cases) {
    SCOPED_TRACE(record.dump());
    EXPECT_EQ(failureOf([&] { ka::lifecycleReceiptOf(KeyAuthorityLifecycleAction::advanceCandidate, record, "S"); }),
              text);
  }
}

TEST(KeyAuthorityLifecycleReceipt, CopiesTheMembersOfACheckedRecord) {
  // The record holds neither an action nor a state, so both of these must come from the arguments.
  const auto receipt =
      ka::lifecycleReceiptOf(KeyAuthorityLifecycleAction::commitHeartbeatGeneration, json(kReceiptRecord), "COMMITTED");
  EXPECT_EQ(receipt.action, KeyAuthorityLifecycleAction::commitHeartbeatGeneration);
  EXPECT_EQ(receipt.operationId, "o");
  EXPECT_EQ(receipt.idempotencyKey, "i");
  EXPECT_EQ(receipt.ownerId, "w");
  EXPECT_EQ(receipt.receiptId, "r");
  EXPECT_EQ(receipt.state, "COMMITTED");
  EXPECT_EQ(receipt.receiptPayload, json(R"({"version":"v"})"));
  EXPECT_EQ(receipt.receiptPayloadSha256, "d");
  EXPECT_EQ(receipt.receiptSignature, "s");
  EXPECT_EQ(receipt.receiptSigningKeyVersion, 3);
}

}  // namespace
}  // namespace zelvane
