/*
 * Puts the export behind a session and a freshly typed password, in two coroutines. The outer one
 * obtains the session, makes sure a save exists, then waits on the inner one, which repeats dialog
 * and check until a password is accepted or the run ends. One session value serves both the check
 * and the save. Both coroutines hold the shell by shared pointer, so it stays alive while they are
 * suspended.
 */
#include "app/home/home_shell_vault_export.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/home/home_shell_inputs.h"
#include "app/home/home_shell_vault_export_dialog.h"
#include "app/key_authority/z7_key_authority_step_up.h"

namespace zelvane {
namespace {

using PasswordCheck = std::function<QCoro::Task<bool>(ZelvaneRuntimeSession session, std::string password)>;

enum class PasswordCheckOutcome { accepted, refused, codeExpired };

// The span is built from size(), so clear has to come second: after it the span would cover no
// bytes.
void wipe(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

// One check of a typed password; a failure other than the expired e-mail
// code counts as a refusal (its text is not shown: it is the root's).
QCoro::Task<PasswordCheckOutcome> checkPassword(PasswordCheck check, ZelvaneRuntimeSession session,
                                                std::string password) {
  PasswordCheckOutcome outcome = PasswordCheckOutcome::refused;
  try {
    // The password is passed without a move, so its characters are still in this string for the
    // wipe after the try.
    const bool accepted = co_await check(std::move(session), password);
    if (accepted) outcome = PasswordCheckOutcome::accepted;
  } catch (const Z7EmailChallengeExpiredException&) {
    outcome = PasswordCheckOutcome::codeExpired;
  } catch (...) {
    outcome = PasswordCheckOutcome::refused;
  }
  // Reached on acceptance, refusal and failure alike, because the catch-all lets no exception
  // leave before it.
  wipe(password);
  co_return outcome;
}

}  // namespace

QCoro::Task<bool> confirmHomeShellVaultExport(std::shared_ptr<HomeShellShared> shell, ZelvaneRuntimeSession session) {
  // Copied once for the whole run, whereas dialogHost is read again for each dialog.
  const PasswordCheck check = shell->inputs().verifyVaultPasswordOnlyForExport;
  if (!check) throw StateError(std::string(kHomeShellVaultExportUnavailable));
  // The language is taken once: a locale change while the dialog shows does
  // not mix two languages in one run.
  const HomeShellVaultExportTexts texts = HomeShellVaultExportTexts::of(*shell);
  const bool rightToLeft = shell->inputs().locale.textDirection() == Qt::RightToLeft;
  const std::function<bool()> sameAuthentication = shell->captureAuthentication();
  QString errorText;
  // Tested before each dialog, so an unmount or a sign-out during a refused check ends the run
  // with false and no further prompt.
  while (shell->mounted() && sameAuthentication()) {
    const OwnerAliveCheckDialogHost host = shell->inputs().dialogHost;
    std::optional<QString> typed = co_await showHomeShellVaultExportPasswordDialog(host, texts, errorText, rightToLeft);
    if (!typed) co_return false;
    // An empty text costs no call of the check; it only sets the error text for the next dialog.
    if (typed->isEmpty()) {
      errorText = texts.passwordRequired;
      continue;
    }
    std::string password = typed->toStdString();
    typed->fill(QChar(u'\0'));
    typed.reset();
    const PasswordCheckOutcome outcome = co_await checkPassword(check, session, std::move(password));
    switch (outcome) {
      case PasswordCheckOutcome::accepted:
        // A sign-out while the check ran leaves nothing to export for.
        co_return shell->mounted() && sameAuthentication();
      case PasswordCheckOutcome::codeExpired:
        errorText = texts.emailCodeExpired;
        break;
      case PasswordCheckOutcome::refused:
        errorText = texts.passwordInvalid;
        break;
    }
  }
  co_return false;
}

QCoro::Task<std::optional<VaultExportArtifact>> exportHomeShellVault(std::shared_ptr<HomeShellShared> shell,
                                                                     std::function<void(double)> progress) {
  ZelvaneDeviceBoundSessionRuntime* runtime = shell->inputs().sessionRuntime;
  std::optional<ZelvaneRuntimeSession> session;
  if (runtime != nullptr) session = co_await runtime->ensureBootstrapped();
  if (!session) throw StateError(std::string(kHomeShellVaultExportSessionRequired));
  // Tested before the dialog, so that the owner is not asked for a password when no save could
  // follow.
  if (!shell->inputs().saveVaultExport) throw StateError(std::string(kHomeShellVaultExportUnavailable));
  const bool confirmed = co_await confirmHomeShellVaultExport(shell, *session);
  if (!confirmed) co_return std::nullopt;
  // Read again because the inputs can be replaced while the dialogs are up; the local copy keeps
  // the callable alive until the save ends.
  const std::function<QCoro::Task<std::optional<VaultExportArtifact>>(ZelvaneRuntimeSession,
                                                                      std::function<void(double)>)>
      save = shell->inputs().saveVaultExport;
  if (!save) throw StateError(std::string(kHomeShellVaultExportUnavailable));
  std::optional<VaultExportArtifact> artifact = co_await save(*session, std::move(progress));
  co_return artifact;
}

}  // namespace zelvane
