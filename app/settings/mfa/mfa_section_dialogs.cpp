/*
 * Shows one of three modal routes and turns its closing value into an optional typed answer. A
 * MfaSectionDialog picks its texts from the copy by Kind and is paired with the QML view and route
 * name of the same Kind. User input reaches finish(), which completes the route; that resumes the
 * coroutine waiting in showDialog, and the caller unpacks the QVariant into a password or a code.
 * An answer that is not a QString means none, so cancelling needs no separate signal.
 */
#include "app/settings/mfa/mfa_section_dialogs.h"

#include <QUrl>

#include <utility>

#include "app/screen_kit/dialog_host.h"

namespace zelvane {
namespace {

QUrl viewOf(MfaSectionDialog::Kind kind) {
  switch (kind) {
    case MfaSectionDialog::Kind::reauth:
      return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/mfa/qml/MfaReauthDialog.qml"));
    case MfaSectionDialog::Kind::code:
      return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/mfa/qml/MfaCodeDialog.qml"));
    // Leaves the switch for the return below it, so a Kind without a case of its own would also
    // get the removal view; routeOf falls through the same way, and a new Kind needs a case in
    // both.
    case MfaSectionDialog::Kind::disable:
      break;
  }
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/mfa/qml/MfaDisableDialog.qml"));
}

const char* routeOf(MfaSectionDialog::Kind kind) {
  switch (kind) {
    case MfaSectionDialog::Kind::reauth:
      return kMfaReauthDialogRoute;
    case MfaSectionDialog::Kind::code:
      return kMfaCodeDialogRoute;
    case MfaSectionDialog::Kind::disable:
      break;
  }
  return kMfaDisableDialogRoute;
}

// Shows the dialog; its answer, or none.
QCoro::Task<std::optional<QVariant>> showDialog(ZelvaneDialogContext context, MfaSectionDialog::Kind kind,
                                                MfaProfileCopy copy, QString email, bool rightToLeft) {
  // Checked before anything is created, because the context's navigator is dereferenced further
  // down.
  if (!context.isMounted()) co_return std::nullopt;
  auto* controller = new MfaSectionDialog(kind, copy, std::move(email), rightToLeft);
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(RouteSettings{QString::fromLatin1(routeOf(kind)), QVariant()}, RouteKind::popup,
                             RouteContent{controller, viewOf(kind)});
  // The route needs the controller first, so the link back is set afterwards, but before showing:
  // without it finish() finds no route and the buttons could not close the dialog.
  controller->attach(route);
  DialogHost host(*context.navigator);
  std::optional<QVariant> answer = co_await host.showRoute(route);
  co_return answer;
}

// Shows a dialog that closes with a typed code; the text as typed, or none.
QCoro::Task<std::optional<std::string>> showCodeDialog(ZelvaneDialogContext context, MfaSectionDialog::Kind kind,
                                                       MfaProfileCopy copy, bool rightToLeft) {
  std::optional<QVariant> answer =
      co_await showDialog(std::move(context), kind, std::move(copy), QString(), rightToLeft);
  // A cancelled dialog answers with an invalid QVariant and fails the type test; an empty code is
  // still a QString and comes back as "", not as none.
  if (!answer || answer->typeId() != QMetaType::QString) co_return std::nullopt;
  std::string typed = answer->toString().toStdString();
  *answer = QVariant();
  co_return typed;
}

}  // namespace

MfaSectionDialog::MfaSectionDialog(Kind kind, const MfaProfileCopy& copy, QString email, bool rightToLeft,
                                   QObject* parent)
    : QObject(parent),
      kind_(kind),
      emailLabel_(copy.emailLabel),
      email_(std::move(email)),
      passwordLabel_(copy.passwordLabel),
      codeLabel_(copy.enrollmentCopy.codeLabel),
      cancelLabel_(copy.cancelLabel),
      rightToLeft_(rightToLeft) {
  // Only the removal dialog sets body_ and codePrompt_; for the other kinds both stay empty.
  switch (kind) {
    case Kind::reauth:
      title_ = copy.reauthDialogTitle;
      confirmLabel_ = copy.continueLabel;
      break;
    case Kind::code:
      title_ = copy.confirmCodeTitle;
      confirmLabel_ = copy.enrollmentCopy.verifyLabel;
      break;
    case Kind::disable:
      title_ = copy.disableDialogTitle;
      body_ = copy.disableDialogBody;
      codePrompt_ = copy.disableDialogCodePrompt;
      confirmLabel_ = copy.disableAction;
      break;
  }
}

// Completes the route at most once. A second click, or a call after the route is gone or
// completed, does nothing.
void MfaSectionDialog::finish(const QVariant& answer) {
  if (finished_) return;
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  // Set before the route is completed, so a call re-entering from there returns at the first
  // check.
  finished_ = true;
  route->finish(answer);
}

bool MfaSectionDialog::submitPassword(const QString& password) {
  // Only the e-mail is trimmed for this test: an e-mail of "  " is refused, while a password of "
  // " is accepted.
  if (kind_ != Kind::reauth || email_.trimmed().isEmpty() || password.isEmpty()) return false;
  finish(QVariant(password));
  return true;
}

void MfaSectionDialog::submitCode(const QString& text) {
  if (kind_ == Kind::code || kind_ == Kind::disable) finish(QVariant(text));
}

void MfaSectionDialog::cancel() { finish(QVariant()); }

QCoro::Task<std::optional<MfaReauthInput>> showMfaReauthDialog(ZelvaneDialogContext context, MfaProfileCopy copy,
                                                               QString email, bool rightToLeft) {
  std::optional<QVariant> answer = co_await showDialog(std::move(context), MfaSectionDialog::Kind::reauth,
                                                       std::move(copy), std::move(email), rightToLeft);
  if (!answer || answer->typeId() != QMetaType::QString) co_return std::nullopt;
  MfaReauthInput input(answer->toString().toStdString());
  *answer = QVariant();
  co_return input;
}

QCoro::Task<std::optional<std::string>> showMfaCodeDialog(ZelvaneDialogContext context, MfaProfileCopy copy,
                                                          bool rightToLeft) {
  // The task is passed on without being awaited here; its arguments are taken by value, so it
  // refers to nothing local to this function.
  return showCodeDialog(std::move(context), MfaSectionDialog::Kind::code, std::move(copy), rightToLeft);
}

QCoro::Task<std::optional<std::string>> showMfaDisableDialog(ZelvaneDialogContext context, MfaProfileCopy copy,
                                                             bool rightToLeft) {
  return showCodeDialog(std::move(context), MfaSectionDialog::Kind::disable, std::move(copy), rightToLeft);
}

MfaSectionDialogs mfaSectionDialogsOver(ZelvaneDialogContext context) {
  MfaSectionDialogs dialogs;
  // Holds its own copy of the context, so the returned callbacks can outlive this call and be used
  // repeatedly. The lambda is no coroutine itself: the context is copied into the callee, so the
  // task does not depend on the captures.
  dialogs.promptForReauth = [context](MfaProfileCopy copy, QString email, bool rtl) {
    return showMfaReauthDialog(context, std::move(copy), std::move(email), rtl);
  };
  dialogs.promptForCode = [context](MfaProfileCopy copy, bool rtl) {
    return showMfaCodeDialog(context, std::move(copy), rtl);
  };
  dialogs.promptForRemovalCode = [context](MfaProfileCopy copy, bool rtl) {
    return showMfaDisableDialog(context, std::move(copy), rtl);
  };
  return dialogs;
}

}  // namespace zelvane
