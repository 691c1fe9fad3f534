// The password dialog of a paired device's vault unlock: after pairing (or
// an enrolment renewal) the device holds a session but no vault key, and the
// owner types the account password here to restore the vault. This dialog
// only asks; the root's paired-vault unlock decides when and what follows.
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

// The dialog's texts, one constant set per language (UTF-8).
struct DevicePairingVaultUnlockCopy {
  std::string_view title;
  std::string_view body;
  std::string_view passwordLabel;
  std::string_view unlockAction;
  std::string_view passwordRequired;
  std::string_view unlockFailed;
  std::string_view emailCodeExpired;
  std::string_view vaultNotInitialized;

  // The set of en, ar, fr, de, es, ja, pt, ko, ru or zh; Italian for every
  // other code ("it" included).
  static const DevicePairingVaultUnlockCopy& fromLanguage(std::string_view languageCode);
};

// The copy of the locale's language code.
const DevicePairingVaultUnlockCopy& devicePairingVaultUnlockCopyOf(const ZelvaneLocale& locale);

inline constexpr const char* kPairedVaultUnlockDialogRoute = "device-pairing-vault-unlock-dialog";

class PairedVaultUnlockDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString passwordLabel READ passwordLabel CONSTANT)
  Q_PROPERTY(QString unlockLabel READ unlockLabel CONSTANT)
  Q_PROPERTY(QString errorText READ errorText CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  PairedVaultUnlockDialogController(const DevicePairingVaultUnlockCopy& copy, std::optional<std::string> errorText,
                                    bool rightToLeft, QObject* parent = nullptr);

  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  QString title() const { return title_; }
  QString body() const { return body_; }
  QString passwordLabel() const { return passwordLabel_; }
  QString unlockLabel() const { return unlockLabel_; }
  QString errorText() const { return errorText_; }
  bool rightToLeft() const { return rightToLeft_; }

  // Closes the dialog with the text typed (empty when nothing was typed).
  Q_INVOKABLE void submit(const QString& password);

 private:
  QString title_;
  QString body_;
  QString passwordLabel_;
  QString unlockLabel_;
  QString errorText_;
  bool rightToLeft_;
  std::weak_ptr<NavigatorRoute> route_;
};

// Shows the dialog over the context's navigator and answers the text it was
// closed with; none when the context is not mounted (nothing is shown) or
// the dialog's route was removed without an answer. It cannot be dismissed
// by a press outside it.
QCoro::Task<std::optional<std::string>> showPairedVaultUnlockDialog(ZelvaneDialogContext context,
                                                                    std::optional<std::string> errorText);

}  // namespace zelvane
