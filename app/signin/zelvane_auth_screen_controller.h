// The sign-in screen: sign-up and sign-in with e-mail and password, the
// authenticator code of an account with multi-factor protection, the
// confirmation notice after a sign-up and the vault unlock of an installation
// whose device-bound session waits behind the vault-unlock gate.
//
// One controller holds the whole state of the screen: the panel shown, the
// running attempt and its fences against the root's changes (sign-out,
// purge, vault lock, a rebuild with new inputs), every text the view shows
// and every snack bar. The view only holds the field texts; the password
// leaves its field once, on submit, into a SensitiveBytes holder that every
// reset of the attempt wipes. No password, code or token reaches a log, a
// text form or the auth-flow line.
//
// The controller lives in a shared pointer; each step it starts holds it, so
// a step that resumes after the screen went finds it unmounted and stops.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/shared_task.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/signin/pending_recovery/zelvane_pending_recovery_notice.h"
#include "app/signin/zelvane_email_code_dialog.h"
#endif
#include "app/design/components/zds_snack_bar.h"
#include "app/l10n/zelvane_locale.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

class Clock;
class DeviceEnrollmentRenewalRequired;
class PreferencesStore;
class ReferralPendingCodeStore;
class SensitiveBytes;
class Z7OnboardingRestartIntent;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneInitializationSessionContinuation;
class ZelvaneSupabaseAuthClient;
class ZelvaneVaultReleaseInitializationMarkerStore;

enum class ZelvaneAuthMode { signIn, registerAccount };

// What the root's vault-release steps are given. The password is a holder of
// its own for the call (the screen wipes its copy at every reset).
struct ZelvaneVaultReleaseStepRequest {
  ZelvaneRuntimeSession session;
  std::shared_ptr<const ZelvaneSupabaseAuthSession> stepUpSession{};
  bool hasVerifiedMfaFactor = false;
  std::int64_t authenticationGeneration = 0;
  std::shared_ptr<SensitiveBytes> password{};
  ZelvaneEmailOtpResolver emailOtpResolver{};
  // Rehydration only.
  ZelvaneEmailOtpResolver onboardingEmailOtpResolver{};
  std::shared_ptr<ZelvaneInitializationSessionContinuation> initializationContinuation{};
};

struct ZelvaneDeviceEnrollmentRenewalRequest {
  ZelvaneRuntimeSession session;
  std::shared_ptr<const ZelvaneSupabaseAuthSession> stepUpSession{};
  bool hasVerifiedMfaFactor = false;
  std::int64_t authenticationGeneration = 0;
  // The DeviceEnrollmentRenewalRequired the rehydration raised.
  std::exception_ptr renewal{};
};

// The inputs the root's route builder gives the screen at every build.
struct ZelvaneAuthScreenInputs {
  ZelvaneSupabaseAuthClient* authClient = nullptr;
  ReferralPendingCodeStore* referralCodeStore = nullptr;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  ZelvaneLocale locale{QStringLiteral("it")};
  std::function<void(ZelvaneLocale)> onLocaleChanged;
  std::function<QCoro::Task<void>()> onAuthenticated;
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  std::function<QCoro::Task<void>(std::optional<std::string> userId)> onInvalidatedAuthenticationAttempt;
  std::function<QCoro::Task<void>(ZelvaneSupabaseAuthSession session)> rememberAuthSession;
  // The server no longer knows this installation's device for the user (it
  // was revoked): forgets its signing key and binding, so that pairing again
  // starts with a new request. Unset: nothing is forgotten.
  std::function<QCoro::Task<void>(std::string userId)> forgetRemovedDevice;
  bool vaultUnlockRequired = false;
  ZelvaneAuthMode initialMode = ZelvaneAuthMode::registerAccount;
  ZelvaneVaultReleaseInitializationMarkerStore* vaultReleaseInitializationMarkerStore = nullptr;
  std::function<QCoro::Task<void>(ZelvaneVaultReleaseStepRequest)> initializeVaultRelease;
  std::function<QCoro::Task<void>(ZelvaneVaultReleaseStepRequest)> rehydrateVaultRelease;
  std::function<QCoro::Task<void>(ZelvaneDeviceEnrollmentRenewalRequest)> continueDeviceEnrollmentRenewal;
  std::function<QCoro::Task<std::optional<std::string>>()> level2CompletionInFlightEmail;
  // The notice of a recovery waiting on this installation (read at creation).
  ZelvanePendingRecoveryInputs pendingRecovery;
  std::function<QCoro::Task<void>(std::string userId)> purgeLocalAccountAfterDeletion;
  // The root's one onboarding-restart intent.
  Z7OnboardingRestartIntent* onboardingRestartIntent = nullptr;
  // The debug record of vault-release failures (may be null: nothing recorded).
  PreferencesStore* preferences = nullptr;
  const Clock* clock = nullptr;
  // Where the screen's dialogs open and its snack bars go.
  ZelvaneDialogContext dialogContext;
  QPointer<ZdsSnackBarMessenger> messenger;
};

