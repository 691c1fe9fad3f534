// Caption events of the voice data channel, the caption store, the monotonic
// deadline and the action objects.
#include "app/assistant/account_captions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/assistant/account_actions.h"
#include "app/assistant/account_assistant_exception.h"
#include "app/assistant/account_deadline.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

// Writes the wire text of one caption event holding just the five members set here, so that a
// table row can spoil one value and leave the rest valid. The text goes through writeJson, so a
// control character in a delta arrives as a JSON escape and is judged by the caption checks, not
// refused as broken JSON.
std::string caption(const std::string& type, const std::string& id, const std::string& delta, std::int64_t start,
                    std::int64_t end) {
  Json event = Json::object();
  event["type"] = type;
  event["event_id"] = id;
  event["delta"] = delta;
  event["start_ms"] = start;
  event["end_ms"] = end;
  return writeJson(event);
}

// The two event types that decode reads as captions: kIn gives an event whose isUser is true, kOut
// one whose isUser is false.
constexpr char kIn[] = "session.input_transcript.delta";
constexpr char kOut[] = "session.output_transcript.delta";

// Reads one good event field by field, then runs a table. The tab and the line feed in the delta
// must come back unchanged.
TEST(AccountCaptionEventTest, DecodesTranscriptDeltasAndIgnoresOtherEvents) {
  std::optional<AccountCaptionEvent> event =
      AccountCaptionEvent::decode(caption(kIn, "ev-1", "Hello\tthere\n", 10, 20));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->eventId, "ev-1");
  EXPECT_EQ(event->delta, "Hello\tthere\n");
  EXPECT_EQ(event->startMs, 10);
  EXPECT_EQ(event->endMs, 20);
  EXPECT_TRUE(event->isUser());
  EXPECT_FALSE(AccountCaptionEvent::decode(caption(kOut, "ev-2", "x", 0, 0))->isUser());

  // Each row pairs a text with "ok", with "none" for an event that is ignored, or with the exact
  // message of the FormatException. The limits are tested from both sides: ids of 256 and 257
  // bytes, deltas of 4096 and 4097. An end equal to the start passes, while 5 to 4 does not. The
  // size limit holds for ignored types too, as the padded "response.done" row shows.
  const std::pair<std::string, std::string> cases[] = {
      // Other events are dropped without the strict checks, but every text
      // goes through the app's parser: a repeated member name and nesting past
      // its depth limit are refused whatever the type.
      {R"({"type":"response.done","items":[1,2],"a":1})", "none"},
      {R"({"type":"response.done","items":[1,2],"a":1,"a":2})", "Invalid JSON"},
      {R"({"type":"session.input_transcript.delta","event_id":"e","delta":"x","start_ms":1,"end_ms":2,)"
       R"("type":"response.done"})",
       "Invalid JSON"},
      {R"({"type":"response.done","type":"session.output_transcript.delta"})", "Invalid JSON"},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), "none"},
      {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), "Invalid JSON"},
      {R"({"type":"response.done","n":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
       "Invalid JSON"},
      {R"({"event_id":"x"})", "none"},
      {"[1]", "none"},
      {"5", "none"},
      {"not json", "Invalid JSON"},
      {R"({"type":"response.done","pad":")" + std::string(8192, 'x') + "\"}", "Oversize caption event"},
      {caption(kIn, std::string(256, 'e'), "x", 1, 1), "ok"},
      {caption(kIn, std::string(257, 'e'), "x", 1, 1), "Invalid caption text"},
      {caption(kIn, "ev 1", "x", 1, 1), "Invalid caption text"},
      {caption(kIn, "ev-\xc3\xa9", "x", 1, 1), "Invalid caption text"},
      {caption(kIn, "", "x", 1, 1), "Invalid Account string"},
      {caption(kIn, "ev", "", 1, 1), "Invalid Account string"},
      {caption(kIn, "ev", std::string(4096, 'd'), 1, 1), "ok"},
      {caption(kIn, "ev", std::string(4097, 'd'), 1, 1), "Invalid caption text"},
      {caption(kIn, "ev", "x", 5, 4), "Invalid caption timestamp"},
      {caption(kIn, "ev", "x", -1, 4), "Invalid Account integer"},
      {R"({"type":"session.input_transcript.delta","event_id":"e","delta":"x","start_ms":1,"end_ms":2,"extra":0})",
       "Invalid Account response shape"},
      // Refused by the app's parser before the strict reader names it.
      {R"({"type":"session.input_transcript.delta","event_id":"e","delta":"x","start_ms":1,"end_ms":2,"delta":"y"})",
       "Invalid JSON"},
      {R"({"type":"session.output_transcript.delta","event_id":"e","delta":"x","start_ms":1.5,"end_ms":2})",
       "Invalid Account integer"},
      {R"({"type":"session.output_transcript.delta","event_id":"e","delta":"x","start_ms":1,"end_ms":2,"n":[]})",
       "Account arrays are not allowed"},
  };
  for (const auto& [text, outcome] : cases) {
    // The trace is cut to 120 characters because some rows run to thousands of bytes.
    SCOPED_TRACE(text.substr(0, 120));
    std::string actual;
    try {
      // An ignored event is an empty optional, not an exception, so the two outcomes stay apart.
      // An exception of another type is not caught below and fails the test.
      actual = AccountCaptionEvent::decode(text) ? "ok" : "none";
    } catch (const FormatException& e) {
      actual = e.message();
    }
    EXPECT_EQ(actual, outcome);
  }
}

