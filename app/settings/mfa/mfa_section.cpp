/*
 * Runs the multi-factor section's actions as detached coroutines that carry their own copies of
 * what they need and find the section again through `live` after waiting. A public action checks
 * its guards and launches its run method, which talks to the auth client and reports by snack bar.
 * Where a step yields a new session, it is handed to the root first, then adopted, and a refresh
 * reads the hand-off from which title, label and primary action derive. Steps bound to an
 * authentication generation pass through `guarded`, so an attempt that has been overtaken ends in
 * clean-up.
 */
#include "app/settings/mfa/mfa_section.h"

#include <exception>
#include <span>
#include <type_traits>
#include <utility>

#include "app/core/async/launch_detached.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/l10n/zelvane_locale.h"

namespace zelvane {
namespace {

using Level = ZelvaneSupabaseAuthenticatorAssuranceLevel;

// Awaits `operation`, then, whether it completed or failed, requires the
// root's generation to still be `generation`; an invalidated attempt is
// raised in place of the outcome.
template <typename T>
QCoro::Task<T> guarded(QCoro::Task<T> operation, std::int64_t generation, std::function<std::int64_t()> current) {
  // The failure is kept instead of leaving at once so that the generation check comes first: an
  // attempt that is both failed and overtaken must be reported as invalidated, or the caller would
  // show an error and skip the clean-up.
  std::exception_ptr failure;
  // `std::optional<void>` does not exist, so an operation without a result needs its own branch
  // with the same order of steps.
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(operation);
    } catch (...) {
      failure = std::current_exception();
    }
    // A missing `current` counts as invalidated, so inputs without that callback can never
    // complete a guarded step.
    if (!current || current() != generation) throw ZelvaneAuthenticationAttemptInvalidatedException();
    if (failure) std::rethrow_exception(failure);
    co_return;
  } else {
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(operation));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!current || current() != generation) throw ZelvaneAuthenticationAttemptInvalidatedException();
    if (failure) std::rethrow_exception(failure);
    T result = std::move(*value);
    co_return result;
  }
}

// Stands in for a missing code dialog and looks to the caller like a dialog the user dismissed.
QCoro::Task<std::optional<std::string>> noCode() { co_return std::nullopt; }

// Takes the inputs by reference, which holds only because the callers await it while the inputs
// live in their own coroutine frame. Launched detached, it could outlive them.
QCoro::Task<void> cleanUp(const MfaSectionInputs& inputs, std::optional<std::string> userId) {
  if (!inputs.clearInvalidatedAuthenticationAttempt) co_return;
  try {
    co_await inputs.clearInvalidatedAuthenticationAttempt(std::move(userId));
  } catch (...) {
    // The clean-up reports its own failures; the section has nothing to add.
  }
}

QString normalizedEmail(const QString& email) { return email.trimmed().toLower(); }

// Hands the session to the root (nothing to hand it to: done).
QCoro::Task<void> handOver(std::function<QCoro::Task<void>(ZelvaneSupabaseAuthSession, std::int64_t)> remember,
                           ZelvaneSupabaseAuthSession session, std::int64_t generation) {
  if (remember) co_await remember(std::move(session), generation);
}

}  // namespace

// The bytes are overwritten before `clear`, which on its own only resets the length and can leave
// the characters in the buffer. The wipe covers `size()` bytes, so it has to run while the length
// is still set.
void wipeMfaText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

MfaReauthInput::MfaReauthInput(MfaReauthInput&& other) noexcept : password(std::move(other.password)) {
  wipeMfaText(other.password);
}

MfaReauthInput& MfaReauthInput::operator=(MfaReauthInput&& other) noexcept {
  // Without this check a self-assignment would wipe the password it is meant to keep.
  if (this != &other) {
    wipeMfaText(password);
    password = std::move(other.password);
    wipeMfaText(other.password);
  }
  return *this;
}

// Covers input that is never used, such as a password entered when the profile has no e-mail.
MfaReauthInput::~MfaReauthInput() { wipeMfaText(password); }

