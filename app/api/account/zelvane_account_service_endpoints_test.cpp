// Support tickets, notification channels and the referral invite: the
// records' readers and every call against the fake app server.
#include "app/api/account/zelvane_account_service_endpoints.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_account_routes.h"

namespace zelvane {
namespace {

using Access = FakeAppServer::Access;
// A short name for the fake's user id, so that the ids passed to the calls and the paths built by
// FakeAccountRoutes::userPath() refer to the same account.
constexpr const char* kUser = FakeAccountRoutes::kUser;

// The failure text of reading `text` with `read`, or "no failure".
template <typename Read>
std::string readFailure(Read read, const std::string& text) {
  // Parsing sits inside the try as well, so a ZelvaneException thrown by either step becomes the
  // returned text. Other exception types are not caught here and would fail the running test.
  try {
    read(Json::parse(text));
  } catch (const ZelvaneException& e) {
    return e.text();
  }
  // Returned as plain text so that a table can list an accepted input beside refused ones, as the
  // cases for the started OTP do.
  return "no failure";
}

// One ticket that exercises the reader's tolerances: spaces around the id and the body, a reply
// list with a string and a number mixed in, a time with an offset and a null date. The endpoint
// tests also serve it as the server's answer, so a change here reaches their expectations, such as
// the status "open" and the number #T-0042.
const char kTicket[] =
    R"({"created":false,"ticket_id":" t-1 ","ticket_number":42,"status":"open","subject":"Help","body":" Text ",)"
    R"("reply_count":2,"latest_reply":{"author":"support","body":"Hi","created_at":"2024-05-01T10:00:00Z"},)"
    R"("replies":["x",{"author":"owner","body":"Q","created_at":"2024-05-01T09:00:00+02:00"},7],)"
    R"("created_at":"2024-05-01T08:00:00Z","updated_at":null})";
// An enabled and verified telegram channel. The malformed cases are made by replacing pieces of
// this text, and larger answers are built around it, so the exact spelling and spacing of its
// fields matter to those tests.
const char kChannel[] =
    R"({"id":"c1","channel_type":"telegram","destination":"@owner","enabled":true,)"
    R"("verification_state":"verified","provider":"telegram_bot","verified_at":"2024-05-01T08:00:00Z"})";

TEST(ZelvaneSupportTicketTest, ReadsTicketsWithTheirReplies) {
  ZelvaneSupportTicket ticket = ZelvaneSupportTicket::fromJson(Json::parse(kTicket));
  // The outer spaces are dropped on reading: " t-1 " becomes "t-1", and " Text " below becomes
  // "Text".
  EXPECT_EQ(ticket.ticketId, "t-1");
  EXPECT_EQ(ticket.ticketNumber, 42);
  EXPECT_EQ(ticket.status, "open");
  EXPECT_EQ(ticket.body, "Text");
  EXPECT_EQ(ticket.replyCount, 2);
  ASSERT_TRUE(ticket.latestReply);
  // Midnight UTC on that day is 1714521600; ten hours add 36000 seconds, which gives 1714557600.
  EXPECT_EQ(ticket.latestReply->createdAt, UtcInstant::fromSeconds(1714557600));
  // Only the object element of the list is a reply.
  ASSERT_EQ(ticket.replies.size(), 1u);
  EXPECT_EQ(ticket.replies[0].author, "owner");
  // The offset is applied: 09:00 at +02:00 is 07:00 UTC, so 25200 seconds are added to 1714521600.
  // A reader that dropped the offset would be 7200 seconds too high.
  EXPECT_EQ(ticket.replies[0].createdAt, UtcInstant::fromSeconds(1714546800));

  // "replies" that is not a list gives no replies; no reply count gives 0.
  ZelvaneSupportTicket bare = ZelvaneSupportTicket::fromJson(
      Json::parse(R"({"created":true,"status":" ","replies":{"author":"a","body":"b","created_at":"x"}})"));
  // The object under "replies" has the fields of a reply but an unreadable date. No failure comes,
  // so the reader does not look inside a value that is not a list.
  EXPECT_TRUE(bare.replies.empty());
  EXPECT_EQ(bare.replyCount, 0);
  // The status must not be empty, but it is not trimmed: a single space passes and is kept, while
  // "" is refused in the malformed cases below.
  EXPECT_EQ(bare.status, " ");
  EXPECT_FALSE(bare.ticketId);
  EXPECT_FALSE(bare.latestReply);
}

// Four is a minimum width and not a limit: 7 gets three zeros, 1234 gets none and 12345 keeps all
// five digits. Without a number the result is the plain word "ticket".
TEST(ZelvaneSupportTicketTest, DisplayNumberPadsToFourDigits) {
  const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
      {std::nullopt, "ticket"}, {7, "#T-0007"}, {42, "#T-0042"}, {1234, "#T-1234"}, {12345, "#T-12345"}};
  for (const auto& [number, text] : cases) {
    ZelvaneSupportTicket ticket;
    ticket.ticketNumber = number;
    EXPECT_EQ(ticket.displayNumber(), text);
  }
}

TEST(ZelvaneSupportTicketTest, RefusesMalformedTickets) {
  // The whole message is compared, including the exception's name, so rewording a failure breaks
  // these cases. The value 4.0 is refused although it is whole, which means that the JSON number's
  // kind decides. An unreadable date and an empty date also fail with different messages, and only
  // the latter names its field.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"open"})", "FormatException: API response field \"created\" must be a boolean"},
      {R"({"created":"yes","status":"open"})", "FormatException: API response field \"created\" must be a boolean"},
      {R"({"created":true,"status":""})", "FormatException: API response field \"status\" must be a non-empty string"},
      {R"({"created":true,"status":"open","latest_reply":[]})",
       "FormatException: API response field \"latest_reply\" must be an object"},
      // The latest reply's type is checked before anything else.
      {R"({"latest_reply":"x"})", "FormatException: API response field \"latest_reply\" must be an object"},
      {R"({"created":true,"status":"open","ticket_number":4.0})",
       "FormatException: API response field \"ticket_number\" must be an integer"},
      {R"({"created":true,"status":"open","subject":3})",
       "FormatException: API response field \"subject\" must be a string"},
      {R"({"created":true,"status":"open","latest_reply":{"body":"b","created_at":"2024-05-01T10:00:00Z"}})",
       "FormatException: API response field \"author\" must be a non-empty string"},
      {R"({"created":true,"status":"open","replies":[{"author":"a","body":"b","created_at":"yesterday"}]})",
       "FormatException: Invalid date format"},
      {R"({"created":true,"status":"open","updated_at":""})",
       "FormatException: API response field \"updated_at\" must be a date-time"},
  };
  for (const auto& [text, failure] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readFailure(ZelvaneSupportTicket::fromJson, text), failure);
  }
}

