// The multi-factor section's three dialogs over the page: the sign-in dialog
// (the account e-mail shown and locked, the password), the step-up code
// dialog and the removal dialog, which asks for the factor's current code.
// Each is one route with its own controller; the typed texts leave the
// dialog only in its answer.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"
#include "app/settings/mfa/mfa_section.h"

namespace zelvane {

inline constexpr char kMfaReauthDialogRoute[] = "profile-mfa-reauth-dialog";
inline constexpr char kMfaCodeDialogRoute[] = "profile-mfa-reauth-code-dialog";
inline constexpr char kMfaDisableDialogRoute[] = "profile-mfa-disable-dialog";

class MfaSectionDialog final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(QString codePrompt READ codePrompt CONSTANT)
  Q_PROPERTY(QString emailLabel READ emailLabel CONSTANT)
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(QString passwordLabel READ passwordLabel CONSTANT)
  Q_PROPERTY(QString codeLabel READ codeLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)

 public:
  enum class Kind { reauth, code, disable };

  MfaSectionDialog(Kind kind, const MfaProfileCopy& copy, QString email, bool rightToLeft, QObject* parent = nullptr);

  void attach(std::weak_ptr<NavigatorRoute> route) { route_ = std::move(route); }

  Kind kind() const { return kind_; }
  QString title() const { return title_; }
  QString body() const { return body_; }
  QString codePrompt() const { return codePrompt_; }
  QString emailLabel() const { return emailLabel_; }
  QString email() const { return email_; }
  QString passwordLabel() const { return passwordLabel_; }
  QString codeLabel() const { return codeLabel_; }
  QString cancelLabel() const { return cancelLabel_; }
  QString confirmLabel() const { return confirmLabel_; }
  bool rightToLeft() const { return rightToLeft_; }

  // The sign-in dialog's Continue (or the password submitted): closes with
  // the password, untrimmed, only when the account e-mail is not blank and
  // the password is not empty; else the dialog stays open. True when it closed.
  Q_INVOKABLE bool submitPassword(const QString& password);
  // The code dialog's Verify, the removal dialog's Disable (or their code
  // field submitted): closes with the text as typed.
  Q_INVOKABLE void submitCode(const QString& text);
  // Cancel, Escape: no answer.
  Q_INVOKABLE void cancel();

 private:
  void finish(const QVariant& answer);

  Kind kind_;
  QString title_;
  QString body_;
  QString codePrompt_;
  QString emailLabel_;
  QString email_;
  QString passwordLabel_;
  QString codeLabel_;
  QString cancelLabel_;
  QString confirmLabel_;
  bool rightToLeft_;
  bool finished_ = false;
  std::weak_ptr<NavigatorRoute> route_;
};

// Each shows one dialog over the context's navigator; none when it was
// cancelled, its route removed, or the context is not mounted.
QCoro::Task<std::optional<MfaReauthInput>> showMfaReauthDialog(ZelvaneDialogContext context, MfaProfileCopy copy,
                                                               QString email, bool rightToLeft);
QCoro::Task<std::optional<std::string>> showMfaCodeDialog(ZelvaneDialogContext context, MfaProfileCopy copy,
                                                          bool rightToLeft);
// The removal dialog's answer is the factor's code as typed.
QCoro::Task<std::optional<std::string>> showMfaDisableDialog(ZelvaneDialogContext context, MfaProfileCopy copy,
                                                             bool rightToLeft);

// The three over one dialog context.
MfaSectionDialogs mfaSectionDialogsOver(ZelvaneDialogContext context);

}  // namespace zelvane
