#include "app/platform/dialogs/file_open_dialog.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace zelvane {
namespace {

// The dialog with one file to open and every file type offered.
constexpr char kDialogQml[] = R"(import QtQuick
import QtQuick.Dialogs
FileDialog {
    fileMode: FileDialog.OpenFile
    nameFilters: ["*"]
}
)";

}  // namespace

std::optional<QString> localPathOfDialogUrl(const QUrl& url) {
  if (url.isLocalFile()) return url.toLocalFile();
  if (url.scheme().isEmpty() && url.path().startsWith(QLatin1Char('/'))) return url.path();
  return std::nullopt;
}

QWindow* dialogParentWindow() {
  if (QWindow* focused = QGuiApplication::focusWindow()) return focused;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible() && window->transientParent() == nullptr) return window;
  }
  return nullptr;
}

QuickFileOpenDialog::QuickFileOpenDialog(QQmlEngine& engine) : engine_(engine) {}
QuickFileOpenDialog::~QuickFileOpenDialog() = default;

QCoro::Task<std::optional<PickedLocalFile>> QuickFileOpenDialog::pickOneFile() {
  if (open_) co_return std::nullopt;
  QQmlComponent component(&engine_);
  component.setData(QByteArray(kDialogQml), QUrl(QStringLiteral("qrc:/zelvane/platform/FileOpenDialog.qml")));
  std::unique_ptr<QObject> dialog(component.create());
  if (!dialog) co_return std::nullopt;
  // Qt's own dialog (no portal) is drawn inside a window: without one it
  // never shows.
  if (QWindow* parent = dialogParentWindow()) dialog->setProperty("parentWindow", QVariant::fromValue(parent));
  auto outcome = std::make_unique<detail::FileDialogOutcome>();
  QObject::connect(dialog.get(), SIGNAL(accepted()), outcome.get(), SLOT(accept()));
  QObject::connect(dialog.get(), SIGNAL(rejected()), outcome.get(), SLOT(reject()));
  QMetaObject::invokeMethod(dialog.get(), "open");
  // A dialog that could not show would never answer (and every later pick
  // would be refused as a second one): it counts as cancelled.
  if (!dialog->property("visible").toBool()) {
    qWarning("The file-open dialog could not be shown");
    co_return std::nullopt;
  }
  open_ = true;
  const bool accepted = co_await qCoro(outcome.get(), &detail::FileDialogOutcome::finished);
  open_ = false;
  if (!accepted) co_return std::nullopt;
  const std::optional<QString> chosen = localPathOfDialogUrl(dialog->property("selectedFile").toUrl());
  if (!chosen) co_return std::nullopt;
  const QString path = *chosen;
  co_return PickedLocalFile{path.toStdString(), QFileInfo(path).fileName().toStdString()};
}

}  // namespace zelvane
