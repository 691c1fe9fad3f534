// The records read from the assistant's answers.
#include <gtest/gtest.h>

#include "app/api/account/account_json.h"
#include "app/assistant/account_conversation_created.h"
#include "app/assistant/account_conversation_state.h"
#include "app/assistant/account_conversation_turn.h"
#include "app/assistant/account_current_conversation.h"
#include "app/assistant/account_voice_bootstrap.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// An id the coordinate check accepts. One row below drops its first character to get an id that is
// refused.
constexpr char kId[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// Serves both as the id sent and as the id echoed in the turn fixture.
constexpr char kRequestId[] = "0f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// The text with the first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is replaced. Replacing "{" therefore adds a member at the front of the
  // outer object, and "08:10:00Z" hits the expiry, as the server time in the fixtures reads
  // 08:00:00Z.
  const std::size_t at = text.find(from);
  // Without this a row whose target is misspelt would test the unchanged fixture.
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
  return text.replace(at, from.size(), to);
}

// Runs one read and gives "ok" or the message of the FormatException. The record itself is thrown
// away, so the tables check only whether and why a text is refused.
template <typename Read>
std::string outcomeOf(Read read) {
  try {
    read();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "ok";
}

// Dereferences the parsed result at once, so the text has to be a valid ISO 8601 time.
UtcInstant at(const char* text) { return *parseIso8601(text); }

// A version 1 answer, which is marked by having no "contractVersion". Its expiry lies exactly ten
// minutes after the server time, the longest lifetime that passes.
const std::string kCreated =
    std::string(R"({"conversationId":")") + kId +
    R"(","expiresAt":"2024-05-01T08:10:00Z","serverNow":"2024-05-01T08:00:00Z","maxTurns":null,"voiceAvailable":true})";

TEST(AccountConversationCreatedTest, ReadsAndRefuses) {
  AccountConversationCreated created = AccountConversationCreated::fromJson(decodeAccountObject(kCreated));
  EXPECT_EQ(created.id, kId);
  EXPECT_EQ(created.expiresAt, at("2024-05-01T08:10:00Z"));
  EXPECT_EQ(created.serverNow, at("2024-05-01T08:00:00Z"));
  EXPECT_TRUE(created.voiceAvailable);

  // Version 2 swaps the plain expiry for a lifetime object; "unlimited" must read as no expiry at
  // all.
  const std::string v2 =
      with(kCreated, R"("expiresAt":"2024-05-01T08:10:00Z")", R"("contractVersion":2,"lifetime":{"kind":"unlimited"})");
  EXPECT_FALSE(AccountConversationCreated::fromJson(decodeAccountObject(v2)).expiresAt);

  // The rows each spoil one thing in a good answer. An expiry of 08:10:01 is one second too far
  // ahead, and 08:00:00 equals the server time, which counts as over. Naming version 1 outright is
  // refused, and a version 2 answer may not carry "expiresAt" next to its lifetime.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "Invalid Account response shape"},
      {with(kCreated, R"("maxTurns":null)", R"("maxTurns":20)"), "Account has no turn quota"},
      {with(kCreated, "{", R"({"contractVersion":1,)"), "Unsupported Account contract"},
      {with(kCreated, "{", R"({"extra":1,)"), "Invalid Account response shape"},
      {with(kCreated, "08:10:00Z", "08:10:01Z"), "Invalid Account deadline"},
      {with(kCreated, "08:10:00Z", "08:00:00Z"), "Invalid Account deadline"},
      {with(kCreated, kId, std::string(kId).substr(1)), "Invalid Account coordinate"},
      {with(kCreated, "true}", "1}"), "Invalid Account boolean"},
      {with(v2, "{", R"({"expiresAt":"2024-05-01T08:10:00Z",)"), "Invalid Account response shape"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcomeOf([&] { AccountConversationCreated::fromJson(decodeAccountObject(text)); }), outcome);
  }
}

// The locale and request id in this text match the values the test passes as expected, so a row
// has to change one of them to get a mismatch.
const std::string kTurn =
    std::string(R"({"requestId":")") + kRequestId +
    R"(","generationId":4,"locale":"it-IT","answer":"Ciao","safety":{"policy":"account_assistant_policy","refused":false,"corpusVersion":"c7"},)"
    R"("expiresAt":"2024-05-01T08:10:00Z","serverNow":"2024-05-01T08:00:00Z"})";

