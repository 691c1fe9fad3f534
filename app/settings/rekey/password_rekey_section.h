// The profile page's "Recovery password" group: a signed-in owner who knows
// the current password changes it. The section gathers what the root's
// journalled password-change transaction needs, in a fixed order: the
// device-bound session, a hosted-auth session raised to aal2 when the account
// has a verified factor (the code dialog), then the current and the new
// password (the password dialog). The root runs the transaction and signs the
// user out once it committed.
//
// A dialog stays open while what it was answered with is acted on (the code
// verified, the change run): a failure shows in it with the text that fits
// (a refused code, the current password refused, a leaked new password, no
// server reached, or the general text) and the owner answers again or
// cancels. The change runs on the device-bound session that is current when
// it starts: typing into the dialog renews the session's lease, and each
// renewal rotates its token.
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
#include <QVariantMap>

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
  // The runtime's current device-bound session once the lease renewals that
  // human activity queued have rotated it; none without one.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> settledSession;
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
  // The open dialog's answer is being acted on: its buttons wait.
  Q_PROPERTY(bool working READ working NOTIFY changed)
  // Why the open dialog's last answer did not go through; "" for none.
  Q_PROPERTY(QString message READ message NOTIFY changed)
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
  Q_PROPERTY(QVariantMap closeTexts READ closeTexts NOTIFY changed)

 public:
  PasswordRekeySection(PasswordRekeyServices services, ZelvaneLocale locale, QObject* parent = nullptr);
  ~PasswordRekeySection() override;

  bool busy() const { return busy_; }
  // A session, confirmed release materials and no change running.
  bool available() const;
  QString dialog() const { return dialog_; }
  bool working() const { return working_; }
  QString message() const { return message_; }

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
  // The dialogs' close control and the question before typed input is lost.
  QVariantMap closeTexts() const;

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
  // the change runs with the passwords (the dialog stays open, working);
  // otherwise the dialog shows the refusal and keeps its texts.
  Q_INVOKABLE bool submitPasswords(const QString& current, const QString& newPassword, const QString& confirmation);
  // Cancel in either dialog; nothing while it is working.
  Q_INVOKABLE void cancelDialog();
  // A view shows the section. The profile page makes its views afresh (each
  // visit, each layout) over the same section.
  Q_INVOKABLE void attachView();
  // A view went away: while none shows the section, later results show no
  // snack bar and an open dialog ends as cancelled.
  Q_INVOKABLE void detachView();

 signals:
  void changed();

 private:
  using Services = std::shared_ptr<const PasswordRekeyServices>;
  using Self = QPointer<PasswordRekeySection>;
  using Prompt = std::shared_ptr<detail::PasswordRekeyPrompt>;

  static QCoro::Task<void> run(Self self, Services services, ZelvaneLocalizations texts);
  static QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> resolveStepUp(Self self, Services services,
                                                                              ZelvaneLocalizations texts,
                                                                              ZelvaneSupabaseAuthSession session,
                                                                              std::string deviceUserId);
  // Runs the root's transaction on the runtime's session of the family of
  // `bootstrapped` as it is now.
  static QCoro::Task<void> change(Services services, ZelvaneRuntimeSession bootstrapped, std::string accessToken,
                                  std::pair<std::string, std::string> passwords);
  static QCoro::Task<std::optional<QString>> ask(Self self, QString dialog);
  static void show(const Self& self, const ZelvaneLocalizations& texts, const Services& services, const QString& key);
  static bool isShown(const Self& self) { return self && self->shown_; }
  // The open dialog shows `text` and waits for the next answer.
  static void refuse(const Self& self, const QString& text);

  // Hands the answer to the waiting flow; the dialog stays open, working.
  void answer(std::optional<QString> answer);
  // The flow ended: no dialog, nothing working, no message.
  void endDialog();

  Services services_;
  ZelvaneLocalizations texts_;
  bool busy_ = false;
  bool shown_ = true;
  int views_ = 0;
  QString dialog_;
  bool working_ = false;
  QString message_;
  Prompt prompt_;
  // The passwords the dialog closed with, until the flow takes them.
  std::optional<std::pair<std::string, std::string>> passwords_;
};

}  // namespace zelvane
