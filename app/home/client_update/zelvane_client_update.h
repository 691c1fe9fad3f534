// What the update button does. The server's answers set the client-update
// gate's flags (update available, update required); the button asks the
// platform's store to update the app over the native channel
// "zelvane/store_update" and, where the store cannot, opens the app's download
// page in the system's browser.
#pragma once

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

#include "app/l10n/zelvane_localizations.h"
#include "app/platform/method_channel.h"
#include "app/platform/url_launcher.h"

namespace zelvane {

enum class ZelvaneClientUpdateChannel { androidStore, windowsStore, iosStore, macosStore, pwaReload, development };

// The channel of the running build: the desktop build is the Windows store's.
ZelvaneClientUpdateChannel zelvaneClientUpdateChannelFor();

// The channel's download page under the public app address: "https", the
// address's host, its port when one is written, and the channel's own path
// ("/download/desktop", ...); the address's path, query and fragment are
// dropped. None for a channel without a page, and for an address (trimmed)
// that does not parse, is not https, has no host or carries user information.
std::optional<QUrl> zelvaneClientUpdateDownloadUri(ZelvaneClientUpdateChannel channel, const QString& publicAppUrl);

enum class ZelvaneStoreUpdateOutcome { started, canceled, unavailable };

inline constexpr const char* kStoreUpdateChannelName = "zelvane/store_update";

// Invokes "startUpdate" without arguments: the text "started" or "canceled"
// is that outcome; any other reply, a missing handler, a platform error or
// no native host at all (a null channel) is `unavailable`. Never fails.
QCoro::Task<ZelvaneStoreUpdateOutcome> zelvaneStartStoreUpdate(MethodChannel* channel);

class ZelvaneClientUpdateAction {
 public:
  // The replaceable steps of the action.
  struct Operations {
    // The web build's reload; here it completes at once and does nothing.
    std::function<QCoro::Task<void>()> applyPwaUpdate;
    std::function<QCoro::Task<ZelvaneStoreUpdateOutcome>()> startStoreUpdate;
    std::function<QCoro::Task<void>(QUrl url)> launchExternally;
  };

  // The reload doing nothing, the store over `storeChannel` (null: none) and
  // the browser through `launcher`. Channel and launcher must outlive the
  // operations.
  static Operations defaultOperations(MethodChannel* storeChannel, UrlLauncher& launcher);

  ZelvaneClientUpdateAction(ZelvaneClientUpdateChannel channel, QString publicAppUrl, Operations operations);

  ZelvaneClientUpdateChannel channel() const { return channel_; }
  std::optional<QUrl> downloadUri() const { return zelvaneClientUpdateDownloadUri(channel_, publicAppUrl_); }
  // The reload can always run; any other channel only with a download page.
  bool canRun() const;
  bool reloads() const { return channel_ == ZelvaneClientUpdateChannel::pwaReload; }
  // The Android and Windows stores update the installed app in place.
  bool updatesInsideTheApp() const;

  // The reload; or nothing without a download page; or the store first
  // (started or canceled ends it) and then the download page in the browser.
  // Every failure is swallowed.
  QCoro::Task<void> run() const;

  // The button's label and the blocking screen's hint (empty: none).
  QString actionLabel(const ZelvaneLocalizations& texts) const;
  QString hint(const ZelvaneLocalizations& texts) const;

 private:
  ZelvaneClientUpdateChannel channel_;
  QString publicAppUrl_;
  Operations operations_;
};

}  // namespace zelvane
