/*
 * Keeps the state of the sign-in screen and guards each running attempt against changes made by
 * the root. An attempt is known by the authentication generation it began in. setInputs compares
 * old and new inputs and then keeps, supersedes or closes the attempt, while an awaited step
 * passes through awaitCurrentVoid, which checks the attempt again before its caller goes on.
 * Resets share clearPendingMfa, closeAttemptFields and wipePendingPassword, so the password holder
 * and the attempt fields can be dropped separately. The view reads panel(), texts() and the field
 * checks, and reads them again when changed() is emitted.
 */
#include "app/signin/zelvane_auth_screen_controller.h"

#include <QQmlEngine>

#include <cstring>
#include <string_view>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_vault_unlock_owner_mismatch_exception.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/current_recovery_copy.h"
#include "app/screen_kit/readable_messages.h"
#include "app/signin/z7_interrupted_setup_dialog.h"
#include "app/signin/zelvane_auth_screen_steps.h"

namespace zelvane {

// ---- Password copies ----------------------------------------------------------------

std::shared_ptr<SensitiveBytes> copySensitive(const std::shared_ptr<SensitiveBytes>& holder) {
  // A missing or already disposed holder gives nullptr, so callers have to treat null as "no
  // password". Otherwise the result is a holder of its own, and disposing the original does not
  // dispose it.
  if (!holder || holder->isDisposed()) return nullptr;
  std::shared_ptr<SensitiveBytes> copy;
  auto action = [&copy](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    copy = std::make_shared<SensitiveBytes>(ByteView(bytes.data(), bytes.size()));
    co_return;
  };
  // The action never suspends, so the task has finished when use() returns.
  QCoro::Task<void> task = holder->use(action);
  (void)task;
  return copy;
}

// The holder is taken by value so that the coroutine frame keeps it alive while suspended. Null,
// disposed and zero-length holders all give an empty string and cannot be told apart. The returned
// text is an ordinary string outside the holder, so wiping the holder does not reach it; wipeText
// is for that copy.
QCoro::Task<std::string> sensitiveText(std::shared_ptr<SensitiveBytes> holder) {
  std::string text;
  if (!holder || holder->isDisposed()) co_return text;
  auto action = [&text](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return;
  };
  co_await holder->use(action);
  co_return text;
}

void wipeText(std::string& text) {
  // Overwriting has to come before clear(): afterwards size() is 0 and the memset would cover
  // nothing.
  if (!text.empty()) std::memset(text.data(), 0, text.size());
  text.clear();
}

// Null and disposed holders count as empty, so a true result does not prove that a live holder
// exists.
QCoro::Task<bool> sensitiveIsEmpty(std::shared_ptr<SensitiveBytes> holder) {
  if (!holder || holder->isDisposed()) co_return true;
  bool empty = true;
  auto action = [&empty](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    empty = bytes.empty();
    co_return;
  };
  co_await holder->use(action);
  co_return empty;
}

namespace {

// Only the outer whitespace goes: "  AB 12 " becomes "AB 12", encoded as UTF-8.
std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

// The length is passed along because a string_view need not end in a null character.
QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// ---- Multi-factor copy --------------------------------------------------------------

const ZelvaneAuthScreenController::Copy& ZelvaneAuthScreenController::mfaCopy() const {
  // The table is built once, on the first call, and lives until the program ends, so the returned
  // reference stays valid. Rows are filled by position: a new language must give its texts in the
  // same order as the others.
  static const Copy kCopies[] = {
      {"en", "Authentication code",
       "Open the authenticator app already linked to this Zelvane account and enter the 6-digit code shown there.",
       "Authentication code", "Enter the 6-digit authentication code.", "Verify code", "Back to sign in",
       "No active authentication code is available for this account.",
       "Authentication failed. Check the code in the authenticator app and try again."},
      {"it", "Codice di autenticazione",
       "Apri l'app di autenticazione già collegata a questo account Zelvane e inserisci il codice di 6 cifre che "
       "mostra.",
       "Codice di autenticazione", "Inserisci il codice di autenticazione di 6 cifre.", "Verifica codice",
       "Torna all'accesso", "Nessun codice di autenticazione attivo è disponibile per questo account.",
       "Autenticazione non riuscita. Controlla il codice nell'app di autenticazione e riprova."},
      {"ar", "رمز المصادقة",
       "افتح تطبيق المصادقة المرتبط بالفعل بحساب Zelvane هذا وأدخل الرمز المكوّن من 6 أرقام الظاهر فيه.", "رمز المصادقة",
       "أدخل رمز المصادقة المكوّن من 6 أرقام.", "تحقق من الرمز", "العودة إلى تسجيل الدخول",
       "لا يتوفر رمز مصادقة نشط لهذا الحساب.", "فشلت المصادقة. تحقق من الرمز في تطبيق المصادقة وحاول مرة أخرى."},
      {"fr", "Code d'authentification",
       "Ouvrez l'application d'authentification déjà liée à ce compte Zelvane et saisissez le code à 6 chiffres "
       "qu'elle affiche.",
       "Code d'authentification", "Saisissez le code d'authentification à 6 chiffres.", "Vérifier le code",
       "Retour à la connexion", "Aucun code d'authentification actif n'est disponible pour ce compte.",
       "Échec de l'authentification. Vérifiez le code dans l'application d'authentification et réessayez."},
      {"de", "Authentifizierungscode",
       "Öffne die Authentifizierungs-App, die bereits mit diesem Zelvane-Konto verknüpft ist, und gib den dort "
       "angezeigten 6-stelligen Code ein.",
       "Authentifizierungscode", "Gib den 6-stelligen Authentifizierungscode ein.", "Code prüfen",
       "Zurück zur Anmeldung", "Für dieses Konto ist kein aktiver Authentifizierungscode verfügbar.",
       "Authentifizierung fehlgeschlagen. Prüfe den Code in der Authentifizierungs-App und versuche es erneut."},
      {"es", "Código de autenticación",
       "Abre la app de autenticación ya vinculada a esta cuenta de Zelvane e introduce el código de 6 dígitos que "
       "muestra.",
       "Código de autenticación", "Introduce el código de autenticación de 6 dígitos.", "Verificar código",
       "Volver al inicio de sesión", "No hay ningún código de autenticación activo para esta cuenta.",
       "La autenticación ha fallado. Comprueba el código en la app de autenticación e inténtalo de nuevo."},
      {"ja", "認証コード",
       "この Zelvane アカウントにリンク済みの認証アプリを開き、表示されている 6 桁のコードを入力してください。",
       "認証コード", "6 桁の認証コードを入力してください。", "コードを確認", "サインインに戻る",
       "このアカウントで有効な認証コードはありません。",
       "認証に失敗しました。認証アプリのコードを確認して、もう一度お試しください。"},
      {"pt", "Código de autenticação",
       "Abra a app de autenticação já ligada a esta conta Zelvane e introduza o código de 6 dígitos apresentado.",
       "Código de autenticação", "Introduza o código de autenticação de 6 dígitos.", "Verificar código",
       "Voltar ao início de sessão", "Não há nenhum código de autenticação ativo para esta conta.",
       "A autenticação falhou. Verifique o código na app de autenticação e tente novamente."},
      {"ko", "인증 코드", "이 Zelvane 계정에 이미 연결된 인증 앱을 열고 표시된 6자리 코드를 입력하세요.", "인증 코드",
       "6자리 인증 코드를 입력하세요.", "코드 확인", "로그인으로 돌아가기",
       "이 계정에 사용할 수 있는 활성 인증 코드가 없습니다.",
       "인증에 실패했습니다. 인증 앱의 코드를 확인하고 다시 시도하세요."},
      {"ru", "Код аутентификации",
       "Откройте приложение-аутентификатор, уже связанное с этим аккаунтом Zelvane, и введите показанный там "
       "6-значный код.",
       "Код аутентификации", "Введите 6-значный код аутентификации.", "Проверить код", "Назад ко входу",
       "Для этого аккаунта нет активного кода аутентификации.",
       "Не удалось пройти аутентификацию. Проверьте код в приложении-аутентификаторе и повторите попытку."},
      {"zh", "验证码", "打开已关联此 Zelvane 账户的身份验证器应用，输入其中显示的 6 位验证码。", "验证码",
       "请输入 6 位验证码。", "验证代码", "返回登录", "此账户没有可用的有效验证码。",
       "验证失败。请检查身份验证器应用中的代码后重试。"},
  };
  const std::string language = inputs_.locale.languageCode().toStdString();
  for (const Copy& copy : kCopies) {
    if (language == copy.language) return copy;
  }
  // A language without a row gets the Italian texts, the same language as the default locale of
  // the inputs; "nl", for example, matches nothing and ends here. The index is fixed, so a row
  // inserted before "it" would change the fallback.
  return kCopies[1];
}

// ---- Construction, inputs, disposal --------------------------------------------------

std::shared_ptr<ZelvaneAuthScreenController> ZelvaneAuthScreenController::create(ZelvaneAuthScreenInputs inputs) {
  // The constructor is private, which rules out std::make_shared. start() runs only once the
  // shared pointer owns the object, because weak_from_this() would still be empty inside the
  // constructor.
  std::shared_ptr<ZelvaneAuthScreenController> controller(new ZelvaneAuthScreenController(std::move(inputs)));
  // Without this the QML engine could take ownership of the parentless object and delete it while
  // shared pointers still refer to it.
  QQmlEngine::setObjectOwnership(controller.get(), QQmlEngine::CppOwnership);
  controller->start();
  return controller;
}

// The parameter is moved from first, so the later initializers read inputs_. That works because
// inputs_ is declared before the members that use it; moving its declaration below them would
// break this. The notice is a QObject child of the controller and is deleted with it.
ZelvaneAuthScreenController::ZelvaneAuthScreenController(ZelvaneAuthScreenInputs inputs)
    : inputs_(std::move(inputs)),
      pendingRecovery_(new ZelvanePendingRecoveryNotice(inputs_.pendingRecovery, this)),
      signInMode_(inputs_.initialMode == ZelvaneAuthMode::signIn),
      promptAttempts_(std::make_unique<Z7EmailOtpPromptAttempts>()) {}

// Covers a controller that is released without dispose() having run.
ZelvaneAuthScreenController::~ZelvaneAuthScreenController() { wipePendingPassword(); }

namespace {

// Holds the controller only weakly, so a slow read does not keep a closed screen alive. The other
// arguments are taken by value because the coroutine uses them after it resumes; the store is a
// raw pointer and has to outlive the read.
QCoro::Task<void> prefillInviteCode(std::weak_ptr<ZelvaneAuthScreenController> weak, ReferralPendingCodeStore* store,
                                    std::int64_t generation, std::function<std::int64_t()> currentGeneration,
                                    std::function<void(std::optional<std::string>)> apply) {
  std::optional<std::string> code;
  try {
    if (store) code = co_await store->read();
  } catch (...) {
    // The prefill is a convenience: a failed read counts as no code and is not reported to the
    // person.
    code.reset();
  }
  const std::shared_ptr<ZelvaneAuthScreenController> self = weak.lock();
  if (!self || !self->isMounted()) co_return;
  // A missing generation callback drops the code here, whereas requireCurrentAuthenticationAttempt
  // treats a missing callback as "still current".
  if (!currentGeneration || currentGeneration() != generation) co_return;
  apply(code);
}

}  // namespace

void ZelvaneAuthScreenController::start() {
  if (started_) return;
  started_ = true;
  std::weak_ptr<ZelvaneAuthScreenController> weak = weak_from_this();
  auto apply = [weak](std::optional<std::string> code) {
    const std::shared_ptr<ZelvaneAuthScreenController> self = weak.lock();
    if (!self) return;
    // The edited flag is read when the result arrives, not when the read starts, so anything typed
    // in the meantime wins over the stored code.
    if (code && !code->empty() && !self->referralCodeEdited_) {
      self->inviteCodePrefill_ = code;
      emit self->inviteCodePrefilled(QString::fromStdString(*code));
    }
  };
  // The generation is fixed at this moment. If it is 4 now and the root reports 5 when the read
  // ends, the code is discarded.
  prefill_ = SharedTask<void>(prefillInviteCode(weak, inputs_.referralCodeStore, inputs_.authenticationGeneration,
                                                inputs_.currentAuthenticationGeneration, apply));
}

void ZelvaneAuthScreenController::dispose() {
  // A second call does nothing. The attempt fields are left as they are; a running step learns of
  // the disposal from isMounted().
  if (!mounted_) return;
  mounted_ = false;
  wipePendingPassword();
}

void ZelvaneAuthScreenController::setInputs(ZelvaneAuthScreenInputs next) {
  // The old inputs are copied before the move, since every comparison below needs both states.
  const ZelvaneAuthScreenInputs old = inputs_;
  inputs_ = std::move(next);
  if (old.locale.tagForm() != inputs_.locale.tagForm()) pendingRecovery_->setLocale(inputs_.locale);
  const bool generationChanged = old.authenticationGeneration != inputs_.authenticationGeneration;
  if (generationChanged) dismissInvalidatedEmailOtpDialogs();
  // Only the change from off to on counts. A rebuild while the gate is already set must not reset
  // the attempt again.
  const bool gateSet = !old.vaultUnlockRequired && inputs_.vaultUnlockRequired;
  const bool attemptOpen = attemptGeneration_.has_value();
  bool keep = false;
  // The gate may have been set by this very attempt, and then the attempt must survive it. It is
  // kept if the gate belongs to its user, if its prebootstrapped session matches the runtime's
  // session, or if it is a sign-in whose user is not known yet.
  if (gateSet && attemptOpen) {
    ZelvaneDeviceBoundSessionRuntime* runtime = inputs_.sessionRuntime;
    const bool a = attemptUserId_ && runtime && runtime->vaultUnlockGateBelongsToUser(*attemptUserId_);
    const bool b = prebootstrappedSession_ && runtime && runtime->matchesRuntimeSession(*prebootstrappedSession_, true);
    const bool c = signInMode_ && !attemptUserId_;
    keep = a || b || c;
  }
  const bool reset = gateSet && !keep;
  if (reset) {
    signInMode_ = true;
    showEmailConfirmation_ = false;
    // The generation has not moved, so a generation comparison alone would let the attempt go on;
    // the flag is what makes its next fence throw. A busy attempt keeps its fields until a running
    // step meets that flag. An idle one, such as an attempt waiting on the code form, has no step
    // to notice it and is closed at once.
    if (attemptOpen && !generationChanged) {
      attemptSupersededByVaultLock_ = true;
      emit clearPasswordField();
      clearPendingMfa();
      if (!busy_) closeAttemptFields();
    } else if (!attemptOpen) {
      emit clearPasswordField();
      clearPendingMfa();
    }
  }
  // Takes precedence over the superseding branch above when the gate and the generation change
  // together. An attempt opened in generation 7 is closed here as soon as inputs with generation 8
  // arrive.
  if (generationChanged) {
    emit clearPasswordField();
    if (!attemptGeneration_) {
      clearPendingMfa();
    } else {
      // The user has to be read before the two resets below erase both sources. The session
      // waiting for its code is the fallback when the attempt has not recorded a user.
      std::optional<std::string> user = attemptUserId_;
      if (!user && pendingMfaSession_) user = pendingMfaSession_->user().id;
      closeAttemptFields();
      // Frees the form for a new attempt although a step of the old one may still be suspended.
      busy_ = false;
      clearPendingMfa();
      emit clearPasswordField();
      if (inputs_.onInvalidatedAuthenticationAttempt) {
        // Runs detached because setInputs is not a coroutine and cannot wait for the cleanup.
        launchDetached(inputs_.onInvalidatedAuthenticationAttempt(user), "Invalidated sign-in cleanup");
      }
    }
  }
  notify();
}

// ---- Resets -------------------------------------------------------------------------

void ZelvaneAuthScreenController::wipePendingPassword() {
  // Disposing comes before letting go: pendingPasswordHolder() hands out the same holder, so
  // dropping this reference alone could leave the bytes alive with another owner.
  if (pendingPassword_) pendingPassword_->dispose();
  pendingPassword_.reset();
}

// Also wipes the pending password and drops both vault flags, so a caller that still needs any of
// these, or the session's user, has to read them first. The attempt fields stay open.
void ZelvaneAuthScreenController::clearPendingMfa() {
  pendingMfaSession_.reset();
  pendingMfaFactor_.reset();
  wipePendingPassword();
  pendingVaultInitialization_ = false;
  pendingVaultRehydration_ = false;
  mfaCodeMessage_.clear();
  emit clearMfaCodeField();
  notify();
}

void ZelvaneAuthScreenController::closeAttemptFields() {
  attemptGeneration_.reset();
  attemptUserId_.reset();
  prebootstrappedSession_.reset();
  // The flag must go together with the generation. If it stayed set, a later attempt opened under
  // the same generation would be refused by its first fence.
  attemptSupersededByVaultLock_ = false;
}

// Leaving the code form also gives up an armed onboarding restart and the root's restart intent,
// so neither outlives the attempt it belonged to.
void ZelvaneAuthScreenController::terminatePendingMfaAuthenticationAttempt(bool clearPassword) {
  restartResubmitArmed_ = false;
  if (inputs_.onboardingRestartIntent) inputs_.onboardingRestartIntent->clear();
  clearPendingMfa();
  closeAttemptFields();
  if (clearPassword) emit clearPasswordField();
  notify();
}

void ZelvaneAuthScreenController::completeAuthenticationAttemptIfTerminal(std::int64_t g) {
  // An attempt waiting for its authenticator code is not finished and stays open. An empty
  // optional differs from every number, so an attempt that was already closed, or replaced by one
  // with another generation, is left alone too.
  if (mfaPending() || attemptGeneration_ != g) return;
  attemptGeneration_.reset();
  attemptUserId_.reset();
  prebootstrappedSession_.reset();
  // While a restart is recorded the typed password stays in its field, because
  // resubmitWithPassword needs that text again.
  if (inputs_.vaultUnlockRequired && !restartUserId_) emit clearPasswordField();
  attemptSupersededByVaultLock_ = false;
  wipePendingPassword();
  pendingVaultInitialization_ = false;
  pendingVaultRehydration_ = false;
}

QCoro::Task<void> ZelvaneAuthScreenController::handleInvalidatedAuthenticationAttempt(
    std::int64_t g, std::optional<std::string> userId) {
  // Also makes a repeated call harmless: the first one empties attemptGeneration_, so a second
  // call for the same attempt returns here and the root's callback is not run twice from this
  // method.
  if (attemptGeneration_ != g) co_return;
  attemptGeneration_.reset();
  attemptSupersededByVaultLock_ = false;
  // The passed id wins, an empty string counts as none, and the attempt's own user is the
  // fallback. This has to be read before the reset on the next statement.
  std::optional<std::string> user = (userId && !userId->empty()) ? userId : attemptUserId_;
  attemptUserId_.reset();
  prebootstrappedSession_.reset();
  clearPendingMfa();
  if (mounted_) emit clearPasswordField();
  if (inputs_.onInvalidatedAuthenticationAttempt) {
    // The attempt is fully closed before this suspension, so a setInputs call arriving meanwhile
    // finds nothing open to invalidate a second time.
    co_await inputs_.onInvalidatedAuthenticationAttempt(user);
  }
}

// ---- Fences -------------------------------------------------------------------------

void ZelvaneAuthScreenController::requireCurrentAuthenticationAttempt(std::int64_t g) const {
  // Tested before the generation, since a vault lock can supersede an attempt while its generation
  // stays the same. Comparing with attemptGeneration_ limits the flag to the attempt it was set
  // for.
  if (attemptSupersededByVaultLock_ && attemptGeneration_ == g) throw ZelvaneVaultSessionSupersededException();
  // Without a callback the attempt's own number is used, so the comparison below passes.
  const std::int64_t current = inputs_.currentAuthenticationGeneration ? inputs_.currentAuthenticationGeneration() : g;
  if (current != g) throw ZelvaneAuthenticationAttemptInvalidatedException();
}

QCoro::Task<void> ZelvaneAuthScreenController::awaitCurrentVoid(QCoro::Task<void> step, std::int64_t g) {
  // Read before suspending, so that a failure is reported under the observation that was current
  // when the step began.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  std::exception_ptr failure;
  try {
    co_await std::move(step);
  } catch (...) {
    // The failure is held rather than passed straight on, so the fence runs after a failed step as
    // well as after a successful one.
    failure = std::current_exception();
  }
  settleFenced(failure, g, observation);
}

void ZelvaneAuthScreenController::settleFenced(const std::exception_ptr& failure, std::int64_t g,
                                               const ZelvaneAuthFlowObservationPtr& observation) const {
  if (failure) {
    // The order matters. The original error is recorded first, because the fence may throw its own
    // exception and replace it. For a stale attempt the caller then sees "invalidated" or
    // "superseded" instead of, say, an API error that no longer concerns the screen; only a
    // current attempt gets the step's own failure back.
    emitAuthenticationFailure(failure, g, observation);
    requireCurrentAuthenticationAttempt(g);
    std::rethrow_exception(failure);
  }
  requireCurrentAuthenticationAttempt(g);
}

void ZelvaneAuthScreenController::emitAuthenticationFailure(const std::exception_ptr& error, std::int64_t g,
                                                            const ZelvaneAuthFlowObservationPtr& observation) const {
  ZelvaneAuthFlowDiagnosticDetails details;
  try {
    // Rethrowing is how the type behind an exception_ptr is found. Only a category and, for API
    // failures, the HTTP status are taken from the error; its message text is not copied into the
    // details.
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& api) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::api;
    details.httpStatus = api.statusCode();
  } catch (const ZelvaneApiConfigurationException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::configuration;
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::invalidated;
  } catch (const ZelvaneVaultSessionSupersededException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::superseded;
  } catch (const ZelvaneSupabaseAuthException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::authentication;
  } catch (const ZelvaneSupabaseAuthConfigurationException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::configuration;
  } catch (const ZelvaneDeviceSessionConfigurationException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::configuration;
  } catch (...) {
    details.errorCategory = zelvaneAuthFlowErrorCategoryOf(error);
  }
  const std::int64_t current = inputs_.currentAuthenticationGeneration ? inputs_.currentAuthenticationGeneration() : g;
  // Records whether the error arrived after the root had already moved on, for example a step of
  // generation 7 failing while 8 is current.
  details.generationChanged = current != g;
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::failure, ZelvaneAuthFlowStage::awaitOriginalError,
                                details);
}

