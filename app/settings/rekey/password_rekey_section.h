// The profile page's "Recovery password" group: a signed-in owner who knows
// the current password changes it. The section gathers what the root's
// journalled password-change transaction needs, in a fixed order: the
// device-bound session, a hosted-auth session raised to aal2 when the account
// has a verified factor (the code dialog), then the current and the new
// password (the password dialog). The root runs the transaction and signs the
// user out once it committed.
//
// Every wait is checked against the authentication generation the section
// was built with: once a sign-out or a purge moved it, nothing continues, no
// session is handed to the root, no message shows, and the root's clean-up
// runs for the section's hosted-auth user. The step-up session must belong to
// the device-bound session's user; another user's session is refused before
// it reaches the root.
//
// The view (qml/PasswordRekeySection.qml) binds to this controller and shows
// its two dialogs. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class ZdsSnackBarMessenger;
class ZelvaneSupabaseAuthClient;
struct ZelvanePasswordChangeRequest;
struct ZelvanePasswordChangeResult;
struct ZelvaneZ2EmailOtpRequest;

// What the root gives the section.
struct PasswordRekeyServices {
  // The root's generation when the page was built, and the root's now.
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  // The root's clean-up after an invalidated attempt, for that user.
  std::function<QCoro::Task<void>(std::string userId)> clearInvalidatedAttempt;
  // The root's current hosted-auth session; none: the section is unavailable.
  std::shared_ptr<const ZelvaneSupabaseAuthSession> session;
  // The device-bound session, bootstrapped when needed; none without one.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  // The hosted-auth client's step-up calls.
  std::function<QCoro::Task<ZelvaneSupabaseMfaHandoff>(ZelvaneSupabaseAuthSession session)> createMfaHandoff;
  std::function<QCoro::Task<ZelvaneSupabaseMfaChallenge>(std::string factorId, ZelvaneSupabaseAuthSession session)>
      createMfaChallenge;
  std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(std::string challengeId, std::string code, std::string factorId,
                                                        ZelvaneSupabaseAuthSession session)>
      verifyMfaChallenge;
  // Hands the aal2 session to the root for the given generation.
  std::function<QCoro::Task<void>(ZelvaneSupabaseAuthSession session, std::int64_t generation)> handOverSession;
  // The root's password-change transaction (signs out once committed).
  std::function<QCoro::Task<ZelvanePasswordChangeResult>(ZelvanePasswordChangeRequest request)> executePasswordChange;
  // Asks for an e-mail code of the transaction (the e-mail code dialog for a
  // password change); none when cancelled.
  std::function<QCoro::Task<std::optional<std::string>>(ZelvaneZ2EmailOtpRequest request)> emailCode;
  // The view model's release-materials flag, and its confirmation once the
  // change succeeded.
  std::function<bool()> releaseMaterialsConfirmed;
  std::function<void()> confirmVaultReleaseMaterials;
  // Where messages show; may be gone.
  QPointer<ZdsSnackBarMessenger> messenger;
};

// Fills the step-up calls from the hosted-auth client, which the calls keep.
void bindPasswordRekeyAuthClient(PasswordRekeyServices& services, std::shared_ptr<ZelvaneSupabaseAuthClient> client);

namespace detail {
// One answer of a dialog the section shows; the waiting flow resumes on
// `answered`.
class PasswordRekeyPrompt final : public QObject {
  Q_OBJECT
 public:
  void answer(std::optional<QString> text);
  const std::optional<QString>& text() const { return text_; }
  bool done() const { return done_; }
  // Drops the typed text from memory.
  void wipe();

 signals:
  void answered();

 private:
  std::optional<QString> text_;
  bool done_ = false;
};
}  // namespace detail

