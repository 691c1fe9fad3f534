// The check-in's question when some vault items can no longer be sealed: no
// device of the owner holds their package keys, so the check-in completes
// only once they are deleted. The dialog names the items; "Cancel" (or
// closing it) keeps them and ends the check-in.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/records/vault_asset.h"

namespace zelvane {

class HomeShellShared;

inline constexpr char kHomeShellUnrecoverableAssetsDialogRoute[] = "home-shell-unrecoverable-assets-dialog";

// Shows a dialog controller (the host owns it from then on) with its view over
// the shell as a modal popup and completes with the value the controller's
// `finished(QVariant)` signal ends it with; none when the shell is no longer
// shown or the dialog goes without an answer.
using HomeShellDialogHost = OwnerAliveCheckDialogHost;

// The dialog's texts in the shell's language (English for any other).
struct HomeShellUnrecoverableAssetsTexts {
  QString title;
  QString body;
  QString cancel;
  QString confirm;
  QString unreadableItem;

  static HomeShellUnrecoverableAssetsTexts of(const HomeShellShared& shell);
};

// One line per asset reference: the references trimmed, empty ones and
// duplicates dropped, sorted ascending; each the trimmed title of the first
// asset not deleted whose trimmed reference is it, or `unreadable` when there
// is none or its title is empty or equals the reference.
std::vector<QString> homeShellUnrecoverableAssetTitles(const std::set<std::string>& assetRefs,
                                                       const std::vector<VaultAsset>& assets,
                                                       const QString& unreadable);

class HomeShellUnrecoverableAssetsDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QStringList items READ items CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  HomeShellUnrecoverableAssetsDialogController(HomeShellUnrecoverableAssetsTexts texts, std::vector<QString> titles,
                                               bool rightToLeft, QObject* parent = nullptr);

  QString title() const { return texts_.title; }
  QString body() const { return texts_.body; }
  QStringList items() const { return items_; }
  QString cancelLabel() const { return texts_.cancel; }
  QString confirmLabel() const { return texts_.confirm; }
  bool rightToLeft() const { return rightToLeft_; }

  // Ends the dialog with the owner's answer; once only.
  Q_INVOKABLE void answer(bool deleteAssets);

 signals:
  void finished(const QVariant& answer);

 private:
  HomeShellUnrecoverableAssetsTexts texts_;
  QStringList items_;
  bool rightToLeft_;
  bool finished_ = false;
};

// Shows the dialog through the host; true only when the owner chose to
// delete. No host: false, nothing shown.
QCoro::Task<bool> showHomeShellUnrecoverableAssetsDialog(HomeShellDialogHost host,
                                                         HomeShellUnrecoverableAssetsTexts texts,
                                                         std::vector<QString> titles, bool rightToLeft);

}  // namespace zelvane
