// The verified channels page: the fixed primary e-mail, a second recovery
// e-mail verified with a one-time code, a Telegram chat linked through the
// server's bot, and SMS and WhatsApp shown as unavailable. Channels are read
// and changed only through the API client with the current device-bound
// session; every message is a snack.
//
// UI thread only. One channel type is pending at a time (its buttons are
// disabled while a send, confirm, connect or check of it runs); the list
// changes only by a full load or by a channel the server returned. Nothing
// changes once the section is disposed.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <QCoroTask>

#include "app/api/account/notification_channel.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/l10n/zelvane_locale.h"
#include "app/settings/channels/verified_channels_copy.h"

namespace zelvane {

class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;

// Whether a link the server sent may be opened: an absolute https address
// with a host and without user information.
bool isSafeChannelLink(const QString& link);

// The list with every entry of `channel`'s type replaced by it in place, or
// `channel` appended when no entry had its type.
std::vector<NotificationChannel> replaceChannel(const std::vector<NotificationChannel>& channels,
                                                const NotificationChannel& channel);

struct VerifiedChannelsSectionInputs {
  const ZelvaneApiClient* apiClient = nullptr;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  // The session lookup; empty: the runtime's ensureBootstrapped.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  // Opens a link with the platform's default handling; false when nothing took it.
  std::function<bool(const QUrl&)> openLink;
  // Shows one message as the page's snack.
  std::function<void(const QString&)> showSnack;
  ZelvaneLocale locale{QStringLiteral("en")};
  // Whether the section loads once (silently) after the event loop turns.
  bool loadOnStart = true;
};

class VerifiedChannelsSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QString verifiedBadge READ verifiedBadge NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(int pendingType READ pendingType NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QString emailSubtitle READ emailSubtitle NOTIFY changed)
  Q_PROPERTY(bool emailVerified READ emailVerified NOTIFY changed)
  Q_PROPERTY(QString telegramSubtitle READ telegramSubtitle NOTIFY changed)
  Q_PROPERTY(bool telegramVerified READ telegramVerified NOTIFY changed)

 public:
  explicit VerifiedChannelsSection(VerifiedChannelsSectionInputs inputs, QObject* parent = nullptr);
  ~VerifiedChannelsSection() override;
  VerifiedChannelsSection(const VerifiedChannelsSection&) = delete;
  VerifiedChannelsSection& operator=(const VerifiedChannelsSection&) = delete;

  // The section is gone: the typed texts are dropped and nothing changes any more.
  void dispose();
  bool disposed() const { return disposed_; }
  // The owner chose another language: the texts follow it.
  void setLocale(const ZelvaneLocale& locale);

  const VerifiedChannelsCopy& copy() const { return copy_; }
  QVariantMap texts() const;
  QString verifiedBadge() const;
  bool loading() const { return loading_; }
  // The pending channel type (its NotificationChannelType value), -1 when none.
  int pendingType() const { return pending_ ? static_cast<int>(*pending_) : -1; }
  std::optional<NotificationChannelType> pending() const { return pending_; }
  bool rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }
  const std::vector<NotificationChannel>& channels() const { return channels_; }
  QString emailSubtitle() const { return subtitleOf(NotificationChannelType::email); }
  bool emailVerified() const { return verifiedOf(NotificationChannelType::email); }
  QString telegramSubtitle() const { return subtitleOf(NotificationChannelType::telegram); }
  bool telegramVerified() const { return verifiedOf(NotificationChannelType::telegram); }

  // The typed texts of a type's two fields.
  Q_INVOKABLE QString destinationText(int type) const;
  Q_INVOKABLE QString codeText(int type) const;
  Q_INVOKABLE void setDestinationText(int type, const QString& text);
  Q_INVOKABLE void setCodeText(int type, const QString& text);

  // The view's actions.
  Q_INVOKABLE void sendCode(int type);
  Q_INVOKABLE void confirmCode(int type);
  Q_INVOKABLE void connectTelegram();
  Q_INVOKABLE void checkTelegram();
  Q_INVOKABLE void refresh();

  // The same steps as awaitable tasks.
  QCoro::Task<void> loadChannels(bool showErrors = true);
  QCoro::Task<void> startOtp(NotificationChannelType type);
  QCoro::Task<void> confirmOtp(NotificationChannelType type);
  QCoro::Task<void> startTelegramLink();
  QCoro::Task<void> syncTelegramLink();

 signals:
  void changed();
  // The controller changed a field's text (a confirmed code is cleared); the view takes it.
  void textsReset();

 private:
  // One change at the server: the session's client and session, and the
  // section while it lives (null or disposed once it went).
  using ChannelOperation = std::function<QCoro::Task<void>(const ZelvaneApiClient&, ZelvaneRuntimeSession,
                                                           QPointer<VerifiedChannelsSection>)>;

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> session();
  // Runs `operation` with the type pending and the account's session
  // ("session unavailable" without one); a failure shows `failureText`.
  QCoro::Task<void> runOperation(NotificationChannelType type, QString failureText, ChannelOperation operation);
  std::optional<NotificationChannel> channelFor(NotificationChannelType type) const;
  QString subtitleOf(NotificationChannelType type) const;
  bool verifiedOf(NotificationChannelType type) const;
  void snack(const QString& message);
  void setPending(std::optional<NotificationChannelType> type);
  QString localeTag() const;

  VerifiedChannelsSectionInputs inputs_;
  VerifiedChannelsCopy copy_;
  std::array<QString, 4> destinations_;
  std::array<QString, 4> codes_;
  std::vector<NotificationChannel> channels_;
  bool loading_ = false;
  std::optional<NotificationChannelType> pending_;
  bool disposed_ = false;
};

}  // namespace zelvane
