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
// moc cannot read what the session lookup pulls in (platform headers); it
// needs none of it.
#ifndef Q_MOC_RUN
#include "app/settings/profile_kit/settings_section_core.h"
#endif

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

struct VerifiedChannelsSectionInputs : SettingsSectionInputs {
  // Opens a link with the platform's default handling; false when nothing took it.
  std::function<bool(const QUrl&)> openLink;
};

class VerifiedChannelsSection final
    : public QObject,
      public SettingsSectionCore<VerifiedChannelsSection, VerifiedChannelsSectionInputs, VerifiedChannelsCopy> {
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

  QVariantMap texts() const;
  QString verifiedBadge() const;
  bool loading() const { return loading_; }
  // The pending channel type (its NotificationChannelType value), -1 when none.
  int pendingType() const { return pending_ ? static_cast<int>(*pending_) : -1; }
  std::optional<NotificationChannelType> pending() const { return pending_; }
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
  // Runs `call` with the type pending and the account's session
  // ("session unavailable" without one); a failure shows `failureText`.
  QCoro::Task<void> runOperation(NotificationChannelType type, QString failureText, ServerCall call);
  std::optional<NotificationChannel> channelFor(NotificationChannelType type) const;
  QString subtitleOf(NotificationChannelType type) const;
  bool verifiedOf(NotificationChannelType type) const;
  void setPending(std::optional<NotificationChannelType> type);
  QString localeTag() const;

  std::array<QString, 4> destinations_;
  std::array<QString, 4> codes_;
  std::vector<NotificationChannel> channels_;
  bool loading_ = false;
  std::optional<NotificationChannelType> pending_;
};

}  // namespace zelvane
