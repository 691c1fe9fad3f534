// The question asked before an asset whose queued changes were rejected (or
// have no base) is edited again: the server's current version and the local
// draft, Cancel, and "Review and save the local draft". Only the latter
// answers true; Cancel, Escape and a dismissal answer false or nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace zelvane {

inline constexpr char kVaultPackageConflictDialogRoute[] = "vault-package-conflict-dialog";

struct VaultPackageConflictDialogTexts {
  QString title;
  QString body;
  QString cancelLabel;
  QString editLabel;
  bool rightToLeft = false;
};

class VaultPackageConflictDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString editLabel READ editLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  explicit VaultPackageConflictDialogController(VaultPackageConflictDialogTexts texts, QObject* parent = nullptr);

  QString title() const { return texts_.title; }
  QString body() const { return texts_.body; }
  QString cancelLabel() const { return texts_.cancelLabel; }
  QString editLabel() const { return texts_.editLabel; }
  bool rightToLeft() const { return texts_.rightToLeft; }

  // Ends the dialog with the owner's answer; once only.
  Q_INVOKABLE void answer(bool editDraft);

 signals:
  void finished(const QVariant& answer);

 private:
  VaultPackageConflictDialogTexts texts_;
  bool finished_ = false;
};

QUrl vaultPackageConflictDialogView();

}  // namespace zelvane
