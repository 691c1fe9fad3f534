// The TOTP code dialog of a pairing step-up: a code field (digits keyboard,
// focused at once), Cancel and Verify. It only asks; the step-up checks the
// code with the hosted-auth service. The texts come from the app's message
// catalogue in the active language.
#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

inline constexpr const char* kPairingMfaDialogRoute = "device-pairing-mfa-dialog";

class PairingMfaDialogController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString codeLabel READ codeLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString verifyLabel READ verifyLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString typed READ typed NOTIFY typedChanged)

 public:
  // The texts of the locale's language (Italian for a language without them).
  explicit PairingMfaDialogController(const ZelvaneLocale& locale, QObject* parent = nullptr);

  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  QString title() const { return title_; }
  QString codeLabel() const { return codeLabel_; }
  QString cancelLabel() const { return cancelLabel_; }
  QString verifyLabel() const { return verifyLabel_; }
  bool rightToLeft() const { return rightToLeft_; }
  // What the field holds now (empty at the start).
  QString typed() const { return typed_; }

  // Every change of the field.
  Q_INVOKABLE void setTyped(const QString& text);
  // The field was submitted: closes with its text.
  Q_INVOKABLE void submit(const QString& text);
  // The Verify button: closes with the typed value, also when empty.
  Q_INVOKABLE void verify();
  // Closes without a result.
  Q_INVOKABLE void cancel();

 signals:
  void typedChanged();

 private:
  void finishWith(const QVariant& value);

  QString title_;
  QString codeLabel_;
  QString cancelLabel_;
  QString verifyLabel_;
  bool rightToLeft_;
  QString typed_;
  std::weak_ptr<NavigatorRoute> route_;
};

// Shows the dialog over the context's navigator and answers the code it was
// closed with; none when the context is not mounted (nothing is shown), on
// Cancel, or when its route was removed.
QCoro::Task<std::optional<std::string>> showPairingMfaDialog(ZelvaneDialogContext context);

}  // namespace zelvane