TEST(AccountCaptionEventTest, RefusesEveryControlCharacterButTabLineFeedAndCarriageReturn) {
  // Every byte from 0x00 to 0x7f, by range: whether a delta holding it is read.
  struct Range {
    // Both ends of a range are inclusive.
    unsigned first;
    unsigned last;
    bool allowed;
  };
  const Range ranges[] = {
      {0x00, 0x08, false}, {0x09, 0x0a, true}, {0x0b, 0x0c, false}, {0x0d, 0x0d, true},
      {0x0e, 0x1f, false}, {0x20, 0x7e, true}, {0x7f, 0x7f, false},
  };
  // The first byte that no range has covered yet. After {0x00, 0x08} it is 0x09, where the next
  // row has to start, so a gap or an overlap stops the test.
  unsigned next = 0x00;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.first, next);  // the ranges leave no byte out
    next = r.last + 1;
    for (unsigned c = r.first; c <= r.last; ++c) {
      SCOPED_TRACE(c);
      // Appending a char keeps 0x00 as a real byte of the string, where a C string literal would
      // end. The letters around it keep the delta from being a lone control character.
      const std::string delta = std::string("a") + static_cast<char>(c) + "b";
      std::string actual;
      try {
        actual = AccountCaptionEvent::decode(caption(kIn, "ev", delta, 1, 1)) ? "ok" : "none";
      } catch (const FormatException& e) {
        actual = e.message();
      }
      EXPECT_EQ(actual, r.allowed ? "ok" : "Invalid caption text");
    }
  }
  // The last range has to end at 0x7f, otherwise the tail of the table could be missing unnoticed.
  EXPECT_EQ(next, 0x80u);
}

// Builds an event without decode, so the store is tested apart from the checks on the wire text.
// The type comes first here but second in the struct, after the id.
AccountCaptionEvent event(const char* type, std::string id, std::string delta, std::int64_t start, std::int64_t end) {
  return AccountCaptionEvent{std::move(id), type, std::move(delta), start, end};
}

// The expected "Hello (world!" follows from the times: o1 starts at 100, the other three at 200.
// Of those, o0 ends first, at 250, and o2 and o3 tie at 300, so they stay in the order they were
// added.
TEST(AccountCaptionsTest, OrdersEachSideByTimeAndIgnoresReplays) {
  AccountCaptions captions;
  EXPECT_TRUE(captions.add(event(kOut, "o2", "world", 200, 300)));
  EXPECT_TRUE(captions.add(event(kIn, "i1", "Hi ", 0, 50)));
  EXPECT_TRUE(captions.add(event(kOut, "o1", "Hello ", 100, 150)));
  EXPECT_TRUE(captions.add(event(kOut, "o3", "!", 200, 300)));  // same times as o2: arrival order
  EXPECT_TRUE(captions.add(event(kOut, "o0", "(", 200, 250)));  // same start, earlier end
  EXPECT_FALSE(captions.add(event(kOut, "o1", "Hello ", 100, 150)));
  EXPECT_EQ(captions.size(), 5u);
  EXPECT_EQ(captions.userText(), "Hi ");
  EXPECT_EQ(captions.assistantText(), "Hello (world!");

  // The same id with other content is a conflict and changes nothing.
  const AccountCaptionEvent conflicts[] = {event(kOut, "o1", "Hullo ", 100, 150), event(kOut, "o1", "Hello ", 101, 150),
                                           event(kOut, "o1", "Hello ", 100, 151), event(kIn, "o1", "Hello ", 100, 150)};
  // Each conflict differs from the held o1 in one field: the delta, the start, the end or the
  // type. So a comparison that skips one of these fields fails here.
  for (const AccountCaptionEvent& conflict : conflicts) {
    try {
      captions.add(conflict);
      // Reached only if add returns instead of throwing; the delta names the row.
      ADD_FAILURE() << conflict.delta;
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "Conflicting caption replay");
    }
  }
  EXPECT_EQ(captions.assistantText(), "Hello (world!");

  captions.clear();
  EXPECT_EQ(captions.size(), 0u);
  EXPECT_EQ(captions.assistantText(), "");
  // The id o1 was held before with other content, so this passes only if clear forgets the ids
  // along with the captions.
  EXPECT_TRUE(captions.add(event(kOut, "o1", "new", 0, 0)));
}