// ---- View ---------------------------------------------------------------------------

ZelvaneAuthPanel ZelvaneAuthScreenController::panel() const {
  // The confirmation notice wins over a pending code form, and that form needs both a session and
  // a factor before it shows.
  if (showEmailConfirmation_) return ZelvaneAuthPanel::emailConfirmation;
  if (mfaPending()) return ZelvaneAuthPanel::mfa;
  return ZelvaneAuthPanel::form;
}

QString ZelvaneAuthScreenController::panelName() const {
  switch (panel()) {
    case ZelvaneAuthPanel::emailConfirmation:
      return QStringLiteral("emailConfirmation");
    case ZelvaneAuthPanel::mfa:
      return QStringLiteral("mfa");
    case ZelvaneAuthPanel::form:
      break;
  }
  return QStringLiteral("form");
}

bool ZelvaneAuthScreenController::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

QString ZelvaneAuthScreenController::localized(const char* key) const {
  return ZelvaneLocalizations::lookup(inputs_.locale).text(QString::fromLatin1(key));
}

QString ZelvaneAuthScreenController::robustness(int role) const {
  // The role is a plain number: 0 asks for the password, 1 says the restart is no longer possible,
  // and any other value gives the text about a setup open elsewhere.
  const Z7AccessRobustnessCopy& copy = Z7AccessRobustnessCopy::forLanguage(inputs_.locale.languageCode().toStdString());
  switch (role) {
    case 0:
      return toQString(copy.passwordNeeded);
    case 1:
      return toQString(copy.restartNoLongerPossible);
    default:
      return toQString(copy.setupOpenElsewhere);
  }
}

