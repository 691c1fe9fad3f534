#include "app/api/account/zelvane_account_service_endpoints.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

std::string userPath(const std::string& userId) { return "/v1/users/" + encodeZelvanePathSegment(userId, "userId"); }

std::string channelsPath(const std::string& userId) { return userPath(userId) + "/notification-channels"; }

ZelvaneApiPostOptions expecting(int status) {
  ZelvaneApiPostOptions options;
  options.expectedStatusCode = status;
  return options;
}

}  // namespace

// ---- Support tickets

QCoro::Task<std::vector<ZelvaneSupportTicket>> ZelvaneAccountServiceEndpoints::listSupportTickets(
    std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/support/tickets";
  Json answer = co_await requests.getJsonArray(path, sessionToken);
  std::vector<ZelvaneSupportTicket> tickets;
  tickets.reserve(answer.size());
  for (const Json& item : answer) {
    if (!item.is_object()) throw FormatException("Support ticket item must be an object");
    tickets.push_back(ZelvaneSupportTicket::fromJson(item));
  }
  co_return tickets;
}

QCoro::Task<ZelvaneSupportTicket> ZelvaneAccountServiceEndpoints::getSupportTicket(std::string sessionToken,
                                                                                   std::string ticketId,
                                                                                   std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/support/tickets/" + encodeZelvanePathSegment(ticketId, "ticketId");
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return ZelvaneSupportTicket::fromJson(answer);
}

QCoro::Task<ZelvaneSupportTicket> ZelvaneAccountServiceEndpoints::createSupportTicket(
    std::string body, std::string locale, std::string sessionToken, std::string subject, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/support/tickets";
  Json payload = Json::object();
  payload["subject"] = subject;
  payload["body"] = body;
  payload["locale"] = locale;
  const ZelvaneApiPostOptions options = expecting(201);
  Json answer = co_await requests.postJson(path, payload, sessionToken, options);
  co_return ZelvaneSupportTicket::fromJson(answer);
}

// ---- Notification channels

QCoro::Task<std::vector<NotificationChannel>> ZelvaneAccountServiceEndpoints::listNotificationChannels(
    std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = channelsPath(userId);
  Json answer = co_await requests.getJsonArray(path, sessionToken);
  std::vector<NotificationChannel> channels;
  channels.reserve(answer.size());
  for (const Json& item : answer) {
    if (!item.is_object()) throw FormatException("Notification channel must be an object");
    channels.push_back(NotificationChannel::fromJson(item));
  }
  co_return channels;
}

QCoro::Task<NotificationChannelOtpStarted> ZelvaneAccountServiceEndpoints::startNotificationChannelOtp(
    NotificationChannelType channelType, std::string destination, std::string locale, std::string sessionToken,
    std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json payload = Json::object();
  payload["channel_type"] = std::string(wireText(channelType));
  payload["destination"] = api::requiredNonEmptyClientString(destination, "destination");
  payload["locale"] = api::requiredNonEmptyClientString(locale, "locale");
  const std::string path = channelsPath(userId) + "/otp/start";
  const ZelvaneApiPostOptions options = expecting(200);
  Json answer = co_await requests.postJson(path, payload, sessionToken, options);
  co_return NotificationChannelOtpStarted::fromJson(answer);
}

QCoro::Task<NotificationChannel> ZelvaneAccountServiceEndpoints::confirmNotificationChannelOtp(
    NotificationChannelType channelType, std::string destination, std::string otp, std::string sessionToken,
    std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  Json payload = Json::object();
  payload["channel_type"] = std::string(wireText(channelType));
  payload["destination"] = api::requiredNonEmptyClientString(destination, "destination");
  payload["otp"] = api::requiredNonEmptyClientString(otp, "otp");
  const std::string path = channelsPath(userId) + "/otp/confirm";
  const ZelvaneApiPostOptions options = expecting(200);
  Json answer = co_await requests.postJson(path, payload, sessionToken, options);
  co_return NotificationChannel::fromJson(answer);
}

QCoro::Task<TelegramNotificationChannelLinkStarted>
ZelvaneAccountServiceEndpoints::startTelegramNotificationChannelLink(std::string sessionToken,
                                                                     std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = channelsPath(userId) + "/telegram/link/start";
  const ZelvaneApiPostOptions options = expecting(200);
  const Json empty = Json::object();
  Json answer = co_await requests.postJson(path, empty, sessionToken, options);
  co_return TelegramNotificationChannelLinkStarted::fromJson(answer);
}

QCoro::Task<TelegramNotificationChannelLinkSynced> ZelvaneAccountServiceEndpoints::syncTelegramNotificationChannelLink(
    std::string sessionToken, std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = channelsPath(userId) + "/telegram/link/sync";
  const ZelvaneApiPostOptions options = expecting(200);
  const Json empty = Json::object();
  Json answer = co_await requests.postJson(path, empty, sessionToken, options);
  co_return TelegramNotificationChannelLinkSynced::fromJson(answer);
}

// ---- Referral invite

QCoro::Task<ZelvaneReferralState> ZelvaneAccountServiceEndpoints::getReferralState(std::string sessionToken,
                                                                                   std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/referral";
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return ZelvaneReferralState::fromJson(answer);
}

QCoro::Task<std::string> ZelvaneAccountServiceEndpoints::createReferralCode(std::string sessionToken,
                                                                            std::string userId) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/referral/code";
  const ZelvaneApiPostOptions options = expecting(200);
  const Json empty = Json::object();
  Json answer = co_await requests.postJson(path, empty, sessionToken, options);
  co_return api::requiredString(answer, "code");
}

QCoro::Task<void> ZelvaneAccountServiceEndpoints::setReferralAttribution(std::string code, std::string sessionToken,
                                                                         std::string userId, bool onlyIfAbsent) const {
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = userPath(userId) + "/referral/attribution";
  Json payload = Json::object();
  payload["code"] = code;
  if (onlyIfAbsent) payload["only_if_absent"] = true;
  co_await requests.putJson(path, payload, sessionToken);
}

}  // namespace zelvane
