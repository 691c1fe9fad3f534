/*
 * Holds the section's state (the list of channels, the typed destinations and codes, the loading
 * flag and the pending type) and the steps that change it. An action of the view checks its input
 * and launches a coroutine, which hands a server call to runStep, either directly for a load or
 * through runOperation for a change of one channel type. After the server answers, a call first
 * checks that the section is still mounted, then updates the list and shows a snack. The getters
 * derive subtitles, verified marks and the badge from the list each time they are read.
 */
#include "app/settings/channels/verified_channels_section.h"

#include <QPointer>
#include <QTimer>

#include <exception>
#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/settings/profile_kit/section_session.h"

namespace zelvane {

namespace {

// The type's numeric value is the index into destinations_ and codes_. Both arrays have four slots
// and operator[] checks no bounds, so a type's value must stay below 4.
std::size_t slotOf(NotificationChannelType type) { return static_cast<std::size_t>(type); }

// Turns an int from the view into a channel type, or nullopt below 0 or above whatsapp. The
// callers do nothing or return an empty string on nullopt, so a bad number never reaches the
// arrays. A type numbered above whatsapp would need this bound and the array sizes raised
// together.
std::optional<NotificationChannelType> typeOf(int value) {
  if (value < 0 || value > static_cast<int>(NotificationChannelType::whatsapp)) return std::nullopt;
  return static_cast<NotificationChannelType>(value);
}

}  // namespace

bool isSafeChannelLink(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

// Builds a new list and leaves the input untouched, so a caller can assign the result back to the
// list it passed in. Order is kept: with entries email, telegram, email, a new email channel takes
// both the first and the third place.
std::vector<NotificationChannel> replaceChannel(const std::vector<NotificationChannel>& channels,
                                                const NotificationChannel& channel) {
  std::vector<NotificationChannel> replaced;
  // One place more than the input, for the case where the channel is appended.
  replaced.reserve(channels.size() + 1);
  bool found = false;
  for (const NotificationChannel& entry : channels) {
    if (entry.channelType == channel.channelType) {
      replaced.push_back(channel);
      found = true;
    } else {
      replaced.push_back(entry);
    }
  }
  if (!found) replaced.push_back(channel);
  return replaced;
}

VerifiedChannelsSection::VerifiedChannelsSection(VerifiedChannelsSectionInputs inputs, QObject* parent)
    : QObject(parent), SettingsSectionCore(std::move(inputs), "The channels page has no API client.") {
  // A failure of the first load shows nothing.
  loadOnStart([this] { return loadChannels(/*showErrors=*/false); }, "channels first load");
}

// Marks the section disposed before its members go.
VerifiedChannelsSection::~VerifiedChannelsSection() { dispose(); }

void VerifiedChannelsSection::dispose() {
  // The steps test this flag before they start. pending_, loading_ and channels_ keep their last
  // values and no signal is emitted. A second call is harmless, since it only clears texts that
  // are already empty.
  disposed_ = true;
  for (QString& text : destinations_) text.clear();
  for (QString& text : codes_) text.clear();
}

// ---- What the view shows

QVariantMap VerifiedChannelsSection::texts() const {
  // The keys are the names the view looks up, so renaming one means changing the view too. The
  // snack texts and notConfigured are left out because this class shows or returns them itself.
  const VerifiedChannelsCopy& c = copy_;
  return {
      {QStringLiteral("groupTitle"), c.groupTitle},
      {QStringLiteral("introText"), c.introText},
      {QStringLiteral("primaryEmailTitle"), c.primaryEmailTitle},
      {QStringLiteral("primaryEmailSubtitle"), c.primaryEmailSubtitle},
      {QStringLiteral("primaryEmailBadge"), c.primaryEmailBadge},
      {QStringLiteral("secondEmailTitle"), c.secondEmailTitle},
      {QStringLiteral("emailHint"), c.emailHint},
      {QStringLiteral("unavailableLabel"), c.unavailableLabel},
      {QStringLiteral("smsTitle"), c.smsTitle},
      {QStringLiteral("optionalBadge"), c.optionalBadge},
      {QStringLiteral("verifiedLabel"), c.verifiedLabel},
      {QStringLiteral("destinationLabel"), c.destinationLabel},
      {QStringLiteral("otpLabel"), c.otpLabel},
      {QStringLiteral("sendOtp"), c.sendOtp},
      {QStringLiteral("sending"), c.sending},
      {QStringLiteral("confirmLabel"), c.confirmLabel},
      {QStringLiteral("telegramInstructions"), c.telegramInstructions},
      {QStringLiteral("connectTelegram"), c.connectTelegram},
      {QStringLiteral("pressedStart"), c.pressedStart},
      {QStringLiteral("refreshLabel"), c.refreshLabel},
  };
}

// Counts entries of the list, not types, and an entry that is enabled but still pending adds
// nothing.
QString VerifiedChannelsSection::verifiedBadge() const {
  int verified = 0;
  for (const NotificationChannel& channel : channels_) {
    if (channel.isVerified()) ++verified;
  }
  return copy_.verifiedBadge(verified);
}

// The first entry of the type wins. The result is a copy, so it stays valid when channels_ is
// replaced.
std::optional<NotificationChannel> VerifiedChannelsSection::channelFor(NotificationChannelType type) const {
  for (const NotificationChannel& channel : channels_) {
    if (channel.channelType == type) return channel;
  }
  return std::nullopt;
}

// A destination is shown as soon as the list has it, verified or not. A missing channel and a
// channel with an empty destination both read as not configured.
QString VerifiedChannelsSection::subtitleOf(NotificationChannelType type) const {
  const std::optional<NotificationChannel> channel = channelFor(type);
  if (channel && !channel->destination.empty()) return QString::fromStdString(channel->destination);
  return copy_.notConfigured;
}

bool VerifiedChannelsSection::verifiedOf(NotificationChannelType type) const {
  const std::optional<NotificationChannel> channel = channelFor(type);
  return channel && channel->isVerified();
}

// Returns the text as typed, blanks included; trimming happens only when a step reads it. An
// unknown type gives an empty string.
QString VerifiedChannelsSection::destinationText(int type) const {
  const std::optional<NotificationChannelType> t = typeOf(type);
  return t ? destinations_[slotOf(*t)] : QString();
}

QString VerifiedChannelsSection::codeText(int type) const {
  const std::optional<NotificationChannelType> t = typeOf(type);
  return t ? codes_[slotOf(*t)] : QString();
}

// Emits no signal, and a number outside the known types is ignored.
void VerifiedChannelsSection::setDestinationText(int type, const QString& text) {
  if (const std::optional<NotificationChannelType> t = typeOf(type)) destinations_[slotOf(*t)] = text;
}

void VerifiedChannelsSection::setCodeText(int type, const QString& text) {
  if (const std::optional<NotificationChannelType> t = typeOf(type)) codes_[slotOf(*t)] = text;
}

// ---- Helpers

void VerifiedChannelsSection::setPending(std::optional<NotificationChannelType> type) {
  pending_ = type;
  emit changed();
}

// Language alone, or language and country joined by a hyphen: "en" stays "en", while "en" with
// "GB" gives "en-GB". It is sent with the request for a code.
QString VerifiedChannelsSection::localeTag() const {
  const QString country = inputs_.locale.countryCode();
  const QString language = inputs_.locale.languageCode();
  return country.isEmpty() ? language : language + QLatin1Char('-') + country;
}

// ---- Steps

QCoro::Task<void> VerifiedChannelsSection::loadChannels(bool showErrors) {
  if (disposed_) co_return;
  // The flag and its signal go together, so the view hears of both the start and the end of a
  // load.
  std::function<void(bool)> setLoading = [this](bool loading) {
    loading_ = loading;
    emit changed();
  };
  ServerCall list = [this](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                           QPointer<VerifiedChannelsSection> self) -> QCoro::Task<void> {
    std::vector<NotificationChannel> listed =
        co_await client.listNotificationChannels(current.sessionToken(), current.userId());
    // The section may have been disposed or destroyed while the request was out, so this check has
    // to come before channels_ is touched.
    if (!mounted(self)) co_return;
    // Reached only with a complete answer. When the call throws, the previous list stays as it
    // was.
    channels_ = std::move(listed);
  };
  // Empty optionals keep the step silent, which the first load relies on. With showErrors, a
  // missing session and a failed call each get their own text.
  std::optional<QString> noSession;
  std::optional<QString> failure;
  if (showErrors) {
    noSession = copy_.sessionUnavailable;
    failure = copy_.operationFailed;
  }
  co_await runStep(std::move(setLoading), std::move(noSession), std::move(failure), std::move(list));
}

// The common path of the four operations on a single type. They differ only in the server call and
// in the failure text, while the text for a missing session is the same for all.
QCoro::Task<void> VerifiedChannelsSection::runOperation(NotificationChannelType type, QString failureText,
                                                        ServerCall call) {
  std::function<void(bool)> setTypePending = [this, type](bool pending) {
    setPending(pending ? std::optional<NotificationChannelType>(type) : std::nullopt);
  };
  std::optional<QString> noSession(copy_.sessionUnavailable);
  std::optional<QString> failure(std::move(failureText));
  co_await runStep(std::move(setTypePending), std::move(noSession), std::move(failure), std::move(call));
}

QCoro::Task<void> VerifiedChannelsSection::startOtp(NotificationChannelType type) {
  if (disposed_) co_return;
  // Taken before the request and captured by value, so typing during the wait does not alter what
  // is sent.
  const QString destination = destinations_[slotOf(type)].trimmed();
  // Tested before runOperation, so an empty field makes no request and never turns the type
  // pending.
  if (destination.isEmpty()) {
    snack(copy_.destinationRequired);
    co_return;
  }
  const std::string locale = localeTag().toStdString();
  ServerCall operation = [this, type, destination, locale](
                             const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                             QPointer<VerifiedChannelsSection> self) -> QCoro::Task<void> {
    const NotificationChannelOtpStarted started = co_await client.startNotificationChannelOtp(
        type, destination.toStdString(), locale, current.sessionToken(), current.userId());
    if (!mounted(self)) co_return;
    // The returned channel enters the list at once, so the subtitle shows its destination before
    // it is verified. The typed destination is kept, because confirmOtp reads it again from the
    // same field.
    channels_ = replaceChannel(channels_, started.channel);
    snack(copy_.otpSent);
  };
  co_await runOperation(type, copy_.operationFailed, std::move(operation));
}

QCoro::Task<void> VerifiedChannelsSection::confirmOtp(NotificationChannelType type) {
  if (disposed_) co_return;
  // Read from the field again rather than remembered from startOtp, so the code is sent with
  // whatever destination stands there now.
  const QString destination = destinations_[slotOf(type)].trimmed();
  const QString code = codes_[slotOf(type)].trimmed();
  if (destination.isEmpty() || code.isEmpty()) {
    snack(copy_.destinationAndCodeRequired);
    co_return;
  }
  ServerCall operation = [this, type, destination, code](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                                                         QPointer<VerifiedChannelsSection> self) -> QCoro::Task<void> {
    const NotificationChannel confirmed = co_await client.confirmNotificationChannelOtp(
        type, destination.toStdString(), code.toStdString(), current.sessionToken(), current.userId());
    if (!mounted(self)) co_return;
    // Cleared before the signal, because a view that answers textsReset by reading codeText must
    // find the empty text. A failed confirmation throws before this line, so the typed code stays
    // for another try.
    codes_[slotOf(type)].clear();
    emit textsReset();
    channels_ = replaceChannel(channels_, confirmed);
    snack(copy_.channelVerified);
  };
  co_await runOperation(type, copy_.operationFailed, std::move(operation));
}

// Only opens the link; the list does not change here. The linked chat enters it later through
// syncTelegramLink.
QCoro::Task<void> VerifiedChannelsSection::startTelegramLink() {
  if (disposed_) co_return;
  ServerCall operation = [this](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                                QPointer<VerifiedChannelsSection> self) -> QCoro::Task<void> {
    const TelegramNotificationChannelLinkStarted started =
        co_await client.startTelegramNotificationChannelLink(current.sessionToken(), current.userId());
    if (!mounted(self)) co_return;
    // Only an https address of a host is handed to the platform: any
    // other scheme (a file, a program's own scheme) or an address with
    // user information is refused.
    const QString link = QString::fromStdString(started.deepLink);
    // Stays false when the link is refused or no opener was supplied, and both end in the failure
    // text. An opener that throws skips the snack below and is reported as a failure of the
    // operation.
    bool opened = false;
    if (isSafeChannelLink(link) && inputs_.openLink) opened = inputs_.openLink(QUrl(link, QUrl::StrictMode));
    snack(opened ? copy_.telegramOpened : copy_.operationFailed);
  };
  co_await runOperation(NotificationChannelType::telegram, copy_.operationFailed, std::move(operation));
}

QCoro::Task<void> VerifiedChannelsSection::syncTelegramLink() {
  if (disposed_) co_return;
  ServerCall operation = [this](const ZelvaneApiClient& client, ZelvaneRuntimeSession current,
                                QPointer<VerifiedChannelsSection> self) -> QCoro::Task<void> {
    const TelegramNotificationChannelLinkSynced synced =
        co_await client.syncTelegramNotificationChannelLink(current.sessionToken(), current.userId());
    if (!mounted(self)) co_return;
    channels_ = replaceChannel(channels_, synced.channel);
    snack(copy_.telegramLinked);
  };
  // A failed check is reported as a connection not found, whatever its cause. A missing session
  // still gets its own text from runOperation.
  co_await runOperation(NotificationChannelType::telegram, copy_.telegramNotFound, std::move(operation));
}

// ---- The view's actions

void VerifiedChannelsSection::sendCode(int type) {
  // Returns without waiting for the server. The coroutine runs up to its first suspension inside
  // this call.
  if (const std::optional<NotificationChannelType> t = typeOf(type)) launchDetached(startOtp(*t), "channel code");
}

void VerifiedChannelsSection::confirmCode(int type) {
  if (const std::optional<NotificationChannelType> t = typeOf(type)) {
    launchDetached(confirmOtp(*t), "channel confirmation");
  }
}

void VerifiedChannelsSection::connectTelegram() { launchDetached(startTelegramLink(), "telegram link"); }

void VerifiedChannelsSection::checkTelegram() { launchDetached(syncTelegramLink(), "telegram check"); }

void VerifiedChannelsSection::refresh() { launchDetached(loadChannels(/*showErrors=*/true), "channels refresh"); }

}  // namespace zelvane