enum class ZelvaneAuthPanel { form, mfa, emailConfirmation };

class ZelvaneAuthScreenController final : public QObject,
                                          public std::enable_shared_from_this<ZelvaneAuthScreenController> {
  Q_OBJECT
  // "form", "mfa" or "emailConfirmation".
  Q_PROPERTY(QString panel READ panelName NOTIFY changed)
  Q_PROPERTY(bool signInMode READ signInMode NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool vaultUnlockRequired READ vaultUnlockRequired NOTIFY changed)
  Q_PROPERTY(bool modeSwitchEnabled READ modeSwitchEnabled NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
  Q_PROPERTY(QString locale READ localeName NOTIFY changed)
  // Field messages of the last submit (empty: none).
  Q_PROPERTY(QString emailMessage READ emailMessage NOTIFY changed)
  Q_PROPERTY(QString passwordMessage READ passwordMessage NOTIFY changed)
  Q_PROPERTY(QString inviteCodeMessage READ inviteCodeMessage NOTIFY changed)
  Q_PROPERTY(QString mfaCodeMessage READ mfaCodeMessage NOTIFY changed)
  // Every fixed text of the view, by role (see texts()).
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QObject* pendingRecovery READ pendingRecovery CONSTANT)

 public:
  static std::shared_ptr<ZelvaneAuthScreenController> create(ZelvaneAuthScreenInputs inputs);
  ~ZelvaneAuthScreenController() override;

  // The root rebuilt the screen: the gate and generation rules, then the new inputs.
  void setInputs(ZelvaneAuthScreenInputs inputs);
  // The screen went away: nothing shows any more and running steps stop.
  void dispose();
  bool isMounted() const { return mounted_; }

  ZelvaneAuthPanel panel() const;
  QString panelName() const;
  bool signInMode() const { return signInMode_; }
  bool busy() const { return busy_; }
  bool vaultUnlockRequired() const { return inputs_.vaultUnlockRequired; }
  bool modeSwitchEnabled() const { return !busy_ && !inputs_.vaultUnlockRequired; }
  bool rightToLeft() const;
  QString localeName() const { return inputs_.locale.tagForm(); }
  QString emailMessage() const { return emailMessage_; }
  QString passwordMessage() const { return passwordMessage_; }
  QString inviteCodeMessage() const { return inviteCodeMessage_; }
  QString mfaCodeMessage() const { return mfaCodeMessage_; }
  QVariantMap texts() const;
  ZelvanePendingRecoveryNotice* pendingRecovery() const { return pendingRecovery_; }

  // The field checks (empty: passes).
  QString emailCheck(const QString& text) const;
  QString passwordCheck(const QString& text) const;
  QString inviteCodeCheck(const QString& text) const;
  QString mfaCodeCheck(const QString& text) const;

  // ---- The view's actions
  Q_INVOKABLE void selectMode(bool signIn);
  Q_INVOKABLE void noteInviteCodeEdited();
  // The submit button; the password leaves the field here.
  Q_INVOKABLE void submit(const QString& email, const QString& password, const QString& inviteCode);
  Q_INVOKABLE void verifyMfa(const QString& code);
  Q_INVOKABLE void backToSignIn();
  Q_INVOKABLE void confirmationSignIn();
  Q_INVOKABLE void openRecovery();
  Q_INVOKABLE void changeLocale(const QString& name);
  // The answer to restartResubmitRequested: the password field's text now.
  Q_INVOKABLE void resubmitWithPassword(const QString& email, const QString& password, const QString& inviteCode);

  // ---- Steps, for tests and the view's own calls (they are what the actions start)
  QCoro::Task<void> submitAttempt(QString email, QString password, QString inviteCode);
  QCoro::Task<void> verifyMfaAttempt(QString code);

  // ---- What tests read
  const std::optional<std::int64_t>& attemptGeneration() const { return attemptGeneration_; }
  const std::optional<std::string>& attemptUserId() const { return attemptUserId_; }
  bool hasPendingPassword() const { return pendingPassword_ != nullptr; }
  // The pending password holder (tests read its bytes to see the wipe).
  std::shared_ptr<SensitiveBytes> pendingPasswordHolder() const { return pendingPassword_; }
  bool pendingVaultInitialization() const { return pendingVaultInitialization_; }
  bool pendingVaultRehydration() const { return pendingVaultRehydration_; }
  bool restartResubmitArmed() const { return restartResubmitArmed_; }
  const std::optional<std::string>& inviteCodePrefill() const { return inviteCodePrefill_; }

 signals:
  void changed();
  // The view clears the field's text.
  void clearPasswordField();
  void clearMfaCodeField();
  void focusPasswordField();
  // The invite code read at start, for a field the person has not edited.
  void inviteCodePrefilled(const QString& code);
  // After the frame of a restart choice: the view answers with resubmitWithPassword.
  void restartResubmitRequested();

 private:
  explicit ZelvaneAuthScreenController(ZelvaneAuthScreenInputs inputs);
  void start();

  struct BootstrapHandoff;
  struct Copy;
  class VaultReleaseAccessException;

  // ---- Fences and resets
  void requireCurrentAuthenticationAttempt(std::int64_t g) const;
  template <typename T>
  QCoro::Task<T> awaitCurrent(QCoro::Task<T> step, std::int64_t g);
  QCoro::Task<void> awaitCurrentVoid(QCoro::Task<void> step, std::int64_t g);
  // After a fenced step: its failure line and the fence, then its failure again.
  void settleFenced(const std::exception_ptr& failure, std::int64_t g,
                    const ZelvaneAuthFlowObservationPtr& observation) const;
  void emitAuthenticationFailure(const std::exception_ptr& error, std::int64_t g,
                                 const ZelvaneAuthFlowObservationPtr& observation) const;
  void clearPendingMfa();
  void terminatePendingMfaAuthenticationAttempt(bool clearPassword = true);
  void completeAuthenticationAttemptIfTerminal(std::int64_t g);
  void closeAttemptFields();
  QCoro::Task<void> handleInvalidatedAuthenticationAttempt(std::int64_t g, std::optional<std::string> userId);
  void wipePendingPassword();
  bool mfaPending() const { return pendingMfaSession_ && pendingMfaFactor_; }
  void notify() { emit changed(); }

  // ---- Attempt (sign-in attempt file)
  static QCoro::Task<void> runSubmit(std::shared_ptr<ZelvaneAuthScreenController> self, QString email, QString password,
                                     QString inviteCode);
  QCoro::Task<void> submitSteps(std::int64_t g, QString email, QString password, QString inviteCode,
                                std::optional<ZelvaneSupabaseAuthSession>* sessionOut);
  QCoro::Task<void> mapFailure(std::exception_ptr failure, std::int64_t g,
                               std::optional<ZelvaneSupabaseAuthSession> session, bool verification, bool fromBootstrap,
                               ZelvaneAuthFlowObservationPtr observation);
  QCoro::Task<void> handleApiFailure(std::exception_ptr failure, std::int64_t g,
                                     std::optional<ZelvaneSupabaseAuthSession> session, bool verification);
  QCoro::Task<void> handleLevel2RecoveryInProgress();
  void routeToLevel2CompletionResume();
  QCoro::Task<void> handleAccountClosingRefusal(std::int64_t g, std::optional<std::string> userId);
  QCoro::Task<void> handleOnboardingRestartRefusal(std::exception_ptr failure, std::int64_t g,
                                                   std::optional<ZelvaneSupabaseAuthSession> session);
  // Remembers the hosted session, then offers pairing: with `messageKey`'s
  // text (the account has another device, or this one was removed).
  QCoro::Task<void> rememberThenPairingSnack(ZelvaneSupabaseAuthSession session, std::int64_t g,
                                             const char* messageKey = "authDevicePairingRequired");
  void finishAttempt(const ZelvaneAuthFlowObservationPtr& observation, bool wasRestart, std::int64_t g);
  void finishRestartAttempt(bool wasRestart);
  void dropUnstartedRestart(bool wasRestart);
  void scheduleRestartResubmit();
  static void resubmitForRestart(std::shared_ptr<ZelvaneAuthScreenController> self, std::string userId);
  std::string typedEmailKey() const;

  // ---- Multi-factor step and device session (multi-factor file)
  QCoro::Task<std::optional<BootstrapHandoff>> sessionReadyForBootstrap(std::int64_t g,
                                                                        ZelvaneSupabaseAuthSession session);
  void showMfaForm(const ZelvaneSupabaseAuthSession& session, const ZelvaneSupabaseMfaFactor& factor);
  QCoro::Task<ZelvaneRuntimeSession> bootstrapSessionForAuthentication(std::int64_t g,
                                                                       ZelvaneSupabaseAuthSession session);
  void requireCurrentRuntimeSession(const ZelvaneRuntimeSession& device, bool includeVaultLocked = true) const;
  static QCoro::Task<std::optional<std::string>> resolveZ2EmailOtp(std::weak_ptr<ZelvaneAuthScreenController> self,
                                                                   ZelvaneZ2EmailOtpRequest request,
                                                                   std::optional<ZelvaneEmailCodeReason> reason);
  ZelvaneEmailOtpResolver resolveZ7EmailOtpFor(ZelvaneEmailCodeReason reason);
  void dismissInvalidatedEmailOtpDialogs();
  static QCoro::Task<void> runVerify(std::shared_ptr<ZelvaneAuthScreenController> self, QString code);
  QCoro::Task<std::optional<std::string>> level2InFlightEmailKey();

  // ---- Vault-release access (vault-release file)
  QCoro::Task<void> bootstrapZelvaneSession(std::int64_t g, bool hasVerifiedMfaFactor, bool initialize,
                                            std::shared_ptr<SensitiveBytes> password, bool rehydrate,
                                            QString successText, ZelvaneSupabaseAuthSession hosted,
                                            std::optional<ZelvaneRuntimeSession> prebootstrapped);
  QCoro::Task<void> vaultStep(std::int64_t g, const ZelvaneRuntimeSession& device,
                              const ZelvaneSupabaseAuthSession& hosted, bool hasVerifiedMfaFactor, bool initialize,
                              const std::shared_ptr<SensitiveBytes>& password, bool rehydrate,
                              const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation,
                              bool* renewalTookOver);
  void checkSession(const ZelvaneRuntimeSession& device,
                    const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation) const;
  ZelvaneVaultReleaseStepRequest stepRequest(std::int64_t g, const ZelvaneRuntimeSession& device,
                                             const ZelvaneSupabaseAuthSession& hosted, bool hasVerifiedMfaFactor,
                                             const std::shared_ptr<SensitiveBytes>& password) const;
  QCoro::Task<void> recordDebug(std::exception_ptr failure, std::string stage);
  QCoro::Task<void> handleVaultReleaseAccessFailure(VaultReleaseAccessException failure, std::int64_t g,
                                                    std::optional<std::string> userId);

  // ---- Snack bars and texts
  void showSnack(const QString& text);
  void showDevicePairingSnack(const char* messageKey);
  QString localized(const char* key) const;
  const Copy& mfaCopy() const;
  QString robustness(int role) const;

  ZelvaneAuthScreenInputs inputs_;
  ZelvanePendingRecoveryNotice* pendingRecovery_;
  bool mounted_ = true;
  bool started_ = false;

  // View state
  bool signInMode_ = false;
  bool busy_ = false;
  bool showEmailConfirmation_ = false;
  std::optional<ZelvaneSupabaseAuthSession> pendingMfaSession_;
  std::optional<ZelvaneSupabaseMfaFactor> pendingMfaFactor_;
  bool referralCodeEdited_ = false;
  std::optional<std::string> inviteCodePrefill_;
  SharedTask<void> prefill_;
  std::unique_ptr<Z7EmailOtpPromptAttempts> promptAttempts_;
  QString emailMessage_;
  QString passwordMessage_;
  QString inviteCodeMessage_;
  QString mfaCodeMessage_;
  // The typed e-mail of the running attempt (for the level-2 comparisons).
  std::string typedEmail_;

  // Attempt
  std::optional<std::int64_t> attemptGeneration_;
  std::optional<std::string> attemptUserId_;
  std::optional<ZelvaneRuntimeSession> prebootstrappedSession_;
  bool attemptSupersededByVaultLock_ = false;
  std::shared_ptr<SensitiveBytes> pendingPassword_;
  bool pendingVaultInitialization_ = false;
  bool pendingVaultRehydration_ = false;
  std::optional<std::string> restartUserId_;
  bool restartResubmitArmed_ = false;
  int openEmailCodeDialogs_ = 0;
  QPointer<RootNavigator> emailCodeDialogNavigator_;
};

}  // namespace zelvane