TEST(AccountConversationTurnTest, ReadsAndRefuses) {
  AccountConversationTurn turn = AccountConversationTurn::fromJson(decodeAccountObject(kTurn), "it-IT", kRequestId);
  EXPECT_EQ(turn.generationId, 4);
  EXPECT_EQ(turn.answer, "Ciao");
  EXPECT_FALSE(turn.refused);
  EXPECT_EQ(turn.expiresAt, at("2024-05-01T08:10:00Z"));

  // The answer alone fills 1,048,576 bytes, which is the limit itself, so the other members push
  // the whole turn over it.
  const std::string huge = with(kTurn, R"("answer":"Ciao")", "\"answer\":\"" + std::string(1048576, 'x') + "\"");
  // Besides the mismatches, the rows cover a negative integer, empty strings, a safety value that
  // is no object, an extra key inside it, a wrong policy and an expiry twenty minutes ahead. The
  // corpus version is not kept in the record, yet an empty one is still refused.
  const std::pair<std::string, std::string> cases[] = {
      {with(kTurn, "\"locale\":\"it-IT\"", "\"locale\":\"fr-FR\""), "Mismatched Account turn"},
      {with(kTurn, kRequestId, "1f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b"), "Mismatched Account turn"},
      {with(kTurn, "\"generationId\":4", "\"generationId\":-4"), "Invalid Account integer"},
      {with(kTurn, "\"Ciao\"", "\"\""), "Invalid Account string"},
      {with(kTurn, R"({"policy":"account_assistant_policy","refused":false,"corpusVersion":"c7"})", "true"),
       "Invalid Account safety"},
      {with(kTurn, R"("corpusVersion":"c7")", R"("corpusVersion":"c7","extra":1)"), "Invalid Account response shape"},
      {with(kTurn, "account_assistant_policy", "other_policy"), "Wrong assistant authority"},
      {with(kTurn, R"("refused":false)", R"("refused":"no")"), "Invalid Account boolean"},
      {with(kTurn, R"("corpusVersion":"c7")", R"("corpusVersion":"")"), "Invalid Account string"},
      {with(kTurn, "08:10:00Z", "08:20:00Z"), "Invalid Account deadline"},
      {with(kTurn, R"(,"serverNow":"2024-05-01T08:00:00Z")", ""), "Invalid Account response shape"},
      {huge, "Oversize Account response"},
  };
  for (const auto& [text, outcome] : cases) {
    // Cut short because the huge row is over a megabyte long.
    SCOPED_TRACE(text.substr(0, 200));
    EXPECT_EQ(outcomeOf([&] {
                // The raised byte limit lets the huge row be decoded, so that it is the size check
                // in fromJson that refuses it.
                AccountConversationTurn::fromJson(decodeAccountObject(text, 2 * kAccountJsonMaxBytes), "it-IT",
                                                  kRequestId);
              }),
              outcome);
  }
}

// Version 1 has an expiry, a turn count and an idle deadline that must be present and null.
const std::string kStateV1 =
    R"({"revision":3,"generationId":2,"inputMode":"text","active":true,"expiresAt":"2024-05-01T08:10:00Z","startedTurns":1,)"
    R"("controlApplied":false,"idleExpiresAt":null,"serverNow":"2024-05-01T08:00:00Z","endReason":null})";
// Version 2 has a lifetime object and neither the turn count nor the idle deadline.
const std::string kStateV2 =
    R"({"revision":3,"generationId":2,"inputMode":"voice","active":true,"contractVersion":2,"lifetime":{"kind":"unlimited"},)"
    R"("controlApplied":true,"serverNow":"2024-05-01T08:00:00Z","endReason":null})";
// Makes three edits to the version 1 state: not active, ended with "stopped", and an expiry one
// minute before the server time. It has to stay below kStateV1, because the constants of a file
// are initialised from top to bottom.
const std::string kEnded = with(
    with(with(kStateV1, R"("active":true)", R"("active":false)"), R"("endReason":null)", R"("endReason":"stopped")"),
    "08:10:00Z", "07:59:00Z");