// An empty profile e-mail matches nothing, not even a session whose own e-mail is empty. Otherwise
// case and outer spaces are ignored.
bool isMfaProfileSession(const QString& profileEmail, const ZelvaneSupabaseAuthSession& session) {
  const QString wanted = normalizedEmail(profileEmail);
  return !wanted.isEmpty() && wanted == normalizedEmail(QString::fromStdString(session.user().email));
}

// Raises a signed-in session to the second level where the account calls for it. The result is the
// given session if no step is needed, the verified one after a correct code, and nothing if the
// user gives no code; failures and invalidation are thrown. The caller must treat the empty result
// as a cancellation and keep its old session.
QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> resolveMfaStepUpSession(
    std::shared_ptr<ZelvaneSupabaseAuthClient> client, ZelvaneSupabaseAuthSession session, QString profileEmail,
    MfaProfileCopy copy, bool rtl, MfaSectionDialogs dialogs, std::int64_t generation,
    std::function<std::int64_t()> currentGeneration) {
  ZelvaneSupabaseMfaHandoff handoff =
      co_await guarded(client->createMfaHandoff(session), generation, currentGeneration);
  // Returned unchanged in two cases: the session is already at aal2, or the next level is not
  // aal2. Only a session below aal2 whose next level is aal2 goes on to the code.
  if (handoff.currentLevel() == Level::aal2 || handoff.nextLevel() != Level::aal2) co_return session;
  const std::optional<ZelvaneSupabaseMfaFactor> factor = handoff.preferredFactor();
  if (!factor) throw StateError(kMfaFactorRequired);
  QCoro::Task<std::optional<std::string>> prompt =
      dialogs.promptForCode ? dialogs.promptForCode(std::move(copy), rtl) : noCode();
  std::optional<std::string> code = co_await guarded(std::move(prompt), generation, currentGeneration);
  if (!code) co_return std::nullopt;
  const ZelvaneSupabaseMfaChallenge challenge =
      co_await guarded(client->createMfaChallenge(factor->id, session), generation, currentGeneration);
  ZelvaneSupabaseAuthSession verified = co_await guarded(
      client->verifyMfaChallenge(challenge.id, *code, factor->id, session), generation, currentGeneration);
  wipeMfaText(*code);
  // The verified session is checked again because it is a new one, separate from the one whose
  // owner was checked after sign-in.
  if (!isMfaProfileSession(profileEmail, verified)) throw StateError(kMfaVerifiedSessionMismatch);
  co_return verified;
}

// `copy_` is built from `inputs_`, not from the moved-from parameter, so `inputs_` must stay
// declared before `copy_` in the class. `session_` has to be set before the refresh, which reads
// it.
MfaSection::MfaSection(MfaSectionInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), copy_(MfaProfileCopy::fromLanguage(inputs_.languageCode)) {
  session_ = inputs_.session;
  refresh();
}

MfaSection::~MfaSection() {
  // Nothing is told any more: the view may be going too.
  disposed_ = true;
  dropEnrollment();
}

void MfaSection::setInputs(MfaSectionInputs inputs) {
  // The old token must be read before `inputs_` is replaced.
  const std::string oldToken = inputs_.session ? inputs_.session->accessToken() : std::string();
  const bool hadSession = inputs_.session != nullptr;
  inputs_ = std::move(inputs);
  copy_ = MfaProfileCopy::fromLanguage(inputs_.languageCode);
  const bool hasNewSession = inputs_.session != nullptr;
  const std::string newToken = hasNewSession ? inputs_.session->accessToken() : std::string();
  // Compares new inputs with the previous inputs, not with `session_`. If the inputs held token A
  // and the section has since adopted B, a rebuild that still passes A leaves B in place; once the
  // inputs bring B, the session is taken over, an open enrolment is dropped and the hand-off is
  // read again. The presence flags tell no session apart from one with an empty token.
  if (hadSession != hasNewSession || oldToken != newToken) {
    session_ = inputs_.session;
    dropEnrollment();
    refresh();
  }
  emit changed();
}

void MfaSection::dispose() {
  disposed_ = true;
  dropEnrollment();
}

