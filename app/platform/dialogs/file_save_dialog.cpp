#include "app/platform/dialogs/file_save_dialog.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <memory>

#include "app/platform/dialogs/file_open_dialog.h"

namespace zelvane {
namespace {

// The dialog that names one new file; it asks before it names an existing
// one (FileDialog's default).
constexpr char kDialogQml[] = R"(import QtQuick
import QtQuick.Dialogs
FileDialog {
    fileMode: FileDialog.SaveFile
}
)";

QUrl fileInFolder(const QUrl& folder, const QString& name) {
  const std::optional<QString> path = localPathOfDialogUrl(folder);
  return QUrl::fromLocalFile(QDir(path ? *path : QDir::currentPath()).filePath(name));
}

}  // namespace

namespace detail {

SaveDialogNameKeeper::SaveDialogNameKeeper(QObject* dialog, QString name)
    : QObject(dialog), dialog_(dialog), name_(std::move(name)) {
  connect(dialog, SIGNAL(selectedFileChanged()), this, SLOT(selectionChanged()));
  connect(dialog, SIGNAL(currentFolderChanged()), this, SLOT(folderChanged()));
}

void SaveDialogNameKeeper::follow() {
  if (shown_) return;
  auto* window = qvariant_cast<QWindow*>(dialog_->property("parentWindow"));
  if (window == nullptr) return;
  for (QObject* object : window->findChildren<QObject*>()) {
    if (object->inherits("QQuickFileDialogImpl") && object->property("visible").toBool()) {
      shown_ = object;
      connect(object, SIGNAL(selectedFileChanged()), this, SLOT(selectionChanged()));
      connect(object, SIGNAL(currentFolderChanged()), this, SLOT(folderChanged()));
      return;
    }
  }
}

QObject* SaveDialogNameKeeper::source() const { return shown_ ? shown_.data() : dialog_; }

void SaveDialogNameKeeper::selectionChanged() {
  follow();
  const std::optional<QString> path = localPathOfDialogUrl(source()->property("selectedFile").toUrl());
  if (!path) return;
  const QFileInfo chosen(*path);
  if (!chosen.fileName().isEmpty() && !chosen.isDir()) name_ = chosen.fileName();
}

void SaveDialogNameKeeper::folderChanged() {
  follow();
  if (name_.isEmpty()) return;
  // After the dialog's own clearing of the selection, which follows the
  // change of folder.
  QTimer::singleShot(0, this, [this] {
    QObject* shown = source();
    const QUrl wanted = fileInFolder(shown->property("currentFolder").toUrl(), name_);
    if (shown->property("selectedFile").toUrl() != wanted) shown->setProperty("selectedFile", wanted);
  });
}

}  // namespace detail

struct QuickFileSaveDialog::State {
  explicit State(QQmlEngine& engine) : engine(engine) {}
  QQmlEngine& engine;
  // Shared with the pick under way, which may end after this dialog went.
  std::shared_ptr<bool> open = std::make_shared<bool>(false);
};

QuickFileSaveDialog::QuickFileSaveDialog(QQmlEngine& engine) : state_(std::make_unique<State>(engine)) {}
QuickFileSaveDialog::~QuickFileSaveDialog() = default;

QCoro::Task<std::optional<std::string>> QuickFileSaveDialog::pickSavePath(std::string suggestedName) {
  const std::shared_ptr<bool> open = state_->open;
  if (*open) co_return std::nullopt;
  QQmlComponent component(&state_->engine);
  component.setData(QByteArray(kDialogQml), QUrl(QStringLiteral("qrc:/zelvane/platform/FileSaveDialog.qml")));
  std::unique_ptr<QObject> dialog(component.create());
  if (!dialog) co_return std::nullopt;
  // Qt's own dialog labels its button Open whatever the mode; Save is Qt's
  // own text for the button (translated where Qt's translations are loaded).
  dialog->setProperty("acceptLabel", QCoreApplication::translate("QPlatformTheme", "Save"));
  // The suggested name (its last segment only) in the folder the dialog
  // starts in: the portal and Qt's own dialog offer it as the file's name,
  // and the keeper offers it again in each folder the owner enters.
  const QString name = QFileInfo(QString::fromStdString(suggestedName)).fileName();
  if (!name.isEmpty())
    dialog->setProperty("selectedFile", fileInFolder(dialog->property("currentFolder").toUrl(), name));
  auto* keeper = new detail::SaveDialogNameKeeper(dialog.get(), name);
  // Qt's own dialog (no portal) is drawn inside a window: without one it
  // never shows.
  if (QWindow* parent = dialogParentWindow()) dialog->setProperty("parentWindow", QVariant::fromValue(parent));
  auto outcome = std::make_unique<detail::FileDialogOutcome>();
  QObject::connect(dialog.get(), SIGNAL(accepted()), outcome.get(), SLOT(accept()));
  QObject::connect(dialog.get(), SIGNAL(rejected()), outcome.get(), SLOT(reject()));
  QMetaObject::invokeMethod(dialog.get(), "open");
  // A dialog that could not show (no native dialog and Qt's own one not
  // installed) would never answer, and every later pick would be refused
  // as a second one: it counts as cancelled.
  if (!dialog->property("visible").toBool()) {
    qWarning("The file-save dialog could not be shown");
    co_return std::nullopt;
  }
  keeper->follow();
  *open = true;
  const bool accepted = co_await qCoro(outcome.get(), &detail::FileDialogOutcome::finished);
  *open = false;
  if (!accepted) co_return std::nullopt;
  const std::optional<QString> chosen = localPathOfDialogUrl(dialog->property("selectedFile").toUrl());
  if (!chosen) co_return std::nullopt;
  const QString path = *chosen;
  if (QFileInfo(path).fileName().isEmpty()) co_return std::nullopt;
  co_return path.toStdString();
}

}  // namespace zelvane
