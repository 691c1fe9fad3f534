#include "app/api/account/notification_channel.h"

#include <array>
#include <utility>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_uri.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr std::array<std::pair<NotificationChannelType, std::string_view>, 4> kWireTexts = {{
    {NotificationChannelType::email, "email"},
    {NotificationChannelType::telegram, "telegram"},
    {NotificationChannelType::sms, "sms"},
    {NotificationChannelType::whatsapp, "whatsapp"},
}};

}  // namespace

std::string_view wireText(NotificationChannelType type) {
  for (const auto& [member, text] : kWireTexts) {
    if (member == type) return text;
  }
  return "email";
}

NotificationChannelType notificationChannelTypeFromApiValue(std::string_view text) {
  for (const auto& [member, wire] : kWireTexts) {
    if (wire == text) return member;
  }
  throw FormatException("Unsupported notification channel \"" + std::string(text) + "\"");
}

NotificationChannel NotificationChannel::fromJson(const Json& json) {
  api::requiredString(json, "id");
  NotificationChannel channel;
  channel.channelType = notificationChannelTypeFromApiValue(api::requiredString(json, "channel_type"));
  channel.destination = api::requiredString(json, "destination");
  channel.enabled = api::requiredBool(json, "enabled");
  channel.verificationState = api::requiredString(json, "verification_state");
  api::requiredString(json, "provider");
  api::optionalDateTime(json, "verified_at");
  api::optionalDateTime(json, "last_confirmed_at");
  api::optionalDateTime(json, "updated_at");
  return channel;
}

NotificationChannelOtpStarted NotificationChannelOtpStarted::fromJson(const Json& json) {
  NotificationChannelOtpStarted started{NotificationChannel::fromJson(api::requiredObject(json, "channel"))};
  api::requiredDateTime(json, "expires_at");
  return started;
}

TelegramNotificationChannelLinkStarted TelegramNotificationChannelLinkStarted::fromJson(const Json& json) {
  std::string deepLink = api::requiredString(json, "deep_link");
  if (!tryParseZelvaneUri(deepLink)) throw FormatException(api::fieldMessage("deep_link", "must be a URI"));
  api::requiredDateTime(json, "expires_at");
  return TelegramNotificationChannelLinkStarted{std::move(deepLink)};
}

TelegramNotificationChannelLinkSynced TelegramNotificationChannelLinkSynced::fromJson(const Json& json) {
  return TelegramNotificationChannelLinkSynced{NotificationChannel::fromJson(api::requiredObject(json, "channel"))};
}

}  // namespace zelvane
