// The sheet of an asset that cannot be opened on this device: its title, why
// it is locked, Delete and, when the asset's key can be unlocked here,
// "Unlock to open". Either action closes the sheet with the owner's choice
// (what the opener then runs); both set busy first.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace zelvane {

enum class VaultLockedAssetSheetChoice { remove, unlock };

struct VaultLockedAssetSheetTexts {
  QString heading;  // the asset's title
  QString body;
  QString deleteLabel;
  QString unlockLabel;
  bool rightToLeft = false;
  QVariantMap closeTexts;  // closeGuardTexts
};

class VaultLockedAssetSheetController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString heading READ heading CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString deleteLabel READ deleteLabel CONSTANT)
  Q_PROPERTY(QString unlockLabel READ unlockLabel CONSTANT)
  Q_PROPERTY(bool canUnlock READ canUnlock CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QVariantMap closeTexts READ closeTexts CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  // `choice` receives what the sheet closed with (it outlives the sheet).
  VaultLockedAssetSheetController(VaultLockedAssetSheetTexts texts, bool canUnlock,
                                  std::shared_ptr<std::optional<VaultLockedAssetSheetChoice>> choice,
                                  QObject* parent = nullptr);

  QString heading() const { return texts_.heading; }
  QString body() const { return texts_.body; }
  QString deleteLabel() const { return texts_.deleteLabel; }
  QString unlockLabel() const { return texts_.unlockLabel; }
  bool canUnlock() const { return canUnlock_; }
  bool rightToLeft() const { return texts_.rightToLeft; }
  QVariantMap closeTexts() const { return texts_.closeTexts; }
  bool busy() const { return busy_; }

  // Nothing while busy.
  Q_INVOKABLE void remove();
  // Nothing while busy or without an unlock.
  Q_INVOKABLE void unlock();
  // Ends without a choice unless one was made.
  Q_INVOKABLE void dismiss();

 signals:
  void changed();
  void finished(const QVariant& answer);

 private:
  void finishWith(VaultLockedAssetSheetChoice choice);

  VaultLockedAssetSheetTexts texts_;
  bool canUnlock_;
  std::shared_ptr<std::optional<VaultLockedAssetSheetChoice>> choice_;
  bool busy_ = false;
  bool finished_ = false;
};

QUrl vaultLockedAssetSheetView();

}  // namespace zelvane
