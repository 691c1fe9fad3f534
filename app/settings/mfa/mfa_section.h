// The multi-factor group of the profile page: whether the signed-in account
// has a verified second factor, the enrolment of an authenticator app (QR
// code or secret, then a 6-digit code), the removal of the factor against a
// current code of it, and a new sign-in when the page holds no hosted-auth
// session.
//
// Every request goes to the hosted authentication service through the
// client. A session that a sign-in, a step-up or an enrolment verification
// yields is handed to the root, and each step of those flows is bound to the
// root's authentication generation: once it moved (a sign-out, a background
// purge) the flow ends, nothing is adopted, no message is shown and the
// root's clean-up of the invalidated attempt runs.
//
// Removing the factor always asks for its current code, whatever the
// session's level: an unlocked window alone must not be enough to turn the
// second factor off. The code is verified with that factor (challenge, then
// verification, under the generation guard); the aal2 session it yields goes
// to the root and only then is the factor removed. A wrong code shows the
// invalid-code message and removes nothing; a cancelled dialog ends the
// removal quietly. The sign-in uses the account's own e-mail only: without
// one it never submits.
//
// The view (qml/MfaSection.qml) binds to this controller. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

// moc cannot parse what the authentication headers pull in; it needs none of it.
#ifndef Q_MOC_RUN
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#endif
#include "app/settings/mfa/mfa_profile_copy.h"
#include "app/signin/totp_enrollment_form.h"

namespace zelvane {

inline constexpr const char* kMfaSessionMismatch = "Secure session does not match profile email.";
inline constexpr const char* kMfaFactorRequired = "MFA challenge factor is required.";
inline constexpr const char* kMfaVerifiedSessionMismatch = "Verified secure session does not match profile.";

// The sign-in dialog's answer. The password is wiped when it is dropped.
struct MfaReauthInput {
  std::string password;

