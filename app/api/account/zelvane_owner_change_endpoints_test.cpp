// The owner-change code start: its body, the challenge reader, the locked
// refusal and the typed failures of the start against the fake app server.
#include "app/api/account/zelvane_owner_change_endpoints.h"

#include <gtest/gtest.h>

#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "tests/support/app_server/fake_account_routes.h"

namespace zelvane {
namespace {

using Access = FakeAppServer::Access;
constexpr const char* kUser = FakeAccountRoutes::kUser;
// Lowercase on purpose: the challenge reader refuses the same UUID in capitals, as
// RefusesMalformedChallenges shows.
constexpr char kChallengeId[] = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";

// The text must parse, since the optional is dereferenced without a check; pass well-formed
// literals.
UtcInstant instant(const char* text) { return *parseIso8601(text); }

// Bodies are compared as written text, so key order counts: "name" comes before "email", which is
// the order toJson inserts them in and not the alphabetical one.
TEST(ZelvaneOwnerChangeCodeStartTest, BodyKeysInOrderWithTrimmedTexts) {
  using A = ZelvaneOwnerChangeAction;
  struct Case {
    ZelvaneOwnerChangeCodeStart start;
    bool newCode;
    std::string expected;  // JSON text or failure text
  };
  // The start's fields stand in declaration order: action, beneficiary id, name, email, days. The
  // fifth row fills in all of them and shows that toJson does not tie fields to the action: an
  // addBeneficiary start still sends its beneficiary_id and frequency. The blank rows use "",
  // spaces and a tab, which must all be refused because texts are trimmed before the emptiness
  // check.
  const Case cases[] = {
      {{A::addBeneficiary, std::nullopt, " Ada ", " ada@example.com ", std::nullopt},
       false,
       R"({"action":"beneficiary_add","name":"Ada","email":"ada@example.com"})"},
      {{A::changeBeneficiaryEmail, "b-1", std::nullopt, "new@example.com", std::nullopt},
       false,
       R"({"action":"beneficiary_email_change","beneficiary_id":"b-1","email":"new@example.com"})"},
      {{A::removeBeneficiary, " b-1 ", std::nullopt, std::nullopt, std::nullopt},
       true,
       R"({"action":"beneficiary_remove","beneficiary_id":"b-1","new_code":true})"},
      {{A::changeCheckInInterval, std::nullopt, std::nullopt, std::nullopt, 90},
       false,
       R"({"action":"checkin_interval_change","heartbeat_frequency_days":90})"},
      {{A::addBeneficiary, "b", "n", "e", 15},
       true,
       R"({"action":"beneficiary_add","beneficiary_id":"b","name":"n","email":"e","heartbeat_frequency_days":15,"new_code":true})"},
      {{A::removeBeneficiary, "  ", std::nullopt, std::nullopt, std::nullopt},
       false,
       "Invalid argument(s) (beneficiary_id): beneficiary_id must not be empty"},
      {{A::addBeneficiary, std::nullopt, "", "a@b", std::nullopt},
       false,
       "Invalid argument(s) (name): name must not be empty"},
      {{A::changeBeneficiaryEmail, "b", std::nullopt, "\t", std::nullopt},
       false,
       "Invalid argument(s) (email): email must not be empty"},
      {{A::changeCheckInInterval, std::nullopt, std::nullopt, std::nullopt, 45},
       false,
       "Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string actual;
    // Success and failure end in the same string, so one comparison covers both, and a row that
    // succeeds where it should fail shows up as a mismatch.
    try {
      actual = writeJson(c.start.toJson(c.newCode));
    } catch (const ZelvaneException& e) {
      actual = e.text();
    }
    EXPECT_EQ(actual, c.expected);
  }
}

TEST(ZelvaneOwnerChangeCodeChallengeTest, ReadsTheChallenge) {
  // Both extra values would be refused if they were read: "NOT-READ" is no UUID and 7 is no text.
  // Passing proves that the reader stops at "code_required": false.
  ZelvaneOwnerChangeCodeChallenge none = ZelvaneOwnerChangeCodeChallenge::fromJson(
      Json::parse(R"({"code_required":false,"challenge_id":"NOT-READ","expires_at":7})"));
  EXPECT_EQ(none, ZelvaneOwnerChangeCodeChallenge{});
  EXPECT_EQ(none.delivery, ZelvaneEmailCodeDelivery::notRequired);

  // Each piece brings its own trailing comma, so the empty one drops the key and still leaves
  // valid JSON. A wrong case, a number and a missing key must all give unknown instead of a
  // failure, so an unfamiliar delivery does not cost the owner the challenge.
  const std::pair<std::string, ZelvaneEmailCodeDelivery> deliveries[] = {
      {R"("delivery":"sent",)", ZelvaneEmailCodeDelivery::sent},
      {R"("delivery":"resumed",)", ZelvaneEmailCodeDelivery::resumed},
      {R"("delivery":"Sent",)", ZelvaneEmailCodeDelivery::unknown},
      {R"("delivery":3,)", ZelvaneEmailCodeDelivery::unknown},
      {"", ZelvaneEmailCodeDelivery::unknown},
  };
  for (const auto& [delivery, expected] : deliveries) {
    SCOPED_TRACE(delivery);
    // One date has whole seconds and the other a fraction (.250), as the reader must accept both
    // forms.
    ZelvaneOwnerChangeCodeChallenge challenge = ZelvaneOwnerChangeCodeChallenge::fromJson(
        Json::parse(std::string(R"({"code_required":true,"challenge_id":")") + kChallengeId + "\"," + delivery +
                    R"("expires_at":"2030-01-01T00:10:00Z","new_code_available_at":"2030-01-01T00:01:00.250Z"})"));
    EXPECT_TRUE(challenge.codeRequired);
    EXPECT_EQ(challenge.challengeId, kChallengeId);
    EXPECT_EQ(challenge.delivery, expected);
    EXPECT_EQ(challenge.expiresAt, instant("2030-01-01T00:10:00Z"));
    EXPECT_EQ(challenge.newCodeAvailableAt, instant("2030-01-01T00:01:00.250Z"));
  }
}

// The reader stops at the first bad field, so each expected text also pins the order of the
// checks. The row without challenge_id lacks new_code_available_at too, yet challenge_id is the
// one reported.
TEST(ZelvaneOwnerChangeCodeChallengeTest, RefusesMalformedChallenges) {
  // A valid beginning for the rows about dates, so that the reader gets past challenge_id and
  // fails at the date under test.
  const std::string head = std::string(R"({"code_required":true,"challenge_id":")") + kChallengeId + "\",";
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "FormatException: API response field \"code_required\" must be a boolean"},
      {R"({"code_required":"false"})", "FormatException: API response field \"code_required\" must be a boolean"},
      {R"({"code_required":true,"expires_at":"2030-01-01T00:10:00Z"})",
       "FormatException: API response field \"challenge_id\" must be a non-empty string"},
      {R"({"code_required":true,"challenge_id":"5A4B3C2D-1E0F-4A9B-8C7D-6E5F4A3B2C1D"})",
       "FormatException: challenge_id must be a canonical lowercase UUID."},
      {head + R"("expires_at":"2030-01-01T00:10:00+00:00","new_code_available_at":"2030-01-01T00:01:00Z"})",
       "FormatException: API response field \"expires_at\" must be a UTC instant"},
      {head + R"("expires_at":"2030-01-01T00:10Z","new_code_available_at":"2030-01-01T00:01:00Z"})",
       "FormatException: API response field \"expires_at\" must be a UTC instant"},
      {head + R"("expires_at":"2030-01-01T00:10:00Z"})",
       "FormatException: API response field \"new_code_available_at\" must be a non-empty string"},
  };
  for (const auto& [text, failure] : cases) {
    SCOPED_TRACE(text);
    try {
      ZelvaneOwnerChangeCodeChallenge::fromJson(Json::parse(text));
      // Without this line a row that is wrongly accepted would pass unnoticed, as the comparison
      // sits in the handler.
      ADD_FAILURE() << "accepted";
    } catch (const ZelvaneException& e) {
      EXPECT_EQ(e.text(), failure);
    }
  }
}

TEST(ZelvaneOwnerChangeCodeLockedExceptionTest, RecognisesTheLockAndItsEnd) {
  const std::string prefix = "owner_change_code_locked;available_at=";
  // The last member is the expected end of the lock, and an empty one means that tryFrom must
  // return none. In the third row the outer blanks are trimmed, the text is cut at ';' and the
  // blanks around the instant are trimmed again. "+00:00" names the same moment as "Z" but is
  // refused, and a 403 is no lock even with a perfect message.
  const std::tuple<int, std::string, std::optional<UtcInstant>> cases[] = {
      {429, prefix + "2030-01-01T00:00:00Z", instant("2030-01-01T00:00:00Z")},
      {429, prefix + "2030-01-01T00:00:00Z;attempts=5", instant("2030-01-01T00:00:00Z")},
      {429, "  " + prefix + " 2030-01-01T00:00:00.5Z ;x ", instant("2030-01-01T00:00:00.5Z")},
      {429, prefix + "soon", std::nullopt},
      {429, prefix + "2030-01-01T00:00:00+00:00", std::nullopt},
      {429, prefix, std::nullopt},
      {429, "owner_change_code_locked", std::nullopt},
      {403, prefix + "2030-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& [status, message, end] : cases) {
    SCOPED_TRACE(message);
    ZelvaneApiException refusal(status, message, "/v1/users/u/owner-change-codes", "locked");
    std::optional<ZelvaneOwnerChangeCodeLockedException> locked =
        ZelvaneOwnerChangeCodeLockedException::tryFrom(refusal);
    // Has to be the fatal ASSERT: if a lock were found where none is expected, the code below
    // would dereference an empty end.
    ASSERT_EQ(locked.has_value(), end.has_value());
    if (!locked) continue;
    EXPECT_EQ(locked->availableAt(), *end);
    EXPECT_EQ(locked->statusCode(), status);
    // The message must come through as received, with the outer blanks that tryFrom trims for its
    // own matching.
    EXPECT_EQ(locked->message(), message);
    EXPECT_EQ(locked->path(), refusal.path());
    EXPECT_EQ(locked->code(), "locked");
  }
}

// The kind of failure a start ends with.
std::string kindOf(QCoro::Task<ZelvaneOwnerChangeCodeChallenge> task) {
  // C++ takes the first handler that fits, so the locked handler must stay above the one for its
  // base class ZelvaneApiException. In the other order a lock would be reported as "api: ".
  try {
    // The challenge is dropped, as callers of kindOf care about the failure alone.
    runToCompletion(std::move(task));
  } catch (const BeneficiaryDeliveryEmailRetainedForReleaseException& e) {
    return "delivery email retained: " + e.text();
  } catch (const BeneficiaryRetainedForReleaseException& e) {
    return "beneficiary retained: " + e.text();
  } catch (const ZelvaneOwnerChangeCodeLockedException& e) {
    // The end of the lock goes into the text so that the comparison checks the parsed instant as
    // well as the type.
    return "locked until " + std::to_string(e.availableAt().secondsSinceEpoch()) + ": " + e.text();
  } catch (const ZelvaneApiException& e) {
    return "api: " + e.text();
  } catch (const ZelvaneException& e) {
    return "other: " + e.text();
  }
  // No test expects this text, so a start that succeeds by mistake fails its comparison.
  return "no failure";
}

TEST(ZelvaneOwnerChangeEndpointsTest, StartSendsThePlannedChangeAndReadsTheChallenge) {
  FakeAccountRoutes h;
  const std::string path = FakeAccountRoutes::userPath() + "/owner-change-codes";
  h.answer(
      "POST", path, Access::session,
      FakeAppServer::json(200, Json::parse(std::string(R"({"code_required":true,"challenge_id":")") + kChallengeId +
                                           R"(","delivery":"resumed","expires_at":"2030-01-01T00:10:00Z",)"
                                           R"("new_code_available_at":"2030-01-01T00:01:00Z"})")));
  // Calling through a const reference makes sure that the start stays usable on a const client.
  const ZelvaneApiClient& client = h.client;
  // The 30 is the days field; the three nullopts before it are the beneficiary id, name and email,
  // which must not appear in the body.
  ZelvaneOwnerChangeCodeStart start{ZelvaneOwnerChangeAction::changeCheckInInterval, std::nullopt, std::nullopt,
                                    std::nullopt, 30};
  ZelvaneOwnerChangeCodeChallenge challenge =
      runToCompletion(client.startOwnerChangeCode(false, h.token, start, kUser));
  EXPECT_EQ(challenge.delivery, ZelvaneEmailCodeDelivery::resumed);
  EXPECT_EQ(challenge.challengeId, kChallengeId);
  const FakeAppServerRecord& record = h.lastRecord();
  EXPECT_EQ(record.request.method, "POST");
  EXPECT_EQ(record.request.target, path);
  // The request must carry a proof that the fake server could verify, besides the bearer token
  // checked next.
  EXPECT_TRUE(record.proofVerified);
  EXPECT_EQ(record.request.header("authorization"), "Bearer " + h.token);
  // With newCode false the key is left out altogether; it is not sent as "new_code":false.
  EXPECT_EQ(h.lastBody(), R"({"action":"checkin_interval_change","heartbeat_frequency_days":30})");

  // A fresh code is asked for with "new_code".
  runToCompletion(client.startOwnerChangeCode(true, h.token, start, kUser));
  EXPECT_EQ(h.lastBody(), R"({"action":"checkin_interval_change","heartbeat_frequency_days":30,"new_code":true})");

  // A frequency outside the rule fails before anything is sent.
  start.heartbeatFrequencyDays = 45;
  // Counted after the two good starts, so the comparison below concerns the refused one alone.
  const std::size_t sent = h.requestCount();
  // The prefix "other: " matters as much as the message: the refusal comes from the argument check
  // and must not look like a server answer.
  EXPECT_EQ(kindOf(client.startOwnerChangeCode(false, h.token, start, kUser)),
            "other: Invalid argument(s) (frequencyDays): Heartbeat frequency must be one of 15, 30, 60, or 90 days.");
  EXPECT_EQ(h.requestCount(), sent);
}

// Runs each refusal through the client and the fake server, so it covers the order of the tests in
// the endpoint as well as the matching itself.
TEST(ZelvaneOwnerChangeEndpointsTest, RefusalsBecomeTheirTypedFailures) {
  const std::string path = FakeAccountRoutes::userPath() + "/owner-change-codes";
  // Taken from the shared constants because the match is exact: below, the same message with one
  // space added stays a plain ZelvaneApiException.
  const std::string removal(kBeneficiaryRetainedForReleaseMessage);
  const std::string email(kBeneficiaryDeliveryEmailRetainedMessage);
  const std::string at = "ZelvaneApiException(";
  struct Case {
    int status;
    Json body;
    std::string kind;
  };
  // The code alone is enough for the delivery e-mail refusal (first row, message "changed"), and
  // so is its message without a code (second row). The removal message leads to the beneficiary
  // refusal when no code comes with it. A 429 whose time cannot be read ("later") and a 403 with a
  // valid lock message both pass through unchanged. 1893456000 is 2030-01-01T00:00:00Z in seconds
  // since the epoch.
  const Case cases[] = {
      {409,
       {{"error", "changed"}, {"code", "beneficiary_retained_for_release"}},
       "delivery email retained: " + at + "409) " + path + ": changed"},
      {409, {{"error", email}}, "delivery email retained: " + at + "409) " + path + ": " + email},
      // The delivery-e-mail test comes first, even with the removal message.
      {409,
       {{"error", removal}, {"code", "beneficiary_retained_for_release"}},
       "delivery email retained: " + at + "409) " + path + ": " + removal},
      {409, {{"error", removal}}, "beneficiary retained: " + at + "409) " + path + ": " + removal},
      {409, {{"error", removal + " "}}, "api: " + at + "409) " + path + ": " + removal + " "},
      {429,
       {{"error", "owner_change_code_locked;available_at=2030-01-01T00:00:00Z;retry=1"}},
       "locked until 1893456000: " + at + "429) " + path +
           ": owner_change_code_locked;available_at=2030-01-01T00:00:00Z;retry=1"},
      {429,
       {{"error", "owner_change_code_locked;available_at=later"}},
       "api: " + at + "429) " + path + ": owner_change_code_locked;available_at=later"},
      {403,
       {{"error", "owner_change_code_locked;available_at=2030-01-01T00:00:00Z"}},
       "api: " + at + "403) " + path + ": owner_change_code_locked;available_at=2030-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new fake server for each row, so no answer set for an earlier row can reach a later one.
    FakeAccountRoutes h;
    h.answer("POST", path, Access::session, FakeAppServer::json(c.status, c.body));
    const ZelvaneApiClient& client = h.client;
    // The same removal is planned in all rows, which shows that the typed failure depends on the
    // server's answer and not on the action asked for.
    ZelvaneOwnerChangeCodeStart start{ZelvaneOwnerChangeAction::removeBeneficiary, "b-1", std::nullopt, std::nullopt,
                                      std::nullopt};
    EXPECT_EQ(kindOf(client.startOwnerChangeCode(false, h.token, start, kUser)), c.kind);
  }
}

}  // namespace
}  // namespace zelvane
