// The profile page's first section: the owner's reconciled identity as the
// server delivers it with the KYC profile (read-only rows), and the profile
// update, a new identity verification with the provider after a step-up.
//
// The update asks the runtime for its session, resolves the hosted-auth
// step-up (the given session, else the password; then the authenticator code
// when the account has a verified factor), hands it to the root, refreshes
// the device-bound session with it (the runtime may ask for the e-mail code),
// reuses or creates the stored update intent for the CURRENT identity it
// starts from, starts the provider session (one replacement of a key the
// server reports completed), opens the provider's page in the browser and
// reads the KYC profile back. After every wait the attempt is checked: the
// section must still be shown, the root's authentication generation must be
// the one the section was built with, and the runtime session the expected
// one; otherwise the attempt ends quietly.
//
// There is no placeholder account e-mail: without the account's e-mail the
// update fails before the owner is asked for a password. The provider's URL is
// opened only when it is an absolute https address with a host and no user
// information.
//
// The view (qml/IdentityDocumentsSection.qml) binds to this controller; the
// password and authenticator-code dialogs are the controller's prompt, which
// the view shows. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/account/kyc_provider_session.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/auth/session/zelvane_runtime_session.h"
// The e-mail code completion reaches headers the meta-object compiler cannot parse.
#ifndef Q_MOC_RUN
#include "app/auth/zelvane_z2_email_otp_completion.h"
#endif
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/zelvane_kyc_profile_state.h"

namespace zelvane {

class SecureRandom;

inline constexpr char kProfileUpdateDeviceSessionRequired[] = "Device session is required for profile update.";
inline constexpr char kProfileUpdateCurrentIdentityRequired[] = "A CURRENT identity is required for profile update.";
inline constexpr char kProfileUpdateVerificationNotOpened[] = "Identity verification could not be opened.";
inline constexpr char kProfileUpdateStepUpUnavailable[] = "Step-up session is unavailable.";
inline constexpr char kProfileUpdateStepUpOtherAccount[] = "Step-up session belongs to another account.";
inline constexpr char kProfileUpdateMfaFactorRequired[] = "MFA challenge factor is required.";
inline constexpr char kProfileUpdateBaselineNewer[] = "Stored profile update baseline is newer than CURRENT.";
inline constexpr char kProfileUpdateBaselineChanged[] = "CURRENT identity changed during profile update.";
inline constexpr char kProfileUpdateCompletedIntent[] = "idempotency_key belongs to a completed identity intent";

// A design-system tone name of a row's pill: "neutral", "success", "warning" or "info".
struct IdentityDocumentRow {
  QString key;  // "no-identity", "routing", "field:<name>", "checks", "expiry", "pending"
  QString glyph;
  QString title;
  QString value;
  QString pill;
  QString tone;

  bool operator==(const IdentityDocumentRow&) const = default;
};

// The section's rows at `now`, in the order they are shown.
std::vector<IdentityDocumentRow> identityDocumentRows(const ZelvaneLocalizations& texts,
                                                      const ZelvaneKycProfileState& profile, UtcInstant now);

// Whether the update button is enabled (besides the busy flag): hosted auth
// configured, and no pending candidate or a profile-update intent the server
// has not yet taken into a version.
bool canStartProfileUpdate(bool hostedAuthConfigured, const ZelvaneKycProfileState& profile);

// An absolute https address with a host and no user information.
bool isOpenableIdentityVerificationUrl(const QString& url);

// A random version-4 UUID, lower-case 8-4-4-4-12, from sixteen bytes of `random`.
std::string newProfileUpdateUuid(SecureRandom& random);

// What the root and the page give the section.
struct IdentityDocumentsServices {
  // The view model: its KYC profile, the account's e-mail, and the adoption
  // of a fresher KYC profile (kept only when newer).
  std::function<ZelvaneKycProfileState()> kycProfile;
  std::function<std::optional<std::string>()> accountEmail;
  std::function<void(ZelvaneKycProfileState)> updateKycProfile;

  // The hosted-auth client.
  bool hostedAuthConfigured = false;
  std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(std::string email, std::string password)> signInWithPassword;
  std::function<QCoro::Task<ZelvaneSupabaseMfaHandoff>(ZelvaneSupabaseAuthSession session)> createMfaHandoff;
  std::function<QCoro::Task<ZelvaneSupabaseMfaChallenge>(std::string factorId, ZelvaneSupabaseAuthSession session)>
      createMfaChallenge;
  std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(std::string challengeId, std::string code, std::string factorId,
                                                        ZelvaneSupabaseAuthSession session)>
      verifyMfaChallenge;
  // The hosted-auth session of the current sign-in; when present no password is asked.
  std::optional<ZelvaneSupabaseAuthSession> givenSession;

  // The device-bound session runtime.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  std::function<bool(const ZelvaneRuntimeSession&)> matchesRuntimeSession;
  std::function<QCoro::Task<ZelvaneRuntimeSession>(std::string email, ZelvaneZ2EmailOtpResolverPtr resolver,
                                                   std::string accessToken, std::string userId)>
      refreshWithSupabaseStepUp;
  // The e-mail code dialog for an identity update; none when cancelled.
  std::function<QCoro::Task<std::optional<std::string>>(ZelvaneZ2EmailOtpRequest request)> askEmailCode;

  // The API client: the KYC start and the KYC profile read (mapped to the app's state).
  std::function<QCoro::Task<KycProviderSession>(
      std::string idempotencyKey, std::string locale, KycPurpose purpose, std::string sessionToken, std::string userId,
      std::optional<std::string> routingCountryCode, std::optional<std::string> stepUpToken)>
      kycStart;
  std::function<QCoro::Task<ZelvaneKycProfileState>(std::string sessionToken, std::string userId)> readKycProfile;

