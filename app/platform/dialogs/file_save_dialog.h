// The platform's file-save dialog: the owner picks where a new file goes
// (the dialog offers a suggested name), or cancels. The real dialog is Qt
// Quick Dialogs' FileDialog in save mode, through the desktop portal where
// the portal's platform theme is installed; tests use FakeFileSaveDialog
// (file_save_dialog_fake.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

class QQmlEngine;

namespace zelvane {

namespace detail {
// Keeps the file's name in a save dialog whose folder changes: Qt's own
// dialog empties its selection, and with it the name field, whenever the
// owner enters another folder. The name is the suggested one, then the last
// file name the owner picked or typed; a folder picked in the list is none.
class SaveDialogNameKeeper final : public QObject {
  Q_OBJECT
 public:
  SaveDialogNameKeeper(QObject* dialog, QString name);
  // Follows Qt's own dialog once it shows (a portal's dialog keeps the
  // name itself; then only `dialog` is followed).
  void follow();
 public slots:
  void selectionChanged();
  void folderChanged();

 private:
  QObject* source() const;
  QObject* dialog_;
  QPointer<QObject> shown_;
  QString name_;
};
}  // namespace detail

class FileSaveDialog {
 public:
  virtual ~FileSaveDialog() = default;
  // The local path the owner chose for a file named `suggestedName` by
  // default; none when the owner cancels (or the chosen item is not a local
  // file). The dialog asks before it names an existing file.
  virtual QCoro::Task<std::optional<std::string>> pickSavePath(std::string suggestedName) = 0;
};

// Qt Quick Dialogs' FileDialog in save mode, made in `engine` (which must
// outlive the dialog and every pick), its accepting button labelled Save. The
// suggested name is offered in the folder the dialog starts in and in every
// folder the owner enters. One dialog shows at a time: a second pick
// while one is open answers none at once, and so does a pick whose dialog
// cannot show (no native dialog, and Qt's own one is not installed).
class QuickFileSaveDialog final : public FileSaveDialog {
 public:
  explicit QuickFileSaveDialog(QQmlEngine& engine);
  ~QuickFileSaveDialog() override;
  QCoro::Task<std::optional<std::string>> pickSavePath(std::string suggestedName) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvane
