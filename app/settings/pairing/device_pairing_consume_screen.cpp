/*
 * Drives the new device's side of pairing: it shows an encoded request, takes the pasted
 * authorization that answers it, and turns the two into a session. Construction starts runPrepare,
 * which fills either a candidate or a completion request; refreshCodeRequirement then judges the
 * pasted text against it, and runComplete sends both to the hooks in the inputs. The work is tied
 * to one authentication generation: hook results are checked against the current generation, and a
 * stale one goes to handleInvalidated, which resets the screen and runs the root's clean-up. Both
 * runs are coroutines that hold a QPointer and copies of the inputs, since the screen can be
 * destroyed or given new inputs while they wait.
 */
#include "app/settings/pairing/device_pairing_consume_screen.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/sharing/clipboard.h"
#include "app/settings/pairing/device_pairing_api_failure.h"
#include "app/settings/pairing/device_pairing_layout.h"

namespace zelvane {
namespace {

using Generation = std::function<std::int64_t()>;
using CleanUp = std::function<QCoro::Task<void>(std::optional<std::string>)>;

// The e-mail code of a package that asks for one went out when the
// authorizing device started the challenge, ten minutes before it expires.
constexpr char kRequestAlreadyExpired[] = "Prepared device request is already expired.";
// Both throw sites in runComplete sit inside a try whose handler shows a text from the copy, so
// this message is not what the user reads.
constexpr char kAuthorizationUnavailable[] = "A device authorization is unavailable.";
// Thrown as a StateError when a hook the run needs is unset; the user then sees the ordinary
// request or pairing failure text.
constexpr char kInputUnavailable[] = "A device pairing input is unavailable.";

// The size is passed along because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The type behind an exception_ptr can only be read by rethrowing it. The pointer must not be
// null, as rethrowing a null one is undefined; callers test the failure first.
bool isInvalidated(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The attempt guard: fails unless the root's generation is still `generation`.
void requireCurrentAttempt(const Generation& current, std::int64_t generation) {
  // An unset generation function counts as an invalidated attempt, so a root that supplies none
  // can't complete a pairing.
  if (!current || current() != generation) throw ZelvaneAuthenticationAttemptInvalidatedException();
}

// Awaits `task`, then checks the attempt; a failed task is checked first too,
// so that an invalidation wins over the task's own failure.
template <typename T>
QCoro::Task<T> awaitCurrentAttempt(QCoro::Task<T> task, Generation current, std::int64_t generation) {
  // The failure is kept rather than rethrown in the handler, so that the generation check comes
  // between catching and rethrowing. The value sits in an optional, which spares T a default
  // constructor.
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(task));
  } catch (...) {
    failure = std::current_exception();
  }
  requireCurrentAttempt(current, generation);
  if (failure) std::rethrow_exception(failure);
  // Reached only when the await succeeded, so the optional holds a value here.
  co_return std::move(*value);
}

// The same order of checks for tasks without a result; it needs its own overload because
// std::optional<void> does not exist.
QCoro::Task<void> awaitCurrentAttempt(QCoro::Task<void> task, Generation current, std::int64_t generation) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  requireCurrentAttempt(current, generation);
  if (failure) std::rethrow_exception(failure);
}

template <typename T>
QCoro::Task<T> failedWith(std::string message) {
  throw StateError(std::move(message));
  // Never reached, but it makes the function a coroutine: the throw is then stored in the task and
  // surfaces at co_await, not at the call. A caller can thus pass the task through
  // awaitCurrentAttempt, where an invalidation still wins over this error.
  co_return T{};
}

// Takes the place of an unset onPaired hook, so that step still passes through the generation
// check.
QCoro::Task<void> nothingToDo() { co_return; }

// Either expiry is enough: a package that is still good can't be used once the candidate it
// answers has run out. Without a candidate only the package counts.
bool isAuthorizationExpired(const DevicePairingAuthorizationPackage& package,
                            const std::optional<DevicePairingCandidateRequest>& candidate, UtcInstant now) {
  return package.isExpired(now) || (candidate && candidate->isExpired(now));
}