// The one way back into the section after a wait. It gives null for an empty pointer or a disposed
// section, so a pointer from before a `co_await` must be fetched again after it.
MfaSection* MfaSection::live(const Self& self) { return self && !self->disposed_ ? self.data() : nullptr; }

bool MfaSection::configured() const { return inputs_.authClient != nullptr && inputs_.authClient->isConfigured(); }

// False as long as no hand-off has been read, so the row shows the inactive texts until the first
// refresh succeeds.
bool MfaSection::mfaEnabled() const { return handoff_.has_value() && !handoff_->verifiedFactors().empty(); }

QString MfaSection::badgeTone() const { return mfaEnabled() ? QStringLiteral("success") : QStringLiteral("neutral"); }

QString MfaSection::rowTitle() const {
  if (needsReauthentication()) return copy_.reauthTitle;
  return mfaEnabled() ? copy_.activeTitle : copy_.inactiveTitle;
}

QString MfaSection::rowSubtitle() const {
  if (!hasSession()) return copy_.reauthSubtitle;
  return mfaEnabled() ? copy_.activeSubtitle : copy_.inactiveSubtitle;
}

// Label, glyph and `activatePrimary` all switch on this value, which keeps what the button says
// and what it does in step. Re-authentication comes first, whatever the last hand-off says.
MfaSection::PrimaryAction MfaSection::primaryAction() const {
  if (needsReauthentication()) return PrimaryAction::reauthenticate;
  return mfaEnabled() ? PrimaryAction::disable : PrimaryAction::enable;
}

QString MfaSection::primaryLabel() const {
  switch (primaryAction()) {
    case PrimaryAction::reauthenticate:
      return copy_.reauthAction;
    case PrimaryAction::disable:
      return copy_.disableAction;
    case PrimaryAction::enable:
      break;
  }
  return copy_.enableAction;
}

QString MfaSection::primaryGlyph() const {
  switch (primaryAction()) {
    case PrimaryAction::reauthenticate:
      return QStringLiteral("lock");
    case PrimaryAction::disable:
      return QStringLiteral("shield");
    case PrimaryAction::enable:
      break;
  }
  return QStringLiteral("shieldCheck");
}

bool MfaSection::rightToLeft() const { return ZelvaneLocale(inputs_.languageCode).textDirection() == Qt::RightToLeft; }

// As in `guarded`, a missing callback means the generation is not current.
bool MfaSection::isCurrentGeneration(std::int64_t generation) const {
  return inputs_.currentAuthenticationGeneration && inputs_.currentAuthenticationGeneration() == generation;
}

void MfaSection::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  // The enrolment form is locked and released with the section.
  if (form_) form_->setBusy(busy);
  emit changed();
}

void MfaSection::show(const QString& message) const {
  if (inputs_.showSnack) inputs_.showSnack(message);
}

// Replaces only the section's own session; `inputs_` keeps the one it was given. Coroutines
// already running hold copies and are not affected.
void MfaSection::adopt(Session session) {
  session_ = std::make_shared<const Session>(std::move(session));
  emit changed();
}

void MfaSection::showEnrollment(ZelvaneSupabaseTotpEnrollment enrollment) {
  dropEnrollment();
  // Must follow `dropEnrollment`, which resets the pending factor along with any earlier form.
  pendingFactor_ = enrollment.factor;
  Self self(this);
  form_ = new TotpEnrollmentForm(
      enrollment, copy_.enrollmentCopy, rightToLeft(),
      [self](std::string code) {
        if (MfaSection* section = live(self)) section->verifyEnrollment(std::move(code));
      },
      [self] {
        if (MfaSection* section = live(self)) section->cancelEnrollment();
      },
      this);
  // `runEnrollment` is still busy at this point, so the new form starts locked and is released by
  // the `setBusy(false)` that follows.
  form_->setBusy(busy_);
  // Wiped only after the form has been built from them; any earlier and the form would receive
  // empty texts.
  wipeMfaText(enrollment.secret);
  wipeMfaText(enrollment.provisioningUri);
  emit changed();
}