// Caption n of a run: its number first, padded to `bytes`, spoken at n ms.
AccountCaptionEvent numbered(std::size_t n, std::size_t bytes) {
  // The number leads the delta so that the joined text shows which captions are held.
  std::string delta = std::to_string(n) + ":";
  // The max keeps the number whole when it is longer than the requested size: with 1 byte asked
  // for, caption 12 is "12:" and not "1".
  delta.resize(std::max(bytes, delta.size()), 'a');
  // Start and end are both n, so the order by time is also the order of arrival and the expected
  // text can be built by counting up.
  const auto at = static_cast<std::int64_t>(n);
  return event(kOut, "c" + std::to_string(n), std::move(delta), at, at);
}

// Counts what the store's byte bound counts: the id and the delta, not the type or the times.
std::size_t heldBytesOf(const AccountCaptionEvent& event) { return event.eventId.size() + event.delta.size(); }

// With 250 short captions the count bound leaves 200, numbers 50 to 249. With deltas of 4000 bytes
// and ids of 4, each caption takes 4004 bytes, so 65 fit in 262144. With 4096 it is 4100 bytes and
// 63 fit.
TEST(AccountCaptionsTest, HoldsOnlyTheNewestCaptionsWithinTheCountAndByteBounds) {
  struct Case {
    std::size_t bytes;  // of each delta
    std::size_t sent;
  };
  // Short captions meet the count bound, long ones the byte bound.
  for (const Case& c : {Case{1, 250}, Case{4000, 200}, Case{4096, 1000}}) {
    SCOPED_TRACE(c.bytes);
    AccountCaptions captions;
    for (std::size_t n = 0; n < c.sent; ++n) ASSERT_TRUE(captions.add(numbered(n, c.bytes)));
    const std::size_t held = captions.size();
    ASSERT_GT(held, 1u);
    ASSERT_LE(held, kAccountCaptionsMaxCount);
    ASSERT_LE(captions.heldBytes(), kAccountCaptionsMaxBytes);
    // Captions are dropped from the front, so the held ones are firstHeld up to sent - 1. Each
    // case must send more than the bounds can hold: with nothing dropped, firstHeld - 1 would wrap
    // around, since it is unsigned.
    const std::size_t firstHeld = c.sent - held;
    const AccountCaptionEvent lastDropped = numbered(firstHeld - 1, c.bytes);
    // As many as the bounds allow: the last one dropped would break one of them.
    EXPECT_TRUE(held == kAccountCaptionsMaxCount ||
                captions.heldBytes() + heldBytesOf(lastDropped) > kAccountCaptionsMaxBytes);
    // The held ones are the newest, in order; their bytes are counted exactly.
    std::string newest;
    std::size_t bytes = 0;
    for (std::size_t n = firstHeld; n < c.sent; ++n) {
      newest += numbered(n, c.bytes).delta;
      bytes += heldBytesOf(numbered(n, c.bytes));
    }
    EXPECT_EQ(captions.assistantText(), newest);
    EXPECT_EQ(captions.heldBytes(), bytes);

    // Replays of held captions are still recognised after the drops, and a
    // caption just dropped is not taken back.
    EXPECT_FALSE(captions.add(numbered(c.sent - 1, c.bytes)));
    // The oldest held caption sits right at the edge of the window, next to the one dropped last.
    EXPECT_FALSE(captions.add(numbered(firstHeld, c.bytes)));
    EXPECT_FALSE(captions.add(lastDropped));
    // A caption from the middle of the window. After drops its place in the queue is no longer its
    // arrival number, so the conflict is found only if the store allows for the shift.
    AccountCaptionEvent changed = numbered(firstHeld + held / 2, c.bytes);
    changed.delta = "changed";
    EXPECT_THROW(captions.add(changed), FormatException);
    EXPECT_EQ(captions.assistantText(), newest);
    EXPECT_EQ(captions.size(), held);

    captions.clear();
    EXPECT_EQ(captions.heldBytes(), 0u);
    // This id was remembered as dropped a moment ago, so clear has to empty that memory as well.
    EXPECT_TRUE(captions.add(lastDropped));
    EXPECT_EQ(captions.assistantText(), lastDropped.delta);
  }
}

