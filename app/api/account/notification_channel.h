// A channel through which the server reaches the owner (e-mail, Telegram,
// SMS, WhatsApp), and the answers of the calls that verify one.
#pragma once

#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

enum class NotificationChannelType { email, telegram, sms, whatsapp };

// "email", "telegram", "sms", "whatsapp".
std::string_view wireText(NotificationChannelType type);
// Exact comparison with the wire texts; FormatException
// "Unsupported notification channel \"<text>\"" otherwise.
NotificationChannelType notificationChannelTypeFromApiValue(std::string_view text);

struct NotificationChannel {
  NotificationChannelType channelType = NotificationChannelType::email;
  std::string destination;
  bool enabled = false;
  std::string verificationState;

  // Also requires "id" and "provider" (not kept) and checks the optional
  // date-times "verified_at", "last_confirmed_at", "updated_at".
  static NotificationChannel fromJson(const Json& json);

  // Enabled and in the verification state "verified".
  bool isVerified() const { return enabled && verificationState == "verified"; }

  bool operator==(const NotificationChannel&) const = default;
};

// A one-time code was sent to the destination.
struct NotificationChannelOtpStarted {
  NotificationChannel channel;

  // "channel" (object) and "expires_at" (date-time, not kept).
  static NotificationChannelOtpStarted fromJson(const Json& json);

  bool operator==(const NotificationChannelOtpStarted&) const = default;
};

// The deep link into the Telegram app that links the owner's chat.
struct TelegramNotificationChannelLinkStarted {
  std::string deepLink;  // as sent; it parses as a URI

  // "deep_link" (non-empty text that must parse as a URI) and "expires_at"
  // (date-time, not kept).
  static TelegramNotificationChannelLinkStarted fromJson(const Json& json);

  bool operator==(const TelegramNotificationChannelLinkStarted&) const = default;
};

// The Telegram channel as linked so far.
struct TelegramNotificationChannelLinkSynced {
  NotificationChannel channel;

  static TelegramNotificationChannelLinkSynced fromJson(const Json& json);

  bool operator==(const TelegramNotificationChannelLinkSynced&) const = default;
};

}  // namespace zelvane