void MfaSection::dropEnrollment() {
  pendingFactor_.reset();
  if (form_) {
    // The view may still hold the form during this turn of the event loop.
    form_->deleteLater();
    form_ = nullptr;
  }
  // Disposal sets the flag before calling this, which keeps the signal from reaching a view that
  // is being torn down.
  if (!disposed_) emit changed();
}

void MfaSection::activatePrimary() {
  if (!primaryEnabled()) return;
  switch (primaryAction()) {
    case PrimaryAction::reauthenticate:
      reauthenticate();
      return;
    case PrimaryAction::disable:
      confirmDisable();
      return;
    case PrimaryAction::enable:
      startEnrollment();
      return;
  }
}

void MfaSection::refresh() {
  if (disposed_) return;
  // Without a session the old hand-off is cleared, so the row cannot go on showing the factor as
  // active.
  if (!session_) {
    handoff_.reset();
    emit changed();
    return;
  }
  if (!inputs_.authClient) return;
  launchDetached(runRefresh(Self(this), inputs_.authClient, *session_), "mfa section refresh");
}

QCoro::Task<void> MfaSection::runRefresh(Self self, std::shared_ptr<ZelvaneSupabaseAuthClient> client,
                                         Session session) {
  if (MfaSection* section = live(self)) {
    // A counter, not a flag, because refreshes can overlap: with two running it stands at 2, and
    // the first to finish leaves 1, still loading. A disposed section never becomes live again, so
    // a decrement below always has its increment.
    ++section->loadingCount_;
    emit section->changed();
  }
  bool failed = false;
  std::optional<ZelvaneSupabaseMfaHandoff> read;
  try {
    read = co_await client->createMfaHandoff(session);
  } catch (...) {
    failed = true;
  }
  MfaSection* section = live(self);
  if (section == nullptr) co_return;
  --section->loadingCount_;
  // A hand-off read for a session the section no longer holds is dropped.
  const bool current = section->session_ && section->session_->accessToken() == session.accessToken();
  if (read && current) section->handoff_ = std::move(read);
  if (failed) section->show(section->copy_.unavailableSnack);
  emit section->changed();
}

void MfaSection::startEnrollment() {
  if (disposed_ || !session_ || !inputs_.authClient || busy_) return;
  launchDetached(runEnrollment(Self(this), inputs_.authClient, copy_.factorName, *session_), "mfa enrolment");
}

QCoro::Task<void> MfaSection::runEnrollment(Self self, std::shared_ptr<ZelvaneSupabaseAuthClient> client,
                                            QString friendlyName, Session session) {
  if (MfaSection* section = live(self)) section->setBusy(true);
  std::optional<ZelvaneSupabaseTotpEnrollment> enrollment;
  try {
    // An exception leaves `enrollment` empty, and that alone selects the failure message below.
    enrollment = co_await client->enrollTotpFactor(friendlyName.toStdString(), std::move(session));
  } catch (...) {
  }
  MfaSection* section = live(self);
  if (section == nullptr) co_return;
  if (enrollment) {
    section->showEnrollment(std::move(*enrollment));
  } else {
    section->show(section->copy_.unavailableSnack);
  }
  section->setBusy(false);
}

void MfaSection::verifyEnrollment(std::string code) {
  if (disposed_ || !session_ || !pendingFactor_ || !inputs_.authClient || busy_) {
    // The code will not be sent, so it is wiped here; otherwise the coroutine takes it over.
    wipeMfaText(code);
    return;
  }
  launchDetached(runVerification(Self(this), inputs_, *session_, *pendingFactor_, std::move(code)),
                 "mfa enrolment verification");
}

