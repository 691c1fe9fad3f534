// The local app server's notification channels and support tickets, driven
// by the app's own API client over loopback HTTP: a second e-mail verified
// with the code the services printed, the Telegram link found once it was
// handed out, and a ticket created, listed and read.
#include "tools/local_services/channels/local_services_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

// The harness comes first because the services mount on its server, and `lines` precedes the
// services whose callback writes to it. Each test builds its own rig, so channels and tickets
// start out empty.
struct Rig {
  ApiTestHarness h;
  std::vector<std::string> lines;
  LocalServicesChannels services{h.server, [this](const std::string& line) { lines.push_back(line); }};
};

TEST(LocalServicesChannels, AnEmailIsVerifiedWithThePrintedCode) {
  Rig rig;
  EXPECT_TRUE(runToCompletion(rig.h.client.listNotificationChannels(rig.h.token, rig.h.userId())).empty());
  const NotificationChannelOtpStarted started = runToCompletion(rig.h.client.startNotificationChannelOtp(
      NotificationChannelType::email, "second@example.com", "en-GB", rig.h.token, rig.h.userId()));
  EXPECT_FALSE(started.channel.isVerified());
  ASSERT_EQ(rig.lines.size(), 1u);
  const std::string prefix = "channel code for user " + rig.h.userId() + ": ";
  // rfind with position 0 can match only at the very start, so this tests that the line begins
  // with the prefix; what follows the prefix is the code.
  ASSERT_EQ(rig.lines[0].rfind(prefix, 0), 0u) << rig.lines[0];
  const std::string code = rig.lines[0].substr(prefix.size());
  EXPECT_EQ(code.size(), 6u);

  // The guess must differ from the real code: it is "111111" unless that is the code itself, and
  // then "222222". The refusal must also leave the real code usable, since the next call confirms
  // with it.
  EXPECT_THROW(runToCompletion(rig.h.client.confirmNotificationChannelOtp(
                   NotificationChannelType::email, "second@example.com", code == "111111" ? "222222" : "111111",
                   rig.h.token, rig.h.userId())),
               ZelvaneApiException);
  const NotificationChannel confirmed = runToCompletion(rig.h.client.confirmNotificationChannelOtp(
      NotificationChannelType::email, "second@example.com", code, rig.h.token, rig.h.userId()));
  EXPECT_TRUE(confirmed.isVerified());
  const std::vector<NotificationChannel> listed =
      runToCompletion(rig.h.client.listNotificationChannels(rig.h.token, rig.h.userId()));
  // Starting, failing once and confirming all concern the same address, so one channel is listed
  // and not several.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].destination, "second@example.com");
  EXPECT_TRUE(listed[0].isVerified());
  EXPECT_TRUE(rig.h.lastProofVerified());
}

TEST(LocalServicesChannels, TelegramIsLinkedOnceTheLinkWasHandedOut) {
  Rig rig;
  // Before a link has been handed out there is nothing to find, and the client reports that as an
  // exception.
  EXPECT_THROW(runToCompletion(rig.h.client.syncTelegramNotificationChannelLink(rig.h.token, rig.h.userId())),
               ZelvaneApiException);
  // Handing out the link runs the services' onLinkStarted callback, which presses Start for this
  // user. That is why the sync below succeeds with no step in between.
  const TelegramNotificationChannelLinkStarted link =
      runToCompletion(rig.h.client.startTelegramNotificationChannelLink(rig.h.token, rig.h.userId()));
  EXPECT_EQ(link.deepLink.rfind("https://t.me/", 0), 0u);
  const TelegramNotificationChannelLinkSynced synced =
      runToCompletion(rig.h.client.syncTelegramNotificationChannelLink(rig.h.token, rig.h.userId()));
  EXPECT_EQ(synced.channel.channelType, NotificationChannelType::telegram);
  EXPECT_TRUE(synced.channel.isVerified());
}

TEST(LocalServicesChannels, ATicketIsCreatedListedAndRead) {
  Rig rig;
  const ZelvaneSupportTicket created = runToCompletion(rig.h.client.createSupportTicket(
      "The verification e-mail never came.", "en", rig.h.token, "Code not received", rig.h.userId()));
  // The first ticket on a new server gets number 1, shown padded to four digits.
  EXPECT_EQ(created.displayNumber(), "#T-0001");
  // Stops the test here if there is no id, because the id is dereferenced further down.
  ASSERT_TRUE(created.ticketId.has_value());
  EXPECT_EQ(rig.h.lastRecord().request.method, "POST");

  const std::vector<ZelvaneSupportTicket> listed =
      runToCompletion(rig.h.client.listSupportTickets(rig.h.token, rig.h.userId()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].subject, "Code not received");
  EXPECT_EQ(listed[0].replyCount, 0);

  // No client call adds a support reply, so it is written straight into the server's own ticket.
  // It comes after the listing, which had to show 0 replies, and the read below must return it.
  rig.services.tickets().tickets(rig.h.userId())[0].replies.push_back(
      {"Zelvane support", "We sent a new one.", "2026-03-01T14:05:09.000Z"});
  const ZelvaneSupportTicket read =
      runToCompletion(rig.h.client.getSupportTicket(rig.h.token, *created.ticketId, rig.h.userId()));
  EXPECT_EQ(read.body, "The verification e-mail never came.");
  ASSERT_EQ(read.replies.size(), 1u);
  EXPECT_EQ(read.replies[0].body, "We sent a new one.");
  // An id that was never handed out is refused, not answered with an empty ticket.
  EXPECT_THROW(runToCompletion(rig.h.client.getSupportTicket(rig.h.token, "tkt-404", rig.h.userId())),
               ZelvaneApiException);
}

}  // namespace
}  // namespace zelvane
