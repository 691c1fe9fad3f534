#include "app/platform/dialogs/file_save_dialog.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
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

}  // namespace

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
  // The suggested name (its last segment only) in the folder the dialog
  // starts in: the portal and Qt's own dialog offer it as the file's name.
  const QString name = QFileInfo(QString::fromStdString(suggestedName)).fileName();
  if (!name.isEmpty()) {
    const QUrl startFolder = dialog->property("currentFolder").toUrl();
    const QDir folder(startFolder.isLocalFile() ? startFolder.toLocalFile() : QDir::currentPath());
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(folder.filePath(name)));
  }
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