QCoro::Task<void> MfaSection::runVerification(Self self, MfaSectionInputs inputs, Session session,
                                              ZelvaneSupabaseMfaFactor factor, std::string code) {
  const std::int64_t generation = inputs.authenticationGeneration;
  if (MfaSection* section = live(self)) section->setBusy(true);
  bool invalidated = false;
  bool failed = false;
  try {
    const ZelvaneSupabaseMfaChallenge challenge = co_await guarded(
        inputs.authClient->createMfaChallenge(factor.id, session), generation, inputs.currentAuthenticationGeneration);
    Session verified = co_await guarded(inputs.authClient->verifyMfaChallenge(challenge.id, code, factor.id, session),
                                        generation, inputs.currentAuthenticationGeneration);
    // The root receives the session before the section does. If this step fails or is overtaken,
    // the section keeps its old session and the form stays open.
    co_await guarded(handOver(inputs.rememberSession, verified, generation), generation,
                     inputs.currentAuthenticationGeneration);
    if (MfaSection* section = live(self)) {
      section->adopt(std::move(verified));
      section->dropEnrollment();
      section->show(section->copy_.enabledSnack);
      // Comes after `adopt` so that the hand-off is read with the verified session, which now
      // includes the new factor.
      section->refresh();
    }
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    invalidated = true;
  } catch (...) {
    failed = true;
  }
  wipeMfaText(code);
  // `co_await` is not allowed inside a catch handler, so the handler only sets a flag and the
  // clean-up waits until here. Invalidation shows no message of its own.
  if (invalidated) co_await cleanUp(inputs, session.user().id);
  MfaSection* section = live(self);
  if (section == nullptr) co_return;
  if (failed) section->show(section->copy_.invalidCodeSnack);
  section->setBusy(false);
}

void MfaSection::cancelEnrollment() { dropEnrollment(); }

void MfaSection::confirmDisable() {
  // Removal needs its code dialog: without one nothing starts.
  if (disposed_ || busy_ || !session_ || !inputs_.authClient || !inputs_.dialogs.promptForRemovalCode) return;
  launchDetached(runRemoval(Self(this), inputs_, copy_, rightToLeft()), "mfa removal");
}

QCoro::Task<void> MfaSection::runRemoval(Self self, MfaSectionInputs inputs, MfaProfileCopy copy, bool rtl) {
  const std::int64_t generation = inputs.authenticationGeneration;
  const std::function<std::int64_t()> current = inputs.currentAuthenticationGeneration;
  std::optional<std::string> code;
  bool invalidated = false;
  try {
    // The section is not marked busy while the dialog is open, which is why the state is checked
    // again once it closes.
    code = co_await guarded(inputs.dialogs.promptForRemovalCode(std::move(copy), rtl), generation, current);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    invalidated = true;
  }
  MfaSection* section = live(self);
  if (invalidated) {
    std::optional<std::string> userId;
    // No session has been captured yet at this stage, so the user comes from the section if it is
    // still live.
    if (section != nullptr && section->session_) userId = section->session_->user().id;
    co_await cleanUp(inputs, std::move(userId));
    co_return;
  }
  // While the dialog was open the session may have gone, the hand-off may have changed or another
  // action may have started. The check for an empty list also makes `front()` below valid.
  if (!code || section == nullptr || !section->session_ || !section->handoff_ ||
      section->handoff_->verifiedFactors().empty() || section->busy_) {
    if (code) wipeMfaText(*code);
    co_return;
  }
  // The page may have been rebuilt (under the same generation) while the dialog was open.
  inputs = section->inputs_;
  const ZelvaneSupabaseMfaFactor factor = section->handoff_->verifiedFactors().front();
  // A copy, so that the account comparison and the clean-up below refer to the session the removal
  // started with, even if new inputs arrive meanwhile.
  const Session working = *section->session_;
  section->setBusy(true);

  enum class Outcome { removed, invalidated, codeRefused, removalFailed };
  // Starts as refused so that any exception up to the adoption reports an invalid code. It moves
  // to `removalFailed` just before the removal call: a failed challenge shows `invalidCodeSnack`,
  // a failed `unenrollMfaFactor` shows `unavailableSnack`.
  Outcome outcome = Outcome::codeRefused;
  try {
    // The code proves the factor now, whatever level the session already has.
    const ZelvaneSupabaseMfaChallenge challenge =
        co_await guarded(inputs.authClient->createMfaChallenge(factor.id, working), generation, current);
    Session verified = co_await guarded(inputs.authClient->verifyMfaChallenge(challenge.id, *code, factor.id, working),
                                        generation, current);
    wipeMfaText(*code);
    if (verified.user().id != working.user().id) throw StateError(kMfaVerifiedSessionMismatch);
    co_await guarded(handOver(inputs.rememberSession, verified, generation), generation, current);
    // Adopted before the removal, so the section keeps the verified session even if the removal
    // itself fails.
    if (MfaSection* now = live(self)) now->adopt(verified);
    outcome = Outcome::removalFailed;
    co_await inputs.authClient->unenrollMfaFactor(factor.id, std::move(verified));
    outcome = Outcome::removed;
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    outcome = Outcome::invalidated;
  } catch (...) {
  }
  // Catches the paths that threw before the first wipe; on an already emptied text it does
  // nothing.
  wipeMfaText(*code);
  if (outcome == Outcome::invalidated) co_await cleanUp(inputs, working.user().id);
  // Fetched again, as the section may have been disposed during the calls above.
  section = live(self);
  if (section == nullptr) co_return;
  switch (outcome) {
    case Outcome::removed:
      section->show(section->copy_.disabledSnack);
      section->refresh();
      break;
    case Outcome::codeRefused:
      section->show(section->copy_.invalidCodeSnack);
      break;
    case Outcome::removalFailed:
      section->show(section->copy_.unavailableSnack);
      break;
    case Outcome::invalidated:
      break;
  }
  section->setBusy(false);
}