  explicit MfaReauthInput(std::string typed) : password(std::move(typed)) {}
  MfaReauthInput(MfaReauthInput&& other) noexcept;
  MfaReauthInput& operator=(MfaReauthInput&& other) noexcept;
  MfaReauthInput(const MfaReauthInput&) = delete;
  MfaReauthInput& operator=(const MfaReauthInput&) = delete;
  ~MfaReauthInput();
};

// Overwrites a secret text, then empties it.
void wipeMfaText(std::string& text);

// Whether the session belongs to the profile e-mail: both trimmed and
// lower-cased, the profile's not empty.
bool isMfaProfileSession(const QString& profileEmail, const ZelvaneSupabaseAuthSession& session);

// The three dialogs the section opens (mfa_section_dialogs.h shows them over
// the page; tests script them).
struct MfaSectionDialogs {
  // The sign-in dialog: the typed password, or none when cancelled.
  std::function<QCoro::Task<std::optional<MfaReauthInput>>(MfaProfileCopy copy, QString profileEmail, bool rtl)>
      promptForReauth;
  // The step-up code dialog: the text as typed, or none when cancelled.
  std::function<QCoro::Task<std::optional<std::string>>(MfaProfileCopy copy, bool rtl)> promptForCode;
  // The removal dialog: the factor's code as typed with its Disable button,
  // or none when cancelled.
  std::function<QCoro::Task<std::optional<std::string>>(MfaProfileCopy copy, bool rtl)> promptForRemovalCode;
};

struct MfaSectionInputs {
  // The page's language; picks the copy (and the direction: Arabic is right to left).
  QString languageCode = QStringLiteral("en");
  // The account e-mail the profile page shows; empty when it has none.
  QString profileEmail;
  // The root's generation when the page was built, and the root's now.
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  // The root's clean-up of an invalidated attempt of the user.
  std::function<QCoro::Task<void>(std::optional<std::string> userId)> clearInvalidatedAuthenticationAttempt;
  std::shared_ptr<ZelvaneSupabaseAuthClient> authClient;
  // The root's current hosted-auth session, or none.
  std::shared_ptr<const ZelvaneSupabaseAuthSession> session;
  // Hands a new session to the root for the generation given.
  std::function<QCoro::Task<void>(ZelvaneSupabaseAuthSession session, std::int64_t authenticationGeneration)>
      rememberSession;
  MfaSectionDialogs dialogs;
  // Shows one message (the profile page's snack bar).
  std::function<void(const QString& message)> showSnack;
};

class MfaSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString badge READ badge NOTIFY changed)
  // "success" when enabled, else "neutral".
  Q_PROPERTY(QString badgeTone READ badgeTone NOTIFY changed)
  Q_PROPERTY(bool mfaEnabled READ mfaEnabled NOTIFY changed)
  Q_PROPERTY(QString rowTitle READ rowTitle NOTIFY changed)
  Q_PROPERTY(QString rowSubtitle READ rowSubtitle NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY changed)
  Q_PROPERTY(QString primaryGlyph READ primaryGlyph NOTIFY changed)
  Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY changed)
  Q_PROPERTY(bool enrolling READ enrolling NOTIFY changed)
  Q_PROPERTY(QObject* enrollmentForm READ enrollmentForm NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  // What the primary button does now.
  enum class PrimaryAction { reauthenticate, disable, enable };

  // Takes the view's session and reads the hand-off.
  explicit MfaSection(MfaSectionInputs inputs, QObject* parent = nullptr);
  ~MfaSection() override;
  MfaSection(const MfaSection&) = delete;
  MfaSection& operator=(const MfaSection&) = delete;

  // The page rebuilt: a session with another access token (or none) replaces
  // the section's, drops a pending enrolment and reads the hand-off again.
  void setInputs(MfaSectionInputs inputs);
  // The section is gone: later results change nothing and show nothing.
  void dispose();

  const MfaProfileCopy& copy() const { return copy_; }
  bool configured() const;
  bool hasSession() const { return session_ != nullptr; }
  bool needsReauthentication() const { return configured() && !hasSession(); }
  const std::shared_ptr<const ZelvaneSupabaseAuthSession>& session() const { return session_; }
  const std::optional<ZelvaneSupabaseMfaHandoff>& handoff() const { return handoff_; }
  const std::optional<ZelvaneSupabaseMfaFactor>& pendingFactor() const { return pendingFactor_; }
  PrimaryAction primaryAction() const;

  QString title() const { return copy_.sectionTitle; }
  QString badge() const { return mfaEnabled() ? copy_.activeBadge : copy_.inactiveBadge; }
  QString badgeTone() const;
  bool mfaEnabled() const;
  QString rowTitle() const;
  QString rowSubtitle() const;
  bool loading() const { return loadingCount_ > 0; }
  bool busy() const { return busy_; }
  QString primaryLabel() const;
  QString primaryGlyph() const;
  bool primaryEnabled() const { return configured() && !loading() && !busy_; }
  bool enrolling() const { return form_ != nullptr; }
  QObject* enrollmentForm() const { return form_; }
  TotpEnrollmentForm* form() const { return form_; }
  bool rightToLeft() const;

  // The primary button: sign in again, the removal or the enrolment, as shown.
  Q_INVOKABLE void activatePrimary();
  Q_INVOKABLE void startEnrollment();
  Q_INVOKABLE void confirmDisable();
  Q_INVOKABLE void reauthenticate();
  // The enrolment form's actions (the form calls them).
  void verifyEnrollment(std::string code);
  void cancelEnrollment();
  // Reads the hand-off for the section's session.
  void refresh();

 signals:
  void changed();

 private:
  using Self = QPointer<MfaSection>;
  using Session = ZelvaneSupabaseAuthSession;

  // The section while it is still shown; null after dispose or destruction.
  static MfaSection* live(const Self& self);
  void setBusy(bool busy);
  void show(const QString& message) const;
  void adopt(Session session);
  void showEnrollment(ZelvaneSupabaseTotpEnrollment enrollment);
  void dropEnrollment();
  bool isCurrentGeneration(std::int64_t generation) const;

  static QCoro::Task<void> runRefresh(Self self, std::shared_ptr<ZelvaneSupabaseAuthClient> client, Session session);
  static QCoro::Task<void> runEnrollment(Self self, std::shared_ptr<ZelvaneSupabaseAuthClient> client,
                                         QString friendlyName, Session session);
  static QCoro::Task<void> runVerification(Self self, MfaSectionInputs inputs, Session session,
                                           ZelvaneSupabaseMfaFactor factor, std::string code);
  static QCoro::Task<void> runRemoval(Self self, MfaSectionInputs inputs, MfaProfileCopy copy, bool rtl);
  static QCoro::Task<void> runReauthentication(Self self, MfaSectionInputs inputs, MfaProfileCopy copy, bool rtl);

  MfaSectionInputs inputs_;
  MfaProfileCopy copy_;
  std::shared_ptr<const ZelvaneSupabaseAuthSession> session_;
  std::optional<ZelvaneSupabaseMfaHandoff> handoff_;
  std::optional<ZelvaneSupabaseMfaFactor> pendingFactor_;
  QPointer<TotpEnrollmentForm> form_;
  int loadingCount_ = 0;
  bool busy_ = false;
  bool disposed_ = false;
};

// Raises a fresh password session to level aal2 when the account has a
// verified factor: the hand-off is read, the code asked and verified. The
// session itself when it is at aal2 already or no factor is verified; none
// when the code dialog was cancelled. Every step is bound to `generation`.
QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> resolveMfaStepUpSession(
    std::shared_ptr<ZelvaneSupabaseAuthClient> client, ZelvaneSupabaseAuthSession session, QString profileEmail,
    MfaProfileCopy copy, bool rtl, MfaSectionDialogs dialogs, std::int64_t generation,
    std::function<std::int64_t()> currentGeneration);

}  // namespace zelvane
