/*
 * Carries out a client update for a channel and supplies the button label and hint. The channel
 * and the public app URL give a download page; without a page, only a reload can run. A run
 * reloads, or tries the in-app store update where the channel has one, and opens the page in the
 * browser if that update is unavailable. Failures end the run silently.
 */
#include "app/home/client_update/zelvane_client_update.h"

#include <QVariant>

#include <exception>

namespace zelvane {

namespace {

const char* downloadPathOf(ZelvaneClientUpdateChannel channel) {
  switch (channel) {
    case ZelvaneClientUpdateChannel::androidStore:
      return "/download/android";
    case ZelvaneClientUpdateChannel::windowsStore:
      return "/download/desktop";
    case ZelvaneClientUpdateChannel::iosStore:
      return "/download/ios";
    case ZelvaneClientUpdateChannel::macosStore:
      return "/download/macos";
    case ZelvaneClientUpdateChannel::pwaReload:
    case ZelvaneClientUpdateChannel::development:
      return nullptr;
  }
  return nullptr;
}

QCoro::Task<void> reloadNothing() { co_return; }

QCoro::Task<ZelvaneStoreUpdateOutcome> storeOver(MethodChannel* channel) {
  co_return co_await zelvaneStartStoreUpdate(channel);
}

// A coroutine keeps its parameters in its own frame, so the URL and pointer stay valid after the
// calling lambda has returned.
QCoro::Task<void> openIn(UrlLauncher* launcher, QUrl url) {
  launcher->openExternally(url);
  co_return;
}

}  // namespace

ZelvaneClientUpdateChannel zelvaneClientUpdateChannelFor() { return ZelvaneClientUpdateChannel::windowsStore; }

std::optional<QUrl> zelvaneClientUpdateDownloadUri(ZelvaneClientUpdateChannel channel, const QString& publicAppUrl) {
  const char* path = downloadPathOf(channel);
  if (path == nullptr) return std::nullopt;
  // Strict parsing rejects a malformed address instead of repairing it; only surrounding spaces
  // are forgiven.
  const QUrl parsed(publicAppUrl.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme() != QStringLiteral("https") || parsed.host().isEmpty() ||
      !parsed.userInfo().isEmpty()) {
    return std::nullopt;
  }
  // Built anew from host and port, so nothing else of the configured address is carried over. A
  // base with port 8443, path /x and a query gives, for windowsStore, the same host and port with
  // just /download/desktop.
  QUrl page;
  page.setScheme(QStringLiteral("https"));
  page.setHost(parsed.host());
  // QUrl reports -1 when the address names no port.
  if (parsed.port() != -1) page.setPort(parsed.port());
  page.setPath(QString::fromLatin1(path));
  return page;
}

QCoro::Task<ZelvaneStoreUpdateOutcome> zelvaneStartStoreUpdate(MethodChannel* channel) {
  if (channel == nullptr) co_return ZelvaneStoreUpdateOutcome::unavailable;
  QVariant reply;
  try {
    reply = co_await channel->invokeMethod(QStringLiteral("startUpdate"));
  } catch (...) {
    // A failed call counts as unavailable, which lets run() go on to the download page.
    co_return ZelvaneStoreUpdateOutcome::unavailable;
  }
  // A reply that is not a string, or is an unknown word, also ends as unavailable.
  if (reply.typeId() == QMetaType::QString) {
    const QString text = reply.toString();
    if (text == QStringLiteral("started")) co_return ZelvaneStoreUpdateOutcome::started;
    if (text == QStringLiteral("canceled")) co_return ZelvaneStoreUpdateOutcome::canceled;
  }
  co_return ZelvaneStoreUpdateOutcome::unavailable;
}

ZelvaneClientUpdateAction::Operations ZelvaneClientUpdateAction::defaultOperations(MethodChannel* storeChannel,
                                                                                   UrlLauncher& launcher) {
  Operations operations;
  operations.applyPwaUpdate = [] { return reloadNothing(); };
  operations.startStoreUpdate = [storeChannel] { return storeOver(storeChannel); };
  // Channel and launcher are held as plain pointers, so both must outlive these operations and any
  // run using them.
  UrlLauncher* browser = &launcher;
  operations.launchExternally = [browser](QUrl url) { return openIn(browser, std::move(url)); };
  return operations;
}

ZelvaneClientUpdateAction::ZelvaneClientUpdateAction(ZelvaneClientUpdateChannel channel, QString publicAppUrl,
                                                     Operations operations)
    : channel_(channel), publicAppUrl_(std::move(publicAppUrl)), operations_(std::move(operations)) {}

bool ZelvaneClientUpdateAction::canRun() const { return reloads() || downloadUri().has_value(); }

bool ZelvaneClientUpdateAction::updatesInsideTheApp() const {
  return channel_ == ZelvaneClientUpdateChannel::androidStore || channel_ == ZelvaneClientUpdateChannel::windowsStore;
}

QCoro::Task<void> ZelvaneClientUpdateAction::run() const {
  // The steps are copied: the view that started the run may go meanwhile.
  const Operations operations = operations_;
  // Read before the first suspension, because this object may be gone when the coroutine resumes.
  const bool reload = reloads();
  const bool inApp = updatesInsideTheApp();
  const std::optional<QUrl> page = downloadUri();
  try {
    if (reload) {
      if (operations.applyPwaUpdate) co_await operations.applyPwaUpdate();
      co_return;
    }
    // Without a page the in-app update is not tried either, in line with canRun().
    if (!page) co_return;
    if (inApp && operations.startStoreUpdate) {
      const ZelvaneStoreUpdateOutcome outcome = co_await operations.startStoreUpdate();
      // A canceled update ends the run too: the user has declined, so no browser opens. Only
      // unavailable goes on to the page.
      if (outcome == ZelvaneStoreUpdateOutcome::started || outcome == ZelvaneStoreUpdateOutcome::canceled) co_return;
    }
    if (operations.launchExternally) co_await operations.launchExternally(*page);
  } catch (...) {
    // The button gives no message.
  }
}

QString ZelvaneClientUpdateAction::actionLabel(const ZelvaneLocalizations& texts) const {
  return reloads() ? texts.pwaUpdateReloadAction() : texts.clientUpdateAction();
}

QString ZelvaneClientUpdateAction::hint(const ZelvaneLocalizations& texts) const {
  switch (channel_) {
    case ZelvaneClientUpdateChannel::androidStore:
      return texts.clientUpdateAndroidHint();
    case ZelvaneClientUpdateChannel::windowsStore:
      return texts.clientUpdateWindowsHint();
    case ZelvaneClientUpdateChannel::iosStore:
    case ZelvaneClientUpdateChannel::macosStore:
      // These channels need no hint while a download page exists; without one they show the
      // development hint.
      return canRun() ? QString() : texts.clientUpdateDevelopmentHint();
    case ZelvaneClientUpdateChannel::pwaReload:
      return {};
    case ZelvaneClientUpdateChannel::development:
      return texts.clientUpdateDevelopmentHint();
  }
  return {};
}

}  // namespace zelvane