void MfaSection::reauthenticate() {
  // Asks for a configured client but not for a session, since this action is also how the section
  // gets one.
  if (disposed_ || busy_ || !configured() || !inputs_.dialogs.promptForReauth) return;
  launchDetached(runReauthentication(Self(this), inputs_, copy_, rightToLeft()), "mfa re-authentication");
}

QCoro::Task<void> MfaSection::runReauthentication(Self self, MfaSectionInputs inputs, MfaProfileCopy copy, bool rtl) {
  const std::int64_t generation = inputs.authenticationGeneration;
  const auto& current = inputs.currentAuthenticationGeneration;
  bool invalidated = false;
  bool failed = false;
  // Set only when a sign-in is really attempted. A dismissed dialog must not reach
  // `setBusy(false)` at the end, which could release an action that started in the meantime.
  bool started = false;
  try {
    std::optional<MfaReauthInput> input =
        co_await guarded(inputs.dialogs.promptForReauth(copy, inputs.profileEmail, rtl), generation, current);
    // No e-mail of the account: nothing is sent under any other address.
    if (input && !input->password.empty() && !inputs.profileEmail.trimmed().isEmpty()) {
      started = true;
      if (MfaSection* section = live(self)) section->setBusy(true);
      const std::string email = inputs.profileEmail.trimmed().toStdString();
      std::string password = std::move(input->password);
      QCoro::Task<Session> signIn = inputs.authClient->signInWithPassword(email, password);
      wipeMfaText(password);
      Session signedIn = co_await guarded(std::move(signIn), generation, current);
      // Checked before the step-up, so that a session of another account never leads to a code
      // prompt or reaches the root.
      if (!isMfaProfileSession(inputs.profileEmail, signedIn)) throw StateError(kMfaSessionMismatch);
      std::optional<Session> resolved =
          co_await guarded(resolveMfaStepUpSession(inputs.authClient, signedIn, inputs.profileEmail, copy, rtl,
                                                   inputs.dialogs, generation, current),
                           generation, current);
      // Empty when the user gave no code: the new session is then dropped without a message and
      // the section stays as it was.
      if (resolved) {
        co_await guarded(handOver(inputs.rememberSession, *resolved, generation), generation, current);
        if (MfaSection* section = live(self)) {
          section->adopt(std::move(*resolved));
          section->refresh();
        }
      }
    }
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    invalidated = true;
  } catch (...) {
    failed = true;
  }
  if (invalidated) {
    std::optional<std::string> userId;
    // The clean-up names the user of the session the section still holds, or none if it has no
    // session.
    if (MfaSection* section = live(self); section != nullptr && section->session_) {
      userId = section->session_->user().id;
    }
    co_await cleanUp(inputs, std::move(userId));
  }
  MfaSection* section = live(self);
  if (section == nullptr) co_return;
  if (failed) section->show(section->copy_.reauthFailed);
  if (started) section->setBusy(false);
}

}  // namespace zelvane