QVariantMap ZelvaneAuthScreenController::texts() const {
  const Copy& copy = mfaCopy();
  QVariantMap map;
  for (const char* key :
       {"authEyebrow", "authTitle", "authBody", "authCreateAccount", "authSignIn", "authEmailLabel",
        "authPasswordLabel", "authPasswordRequirements", "referralCodeFieldLabel", "referralCodeFieldHelper",
        "authPasswordLockoutWarning", "authCheckEmailTitle", "authCheckEmailBody"}) {
    map.insert(QString::fromLatin1(key), localized(key));
  }
  // Has to follow the loop: insert() replaces the value stored under the same key, so this
  // upper-case form would be overwritten if it came first.
  map.insert(QStringLiteral("authEyebrow"), localized("authEyebrow").toUpper());
  // These texts hold UTF-8 characters beyond ASCII, so the Latin-1 conversion used for the keys
  // would garble them.
  map.insert(QStringLiteral("mfaTitle"), QString::fromUtf8(copy.formTitle));
  map.insert(QStringLiteral("mfaExplanation"), QString::fromUtf8(copy.formExplanation));
  map.insert(QStringLiteral("mfaCodeLabel"), QString::fromUtf8(copy.codeLabel));
  map.insert(QStringLiteral("mfaVerify"), QString::fromUtf8(copy.verify));
  map.insert(QStringLiteral("mfaBack"), QString::fromUtf8(copy.back));
  map.insert(QStringLiteral("recoveryEntry"), toQString(currentRecoveryCopy(inputs_.locale.languageCode().toStdString(),
                                                                            CurrentRecoveryCopyKey::entry)));
  map.insert(QStringLiteral("brand"), QStringLiteral("Zelvane"));
  map.insert(QStringLiteral("brandSuffix"), QStringLiteral("AI"));
  return map;
}

QString ZelvaneAuthScreenController::emailCheck(const QString& text) const {
  const QString value = text.trimmed();
  // Asks only for an "@" somewhere after trimming: " a@b " passes, while "ab" and blank text get
  // the message.
  if (value.isEmpty() || !value.contains(QLatin1Char('@'))) return localized("authEmailRequired");
  return {};
}

QString ZelvaneAuthScreenController::passwordCheck(const QString& text) const {
  // The password is not trimmed, since spaces may be part of it; a single space is not empty here.
  if (text.isEmpty()) return localized("authPasswordRequired");
  // The policy applies only to a new account. In sign-in mode an existing password is not measured
  // against it.
  if (!signInMode_) {
    const std::optional<ZelvanePasswordPolicyViolation> violation = zelvanePasswordPolicyViolation(text.toStdString());
    if (violation) return ZelvaneLocalizations::lookup(inputs_.locale).authPasswordPolicyViolation(*violation);
  }
  return {};
}

QString ZelvaneAuthScreenController::inviteCodeCheck(const QString& text) const {
  if (signInMode_) return {};
  const std::string value = trimmed(text);
  // The code is optional, so blank text passes; only a typed code is checked for faults, and only
  // during registration.
  if (value.empty()) return {};
  const std::optional<ReferralCodeFault> fault = referralCodeFault(value);
  if (fault) return localized(referralCodeFaultKey(*fault));
  return {};
}

QString ZelvaneAuthScreenController::mfaCodeCheck(const QString& text) const {
  // Only blank text is refused at this point; the number of digits is not checked here.
  if (text.trimmed().isEmpty()) return QString::fromUtf8(mfaCopy().emptyCode);
  return {};
}

// ---- Actions ------------------------------------------------------------------------

void ZelvaneAuthScreenController::selectMode(bool signIn) {
  // The same condition as modeSwitchEnabled(), repeated because the method can be invoked whatever
  // the view shows. Behind the vault gate the screen has to stay in sign-in mode.
  if (busy_ || inputs_.vaultUnlockRequired) return;
  signInMode_ = signIn;
  emailMessage_.clear();
  passwordMessage_.clear();
  inviteCodeMessage_.clear();
  clearPendingMfa();
  notify();
}

// The mark stays set even if the person empties the field again, so a late prefill cannot put the
// code back.
void ZelvaneAuthScreenController::noteInviteCodeEdited() { referralCodeEdited_ = true; }

void ZelvaneAuthScreenController::submit(const QString& email, const QString& password, const QString& inviteCode) {
  if (busy_) return;
  // The shared pointer passed along keeps the controller alive until the attempt ends, even if the
  // view lets go of it.
  launchDetached(runSubmit(shared_from_this(), email, password, inviteCode), "Sign-in attempt");
}

