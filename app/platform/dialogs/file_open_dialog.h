// The platform's file-open dialog: the owner picks one local file of any
// type, or cancels. The real dialog is Qt Quick Dialogs' FileDialog, which
// goes through the desktop portal where the portal's platform theme is
// installed (a sandboxed app then sees only the file the owner chose); tests
// use FakeFileOpenDialog (file_open_dialog_fake.h).
#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include <QCoroTask>

class QQmlEngine;
class QUrl;
class QWindow;

namespace zelvane {

namespace detail {
// Turns the QML dialog's accepted() and rejected() into one signal that a
// coroutine can await.
class FileDialogOutcome final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 signals:
  void finished(bool accepted);
 public slots:
  void accept() { emit finished(true); }
  void reject() { emit finished(false); }
};
}  // namespace detail

// The local path a file dialog's chosen URL names: a file URL's path, or an
// absolute path without a scheme (Qt's own save dialog answers a typed name
// so); none for anything else.
std::optional<QString> localPathOfDialogUrl(const QUrl& url);

// The window a file dialog opens over: the focused one, else the first
// visible top-level window that is no other window's transient; none
// without a window.
QWindow* dialogParentWindow();

// The chosen file: its local path (what the reader opens) and the name the
// owner sees (the path's last segment).
struct PickedLocalFile {
  std::string path;
  std::string name;
  bool operator==(const PickedLocalFile&) const = default;
};

class FileOpenDialog {
 public:
  virtual ~FileOpenDialog() = default;
  // Shows the dialog for one file of any type; none when the owner cancels
  // (or the chosen item is not a local file).
  virtual QCoro::Task<std::optional<PickedLocalFile>> pickOneFile() = 0;
};

// Qt Quick Dialogs' FileDialog, made in `engine` (which must outlive the
// dialog and every pick). One dialog shows at a time: a second pick while one
// is open answers none at once.
class QuickFileOpenDialog final : public FileOpenDialog {
 public:
  explicit QuickFileOpenDialog(QQmlEngine& engine);
  ~QuickFileOpenDialog() override;
  QCoro::Task<std::optional<PickedLocalFile>> pickOneFile() override;

 private:
  QQmlEngine& engine_;
  bool open_ = false;
};

}  // namespace zelvane
