// Three small services of the owner's account: support tickets, the
// notification channels through which the server reaches the owner, and the
// referral invite. Part of ZelvaneApiClient.
#pragma once

#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/account/notification_channel.h"
#include "app/api/account/zelvane_referral_state.h"
#include "app/api/account/zelvane_support_ticket.h"
#include "app/api/client/zelvane_api_requests.h"

namespace zelvane {

class ZelvaneAccountServiceEndpoints {
 public:
  // ---- Support tickets

  // GET /v1/users/{user}/support/tickets, in the server's order.
  QCoro::Task<std::vector<ZelvaneSupportTicket>> listSupportTickets(std::string sessionToken, std::string userId) const;
  // GET /v1/users/{user}/support/tickets/{ticket}; the ticket id is
  // percent-encoded as one path segment.
  QCoro::Task<ZelvaneSupportTicket> getSupportTicket(std::string sessionToken, std::string ticketId,
                                                     std::string userId) const;
  // POST /v1/users/{user}/support/tickets {"subject","body","locale"} (unchanged); 201.
  QCoro::Task<ZelvaneSupportTicket> createSupportTicket(std::string body, std::string locale, std::string sessionToken,
                                                        std::string subject, std::string userId) const;

  // ---- Notification channels

  // GET /v1/users/{user}/notification-channels.
  QCoro::Task<std::vector<NotificationChannel>> listNotificationChannels(std::string sessionToken,
                                                                         std::string userId) const;
  // POST .../notification-channels/otp/start {"channel_type","destination","locale"};
  // destination and locale are trimmed and must not be empty (ArgumentError, nothing sent).
  QCoro::Task<NotificationChannelOtpStarted> startNotificationChannelOtp(NotificationChannelType channelType,
                                                                         std::string destination, std::string locale,
                                                                         std::string sessionToken,
                                                                         std::string userId) const;
  // POST .../notification-channels/otp/confirm {"channel_type","destination","otp"};
  // destination and otp are trimmed and must not be empty.
  QCoro::Task<NotificationChannel> confirmNotificationChannelOtp(NotificationChannelType channelType,
                                                                 std::string destination, std::string otp,
                                                                 std::string sessionToken, std::string userId) const;
  // POST .../notification-channels/telegram/link/start {}.
  QCoro::Task<TelegramNotificationChannelLinkStarted> startTelegramNotificationChannelLink(std::string sessionToken,
                                                                                           std::string userId) const;
  // POST .../notification-channels/telegram/link/sync {}.
  QCoro::Task<TelegramNotificationChannelLinkSynced> syncTelegramNotificationChannelLink(std::string sessionToken,
                                                                                         std::string userId) const;

  // ---- Referral invite

  // GET /v1/users/{user}/referral.
  QCoro::Task<ZelvaneReferralState> getReferralState(std::string sessionToken, std::string userId) const;
  // POST /v1/users/{user}/referral/code {}; the answer's "code".
  QCoro::Task<std::string> createReferralCode(std::string sessionToken, std::string userId) const;
  // PUT /v1/users/{user}/referral/attribution {"code"} plus "only_if_absent":
  // true only when asked; the answer is not read.
  QCoro::Task<void> setReferralAttribution(std::string code, std::string sessionToken, std::string userId,
                                           bool onlyIfAbsent = false) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneAccountServiceEndpoints() = default;
};

}  // namespace zelvane