TEST(NotificationChannelTest, ReadsChannelsAndTheirVerification) {
  NotificationChannel channel = NotificationChannel::fromJson(Json::parse(kChannel));
  EXPECT_EQ(channel.channelType, NotificationChannelType::telegram);
  EXPECT_EQ(channel.destination, "@owner");
  EXPECT_TRUE(channel.isVerified());

  // Both conditions must hold: a disabled channel does not count in spite of its "verified" state,
  // and the state is compared exactly, so a capital V is enough to fail.
  const std::tuple<bool, std::string, bool> verified[] = {
      {true, "verified", true}, {true, "pending", false}, {false, "verified", false}, {true, "Verified", false}};
  for (const auto& [enabled, state, expected] : verified) {
    // Positional initialisation ties this line to the order of the record's first four fields:
    // type, destination, enabled flag, verification state. Moving a field there means changing
    // this line too.
    NotificationChannel c{NotificationChannelType::email, "a@b", enabled, state};
    EXPECT_EQ(c.isVerified(), expected) << state << enabled;
  }

  // Reading and writing are checked from the same pairs, so the two mappings have to be the
  // inverse of each other. A further channel type is not covered until its pair is added here.
  const std::pair<std::string, NotificationChannelType> types[] = {{"email", NotificationChannelType::email},
                                                                   {"telegram", NotificationChannelType::telegram},
                                                                   {"sms", NotificationChannelType::sms},
                                                                   {"whatsapp", NotificationChannelType::whatsapp}};
  for (const auto& [text, type] : types) {
    EXPECT_EQ(notificationChannelTypeFromApiValue(text), type);
    EXPECT_EQ(wireText(type), text);
  }
}