// Closes an observation owner made for one completion, whatever way it ends.
struct ObservationOwnerClose {
  // Stays null when the completion runs under an observation that was already current; the
  // destructor then does nothing and leaves that one open.
  std::unique_ptr<ZelvanePairingObservationOwner> owner;
  std::function<void(ZelvanePairingObservationOwner&, bool)> report;
  ~ObservationOwnerClose() {
    if (!owner) return;
    // An exception leaving a destructor would end the program, so the report is fenced off. It
    // runs before close, so the root is told while the owner is still open.
    try {
      if (report) report(*owner, false);
    } catch (...) {
      // The report is the root's bookkeeping; the owner closes regardless.
    }
    owner->close();
  }
};

}  // namespace

// Converts to the device's time zone and drops the date: an instant of 13:05 UTC reads 15:05 on a
// device two hours ahead.
QString devicePairingTimeOfDay(UtcInstant instant) {
  return QDateTime::fromMSecsSinceEpoch(instant.millisecondsSinceEpoch(), Qt::UTC)
      .toLocalTime()
      .toString(QStringLiteral("HH:mm"));
}

// Pasted payloads can be wrapped over several lines, so white space inside is removed as well: "
// ab c\n d " becomes "abcd". Blank text gives nullopt, and a returned string is therefore never
// empty.
std::optional<std::string> normalizeDevicePairingPayload(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QString compact;
  compact.reserve(trimmed.size());
  for (const QChar c : trimmed) {
    if (!c.isSpace()) compact.append(c);
  }
  return compact.toStdString();
}

// The initializers of copy_ and attemptGeneration_ read inputs_, not the moved-from parameter, so
// inputs_ has to be declared before them in the class. The run starts in the body, when the
// members it reads are set.
DevicePairingConsumeScreen::DevicePairingConsumeScreen(DevicePairingConsumeInputs inputs, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      copy_(&DevicePairingConsumeCopy::fromLanguage(inputs_.locale.languageCode().toStdString())),
      attemptGeneration_(inputs_.authenticationGeneration) {
  launchDetached(runPrepare(QPointer(this)), "Device pairing request");
}

DevicePairingConsumeScreen::~DevicePairingConsumeScreen() {
  // The e-mail code goes with the screen.
  codeText_.fill(QChar(u'0'));
  codeText_.clear();
  if (!inputs_.discardRequest) return;
  try {
    // An empty payload, as while a request is being prepared or after it failed, is passed as
    // nullopt, so the hook can tell "no request shown" from a given one.
    inputs_.discardRequest(requestPayload_.isEmpty() ? std::nullopt
                                                     : std::optional<std::string>(requestPayload_.toStdString()));
  } catch (...) {
    // Leaving the screen does not fail; the root drops a stale candidate itself.
  }
}

// Holds fixed texts only. Errors and status reach the view through errorText_ and statusText_, and
// the templates with times through their own methods. A key missing from a QVariantMap reads as an
// invalid value and not as an error, so renaming one here must be matched where it is read.
QVariantMap DevicePairingConsumeScreen::texts() const {
  const DevicePairingConsumeCopy& c = *copy_;
  return {
      {QStringLiteral("title"), fromUtf8(c.title)},
      {QStringLiteral("requestSectionTitle"), fromUtf8(c.requestSectionTitle)},
      {QStringLiteral("requestIntro"), fromUtf8(c.requestIntro)},
      {QStringLiteral("requestLabel"), fromUtf8(c.requestLabel)},
      {QStringLiteral("copyRequestAction"), fromUtf8(c.copyRequestAction)},
      {QStringLiteral("regenerateAction"), fromUtf8(c.regenerateAction)},
      {QStringLiteral("requestNote"), fromUtf8(c.requestNote)},
      {QStringLiteral("completeSectionTitle"), fromUtf8(c.completeSectionTitle)},
      {QStringLiteral("completeIntro"), fromUtf8(c.completeIntro)},
      {QStringLiteral("authorizationLabel"), fromUtf8(c.authorizationLabel)},
      {QStringLiteral("authorizationHint"), fromUtf8(c.authorizationHint)},
      {QStringLiteral("scanAction"), fromUtf8(c.scanAction)},
      {QStringLiteral("privacyNote"), fromUtf8(c.privacyNote)},
      {QStringLiteral("codeLabel"), fromUtf8(c.codeLabel)},
      {QStringLiteral("codeHint"), fromUtf8(c.codeHint)},
      {QStringLiteral("completeAction"), fromUtf8(c.completeAction)},
  };
}

QVariantMap DevicePairingConsumeScreen::pagePadding(double availableWidth) const {
  const DevicePairingPagePadding padding = devicePairingPagePadding(availableWidth);
  return {{QStringLiteral("left"), padding.left},
          {QStringLiteral("right"), padding.right},
          {QStringLiteral("top"), padding.top},
          {QStringLiteral("bottom"), padding.bottom}};
}

bool DevicePairingConsumeScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

// The screen's expiry checks take the time from here, so an injected clock governs them all while
// the screen exists.
UtcInstant DevicePairingConsumeScreen::now() const {
  if (inputs_.clock) return inputs_.clock->now();
  return SystemClock().now();
}

// At most one of the two is set, since runPrepare asks for a candidate only when there is no
// completion request.
std::optional<UtcInstant> DevicePairingConsumeScreen::requestExpiresAt() const {
  if (candidate_) return candidate_->expiresAt();
  if (completionRequest_) return completionRequest_->sourceChallenge().expiresAt();
  return std::nullopt;
}

QString DevicePairingConsumeScreen::requestExpiry() const {
  if (preparing_ || requestPayload_.isEmpty()) return {};
  const std::optional<UtcInstant> expiry = requestExpiresAt();
  return expiry ? copy_->expiresAt(devicePairingTimeOfDay(*expiry)) : QString();
}

QString DevicePairingConsumeScreen::completionCodeInstruction() const {
  if (preparing_ || !completionRequest_) return {};
  const ZelvaneDeviceAuthorizationChallenge& challenge = completionRequest_->sourceChallenge();
  // Empty unless the challenge needs an e-mail confirmation and says when it was issued, because
  // the sentence names both times.
  if (!challenge.emailConfirmationRequired() || !challenge.issuedAt()) return {};
  return copy_->completionCodeInstruction(devicePairingTimeOfDay(*challenge.issuedAt()),
                                          devicePairingTimeOfDay(challenge.expiresAt()));
}

QString DevicePairingConsumeScreen::codeHelp() const {
  // A code can be required while its sending time is unknown, when the package carries no
  // enrollment ticket; the help then stays empty instead of showing half a sentence.
  if (!codeRequired_ || !codeSentAt_ || !codeValidUntil_) return {};
  return copy_->otpHelp(devicePairingTimeOfDay(*codeSentAt_), devicePairingTimeOfDay(*codeValidUntil_));
}

QString DevicePairingConsumeScreen::copyRequestLabel() const {
  return requestCopied_ ? ZelvaneLocalizations::lookup(inputs_.locale).devicePairingCopied()
                        : fromUtf8(copy_->copyRequestAction);
}

void DevicePairingConsumeScreen::setAuthorizationText(const QString& text) {
  // The text is cut before it is compared, so pasting the same overlong text twice counts as no
  // change and keeps the current error.
  const QString kept = text.left(kDevicePairingPastedPayloadLimit);
  if (kept == authorizationText_) return;
  authorizationText_ = kept;
  errorText_.reset();
  emit changed();
  // Comes after the old error is cleared, so an expiry found in the new text is set afresh and not
  // wiped.
  refreshCodeRequirement();
}

void DevicePairingConsumeScreen::setCodeText(const QString& text) {
  // Digits only, at most six, as the field lets them in.
  QString digits;
  for (const QChar c : text) {
    // Only ASCII digits pass, so digits of other scripts are dropped. "12a3-4567" gives "123456":
    // the letter and the dash are skipped and the 7 is one digit too many.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < 6) digits.append(c);
  }
  if (digits == codeText_) return;
  codeText_ = digits;
  errorText_.reset();
  emit changed();
}

void DevicePairingConsumeScreen::setError(std::string_view text) {
  errorText_ = fromUtf8(text);
  emit changed();
}

// For failures that make an earlier status untrue; setError alone leaves the status in place.
void DevicePairingConsumeScreen::clearStatusAndSetError(std::string_view text) {
  statusText_.reset();
  setError(text);
}

void DevicePairingConsumeScreen::copyRequest() {
  if (requestPayload_.isEmpty()) return;
  if (!inputs_.clipboard) inputs_.clipboard = std::make_shared<SystemClipboard>();
  // The request holds public data only: its key, installation id and expiry.
  inputs_.clipboard->setText(requestPayload_.toStdString());
  // A repeated press copies again, but the label has already changed, so no second signal is sent.
  // runPrepare sets the flag back for the next request.
  if (requestCopied_) return;
  requestCopied_ = true;
  emit changed();
}

void DevicePairingConsumeScreen::regenerate() {
  if (!canRegenerate()) return;
  // Must come before runPrepare, which clears requestPayload_ at its start; afterwards the root
  // could no longer be told which request to drop.
  if (inputs_.discardRequest) {
    inputs_.discardRequest(requestPayload_.isEmpty() ? std::nullopt
                                                     : std::optional<std::string>(requestPayload_.toStdString()));
  }
  launchDetached(runPrepare(QPointer(this)), "Device pairing request");
}

void DevicePairingConsumeScreen::scan() { clearStatusAndSetError(copy_->scanUnavailable); }

void DevicePairingConsumeScreen::complete() {
  // A press while preparing or completing does nothing (the button is
  // disabled then); one without a request shows why.
  launchDetached(runComplete(QPointer(this)), "Device pairing completion");
}

// The same run as the constructor starts, handed back so that a caller can await its end.
QCoro::Task<void> DevicePairingConsumeScreen::prepareRequest() { return runPrepare(QPointer(this)); }

QCoro::Task<void> DevicePairingConsumeScreen::completePairing() { return runComplete(QPointer(this)); }

void DevicePairingConsumeScreen::setInputs(DevicePairingConsumeInputs inputs) {
  const bool newAttempt = inputs.authenticationGeneration != inputs_.authenticationGeneration;
  // Both values are read before resetAttempt, which clears them; the clean-up needs the user id of
  // a session that was already made.
  const std::optional<std::int64_t> held = attemptGeneration_;
  const std::optional<std::string> userId = pairedUserId_;
  const bool newLanguage = inputs.locale.languageCode() != inputs_.locale.languageCode();
  inputs_ = std::move(inputs);
  if (newLanguage) copy_ = &DevicePairingConsumeCopy::fromLanguage(inputs_.locale.languageCode().toStdString());
  // The new generation is not taken over: attemptGeneration_ stays empty, and runPrepare and
  // runComplete then return at once. With nothing held, as after a finished pairing, the paired
  // status survives the change.
  if (newAttempt && held) {
    resetAttempt(*held);
    if (inputs_.clearInvalidatedAuthenticationAttempt) {
      launchDetached(inputs_.clearInvalidatedAuthenticationAttempt(userId), "Device pairing clean-up");
    }
    return;
  }
  if (newLanguage) emit changed();
}

bool DevicePairingConsumeScreen::resetAttempt(std::int64_t generation) {
  // An empty attemptGeneration_ equals no number, so a second reset for the same generation
  // returns false. handleInvalidated relies on this: when setInputs has already reset the screen
  // and started the clean-up, it is not started twice.
  if (attemptGeneration_ != generation) return false;
  attemptGeneration_.reset();
  pairedUserId_.reset();
  preparing_ = false;
  completing_ = false;
  candidate_.reset();
  completionRequest_.reset();
  codeRequired_ = false;
  codeSentAt_.reset();
  codeValidUntil_.reset();
  statusText_.reset();
  errorText_.reset();
  authorizationText_.clear();
  requestPayload_.clear();
  codeText_.clear();
  emit changed();
  return true;
}

QCoro::Task<void> DevicePairingConsumeScreen::handleInvalidated(QPointer<DevicePairingConsumeScreen> self,
                                                                CleanUp cleanUp, std::int64_t generation,
                                                                std::optional<std::string> userId) {
  // A screen still shown clears itself only for its own attempt; one gone
  // already holds nothing, and the root's clean-up still runs.
  if (self && !self->resetAttempt(generation)) co_return;
  if (!cleanUp) co_return;
  QCoro::Task<void> cleaning = cleanUp(std::move(userId));
  co_await std::move(cleaning);
}

QCoro::Task<void> DevicePairingConsumeScreen::runPrepare(QPointer<DevicePairingConsumeScreen> self) {
  if (!self || !self->attemptGeneration_) co_return;
  const std::int64_t generation = *self->attemptGeneration_;
  // A copy, because after an await the screen may be gone or hold other inputs, while the hooks of
  // this attempt are still needed.
  const DevicePairingConsumeInputs inputs = self->inputs_;
  // Everything of the previous request is dropped before the first await, so an old authorization
  // or code can't be paired with the new request.
  self->preparing_ = true;
  self->requestCopied_ = false;
  self->candidate_.reset();
  self->completionRequest_.reset();
  self->authorizationText_.clear();
  self->requestPayload_.clear();
  self->codeText_.clear();
  self->codeRequired_ = false;
  self->codeSentAt_.reset();
  self->codeValidUntil_.reset();
  self->statusText_.reset();
  self->errorText_.reset();
  emit self->changed();

  std::optional<DeviceKeyAuthorityCompletionRequest> completion;
  std::optional<DevicePairingCandidateRequest> candidate;
  // C++ forbids co_await inside a catch handler, so the failure is carried out of it and handled
  // below, where the clean-up can be awaited.
  std::exception_ptr failure;
  try {
    QCoro::Task<std::optional<DeviceKeyAuthorityCompletionRequest>> preparingCompletion =
        inputs.prepareCompletion ? inputs.prepareCompletion(generation)
                                 : failedWith<std::optional<DeviceKeyAuthorityCompletionRequest>>(kInputUnavailable);
    QCoro::Task<std::optional<DeviceKeyAuthorityCompletionRequest>> guardedCompletion =
        awaitCurrentAttempt(std::move(preparingCompletion), inputs.currentAuthenticationGeneration, generation);
    completion = co_await std::move(guardedCompletion);
    // A completion request takes precedence; no value means that none is pending, and an ordinary
    // candidate is made instead.
    if (!completion) {
      if (!inputs.prepareCandidate) throw StateError(kInputUnavailable);
      QCoro::Task<DevicePairingCandidateRequest> guardedCandidate =
          awaitCurrentAttempt(inputs.prepareCandidate(generation), inputs.currentAuthenticationGeneration, generation);
      candidate.emplace(co_await std::move(guardedCandidate));
    }
    // The screen may have been destroyed during the awaits, and its clock with it; the system
    // clock then stands in.
    const UtcInstant now = self ? self->now() : SystemClock().now();
    // A request that arrives expired is treated like a failed one, so its payload is never shown.
    if ((candidate && candidate->isExpired(now)) || (completion && completion->isExpired(now))) {
      throw FormatException(kRequestAlreadyExpired);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled before the check for a living screen, because the root's clean-up must run even when
  // the screen is gone. No session exists yet, hence no user id.
  if (failure && isInvalidated(failure)) {
    QCoro::Task<void> reset =
        handleInvalidated(self, inputs.clearInvalidatedAuthenticationAttempt, generation, std::nullopt);
    co_await std::move(reset);
    co_return;
  }
  if (!self) co_return;
  if (failure) {
    self->preparing_ = false;
    self->candidate_.reset();
    self->completionRequest_.reset();
    self->requestPayload_.clear();
    self->setError(self->copy_->requestFailed);
    co_return;
  }
  self->candidate_ = candidate;
  self->completionRequest_ = completion;
  // Without a failure exactly one of the two holds a value, so the dereference of completion is
  // sound.
  self->requestPayload_ =
      QString::fromStdString(candidate ? candidate->encodedPayload() : completion->encodedPayload());
  self->preparing_ = false;
  emit self->changed();
  // Text entered while the request was being prepared could not be compared with it; it is judged
  // now.
  self->refreshCodeRequirement();
}

void DevicePairingConsumeScreen::refreshCodeRequirement() {
  bool required = false;
  std::optional<UtcInstant> sentAt;
  std::optional<UtcInstant> validUntil;
  bool expired = false;
  // Blank text skips the block below, so the code field, its times and an expiry error are
  // withdrawn when the field is emptied.
  const std::optional<std::string> payload = normalizeDevicePairingPayload(authorizationText_);
  // A completion request is answered by a ticket, which never asks for a code.
  if (payload && completionRequest_) return;
  if (payload) {
    try {
      const DevicePairingAuthorizationPackage package = DevicePairingAuthorizationPackage::decode(*payload);
      const UtcInstant at = now();
      if (isAuthorizationExpired(package, candidate_, at)) {
        expired = true;
      } else {
        // Throws on a mismatch, which the handler below turns into "no code required".
        if (candidate_) package.requireCandidateMatch(*candidate_, at);
        required = package.otpRequired();
        if (required) {
          // The server sent the code when its challenge started, the time
          // its enrolment ticket was issued at; without one it is unknown.
          if (package.deviceEnrollmentTicket()) {
            sentAt = UtcInstant::fromSeconds(package.deviceEnrollmentTicket()->issuedAt());
          }
          validUntil = package.completableUntil(candidate_);
        }
      }
    } catch (...) {
      // Unreadable or foreign text is no error here, as it may still be being typed; runComplete
      // gives the message when the user presses the button.
      required = false;
      sentAt.reset();
      validUntil.reset();
      expired = false;
    }
  }
  const QString expiredText = fromUtf8(copy_->authorizationExpired);
  // Only the expiry text is managed here. It is removed once it no longer applies, while any other
  // error is kept.
  std::optional<QString> error = errorText_;
  if (expired) {
    error = expiredText;
  } else if (error == expiredText) {
    error.reset();
  }
  // Nothing new means no signal, so the view isn't refreshed after each keystroke.
  if (required == codeRequired_ && sentAt == codeSentAt_ && validUntil == codeValidUntil_ && error == errorText_) {
    return;
  }
  codeRequired_ = required;
  codeSentAt_ = sentAt;
  codeValidUntil_ = validUntil;
  errorText_ = error;
  // A code typed for an earlier authorization must not linger once the field is gone.
  if (!required) codeText_.clear();
  emit changed();
}

// Besides choosing the text it changes state: a rejected code is cleared so a new one can be
// typed, while a locked one stays. Both cases count only if this completion sent a code; otherwise
// the same reply goes to the general classification.
std::string_view DevicePairingConsumeScreen::completionFailureText(const std::exception_ptr& failure, bool codeSent) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    if (codeSent && isDevicePairingEmailCodeRejected(e.path(), e.message(), e.statusCode())) {
      statusText_.reset();
      codeText_.clear();
      return copy_->codeRejected;
    }
    if (codeSent && isDevicePairingEmailCodeLocked(e.path(), e.message(), e.statusCode())) {
      statusText_.reset();
      return copy_->codeLocked;
    }
    switch (classifyDevicePairingApiFailure(e.path(), e.message(), e.statusCode())) {
      case DevicePairingApiFailure::requestMustBeRegenerated:
        return copy_->requestNoLongerValid;
      case DevicePairingApiFailure::authorizationPending:
        return copy_->authorizationAlreadyPending;
      case DevicePairingApiFailure::enrollmentIntentChanged:
        return copy_->requestMismatch;
      case DevicePairingApiFailure::deviceBindingChanged:
        return copy_->deviceAlreadyRegistered;
      case DevicePairingApiFailure::enrollmentReceiptChanged:
        return copy_->authorizationChanged;
      case DevicePairingApiFailure::authenticationRequired:
        return copy_->authorizationRejected;
      case DevicePairingApiFailure::failed:
        return copy_->pairingFailed;
    }
    // The switch has no default, so a compiler can warn about a new enumerator that lacks a text;
    // this return covers values outside the list.
    return copy_->pairingFailed;
  } catch (...) {
    return copy_->pairingFailed;
  }
}

void DevicePairingConsumeScreen::emitFailure(const ZelvaneAuthFlowObservationPtr& observation,
                                             ZelvaneAuthFlowStage stage, const std::exception_ptr& failure,
                                             std::int64_t generation) const {
  ZelvaneAuthFlowDiagnosticDetails details;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::api;
    details.httpStatus = e.statusCode();
  } catch (const ZelvaneApiConfigurationException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::configuration;
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    details.errorCategory = ZelvaneAuthFlowErrorCategory::invalidated;
    const Generation& current = inputs_.currentAuthenticationGeneration;
    // Read when the failure is reported, so it tells whether the root really moved on or the
    // exception came from elsewhere. An unset function counts as changed.
    details.generationChanged = !current || current() != generation;
  } catch (...) {
    details.errorCategory = zelvaneAuthFlowErrorCategoryOf(failure);
  }
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::failure, stage, details);
}

