/*
 * Runs a password change as one coroutine, run(), that asks its questions through dialogs in the
 * view. start() launches it; it bootstraps the session, lets resolveStepUp() ask for a code where
 * needed, then asks for the passwords and calls change(). ask() publishes a dialog and waits on a
 * prompt, which submitCode(), submitPasswords() or cancelDialog() answers. The section can be
 * destroyed while the flow waits, so the flow owns its services and texts and tests self before
 * touching the section. A change of the authentication generation ends it with its own exception.
 */
#include "app/settings/rekey/password_rekey_section.h"

#include <QDebug>

#include <exception>
#include <type_traits>
#include <utility>

#include <QCoroSignal>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/settings/profile_kit/profile_snack_bar.h"
#include "app/settings/rekey/password_rekey_rules.h"

namespace zelvane {
namespace {

using ServicesPtr = std::shared_ptr<const PasswordRekeyServices>;

bool generationHolds(const PasswordRekeyServices& services) {
  // Without a function to read the current generation it counts as not holding.
  return services.currentAuthenticationGeneration &&
         services.currentAuthenticationGeneration() == services.authenticationGeneration;
}

void requireCurrentGeneration(const PasswordRekeyServices& services) {
  if (!generationHolds(services)) throw ZelvaneAuthenticationAttemptInvalidatedException();
}

// Waits for `operation`, then checks the generation whether it completed or
// failed: an invalidated attempt replaces the outcome.
template <typename T>
QCoro::Task<T> awaitCurrent(ServicesPtr services, QCoro::Task<T> operation) {
  // The failure is kept rather than passed on at once, so that the generation is checked first. A
  // network error that arrives after a sign-out thus surfaces as an invalidated attempt, and no
  // error text is shown for it.
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(operation);
    } catch (...) {
      failure = std::current_exception();
    }
    requireCurrentGeneration(*services);
    if (failure) std::rethrow_exception(failure);
    co_return;
  } else {
    // Held in an optional because T need not have a default constructor; the void branch exists
    // because there is no optional of void.
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(operation));
    } catch (...) {
      failure = std::current_exception();
    }
    requireCurrentGeneration(*services);
    if (failure) std::rethrow_exception(failure);
    T result = std::move(*value);
    co_return result;
  }
}

// The characters are overwritten first, since clear() alone would just let go of them.
void wipe(QString& text) {
  text.fill(QChar(u' '));
  text.clear();
}

void logFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& thrown) {
    qWarning() << "Password change failed:" << thrown.what();
  } catch (...) {
    qWarning() << "Password change failed.";
  }
}

}  // namespace

void bindPasswordRekeyAuthClient(PasswordRekeyServices& services, std::shared_ptr<ZelvaneSupabaseAuthClient> client) {
  // Each function holds its own share of the client, which therefore lives as long as any copy of
  // these services.
  services.createMfaHandoff = [client](ZelvaneSupabaseAuthSession session) {
    return client->createMfaHandoff(std::move(session));
  };
  services.createMfaChallenge = [client](std::string factorId, ZelvaneSupabaseAuthSession session) {
    return client->createMfaChallenge(std::move(factorId), std::move(session));
  };
  services.verifyMfaChallenge = [client](std::string challengeId, std::string code, std::string factorId,
                                         ZelvaneSupabaseAuthSession session) {
    return client->verifyMfaChallenge(std::move(challengeId), std::move(code), std::move(factorId), std::move(session));
  };
}

namespace detail {

void PasswordRekeyPrompt::answer(std::optional<QString> text) {
  // The first answer counts and later ones are ignored. done_ and text_ are set before the signal,
  // because the waiting coroutine can resume inside the emit and read them.
  if (done_) return;
  done_ = true;
  text_ = std::move(text);
  emit answered();
}

void PasswordRekeyPrompt::wipe() {
  if (text_) zelvane::wipe(*text_);
  text_.reset();
}

}  // namespace detail

PasswordRekeySection::PasswordRekeySection(PasswordRekeyServices services, ZelvaneLocale locale, QObject* parent)
    : QObject(parent),
      services_(std::make_shared<const PasswordRekeyServices>(std::move(services))),
      texts_(ZelvaneLocalizations::lookup(locale)) {}

PasswordRekeySection::~PasswordRekeySection() {
  if (passwords_) {
    wipePasswordRekeyText(passwords_->first);
    wipePasswordRekeyText(passwords_->second);
  }
  // A flow waiting for a dialog ends as if it was cancelled.
  // (later, once this object is gone, so that it reads no part of it).
  if (prompt_) {
    // The queued call is bound to the prompt and also owns it, so the prompt lives until the call
    // runs. By then self is null, and the flow sees a cancelled dialog.
    Prompt waiting = std::move(prompt_);
    QMetaObject::invokeMethod(
        waiting.get(), [waiting] { waiting->answer(std::nullopt); }, Qt::QueuedConnection);
  }
}

