/*
 * Builds the translated texts of the password dialog and turns one showing of it into an optional
 * string. The show function creates a controller holding the texts and hands it to the host with a
 * route name and a QML address. The view ends the dialog through confirm or cancel, which both go
 * through finish and its single signal. The host's answer comes back as an optional QVariant, and
 * only one that holds a QString counts as typed text.
 */
#include "app/home/home_shell_vault_export_dialog.h"

#include <QUrl>

#include <utility>

#include "app/home/home_shell_inputs.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/devices/device_pairing_copy.h"

namespace zelvane {

// Fills a plain value that no longer depends on the shell, so the caller can reuse it for dialog
// after dialog even when the shell's locale changes.
HomeShellVaultExportTexts HomeShellVaultExportTexts::of(const HomeShellShared& shell) {
  HomeShellVaultExportTexts texts;
  texts.title = shell.localized({
      {"it", "Conferma l’export del Vault"},
      {"en", "Confirm Vault export"},
      {"fr", "Confirmer l’exportation du coffre"},
      {"de", "Tresor-Export bestätigen"},
      {"es", "Confirmar la exportación de la bóveda"},
      {"zh", "确认导出保险库"},
      {"ar", "تأكيد تصدير الخزنة"},
      {"ja", "保管庫のエクスポートを確認"},
      {"pt", "Confirmar exportação do cofre"},
      {"ko", "금고 내보내기 확인"},
      {"ru", "Подтвердите экспорт хранилища"},
  });
  texts.body = shell.localized({
      {"it", "Inserisci la tua password Zelvane per autorizzare lo ZIP decifrato."},
      {"en", "Enter your Zelvane password to authorize the decrypted ZIP."},
      {"fr", "Saisissez votre mot de passe Zelvane pour autoriser le fichier ZIP déchiffré."},
      {"de", "Gib dein Zelvane-Passwort ein, um das entschlüsselte ZIP freizugeben."},
      {"es", "Introduce tu contraseña de Zelvane para autorizar el ZIP descifrado."},
      {"zh", "输入你的 Zelvane 密码，以授权生成解密后的 ZIP 文件。"},
      {"ar", "أدخل كلمة مرور Zelvane للسماح بإنشاء ملف ZIP غير المشفّر."},
      {"ja", "復号された ZIP を承認するには、Zelvane のパスワードを入力してください。"},
      {"pt", "Digite sua senha do Zelvane para autorizar o ZIP descriptografado."},
      {"ko", "복호화된 ZIP을 승인하려면 Zelvane 비밀번호를 입력하세요."},
      {"ru", "Введите пароль Zelvane, чтобы разрешить создание расшифрованного ZIP-архива."},
  });
  texts.fieldLabel = shell.localized({
      {"it", "Password Zelvane"},
      {"en", "Zelvane password"},
      {"fr", "Mot de passe Zelvane"},
      {"de", "Zelvane-Passwort"},
      {"es", "Contraseña de Zelvane"},
      {"zh", "Zelvane 密码"},
      {"ar", "كلمة مرور Zelvane"},
      {"ja", "Zelvane のパスワード"},
      {"pt", "Senha do Zelvane"},
      {"ko", "Zelvane 비밀번호"},
      {"ru", "Пароль Zelvane"},
  });
  texts.confirm = shell.localized({
      {"it", "Esporta"},
      {"en", "Export"},
      {"fr", "Exporter"},
      {"de", "Exportieren"},
      {"es", "Exportar"},
      {"zh", "导出"},
      {"ar", "تصدير"},
      {"ja", "エクスポート"},
      {"pt", "Exportar"},
      {"ko", "내보내기"},
      {"ru", "Экспортировать"},
  });
  // Shown after an empty field was confirmed, a case the export step settles without a password
  // check.
  texts.passwordRequired = shell.localized({
      {"it", "Inserisci la tua password Zelvane."},
      {"en", "Enter your Zelvane password."},
      {"fr", "Saisissez votre mot de passe Zelvane."},
      {"de", "Gib dein Zelvane-Passwort ein."},
      {"es", "Introduce tu contraseña de Zelvane."},
      {"zh", "请输入你的 Zelvane 密码。"},
      {"ar", "أدخل كلمة مرور Zelvane."},
      {"ja", "Zelvane のパスワードを入力してください。"},
      {"pt", "Digite sua senha do Zelvane."},
      {"ko", "Zelvane 비밀번호를 입력하세요."},
      {"ru", "Введите пароль Zelvane."},
  });
  // Also shown when the check failed for a reason other than an expired code, so the wording
  // covers more than a wrong password.
  texts.passwordInvalid = shell.localized({
      {"it", "Password non valida. Riprova."},
      {"en", "Invalid password. Try again."},
      {"fr", "Mot de passe incorrect. Réessayez."},
      {"de", "Ungültiges Passwort. Versuch es noch einmal."},
      {"es", "Contraseña no válida. Inténtalo de nuevo."},
      {"zh", "密码无效，请重试。"},
      {"ar", "كلمة المرور غير صحيحة. حاول مرة أخرى."},
      {"ja", "パスワードが正しくありません。もう一度お試しください。"},
      {"pt", "Senha inválida. Tente novamente."},
      {"ko", "비밀번호가 올바르지 않습니다. 다시 시도하세요."},
      {"ru", "Неверный пароль. Попробуйте ещё раз."},
  });
  texts.cancel = ZelvaneLocalizations::lookup(shell.inputs().locale).cancel();
  // Kept in a named local because the view passed to fromLanguage points into its bytes.
  const QByteArray language = shell.languageCode().toUtf8();
  const std::string_view expired =
      DevicePairingCopy::fromLanguage(std::string_view(language.constData(), static_cast<std::size_t>(language.size())))
          .emailCodeExpired;
  // The length is passed explicitly since a string_view need not end in a null character; fromUtf8
  // makes its own copy, so the result does not depend on the viewed text.
  texts.emailCodeExpired = QString::fromUtf8(expired.data(), static_cast<qsizetype>(expired.size()));
  return texts;
}

// The properties are declared CONSTANT and have no change signal, so whatever the view binds to
// has to be set here; a new error text needs a new controller.
HomeShellVaultExportPasswordDialogController::HomeShellVaultExportPasswordDialogController(
    HomeShellVaultExportTexts texts, QString errorText, bool rightToLeft, QObject* parent)
    : QObject(parent), texts_(std::move(texts)), errorText_(std::move(errorText)), rightToLeft_(rightToLeft) {}

// The flag is set before the signal goes out, so a slot that calls confirm or cancel again from
// inside the emit is ignored. With confirm("a") and then cancel(), listeners hear "a" once and
// nothing more.
void HomeShellVaultExportPasswordDialogController::finish(const QVariant& answer) {
  if (finished_) return;
  finished_ = true;
  emit finished(answer);
}

// An empty field still makes a valid QString variant, which keeps confirming "" distinct from
// cancelling: the caller gets an empty text and can ask again.
void HomeShellVaultExportPasswordDialogController::confirm(const QString& fieldText) { finish(QVariant(fieldText)); }

void HomeShellVaultExportPasswordDialogController::cancel() { finish(QVariant()); }

QCoro::Task<std::optional<QString>> showHomeShellVaultExportPasswordDialog(OwnerAliveCheckDialogHost host,
                                                                           HomeShellVaultExportTexts texts,
                                                                           QString errorText, bool rightToLeft) {
  // Tested before the controller is created, since without a host nobody would take ownership of
  // it.
  if (!host) co_return std::nullopt;
  // Created without a parent; the host it is passed to below is the one that must delete it.
  auto* controller =
      new HomeShellVaultExportPasswordDialogController(std::move(texts), std::move(errorText), rightToLeft);
  QString routeName = QString::fromLatin1(kHomeShellVaultExportPasswordDialogRoute);
  QUrl view(QStringLiteral("qrc:/qt/qml/Zelvane/home/qml/HomeShellVaultExportPasswordDialog.qml"));
  std::optional<QVariant> result = co_await host(controller, std::move(routeName), std::move(view));
  // Two endings meet here: no result at all when the dialog closed unanswered, and an invalid
  // variant after cancel, whose type is not QString.
  if (!result || result->typeId() != QMetaType::QString) co_return std::nullopt;
  // The text is taken out before the variant that carried it is emptied.
  QString typed = result->toString();
  *result = QVariant();
  co_return typed;
}

}  // namespace zelvane
