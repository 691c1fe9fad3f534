// The notification channels on the fake app server: the account's list (GET
// /v1/users/{user}/notification-channels), a one-time code sent to a
// destination (POST .../otp/start) and confirmed (POST .../otp/confirm), and
// the Telegram link (POST .../telegram/link/start and .../sync), each with the
// user's device-bound session and its proof, for the path's user only.
//
// A code is six digits, good for one confirmation of the same type and
// destination; a wrong code is refused with 400 "invalid_otp". The sync finds
// the chat only once the test (or the local services) says the owner pressed
// Start in the bot; before that it answers 404 "telegram_link_not_found".
// Answers are written from the routes' own lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

class FakeNotificationChannelRoutes {
 public:
  struct Channel {
    std::string type;  // "email", "telegram", "sms", "whatsapp"
    std::string destination;
    bool enabled = false;
    std::string verificationState = "pending";
  };

  // Installs the routes on `server`, which must outlive this object.
  explicit FakeNotificationChannelRoutes(FakeAppServer& server);

  // The user's channels in the order the server lists them.
  std::vector<Channel>& channels(const std::string& userId) { return channels_[userId]; }
  // Marks the user's Telegram chat as started in the bot (the next sync links it).
  void pressStart(const std::string& userId, std::string chat = "@zelvane_owner") { started_[userId] = chat; }
  // The deep link the link start answers with; "https://t.me/ZelvaneBot?start=<token>" by default.
  std::string deepLink;
  // Called with each code the server sends (user, channel type, destination, code).
  std::function<void(const std::string& userId, const std::string& type, const std::string& destination,
                     const std::string& code)>
      onCodeSent;
  // Called with each deep link the link start hands out (user, link).
  std::function<void(const std::string& userId, const std::string& link)> onLinkStarted;

 private:
  LoopbackHttpResponse list(const FakeAppServerRequest& request);
  LoopbackHttpResponse startOtp(const FakeAppServerRequest& request);
  LoopbackHttpResponse confirmOtp(const FakeAppServerRequest& request);
  LoopbackHttpResponse startLink(const FakeAppServerRequest& request);
  LoopbackHttpResponse syncLink(const FakeAppServerRequest& request);
  Channel& upsert(const std::string& userId, const std::string& type);

  std::map<std::string, std::vector<Channel>> channels_;
  std::map<std::string, std::string> codes_;  // "<user> <type> <destination>" -> code
  std::map<std::string, std::string> started_;
  std::int64_t codesSent_ = 0;
};

}  // namespace zelvane