  // The stored update intents; outlives the section.
  SharedPreferencesProfileUpdateIntentStateStore* intents = nullptr;
  // The source of the idempotency keys; outlives the section.
  SecureRandom* random = nullptr;
  // Opens the address in the browser; false when nothing took it.
  std::function<QCoro::Task<bool>(QUrl url)> openUrl;

  // The root: the generation the page was built with, the current one, the
  // clean-up of an invalidated attempt, the hand-over of the step-up
  // session, the purge of a closed account (optional), the sign-out, the
  // sign-out that leaves a message, and the page's snack bar.
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  std::function<QCoro::Task<void>(std::optional<std::string> userId)> clearInvalidatedAuthenticationAttempt;
  std::function<QCoro::Task<void>(ZelvaneSupabaseAuthSession session, std::int64_t authenticationGeneration)>
      rememberHostedSession;
  std::function<QCoro::Task<void>(std::string userId)> purgeLocalAccountAfterDeletion;
  std::function<QCoro::Task<void>()> handleSignOut;
  std::function<QCoro::Task<void>(QString message)> signOutLeavingMessage;
  std::function<void(QString text)> showSnackBar;
};

namespace detail {
// One open dialog of the section: closed once, with the text or none.
class IdentityPrompt final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void close(std::optional<std::string> answer);
  bool isClosed() const { return closed_; }
  std::optional<std::string> takeAnswer();
 signals:
  void closed();

 private:
  bool closed_ = false;
  std::optional<std::string> answer_;
};
}  // namespace detail

class IdentityDocumentsSection final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool hasCurrentIdentity READ hasCurrentIdentity NOTIFY changed)
  Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
  // "none", "password" or "mfa".
  Q_PROPERTY(QString promptKind READ promptKind NOTIFY changed)
  Q_PROPERTY(QString promptTitle READ promptTitle NOTIFY changed)
  Q_PROPERTY(QString promptFieldLabel READ promptFieldLabel NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
  Q_PROPERTY(QString continueLabel READ continueLabel NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  IdentityDocumentsSection(IdentityDocumentsServices services, ZelvaneLocale locale, std::function<UtcInstant()> now,
                           QObject* parent = nullptr);
  ~IdentityDocumentsSection() override;

  QString title() const { return texts_.profileIdentityDocumentsTitle(); }
  QVariantList rows() const;
  std::vector<IdentityDocumentRow> rowList() const;
  bool hasCurrentIdentity() const;
  bool canStart() const;
  bool busy() const { return busy_; }
  QString actionLabel() const;
  QString promptKind() const;
  QString promptTitle() const;
  QString promptFieldLabel() const;
  QString cancelLabel() const;
  QString continueLabel() const;
  bool rightToLeft() const { return texts_.locale().textDirection() == Qt::RightToLeft; }

  void setLocale(const ZelvaneLocale& locale);

  // The view model's KYC profile changed: the rows follow.
  Q_INVOKABLE void refresh() { emit changed(); }
  // The update button.
  Q_INVOKABLE void startProfileUpdate();
  // The open dialog's Continue (the password as typed; the code is trimmed) and Cancel.
  Q_INVOKABLE void submitPrompt(const QString& text);
  Q_INVOKABLE void cancelPrompt();
  // A view shows the section: results update it again. The profile page
  // makes its views afresh (each visit, each layout) over the same section.
  Q_INVOKABLE void attachView();
  // A view went away: while none shows the section, later results no longer
  // update it (an attempt still ends: busy clears) and an open dialog closes
  // with nothing.
  Q_INVOKABLE void detachView();

 signals:
  void changed();

 private:
  enum class PromptKind { none, password, mfa };
  using Services = std::shared_ptr<const IdentityDocumentsServices>;
  using Self = QPointer<IdentityDocumentsSection>;
  struct Attempt;

  static QCoro::Task<void> run(Self self, Services services, ZelvaneLocalizations texts);
  static QCoro::Task<void> runSteps(std::shared_ptr<Attempt> attempt);
  static QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> resolveStepUp(std::shared_ptr<Attempt> attempt);
  static QCoro::Task<std::optional<std::string>> prompt(std::shared_ptr<Attempt> attempt, PromptKind kind);
  static QCoro::Task<ProfileUpdateIntentState> intentFor(std::shared_ptr<Attempt> attempt, std::string userId,
                                                         OwnerIdentityCurrentState baseline);
  static QCoro::Task<ProfileUpdateIntentState> createIntent(std::shared_ptr<Attempt> attempt, std::string userId,
                                                            OwnerIdentityCurrentState baseline);
  static QCoro::Task<KycProviderSession> startProviderSession(std::shared_ptr<Attempt> attempt,
                                                              OwnerIdentityCurrentState baseline,
                                                              ZelvaneRuntimeSession session,
                                                              ProfileUpdateIntentState intent, std::string locale,
                                                              std::optional<std::string> routingCountryCode,
                                                              std::string stepUpToken);
  static QCoro::Task<void> handleAccountClosingRefusal(std::shared_ptr<Attempt> attempt, std::string userId);

  static bool isShown(const Self& self) { return self && self->shown_; }
  void closePrompt(std::optional<std::string> answer);

  Services services_;
  ZelvaneLocalizations texts_;
  std::function<UtcInstant()> now_;
  bool busy_ = false;
  bool shown_ = true;
  int views_ = 0;
  PromptKind promptKind_ = PromptKind::none;
  std::shared_ptr<detail::IdentityPrompt> prompt_;
};

}  // namespace zelvane