// The turn count is set in version 1 and empty in version 2, so a reader of the record can tell
// "none started" from "not reported".
TEST(AccountConversationStateTest, ReadsBothVersionsAndEndedConversations) {
  AccountConversationState v1 = AccountConversationState::fromJson(decodeAccountObject(kStateV1));
  EXPECT_EQ(v1.revision, 3);
  EXPECT_EQ(v1.startedTurns, 1);
  EXPECT_EQ(v1.mode, "text");
  EXPECT_TRUE(v1.active);
  EXPECT_FALSE(v1.endReason);

  AccountConversationState v2 = AccountConversationState::fromJson(decodeAccountObject(kStateV2));
  EXPECT_FALSE(v2.startedTurns);
  EXPECT_FALSE(v2.expiresAt);
  EXPECT_EQ(v2.mode, "voice");
  EXPECT_TRUE(v2.controlApplied);

  // An ended conversation may carry an expiry that has passed.
  AccountConversationState ended = AccountConversationState::fromJson(decodeAccountObject(kEnded));
  EXPECT_EQ(ended.endReason, "stopped");
  EXPECT_FALSE(ended.active);
  // Runs over the list that fromJson itself searches, so a reason added there is covered without a
  // change here.
  for (std::string_view reason : kAccountEndReasons) {
    EXPECT_EQ(outcomeOf([&] {
                AccountConversationState::fromJson(
                    decodeAccountObject(with(kEnded, "\"stopped\"", "\"" + std::string(reason) + "\"")));
              }),
              "ok");
  }

  // The first row also has a passed expiry, but the end reason is checked before the lifetime, so
  // the reason is what gets reported. The fifth row is an active conversation with that same
  // passed expiry, and there the deadline is the error. "Stopped" shows that reasons are matched
  // with their case, and leaving out "idleExpiresAt" is not the same as sending null.
  const std::pair<std::string, std::string> cases[] = {
      {with(kEnded, R"("active":false)", R"("active":true)"), "Invalid Account terminal reason"},
      {with(kStateV1, R"("endReason":null)", R"("endReason":"stopped")"), "Invalid Account terminal reason"},
      {with(kEnded, "\"stopped\"", "null"), "Invalid Account terminal reason"},
      {with(kEnded, "\"stopped\"", "\"Stopped\""), "Invalid Account terminal reason"},
      {with(kStateV1, "08:10:00Z", "07:59:00Z"), "Invalid Account deadline"},
      {with(kStateV1, "\"text\"", "\"audio\""), "Invalid Account mode"},
      {with(kStateV1, "\"idleExpiresAt\":null", "\"idleExpiresAt\":\"2024-05-01T08:05:00Z\""),
       "Account has no idle deadline"},
      {with(kStateV1, "\"idleExpiresAt\":null,", ""), "Invalid Account response shape"},
      {with(kStateV2, "\"controlApplied\":true", "\"controlApplied\":true,\"startedTurns\":1"),
       "Invalid Account response shape"},
      {with(kStateV2, "\"revision\":3", "\"revision\":3.5"), "Invalid Account integer"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcomeOf([&] { AccountConversationState::fromJson(decodeAccountObject(text)); }), outcome);
  }
}

// A null conversation is read as none with or without the version 2 key.
TEST(AccountCurrentConversationTest, ReadsTheOpenConversationOrNone) {
  EXPECT_FALSE(AccountCurrentConversation::parse(decodeAccountObject(R"({"conversation":null})")));
  EXPECT_FALSE(AccountCurrentConversation::parse(decodeAccountObject(R"({"contractVersion":2,"conversation":null})")));
  // The outer object names no version while the state inside is version 2. The two levels are
  // judged separately, so this is a valid answer.
  const std::string current =
      std::string(R"({"conversation":{"conversationId":")") + kId + R"(","locale":"de","state":)" + kStateV2 + "}}";
  std::optional<AccountCurrentConversation> open = AccountCurrentConversation::parse(decodeAccountObject(current));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->conversationId, kId);
  EXPECT_EQ(open->locale, "de");
  EXPECT_EQ(open->state.mode, "voice");

  // The two rows with the id "x" fail on the missing or wrong state before the id is looked at.
  // The "video" row passes every outer check and is refused by the reader of the state.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"conversation":"x"})", "Invalid current Account record"},
      {R"({"conversation":null,"contractVersion":1})", "Unsupported Account contract"},
      {R"({"conversation":null,"extra":null})", "Invalid Account response shape"},
      {R"({"conversation":{"conversationId":"x","locale":"de"}})", "Invalid Account response shape"},
      {R"({"conversation":{"conversationId":"x","locale":"de","state":true}})", "Invalid Account state"},
      {with(current, kId, "short"), "Invalid Account coordinate"},
      {with(current, "\"de\"", "\"\""), "Invalid Account string"},
      {with(current, "\"voice\"", "\"video\""), "Invalid Account mode"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcomeOf([&] { AccountCurrentConversation::parse(decodeAccountObject(text)); }), outcome);
  }
}