TEST(NotificationChannelTest, RefusesMalformedChannelAnswers) {
  // Replaces the first match in a copy of kChannel. With its quotes, "telegram" matches the
  // channel type and not "telegram_bot". If the searched text is gone from kChannel, find returns
  // npos and replace throws std::out_of_range, so an outdated case fails instead of quietly
  // testing an intact channel.
  auto channel = [](std::string replace, std::string with) {
    std::string text = kChannel;
    text.replace(text.find(replace), replace.size(), with);
    return text;
  };
  // Channel types are matched without folding case or trimming, hence the refusal of "Email" and "
  // sms". The failure quotes the value as received. Replacing a field with an empty text tests its
  // absence.
  const std::pair<std::string, std::string> channels[] = {
      {channel(R"("telegram")", R"("Email")"), "FormatException: Unsupported notification channel \"Email\""},
      {channel(R"("telegram")", R"(" sms")"), "FormatException: Unsupported notification channel \" sms\""},
      {channel(R"("id":"c1",)", ""), "FormatException: API response field \"id\" must be a non-empty string"},
      {channel(R"("provider":"telegram_bot",)", ""),
       "FormatException: API response field \"provider\" must be a non-empty string"},
      {channel("true", R"("true")"), "FormatException: API response field \"enabled\" must be a boolean"},
      {channel(R"("verified_at":"2024-05-01T08:00:00Z")", R"("verified_at":5)"),
       "FormatException: API response field \"verified_at\" must be a date-time"},
  };
  for (const auto& [text, failure] : channels) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readFailure(NotificationChannel::fromJson, text), failure);
  }

  // The outer object is left open on purpose: adding a brace gives an answer without "expires_at",
  // and adding that field and then the brace gives a complete one.
  const std::string ok = std::string(R"({"channel":)") + kChannel;
  const std::pair<std::string, std::string> started[] = {
      {ok + "}", "FormatException: API response field \"expires_at\" must be a non-empty string"},
      {R"({"channel":[],"expires_at":"2024-05-01T08:00:00Z"})",
       "FormatException: API response field \"channel\" must be an object"},
      {ok + R"(,"expires_at":"2024-05-01T08:00:00Z"})", "no failure"},
  };
  for (const auto& [text, failure] : started) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readFailure(NotificationChannelOtpStarted::fromJson, text), failure);
  }
  // A null channel is refused just like one of the wrong type; a null attribution in the referral
  // state, by contrast, is accepted as absent.
  EXPECT_EQ(readFailure(TelegramNotificationChannelLinkSynced::fromJson, R"({"channel":null})"),
            "FormatException: API response field \"channel\" must be an object");

  // In the first link %zz is not a valid percent escape, so the text is not a URI although it is a
  // non-empty string. The last link is well formed, which leaves the missing expiry as the reason
  // for its failure.
  const std::pair<std::string, std::string> links[] = {
      {R"({"deep_link":"tg://resolve?domain=%zz","expires_at":"2024-05-01T08:00:00Z"})",
       "FormatException: API response field \"deep_link\" must be a URI"},
      {R"({"deep_link":"","expires_at":"2024-05-01T08:00:00Z"})",
       "FormatException: API response field \"deep_link\" must be a non-empty string"},
      {R"({"deep_link":"https://t.me/zelvane_bot?start=abc"})",
       "FormatException: API response field \"expires_at\" must be a non-empty string"},
  };
  for (const auto& [text, failure] : links) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readFailure(TelegramNotificationChannelLinkStarted::fromJson, text), failure);
  }
}

TEST(ZelvaneReferralStateTest, ReadsTheInviteAndItsAttribution) {
  // "retail" has no default and no conversion: missing, null, "true" and 1 are all refused. An
  // attribution may be left out, but one that is present must be an object with its "locked" flag.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"code":"A","invited_count":1})", "FormatException: API response field \"retail\" must be a boolean"},
      {R"({"retail":null,"invited_count":1})", "FormatException: API response field \"retail\" must be a boolean"},
      {R"({"retail":"true","invited_count":1})", "FormatException: API response field \"retail\" must be a boolean"},
      {R"({"retail":1,"invited_count":1})", "FormatException: API response field \"retail\" must be a boolean"},
      {R"({"retail":true,"code":"A"})", "FormatException: API response field \"invited_count\" must be an integer"},
      {R"({"retail":true,"invited_count":1,"attribution":[]})",
       "FormatException: API response field \"attribution\" must be an object"},
      {R"({"retail":true,"invited_count":1,"attribution":{"code":"X"}})",
       "FormatException: API response field \"locked\" must be a boolean"},
      {R"({"retail":true,"invited_count":1,"code":7})",
       "FormatException: API response field \"code\" must be a string"},
  };
  for (const auto& [text, failure] : failures) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readFailure(ZelvaneReferralState::fromJson, text), failure);
  }
  // A missing attribution and a null one read the same, and a code of blanks counts as no code at
  // all.
  for (const char* text : {R"({"retail":false,"invited_count":0})",
                           R"({"retail":false,"invited_count":0,"attribution":null,"code":"  "})"}) {
    ZelvaneReferralState state = ZelvaneReferralState::fromJson(Json::parse(text));
    EXPECT_FALSE(state.retail);
    EXPECT_FALSE(state.attribution);
    EXPECT_FALSE(state.code);
  }
  ZelvaneReferralState state = ZelvaneReferralState::fromJson(Json::parse(
      R"({"retail":true,"code":" OWN23456 ","invited_count":3,"attribution":{"code":" FRIEND23 ","locked":true}})"));
  EXPECT_TRUE(state.retail);
  EXPECT_EQ(state.code, "OWN23456");
  EXPECT_EQ(state.invitedCount, 3);
  // The comparison of an optional with a value is false when the optional is empty, so this checks
  // the presence, the trimmed code and the lock at once.
  EXPECT_EQ(state.attribution, (ZelvaneReferralAttribution{"FRIEND23", true}));
}