class PasswordRekeySection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool available READ available NOTIFY changed)
  // "", "code" (the MFA code dialog) or "passwords" (the password dialog).
  Q_PROPERTY(QString dialog READ dialog NOTIFY changed)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY changed)
  Q_PROPERTY(QString rowTitle READ rowTitle NOTIFY changed)
  Q_PROPERTY(QString rowSubtitle READ rowSubtitle NOTIFY changed)
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
  Q_PROPERTY(QString codeTitle READ codeTitle NOTIFY changed)
  Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY changed)
  Q_PROPERTY(QString verifyLabel READ verifyLabel NOTIFY changed)
  Q_PROPERTY(QString passwordsTitle READ passwordsTitle NOTIFY changed)
  Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY changed)
  Q_PROPERTY(QString newLabel READ newLabel NOTIFY changed)
  Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
  Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  PasswordRekeySection(PasswordRekeyServices services, ZelvaneLocale locale, QObject* parent = nullptr);
  ~PasswordRekeySection() override;

  bool busy() const { return busy_; }
  // A session, confirmed release materials and no change running.
  bool available() const;
  QString dialog() const { return dialog_; }

  QString sectionTitle() const { return texts_.text(QStringLiteral("profileRecoveryPasswordSection")); }
  QString rowTitle() const { return texts_.text(QStringLiteral("profileRecoveryPasswordTitle")); }
  QString rowSubtitle() const;
  QString badge() const { return texts_.text(QStringLiteral("profileRecoveryPasswordBadge")); }
  QString actionLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordAction")); }
  QString cancelLabel() const { return texts_.text(QStringLiteral("cancel")); }
  QString codeTitle() const { return texts_.text(QStringLiteral("profileRecoveryPasswordMfaTitle")); }
  QString codeLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordMfaCodeLabel")); }
  QString verifyLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordVerifyAction")); }
  QString passwordsTitle() const { return texts_.text(QStringLiteral("profileRecoveryPasswordDialogTitle")); }
  QString currentLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordCurrentLabel")); }
  QString newLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordNewLabel")); }
  QString confirmLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordConfirmLabel")); }
  QString updateLabel() const { return texts_.text(QStringLiteral("profileRecoveryPasswordUpdateAction")); }
  bool rightToLeft() const { return texts_.locale().textDirection() == Qt::RightToLeft; }

  void setLocale(const ZelvaneLocale& locale);
  // New inputs from the root (a new session, the flag changed); a running
  // change keeps the inputs it started with.
  void setServices(PasswordRekeyServices services);
  // The view model changed: availability is read again.
  void refresh() { emit changed(); }

  // The footer button: runs the whole change.
  Q_INVOKABLE void start();
  // The code dialog: Verify or the field submitted (the text as typed).
  Q_INVOKABLE void submitCode(const QString& code);
  // The password dialog's Change (or the confirmation submitted): true when
  // the dialog closed with the passwords; otherwise a message shows and the
  // dialog stays open with its texts.
  Q_INVOKABLE bool submitPasswords(const QString& current, const QString& newPassword, const QString& confirmation);
  // Cancel in either dialog.
  Q_INVOKABLE void cancelDialog();
  // The view went away: later results show nothing.
  Q_INVOKABLE void detachView();

 signals:
  void changed();

 private:
  using Services = std::shared_ptr<const PasswordRekeyServices>;
  using Self = QPointer<PasswordRekeySection>;
  using Prompt = std::shared_ptr<detail::PasswordRekeyPrompt>;

  static QCoro::Task<void> run(Self self, Services services, ZelvaneLocalizations texts);
  static QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> resolveStepUp(Self self, Services services,
                                                                              ZelvaneSupabaseAuthSession session,
                                                                              std::string deviceUserId);
  static QCoro::Task<std::optional<QString>> ask(Self self, QString dialog);
  static void show(const Self& self, const ZelvaneLocalizations& texts, const Services& services, const QString& key);
  static bool isShown(const Self& self) { return self && self->shown_; }

  void closeDialog(std::optional<QString> answer);

  Services services_;
  ZelvaneLocalizations texts_;
  bool busy_ = false;
  bool shown_ = true;
  QString dialog_;
  Prompt prompt_;
  // The passwords the dialog closed with, until the flow takes them.
  std::optional<std::pair<std::string, std::string>> passwords_;
};

}  // namespace zelvane
