/*
 * Keeps each user's notification channels in memory and changes them through two flows. In the
 * code flow, `startOtp` stores a code and resets the channel to pending, and `confirmOtp` uses up
 * the code and turns the channel on. In the Telegram flow, `startLink` only hands out a link, and
 * `syncLink` turns the channel on once `pressStart` has recorded a chat. Both flows write through
 * `upsert`, and `list` shows the result.
 */
#include "tests/support/app_server/channels/fake_notification_channel_routes.h"

#include <utility>

namespace zelvane {

namespace {

const char* const kChannelsPath = "/v1/users/([^/]+)/notification-channels";
// Only reported to the client; no handler here compares it with a clock, so codes and links do not
// run out.
const char* const kExpiresAt = "2099-01-01T00:00:00.000Z";

bool sessionOfPathUser(const FakeAppServerRequest& request) {
  return request.session != nullptr && !request.captures.empty() && request.session->userId == request.captures[0];
}

LoopbackHttpResponse notThisUser() { return FakeAppServer::error(403, "forbidden"); }

bool knownType(const std::string& type) {
  return type == "email" || type == "telegram" || type == "sms" || type == "whatsapp";
}

// The body's text field, empty when it is missing or not a text.
std::string textField(const FakeAppServerRequest& request, const char* name) {
  // Missing, null and non-text values all read as empty, so the handlers test for emptiness alone.
  if (!request.body || !request.body->is_object()) return {};
  const auto found = request.body->find(name);
  return found != request.body->end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json channelJson(const std::string& userId, const FakeNotificationChannelRoutes::Channel& channel) {
  Json json = Json::object();
  // The id is derived, not stored: a user id starting "11111111-" gives "11111111-email". It stays
  // the same between answers and is distinct within a user, as `upsert` adds at most one channel
  // per type.
  json["id"] = userId.substr(0, 8) + "-" + channel.type;
  json["channel_type"] = channel.type;
  // Email is the one type whose provider has a name of its own.
  json["provider"] = channel.type == "email" ? "smtp" : channel.type;
  json["destination"] = channel.destination;
  json["enabled"] = channel.enabled;
  json["verification_state"] = channel.verificationState;
  json["updated_at"] = "2026-12-01T09:00:00.000Z";
  return json;
}

}  // namespace

FakeNotificationChannelRoutes::FakeNotificationChannelRoutes(FakeAppServer& server) {
  const std::string base = kChannelsPath;
  server.route("GET", base, FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return list(request); });
  server.route("POST", base + "/otp/start", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return startOtp(request); });
  server.route("POST", base + "/otp/confirm", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return confirmOtp(request); });
  server.route("POST", base + "/telegram/link/start", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return startLink(request); });
  server.route("POST", base + "/telegram/link/sync", FakeAppServer::Access::session,
               [this](const FakeAppServerRequest& request) { return syncLink(request); });
}

// Finds the user's channel of this type or appends a pending, disabled one, so new types are
// listed last. The reference points into the user's vector and holds only until that vector grows.
FakeNotificationChannelRoutes::Channel& FakeNotificationChannelRoutes::upsert(const std::string& userId,
                                                                              const std::string& type) {
  std::vector<Channel>& held = channels(userId);
  for (Channel& channel : held) {
    if (channel.type == type) return channel;
  }
  held.push_back(Channel{type, "", false, "pending"});
  return held.back();
}

LoopbackHttpResponse FakeNotificationChannelRoutes::list(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  Json answer = Json::array();
  // A user without channels gets an empty array, as `channels` creates the missing entry.
  for (const Channel& channel : channels(userId)) answer.push_back(channelJson(userId, channel));
  return FakeAppServer::json(200, answer);
}

LoopbackHttpResponse FakeNotificationChannelRoutes::startOtp(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  const std::string type = textField(request, "channel_type");
  const std::string destination = textField(request, "destination");
  // The locale must be there but has no effect on the answer or the code.
  if (!knownType(type) || destination.empty() || textField(request, "locale").empty()) {
    return FakeAppServer::error(400, "invalid_request");
  }
  // These types are known but refused before a code is drawn or a channel touched, so the refusal
  // leaves no trace.
  if (type == "sms" || type == "whatsapp") return FakeAppServer::error(400, "channel_unavailable");
  // Six digits, a different one for every code sent.
  const std::int64_t n = codesSent_++;
  // The first code is 104242 and the second 112161. The sum stays within 100000 to 999999, so
  // there is no leading zero to lose. 7919 shares no factor with 900000, so codes repeat only
  // after 900000 of them.
  const std::string code = std::to_string(100000 + (n * 7919 + 4242) % 900000);
  // A new code for the same type and destination replaces the old one, which then stops working.
  codes_[userId + " " + type + " " + destination] = code;
  Channel& channel = upsert(userId, type);
  channel.destination = destination;
  // Even a verified channel falls back to disabled and pending here, until the new code is
  // confirmed.
  channel.enabled = false;
  channel.verificationState = "pending";
  if (onCodeSent) onCodeSent(userId, type, destination, code);
  return FakeAppServer::json(200, Json{{"channel", channelJson(userId, channel)}, {"expires_at", kExpiresAt}});
}

LoopbackHttpResponse FakeNotificationChannelRoutes::confirmOtp(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  const std::string type = textField(request, "channel_type");
  const std::string destination = textField(request, "destination");
  const std::string otp = textField(request, "otp");
  // The key includes type and destination, so a right code sent with another destination is
  // refused like a wrong one.
  const auto sent = codes_.find(userId + " " + type + " " + destination);
  if (sent == codes_.end() || otp.empty() || sent->second != otp) return FakeAppServer::error(400, "invalid_otp");
  // Erased only on success: a wrong guess leaves the code usable, and a second confirmation with
  // the right one fails.
  codes_.erase(sent);
  Channel& channel = upsert(userId, type);
  channel.destination = destination;
  channel.enabled = true;
  channel.verificationState = "verified";
  // The channel itself is the body here, whereas `startOtp` and `syncLink` wrap it in a "channel"
  // member.
  return FakeAppServer::json(200, channelJson(userId, channel));
}

LoopbackHttpResponse FakeNotificationChannelRoutes::startLink(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string link =
      deepLink.empty() ? "https://t.me/ZelvaneBot?start=link-" + request.captures[0].substr(0, 8) : deepLink;
  // Gives a test or local service the moment to call `pressStart`; handing out the link does not
  // by itself let a sync succeed.
  if (onLinkStarted) onLinkStarted(request.captures[0], link);
  return FakeAppServer::json(200, Json{{"deep_link", link}, {"expires_at", kExpiresAt}});
}

LoopbackHttpResponse FakeNotificationChannelRoutes::syncLink(const FakeAppServerRequest& request) {
  if (!sessionOfPathUser(request)) return notThisUser();
  const std::string& userId = request.captures[0];
  const auto chat = started_.find(userId);
  // The recorded chat is not removed, so a repeated sync succeeds again with the same channel.
  if (chat == started_.end()) return FakeAppServer::error(404, "telegram_link_not_found");
  Channel& channel = upsert(userId, "telegram");
  channel.destination = chat->second;
  channel.enabled = true;
  channel.verificationState = "verified";
  return FakeAppServer::json(200, Json{{"channel", channelJson(userId, channel)}});
}

}  // namespace zelvane