// The deadline starts at 10,000,000 ms. The readings are plain numbers, so no real clock is
// involved.
TEST(AccountDeadlineTest, RemainingIsClampedAndShortenOnlyMovesEarlier) {
  AccountDeadline deadline(10'000'000);
  EXPECT_EQ(deadline.remaining(0), std::chrono::minutes(10));  // never more than 10 minutes
  EXPECT_EQ(deadline.remaining(9'999'000), std::chrono::seconds(1));
  EXPECT_EQ(deadline.remaining(10'000'000), Duration(0));
  EXPECT_EQ(deadline.remaining(20'000'000), Duration(0));

  // Only differences from this instant matter, so its own value plays no part in the results.
  const UtcInstant server = UtcInstant::fromSeconds(1714550400);
  // 300.0009 s left by the server's clock: whole milliseconds, truncated.
  deadline.shorten(server + Duration(300'000'900), server, 5'000'000);
  // 300,000,900 microseconds divided by 1000 gives 300,000 ms, which is added to the start of
  // 5,000,000.
  EXPECT_EQ(deadline.atMs(), 5'300'000);
  deadline.shorten(server + std::chrono::seconds(600), server, 5'000'000);  // later: unchanged
  EXPECT_EQ(deadline.atMs(), 5'300'000);
  deadline.shorten(server - Duration(1'500), server, 5'000'000);  // already passed
  // -1,500 microseconds divided by 1000 truncates toward zero to -1 ms, so the deadline lands one
  // millisecond before the start.
  EXPECT_EQ(deadline.atMs(), 4'999'999);
  EXPECT_EQ(deadline.remaining(5'000'000), Duration(0));
}

// The objects are compared as written text, so a changed member order fails even when the values
// are right.
TEST(AccountActionsTest, ActionObjectsInWireOrder) {
  EXPECT_EQ(
      writeJson(accountCreateAction("r-1", "it-IT")),
      R"({"action":"create","requestId":"r-1","locale":"it-IT","context":{"area":"account_recovery_support","platform":"mobile"}})");
  // The spaces before the message and the line feed after it are trimmed off.
  EXPECT_EQ(writeJson(accountTurnAction("c-1", "r-2", "  How do I add a device?\n")),
            R"({"action":"turn","conversationId":"c-1","requestId":"r-2","message":"How do I add a device?"})");
  EXPECT_EQ(writeJson(accountInputModeAction("c-1", "voice")),
            R"({"action":"inputMode","conversationId":"c-1","inputMode":"voice"})");
  EXPECT_EQ(writeJson(accountCurrentAction()), R"({"action":"current"})");
  EXPECT_EQ(writeJson(accountStopAction("c-1")), R"({"action":"stop","conversationId":"c-1"})");
  // A message of nothing but whitespace is refused instead of being sent empty.
  EXPECT_THROW(accountTurnAction("c-1", "r-2", " \t "), ArgumentError);
  // The mode is matched with its case, so "Voice" is not "voice".
  EXPECT_THROW(accountInputModeAction("c-1", "Voice"), ArgumentError);

  EXPECT_EQ(AccountAssistantException(AccountAssistantFailure::cleanup).text(), "AccountAssistantException(cleanup)");
  EXPECT_EQ(AccountAssistantException(AccountAssistantFailure::duration).failure(), AccountAssistantFailure::duration);
}

}  // namespace
}  // namespace zelvane