// A version 1 grant has an expiry of its own and must fit inside the conversation's.
TEST(AccountVoiceBootstrapTest, VersionOneGrantsEndWithinTheConversation) {
  const std::string v1 =
      std::string(R"({"sessionId":")") + kId +
      R"(","answerSdp":"v=0","maxTurns":null,"expiresAtUnixMs":1714550700000,"expiresInSeconds":300})";
  // The end lies 999 microseconds after the grant's expiry, less than a whole millisecond, and the
  // grant must still pass.
  const UtcInstant conversationEnd = UtcInstant::fromMilliseconds(1714550700000) + Duration(999);
  AccountVoiceBootstrap bootstrap = AccountVoiceBootstrap::fromJson(decodeAccountObject(v1), conversationEnd);
  EXPECT_EQ(bootstrap.id, kId);
  EXPECT_EQ(bootstrap.answerSdp, "v=0");
  EXPECT_EQ(bootstrap.expiryMs, 1714550700000);

  struct Case {
    std::string text;
    std::optional<UtcInstant> conversationEnd;
    std::string outcome;
  };
  // The first two rows have no conversation expiry, then one that is a millisecond before the
  // grant's; both are refused. The seconds must lie from 1 to 600, so 0 and 601 fail. The row with
  // 600 passes with the same expiry time as 300. An SDP answer of 131072 characters passes and one
  // more does not. The last row puts the version 2 "source" into a version 1 answer.
  const Case cases[] = {
      {v1, std::nullopt, "Invalid issued Account media grant"},
      {v1, UtcInstant::fromMilliseconds(1714550699999), "Invalid issued Account media grant"},
      {with(v1, "\"expiresInSeconds\":300", "\"expiresInSeconds\":0"), conversationEnd,
       "Invalid issued Account media grant"},
      {with(v1, "\"expiresInSeconds\":300", "\"expiresInSeconds\":601"), conversationEnd,
       "Invalid issued Account media grant"},
      {with(v1, "\"expiresInSeconds\":300", "\"expiresInSeconds\":600"), conversationEnd, "ok"},
      {with(v1, "\"maxTurns\":null", "\"maxTurns\":3"), conversationEnd, "Invalid Account media response"},
      {with(v1, "\"v=0\"", "\"" + std::string(131073, 'v') + "\""), conversationEnd, "Invalid Account media response"},
      {with(v1, "\"v=0\"", "\"" + std::string(131072, 'v') + "\""), conversationEnd, "ok"},
      {with(v1, "\"expiresInSeconds\":300", "\"expiresInSeconds\":\"300\""), conversationEnd,
       "Invalid Account integer"},
      {with(v1, "\"expiresInSeconds\":300", "\"source\":{\"state\":\"active\"}"), conversationEnd,
       "Invalid Account response shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    // Each row brings its own conversation expiry, since for version 1 the outcome depends on it.
    EXPECT_EQ(outcomeOf([&] { AccountVoiceBootstrap::fromJson(decodeAccountObject(c.text), c.conversationEnd); }),
              c.outcome);
  }
}

// Both expiries of a source are optional: with none the grant has no expiry, and with two the
// smaller one counts.
TEST(AccountVoiceBootstrapTest, VersionTwoGrantsEndAtTheEarlierSourceExpiry) {
  // Left open after "source" so that each row supplies that value; the closing brace is added
  // where the text is decoded.
  const std::string head =
      std::string(R"({"contractVersion":2,"sessionId":")") + kId + R"(","answerSdp":"v=0","maxTurns":null,"source":)";
  // The row with 5 and 9 gives 5 whichever member comes first, and shows that the time is not
  // compared with a clock. Zero gets past the integer check and is refused as an expiry, while -5
  // fails as an integer. An explicit null is not taken as a missing member, and a source without
  // "state" is refused even when its expiry is good.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"state":"active"})", "none"},
      {R"({"state":"active","providerExpiresAtUnixMs":1714550700000})", "1714550700000"},
      {R"({"state":"active","legacyGrantExpiresAtUnixMs":1714550600000,"providerExpiresAtUnixMs":1714550700000})",
       "1714550600000"},
      {R"({"providerExpiresAtUnixMs":5,"state":"active","legacyGrantExpiresAtUnixMs":9})", "5"},
      {R"({"state":"active","providerExpiresAtUnixMs":0})", "Invalid physical expiry"},
      {R"({"state":"active","providerExpiresAtUnixMs":-5})", "Invalid Account integer"},
      {R"({"state":"active","providerExpiresAtUnixMs":null})", "Invalid Account integer"},
      {R"({"state":"ended"})", "Invalid Account physical source"},
      {R"({"providerExpiresAtUnixMs":5})", "Invalid Account physical source"},
      {R"("active")", "Invalid Account physical source"},
      {R"({"state":"active","expiresAt":5})", "Invalid Account response shape"},
  };
  for (const auto& [source, outcome] : cases) {
    SCOPED_TRACE(source);
    std::string actual;
    try {
      // A version 2 grant does not depend on the conversation's expiry.
      AccountVoiceBootstrap bootstrap =
          AccountVoiceBootstrap::fromJson(decodeAccountObject(head + source + "}"), std::nullopt);
      // The expiry is turned into text so that one column of the table can hold a time, "none" or
      // an error message.
      actual = bootstrap.expiryMs ? std::to_string(*bootstrap.expiryMs) : "none";
    } catch (const FormatException& e) {
      actual = e.message();
    }
    EXPECT_EQ(actual, outcome);
  }
}

}  // namespace
}  // namespace zelvane