// ---- Against the fake app server

struct Exchange {
  // Shown by SCOPED_TRACE, so a failed expectation in the shared loop can be traced to its entry.
  std::string name;
  std::string method;
  std::string path;
  // The status that the fake answers with. It has to be the one the call accepts, 201 for a new
  // ticket and 200 for the others.
  int status;
  std::string answer;
  // Performs the call and checks the decoded result itself, because the result types differ and
  // the loop sees just a finished task. The client is taken by reference and must outlive that
  // task; the token is held by value.
  std::function<QCoro::Task<void>(const ZelvaneApiClient&, std::string token)> call;
  std::optional<std::string> requestBody;  // none: no body
};

TEST(ZelvaneAccountServiceEndpointsTest, EveryCallSendsItsRequestAndReadsTheAnswer) {
  const std::string user = FakeAccountRoutes::userPath();
  const std::string channelList = std::string("[") + kChannel + "]";
  const std::string started = std::string(R"({"channel":)") + kChannel + R"(,"expires_at":"2024-05-01T08:10:00Z"})";
  const std::vector<Exchange> exchanges = {
      {"listSupportTickets", "GET", user + "/support/tickets", 200, std::string("[") + kTicket + "," + kTicket + "]",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         // The same ticket is served twice and both copies are counted, so the reader does not
         // merge entries that share an id.
         std::vector<ZelvaneSupportTicket> tickets = co_await c.listSupportTickets(token, kUser);
         EXPECT_EQ(tickets.size(), 2u);
       },
       std::nullopt},
      {"getSupportTicket", "GET", user + "/support/tickets/t%201%2F2", 200, kTicket,
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         // The space becomes %20 and the slash %2F, so "t 1/2" stays one path segment: t%201%2F2.
         // An unencoded slash would address a different resource.
         ZelvaneSupportTicket ticket = co_await c.getSupportTicket(token, "t 1/2", kUser);
         EXPECT_EQ(ticket.displayNumber(), "#T-0042");
       },
       std::nullopt},
      {"createSupportTicket", "POST", user + "/support/tickets", 201, kTicket,
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         // The parameters are all strings, so the compiler cannot notice two that are swapped; the
         // distinct values here let the expected body show it. The spaces around " Body " are sent
         // as they are, although reading a ticket trims them.
         ZelvaneSupportTicket ticket = co_await c.createSupportTicket(" Body ", "it", token, "Subject", kUser);
         EXPECT_EQ(ticket.status, "open");
       },
       R"({"subject":"Subject","body":" Body ","locale":"it"})"},
      {"listNotificationChannels", "GET", user + "/notification-channels", 200, channelList,
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         std::vector<NotificationChannel> channels = co_await c.listNotificationChannels(token, kUser);
         EXPECT_EQ(channels.size(), 1u);
         // The emptiness test guards the index, because EXPECT_EQ above does not stop the
         // function. ASSERT_EQ is no alternative here: it leaves by a plain return, which a
         // coroutine does not allow.
         EXPECT_TRUE(!channels.empty() && channels[0].isVerified());
       },
       std::nullopt},
      {"startNotificationChannelOtp", "POST", user + "/notification-channels/otp/start", 200, started,
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         // Trimming touches only the ends: " +39 123 " is sent as "+39 123", with its inner space
         // kept, and " it-IT " as "it-IT".
         NotificationChannelOtpStarted s = co_await c.startNotificationChannelOtp(NotificationChannelType::whatsapp,
                                                                                  " +39 123 ", " it-IT ", token, kUser);
         EXPECT_EQ(s.channel.destination, "@owner");
       },
       R"({"channel_type":"whatsapp","destination":"+39 123","locale":"it-IT"})"},
      {"confirmNotificationChannelOtp", "POST", user + "/notification-channels/otp/confirm", 200, kChannel,
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         NotificationChannel channel =
             co_await c.confirmNotificationChannelOtp(NotificationChannelType::sms, "+39123", " 123456 ", token, kUser);
         // The request is for sms while the answer describes a telegram channel, and the call
         // still succeeds: the client returns what the server says without comparing it with the
         // request.
         EXPECT_EQ(channel.verificationState, "verified");
       },
       R"({"channel_type":"sms","destination":"+39123","otp":"123456"})"},
      {"startTelegramNotificationChannelLink", "POST", user + "/notification-channels/telegram/link/start", 200,
       R"({"deep_link":"tg://resolve?domain=zelvane_bot&start=abc","expires_at":"2024-05-01T08:10:00Z"})",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         TelegramNotificationChannelLinkStarted link = co_await c.startTelegramNotificationChannelLink(token, kUser);
         // The link comes back character for character, query included, since it is meant to be
         // used as the server wrote it.
         EXPECT_EQ(link.deepLink, "tg://resolve?domain=zelvane_bot&start=abc");
       },
       "{}"},
      {"syncTelegramNotificationChannelLink", "POST", user + "/notification-channels/telegram/link/sync", 200,
       std::string(R"({"channel":)") + kChannel + "}",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         TelegramNotificationChannelLinkSynced synced = co_await c.syncTelegramNotificationChannelLink(token, kUser);
         EXPECT_EQ(synced.channel.channelType, NotificationChannelType::telegram);
       },
       "{}"},
      {"getReferralState", "GET", user + "/referral", 200, R"({"retail":true,"code":"OWN23456","invited_count":2})",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         ZelvaneReferralState state = co_await c.getReferralState(token, kUser);
         EXPECT_TRUE(state.retail);
         // The answer has no "attribution" field, which is a valid state and not a failure.
         EXPECT_EQ(state.invitedCount, 2);
       },
       std::nullopt},
      {"createReferralCode", "POST", user + "/referral/code", 200, R"({"code":"NEW23456"})",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         EXPECT_EQ(co_await c.createReferralCode(token, kUser), "NEW23456");
       },
       "{}"},
      {"setReferralAttribution", "PUT", user + "/referral/attribution", 200, R"({"ignored":true})",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         // The code is sent with its spaces, unlike the trimmed destination and OTP. With the
         // default for the last argument the body has no "only_if_absent" key at all, not one set
         // to false.
         co_await c.setReferralAttribution(" FRIEND23 ", token, kUser);
       },
       R"({"code":" FRIEND23 "})"},
      {"setReferralAttribution onlyIfAbsent", "PUT", user + "/referral/attribution", 200, "{}",
       [](const ZelvaneApiClient& c, std::string token) -> QCoro::Task<void> {
         co_await c.setReferralAttribution("FRIEND23", token, kUser, true);
       },
       R"({"code":"FRIEND23","only_if_absent":true})"},
  };
  // Each exchange gets its own fake server, so the request count and the last record belong to
  // this call alone.
  for (const Exchange& e : exchanges) {
    SCOPED_TRACE(e.name);
    FakeAccountRoutes h;
    // The pattern accepts any path, so a call with a wrong path still gets its answer and is then
    // caught by the comparison of the target, which shows both paths.
    h.answer(e.method, ".*", Access::session, LoopbackHttpResponse::text(e.status, e.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    runToCompletion(e.call(client, h.token));
    // An ASSERT, since the lines below read the last record and have no meaning without a request.
    ASSERT_EQ(h.requestCount(), 1u);
    const FakeAppServerRecord& record = h.lastRecord();
    EXPECT_EQ(record.request.method, e.method);
    EXPECT_EQ(record.request.target, e.path);  // no query
    EXPECT_TRUE(record.proofVerified);
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + h.token);
    EXPECT_EQ(record.request.header("accept"), "application/json");
    if (e.requestBody) {
      // The bodies are compared as text and not as parsed JSON, so the order of the keys and the
      // absence of spaces are part of the expectation.
      EXPECT_EQ(h.lastBody(), *e.requestBody);
      EXPECT_EQ(record.request.header("content-type"), "application/json; charset=utf-8");
    } else {
      // The exchanges without an expected body are the GET calls; an empty object sent with one of
      // them would fail here.
      EXPECT_EQ(h.lastBody(), "");
    }
  }
}