// Returns the task to its caller to await and, unlike submit(), makes no busy check of its own.
QCoro::Task<void> ZelvaneAuthScreenController::submitAttempt(QString email, QString password, QString inviteCode) {
  return runSubmit(shared_from_this(), std::move(email), std::move(password), std::move(inviteCode));
}

void ZelvaneAuthScreenController::resubmitWithPassword(const QString& email, const QString& password,
                                                       const QString& inviteCode) {
  if (!mounted_ || busy_) return;
  // The field may have been emptied since the first submit. The person is then asked for the
  // password, and no attempt starts without one.
  if (password.isEmpty()) {
    emit focusPasswordField();
    showSnack(robustness(0));
    return;
  }
  submit(email, password, inviteCode);
}

void ZelvaneAuthScreenController::verifyMfa(const QString& code) {
  if (busy_) return;
  launchDetached(runVerify(shared_from_this(), code), "Authenticator code verification");
}

QCoro::Task<void> ZelvaneAuthScreenController::verifyMfaAttempt(QString code) {
  return runVerify(shared_from_this(), std::move(code));
}

void ZelvaneAuthScreenController::backToSignIn() {
  // A running verification still uses the pending session and factor that the reset would drop.
  if (busy_) return;
  terminatePendingMfaAuthenticationAttempt();
}