QCoro::Task<void> DevicePairingConsumeScreen::runComplete(QPointer<DevicePairingConsumeScreen> self) {
  if (!self || !self->attemptGeneration_) co_return;
  const std::int64_t generation = *self->attemptGeneration_;
  // Keeps a second press from starting a parallel completion; completing_ is set further down with
  // no await in between.
  if (self->preparing_ || self->completing_) co_return;
  if (!self->candidate_ && !self->completionRequest_) {
    self->clearStatusAndSetError(self->copy_->requestUnavailable);
    co_return;
  }
  // The request, hooks and payload are copied, so later edits or new inputs don't alter a
  // completion under way.
  const DevicePairingConsumeInputs inputs = self->inputs_;
  const std::optional<DevicePairingCandidateRequest> candidate = self->candidate_;
  const std::optional<DeviceKeyAuthorityCompletionRequest> completion = self->completionRequest_;
  const std::optional<std::string> payload = normalizeDevicePairingPayload(self->authorizationText_);

  // The authorization must answer the shown request.
  std::optional<DevicePairingAuthorizationPackage> package;
  std::optional<DeviceEnrollmentTicket> ticket;
  // Candidates have two error texts: one for a package that can't be decoded, one for a package
  // that doesn't match the request.
  if (candidate) {
    try {
      if (!payload) throw FormatException(kAuthorizationUnavailable);
      package.emplace(DevicePairingAuthorizationPackage::decode(*payload));
    } catch (...) {
      self->clearStatusAndSetError(self->copy_->invalidAuthorization);
      co_return;
    }
  }
  try {
    if (candidate) {
      package->requireCandidateMatch(*candidate, self->now());
    } else {
      // For a completion request, a missing or undecodable ticket and one that doesn't match end
      // alike, in the mismatch text.
      if (!payload) throw FormatException(kAuthorizationUnavailable);
      ticket.emplace(decodeDeviceEnrollmentTicket(*payload));
      completion->requireTicketMatch(*ticket, self->now());
    }
  } catch (...) {
    self->clearStatusAndSetError(self->copy_->mismatchedAuthorization);
    co_return;
  }
  // Stays empty when the package asks for no code; completionFailureText later uses this to tell
  // whether one was sent.
  std::optional<std::string> code;
  if (package && package->otpRequired()) {
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    const QString typed = self->codeText_.trimmed();
    // setCodeText limits the code to six digits but allows fewer, so "12345" is stopped here
    // before anything is sent.
    if (!sixDigits.match(typed).hasMatch()) {
      self->clearStatusAndSetError(self->copy_->codeInvalid);
      co_return;
    }
    code = typed.toStdString();
  }

  // One observation for the whole completion: the sign-in's when one is
  // current, else one this screen owns until the end.
  ObservationOwnerClose ownerClose;
  ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  if (!observation) {
    ownerClose.owner = std::make_unique<ZelvanePairingObservationOwner>(inputs.observationRoot);
    // Set before the opening report, so the closing report follows even if that one throws.
    ownerClose.report = inputs.observationOwnerChanged;
    observation = ownerClose.owner->observation();
    try {
      if (inputs.observationOwnerChanged) inputs.observationOwnerChanged(*ownerClose.owner, true);
    } catch (...) {
      // The report is the root's bookkeeping; the completion goes on.
    }
  }
  const Generation current = inputs.currentAuthenticationGeneration;
  // Checked before completing_ is set and before any pairing hook runs, so a stale attempt reaches
  // none of them.
  if (!current || current() != generation) {
    self->emitFailure(observation, ZelvaneAuthFlowStage::pairingCompletion,
                      std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException()), generation);
    QCoro::Task<void> reset =
        handleInvalidated(self, inputs.clearInvalidatedAuthenticationAttempt, generation, std::nullopt);
    co_await std::move(reset);
    co_return;
  }
  self->completing_ = true;
  self->statusText_.reset();
  self->errorText_.reset();
  emit self->changed();
  emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::pairingCompletion);

  // Moves on with the work, so a failure is reported under the step that was running.
  ZelvaneAuthFlowStage stage = ZelvaneAuthFlowStage::pairingCompletion;
  std::optional<std::string> pairedUserId;
  std::exception_ptr failure;
  try {
    std::optional<ZelvaneRuntimeSession> session;
    if (package) {
      if (!inputs.completePairing) throw StateError(kInputUnavailable);
      // The resolver is shared and may be called later, so it keeps its own copy of the hook.
      // Without a hook it answers with no code.
      auto ask = inputs.askSessionEmailCode;
      auto resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
          [ask](ZelvaneZ2EmailOtpRequest request) -> QCoro::Task<std::optional<std::string>> {
            if (!ask) return []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; }();
            return ask(std::move(request));
          });
      // A package exists only when there is a candidate, which makes both dereferences valid.
      QCoro::Task<ZelvaneRuntimeSession> completing = awaitCurrentAttempt(
          inputs.completePairing(*candidate, *package, code, resolver, generation), current, generation);
      session.emplace(co_await std::move(completing));
    } else {
      if (!inputs.completeAccess) throw StateError(kInputUnavailable);
      QCoro::Task<ZelvaneRuntimeSession> completing =
          awaitCurrentAttempt(inputs.completeAccess(*completion, *ticket, generation), current, generation);
      session.emplace(co_await std::move(completing));
    }
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::success,
                                  ZelvaneAuthFlowStage::pairingCompletion);
    // Kept twice: the local copy serves a clean-up after the screen is gone, the member serves
    // setInputs if the attempt changes while onPaired runs.
    pairedUserId = session->userId();
    if (self) self->pairedUserId_ = pairedUserId;
    // Comes before the device is added, so an attempt that has gone stale leaves no entry in the
    // list.
    requireCurrentAttempt(current, generation);
    if (package && inputs.addAuthorizedDevice) {
      // Pairing goes on without the screen, and the entry still needs names, so English is used
      // then.
      const DevicePairingConsumeCopy& texts = self ? *self->copy_ : DevicePairingConsumeCopy::fromLanguage("en");
      inputs.addAuthorizedDevice(AuthorizedDevice{
          .id = session->deviceId(),
          .name = std::string(texts.pairedDeviceName),
          .platformLabel = std::string(texts.pairedDeviceKind),
          .activityLabel = std::string(texts.pairedDeviceActivity),
          .role = AuthorizedDeviceRole::secondary,
          .status = AuthorizedDeviceStatus::active,
          .isCurrent = true,
      });
    }
    stage = ZelvaneAuthFlowStage::pairingOnPaired;
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::pairingOnPaired);
    QCoro::Task<void> onPaired = awaitCurrentAttempt(
        inputs.onPaired ? inputs.onPaired(*session, generation) : nothingToDo(), current, generation);
    co_await std::move(onPaired);
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::success, ZelvaneAuthFlowStage::pairingOnPaired);
    if (self) {
      // Paired: the attempt ends here, so a second press does nothing.
      self->statusText_ = fromUtf8(self->copy_->pairedStatus);
      self->attemptGeneration_.reset();
      self->pairedUserId_.reset();
      emit self->changed();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled outside the catch block because the clean-up is awaited.
  if (failure) {
    if (self) {
      self->emitFailure(observation, stage, failure, generation);
    } else {
      emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::failure, stage,
                                    {.errorCategory = zelvaneAuthFlowErrorCategoryOf(failure)});
    }
    if (isInvalidated(failure)) {
      // If setInputs has already reset the screen, the member is empty; handleInvalidated then
      // stops before using it, as setInputs passed the id on itself.
      const std::optional<std::string> userId = self ? self->pairedUserId_ : pairedUserId;
      QCoro::Task<void> reset =
          handleInvalidated(self, inputs.clearInvalidatedAuthenticationAttempt, generation, userId);
      co_await std::move(reset);
    } else if (self) {
      self->errorText_ = fromUtf8(self->completionFailureText(failure, code.has_value()));
      emit self->changed();
    }
  }
  // Ends the busy state after success and ordinary failure. After an invalidation resetAttempt has
  // already cleared the flag and sent the signal.
  if (self && current && current() == generation && self->completing_) {
    self->completing_ = false;
    emit self->changed();
  }
}

}  // namespace zelvane
