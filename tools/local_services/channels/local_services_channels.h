// The notification channels and support tickets on the local app server: the
// fake channel routes, with every one-time code they send printed ("channel
// code for user <id>: <code>") and a Telegram link taken as started in the
// bot as soon as it is handed out (there is no bot here), and the fake
// support-ticket routes.
#pragma once

#include <functional>
#include <string>

#include "tests/support/app_server/channels/fake_notification_channel_routes.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/support_tickets/fake_support_ticket_routes.h"

namespace zelvane {

class LocalServicesChannels {
 public:
  using Report = std::function<void(const std::string& line)>;

  // The server must outlive this object.
  LocalServicesChannels(FakeAppServer& server, Report report);

  FakeNotificationChannelRoutes& channels() { return channels_; }
  FakeSupportTicketRoutes& tickets() { return tickets_; }

 private:
  FakeNotificationChannelRoutes channels_;
  FakeSupportTicketRoutes tickets_;
};

}  // namespace zelvane