TEST(ZelvaneAccountServiceEndpointsTest, RefusalsAndLocalRuleViolations) {
  // A ZelvaneApiException's text holds the request's path after the status, so the expected
  // failures are built from the same user path.
  const std::string user = FakeAccountRoutes::userPath();
  struct Case {
    std::string name;
    std::string method;
    int status;
    std::string answer;
    std::function<QCoro::Task<void>(const ZelvaneApiClient&, std::string token)> call;
    std::string failure;
    // False for arguments that the client refuses by itself. For those, the scripted status and
    // answer are never used.
    bool sent;
  };
  // Three kinds of failure are covered: answers of the wrong shape, statuses that the call does
  // not accept, and arguments refused before anything is sent.
  const std::vector<Case> cases = {
      {"ticket list element", "GET", 200, R"([3])",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> { co_await c.listSupportTickets(t, kUser); },
       "FormatException: Support ticket item must be an object", true},
      {"channel list element", "GET", 200, R"(["email"])",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         co_await c.listNotificationChannels(t, kUser);
       },
       "FormatException: Notification channel must be an object", true},
      {"ticket list not a list", "GET", 200, R"({})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> { co_await c.listSupportTickets(t, kUser); },
       "FormatException: API response must be a JSON array", true},
      {"ticket created with 200", "POST", 200, kTicket,
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // The answer is a well-formed ticket, so the status alone causes the failure: 200 is not
         // taken for the expected 201. As the answer has no "error" field, the text falls back to
         // "HTTP 200".
         co_await c.createSupportTicket("b", "it", t, "s", kUser);
       },
       "ZelvaneApiException(200) " + user + "/support/tickets: HTTP 200", true},
      {"sync before the bot was started", "POST", 409, R"({"error":"telegram_link_pending","code":"pending"})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // The answer has both "error" and "code"; the failure text takes the former,
         // "telegram_link_pending".
         co_await c.syncTelegramNotificationChannelLink(t, kUser);
       },
       "ZelvaneApiException(409) " + user + "/notification-channels/telegram/link/sync: telegram_link_pending", true},
      {"referral code empty", "POST", 200, R"({"code":""})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> { co_await c.createReferralCode(t, kUser); },
       "FormatException: API response field \"code\" must be a non-empty string", true},
      {"attribution refused", "PUT", 409, R"({"error":"referral_attribution_locked"})",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         co_await c.setReferralAttribution("X", t, kUser);
       },
       "ZelvaneApiException(409) " + user + "/referral/attribution: referral_attribution_locked", true},
      {"blank destination", "POST", 200, "{}",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // A tab counts as blank too, so nothing is left of " \t " after trimming.
         co_await c.startNotificationChannelOtp(NotificationChannelType::email, " \t ", "it", t, kUser);
       },
       "Invalid argument(s) (destination): destination must not be empty", false},
      {"blank locale", "POST", 200, "{}",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // The destination is valid here, so the check of the locale is the one that has to fail.
         co_await c.startNotificationChannelOtp(NotificationChannelType::email, "a@b.c", "", t, kUser);
       },
       "Invalid argument(s) (locale): locale must not be empty", false},
      {"blank otp", "POST", 200, "{}",
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         co_await c.confirmNotificationChannelOtp(NotificationChannelType::email, "a@b.c", "  ", t, kUser);
       },
       "Invalid argument(s) (otp): otp must not be empty", false},
      {"ticket id dot segment", "GET", 200, kTicket,
       [](const ZelvaneApiClient& c, std::string t) -> QCoro::Task<void> {
         // Percent-encoding leaves dots as they are, so ".." would survive it and could make the
         // path point elsewhere. It is therefore refused before the path is used.
         co_await c.getSupportTicket(t, "..", kUser);
       },
       "Invalid argument(s) (ticketId): Path segment must not be empty or a dot segment.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountRoutes h;
    h.answer(c.method, ".*", Access::session, LoopbackHttpResponse::text(c.status, c.answer, "application/json"));
    const ZelvaneApiClient& client = h.client;
    EXPECT_EQ(failureTextOf(c.call(client, h.token)), c.failure);
    // The count separates a local refusal from a failure after the answer: 0 requests for the
    // former, 1 for the latter. It also shows that a refused answer is not followed by a second
    // attempt.
    EXPECT_EQ(h.requestCount(), c.sent ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zelvane