QVariantMap PasswordRekeySection::closeTexts() const { return closeGuardTexts(texts_); }

bool PasswordRekeySection::available() const {
  // A missing session or a missing releaseMaterialsConfirmed makes the row unavailable, and so
  // does a change already under way, which also switches the row's subtitle.
  return services_->session != nullptr && services_->releaseMaterialsConfirmed &&
         services_->releaseMaterialsConfirmed() && !busy_;
}

QString PasswordRekeySection::rowSubtitle() const {
  return texts_.text(available() ? QStringLiteral("profileRecoveryPasswordSubtitle")
                                 : QStringLiteral("profileRecoveryPasswordUnavailableSubtitle"));
}

void PasswordRekeySection::setLocale(const ZelvaneLocale& locale) {
  // A flow already running keeps the texts it was started with; the row, the close texts and the
  // check of the passwords use the new ones.
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

void PasswordRekeySection::setServices(PasswordRekeyServices services) {
  // The old services are replaced, not altered: a running flow holds its own pointer to them and
  // finishes with those.
  services_ = std::make_shared<const PasswordRekeyServices>(std::move(services));
  emit changed();
}

void PasswordRekeySection::start() {
  if (!available()) return;
  // Set before the launch, since the coroutine may run to its end before launchDetached() returns;
  // set afterwards, it would stay true for good.
  busy_ = true;
  emit changed();
  launchDetached(run(Self(this), services_, texts_), "Password rekey");
}

void PasswordRekeySection::submitCode(const QString& code) {
  // working_ stops a second submit while the first code is still being verified.
  if (dialog_ != QStringLiteral("code") || working_) return;
  answer(code);
}

bool PasswordRekeySection::submitPasswords(const QString& current, const QString& newPassword,
                                           const QString& confirmation) {
  if (dialog_ != QStringLiteral("passwords") || working_) return false;
  // A refusal leaves the prompt unanswered: the dialog stays open, the flow keeps waiting and the
  // owner can submit again.
  if (const std::optional<QString> refusal = passwordRekeyRefusal(texts_, current, newPassword, confirmation)) {
    message_ = *refusal;
    emit changed();
    return false;
  }
  // Stored before the prompt is answered, as answering may resume run(), which reads passwords_
  // straight away. The empty string passed on just means "submitted", in contrast to the nullopt
  // of a cancel.
  passwords_.emplace(current.toStdString(), newPassword.toStdString());
  answer(QString());
  return true;
}

void PasswordRekeySection::cancelDialog() {
  // Once an answer is being worked on, the dialog can no longer be cancelled.
  if (dialog_.isEmpty() || working_) return;
  dialog_.clear();
  message_.clear();
  emit changed();
  if (prompt_) {
    // Taken out of the member first: the resumed flow may call ask() and put a new prompt there.
    const Prompt waiting = std::move(prompt_);
    waiting->answer(std::nullopt);
  }
}

void PasswordRekeySection::attachView() {
  ++views_;
  shown_ = true;
}

void PasswordRekeySection::detachView() {
  // Views are counted, so with two attached the first to leave changes nothing and the second ends
  // the waiting dialog. The test keeps an unmatched detach from going below zero.
  if (views_ > 0) --views_;
  if (views_ > 0) return;
  shown_ = false;
  // The dialog went with the view: a flow waiting for it ends as cancelled
  // (one acting on its answer ends when it next asks).
  if (prompt_ && !working_) cancelDialog();
}

void PasswordRekeySection::answer(std::optional<QString> answer) {
  // Must come before the prompt is answered. The flow may ask again within that call and set
  // working_ to false, which a later assignment would undo, locking the new dialog.
  working_ = true;
  message_.clear();
  emit changed();
  if (prompt_) {
    const Prompt waiting = std::move(prompt_);
    waiting->answer(std::move(answer));
  }
}

void PasswordRekeySection::endDialog() {
  dialog_.clear();
  working_ = false;
  message_.clear();
  emit changed();
}

void PasswordRekeySection::refuse(const Self& self, const QString& text) {
  if (!self) return;
  // dialog_ stays set, so the dialog remains open and can be used again; the next ask() for the
  // same dialog then keeps this message.
  self->working_ = false;
  self->message_ = text;
  emit self->changed();
}

QCoro::Task<std::optional<QString>> PasswordRekeySection::ask(Self self, QString dialog) {
  // No view shows the section: nobody can answer.
  if (!isShown(self)) co_return std::nullopt;
  // The local pointer keeps the prompt alive during the wait, since whoever answers it takes
  // prompt_ out of the section.
  auto prompt = std::make_shared<detail::PasswordRekeyPrompt>();
  self->prompt_ = prompt;
  // A dialog asked again stays as it is, with its message.
  if (self->dialog_ != dialog) self->message_.clear();
  self->dialog_ = dialog;
  self->working_ = false;
  emit self->changed();
  // A handler of changed() may already have answered. Its signal would then be over, and waiting
  // for it would never end.
  if (!prompt->done()) co_await qCoro(prompt.get(), &detail::PasswordRekeyPrompt::answered);
  std::optional<QString> text = prompt->text();
  prompt->wipe();
  co_return text;
}

void PasswordRekeySection::show(const Self& self, const ZelvaneLocalizations& texts, const Services& services,
                                const QString& key) {
  if (!isShown(self)) return;
  showProfileSnackBar(services->messenger.data(), texts.text(key));
}

QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> PasswordRekeySection::resolveStepUp(
    Self self, Services services, ZelvaneLocalizations texts, ZelvaneSupabaseAuthSession session,
    std::string deviceUserId) {
  auto handoffCall = services->createMfaHandoff(session);
  const ZelvaneSupabaseMfaHandoff handoff = co_await awaitCurrent(services, std::move(handoffCall));
  // A code is asked for when the session is below aal2 and can be raised to it: aal1 with aal2
  // next goes on, while aal1 with aal1 next, or a session already at aal2, is returned as it is.
  if (handoff.currentLevel() == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2 ||
      handoff.nextLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) {
    // The transaction authenticates the device-bound session's user with
    // this session's token: another user's session is refused.
    if (session.user().id != deviceUserId) throw StateError("The step-up session belongs to another user.");
    co_return session;
  }
  const std::optional<ZelvaneSupabaseMfaFactor> factor = handoff.preferredFactor();
  if (!factor) throw StateError("MFA is required.");
  std::optional<ZelvaneSupabaseAuthSession> verified;
  // A code that does not go through keeps the code dialog open with the reason.
  while (!verified) {
    auto askCode = ask(self, QStringLiteral("code"));
    std::optional<QString> code = co_await awaitCurrent(services, std::move(askCode));
    // Cancelled: run() gets no session, skips the passwords and ends without a message.
    if (!code) co_return std::nullopt;
    std::string typed = code->toStdString();
    wipe(*code);
    std::exception_ptr failure;
    try {
      // Every typed code gets a fresh challenge, so a retry does not depend on the one before it.
      auto challengeCall = services->createMfaChallenge(factor->id, session);
      const ZelvaneSupabaseMfaChallenge challenge = co_await awaitCurrent(services, std::move(challengeCall));
      auto verifyCall = services->verifyMfaChallenge(challenge.id, typed, factor->id, session);
      verified.emplace(co_await awaitCurrent(services, std::move(verifyCall)));
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      // Wiped here as well, because the rethrow skips the wipe below. An invalidated attempt has
      // to leave the loop rather than ask again.
      wipePasswordRekeyText(typed);
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    wipePasswordRekeyText(typed);
    if (failure) {
      logFailure(failure);
      refuse(self, passwordRekeyFailureText(texts, failure, PasswordRekeyStep::code));
    }
  }
  ZelvaneSupabaseAuthSession raised = std::move(*verified);
  // Checked before the root is handed the session.
  if (raised.user().id != deviceUserId) throw StateError("The step-up session belongs to another user.");
  // The root receives the raised session together with the generation the flow began under; its
  // access token then authorizes the change.
  auto handOver = services->handOverSession(raised, services->authenticationGeneration);
  co_await awaitCurrent(services, std::move(handOver));
  co_return raised;
}

QCoro::Task<void> PasswordRekeySection::run(Self self, Services services, ZelvaneLocalizations texts) {
  // start() has checked through available() that the session is there. The copy and the user id
  // outlive the section, and the clean-up at the end needs the id.
  const ZelvaneSupabaseAuthSession session = *services->session;
  const std::string hostedUserId = session.user().id;
  bool invalidated = false;
  QString failureText;
  try {
    auto bootstrap = services->ensureBootstrapped();
    const std::optional<ZelvaneRuntimeSession> runtime = co_await awaitCurrent(services, std::move(bootstrap));
    if (!runtime) throw StateError("Zelvane session is required.");
    auto stepUpCall = resolveStepUp(self, services, texts, session, runtime->userId());
    const std::optional<ZelvaneSupabaseAuthSession> stepUp = co_await awaitCurrent(services, std::move(stepUpCall));
    // A change that does not go through keeps the password dialog open with
    // the reason; the owner corrects the passwords or cancels.
    bool changed = false;
    while (stepUp && !changed) {
      auto askPasswords = ask(self, QStringLiteral("passwords"));
      const std::optional<QString> closed = co_await awaitCurrent(services, std::move(askPasswords));
      // Ends the loop with changed still false when the owner cancelled, the section is gone or no
      // passwords were stored.
      if (!closed || !self || !self->passwords_) break;
      // Moved out and reset, so that each attempt works with newly submitted passwords and the
      // section keeps none meanwhile.
      std::pair<std::string, std::string> passwords = std::move(*self->passwords_);
      self->passwords_.reset();
      std::exception_ptr failure;
      try {
        // Not wrapped in awaitCurrent(): change() checks the generation itself and leaves a
        // committed change unchecked.
        co_await change(services, *runtime, stepUp->accessToken(), std::move(passwords));
        changed = true;
      } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
        throw;
      } catch (...) {
        failure = std::current_exception();
      }
      wipePasswordRekeyText(passwords.first);
      wipePasswordRekeyText(passwords.second);
      if (failure) {
        logFailure(failure);
        refuse(self, passwordRekeyFailureText(texts, failure, PasswordRekeyStep::change));
      }
    }
    if (self) self->endDialog();
    if (changed) {
      show(self, texts, services, QStringLiteral("profileRecoveryPasswordSuccess"));
      // The view model of a signed-out owner keeps its reset flag.
      if (generationHolds(*services) && services->confirmVaultReleaseMaterials) {
        services->confirmVaultReleaseMaterials();
      }
    }
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    invalidated = true;
  } catch (...) {
    // Before any dialog (the session, the step-up's hand-off and its user).
    logFailure(std::current_exception());
    // Only kept here and shown further down, after the dialog has closed and any clean-up has run.
    failureText = passwordRekeyFailureText(texts, std::current_exception(), PasswordRekeyStep::stepUp);
  }
  // Also reached when an exception left the block above with a dialog still open; after a normal
  // end it has nothing left to close.
  if (self) self->endDialog();
  // Runs even if the section is gone, as it uses nothing but the flow's own services and user id.
  if (invalidated && services->clearInvalidatedAttempt) {
    auto clear = services->clearInvalidatedAttempt(hostedUserId);
    try {
      co_await std::move(clear);
    } catch (const std::exception& failure) {
      qWarning() << "Clean-up after an invalidated password change failed:" << failure.what();
    }
  }
  if (!failureText.isEmpty() && isShown(self)) showProfileSnackBar(services->messenger.data(), failureText);
  if (self) {
    // Released last, so that start() refuses a new change until this one, its clean-up included,
    // is over.
    self->busy_ = false;
    emit self->changed();
  }
}

QCoro::Task<void> PasswordRekeySection::change(Services services, ZelvaneRuntimeSession bootstrapped,
                                               std::string accessToken, std::pair<std::string, std::string> passwords) {
  // The session as it is now: the typing in the dialog renewed its lease
  // (a new token each time) since it was bootstrapped.
  auto settle = services->settledSession();
  const std::optional<ZelvaneRuntimeSession> current = co_await awaitCurrent(services, std::move(settle));
  // A renewed token of the same sign-in passes, while a session from another sign-in is refused.
  // The request below takes its token from current, not from the bootstrapped session.
  if (!current || !current->sameSessionFamily(bootstrapped)) throw StateError("Zelvane session is required.");
  ZelvanePasswordChangeRequest request = ZelvanePasswordChangeRequest::authenticated(
      current->userId(), current->sessionToken(), std::move(accessToken), std::move(passwords.first),
      std::move(passwords.second), services->emailCode);
  wipePasswordRekeyText(passwords.first);
  wipePasswordRekeyText(passwords.second);
  auto execute = services->executePasswordChange(std::move(request));
  // The root signs out as soon as the change committed, before it answers,
  // so a committed answer is not checked against the generation: the owner
  // is told that the new password holds. A failure still is: after a
  // sign-out it is dropped and the clean-up runs.
  std::exception_ptr failure;
  try {
    co_await std::move(execute);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Throws the invalidated exception in place of the failure if the generation has moved on, so
    // run() cleans up instead of opening the dialog again.
    requireCurrentGeneration(*services);
    std::rethrow_exception(failure);
  }
}

}  // namespace zelvane