void ZelvaneAuthScreenController::confirmationSignIn() {
  showEmailConfirmation_ = false;
  signInMode_ = true;
  // Needed besides hiding the notice: with a session and factor still pending, panel() would move
  // on to the code form instead of the sign-in form.
  clearPendingMfa();
  notify();
}

void ZelvaneAuthScreenController::openRecovery() {
  if (busy_ || !inputs_.dialogContext.navigator) return;
  inputs_.dialogContext.navigator->push({QStringLiteral("/recovery")});
}

void ZelvaneAuthScreenController::changeLocale(const QString& name) {
  // Only passes the wish to the root. The screen's own locale changes when the root answers with
  // new inputs through setInputs.
  if (inputs_.onLocaleChanged) inputs_.onLocaleChanged(ZelvaneLocale(name));
}

// ---- Snack bars ---------------------------------------------------------------------

void ZelvaneAuthScreenController::showSnack(const QString& text) {
  if (!inputs_.messenger) return;
  showReadableMessageOn(*inputs_.messenger, text, true);
}

void ZelvaneAuthScreenController::showDevicePairingSnack(const char* messageKey) {
  if (!inputs_.messenger) return;
  // The action may be pressed after this controller or the navigator has gone. It therefore
  // captures a QPointer, which turns null when the navigator is deleted, and not the controller.
  QPointer<RootNavigator> navigator = inputs_.dialogContext.navigator;
  ZdsSnackBarRequest request;
  request.message = localized(messageKey);
  request.actionLabel = localized("authPairThisDeviceAction");
  request.onAction = [navigator]() {
    if (navigator) navigator->push({QStringLiteral("/devices/pair")});
  };
  inputs_.messenger->show(std::move(request));
}

}  // namespace zelvane
