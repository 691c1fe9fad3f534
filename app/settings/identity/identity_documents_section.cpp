/*
 * Turns the identity profile into display rows and runs the profile update as one coroutine at a
 * time. startProfileUpdate launches run, which drives runSteps through the session check, the
 * step-up sign-in, the session refresh, the stored intent, the provider start and a fresh read of
 * the profile. The shared Attempt is checked again around the awaits, so a result that arrives
 * after the section is hidden or the session has changed ends in an invalidation. Prompts go the
 * other way: the coroutine waits on an IdentityPrompt until the view submits, cancels or detaches.
 * Failures travel up to run, which picks the reaction and clears busy.
 */
#include "app/settings/identity/identity_documents_section.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDebug>
#include <QTimeZone>
#include <QVariantMap>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/settings/identity/identity_texts.h"

namespace zelvane {
namespace {

using Invalidated = ZelvaneAuthenticationAttemptInvalidatedException;

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// Goes through QString so that case folding covers more than ASCII. Used to compare e-mails: " Ab
// " and "ab" come out equal.
std::string trimmedLower(const std::string& text) {
  return QString::fromStdString(text).trimmed().toLower().toStdString();
}

// True for no value, an empty string and a string of white space only.
bool isBlank(const std::optional<std::string>& text) { return !text || trimmedLower(*text).empty(); }

// Writes zeros over the characters before the length drops to 0; clear alone would leave the old
// bytes in the buffer.
void wipe(std::string& text) {
  text.assign(text.size(), '\0');
  text.clear();
}

// The class name of the exception being handled; call inside a catch block.
std::string currentFailureTypeName() {
  // Null when no exception is being handled, hence the fallback name.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  // A failed demangling leaves the raw type name. The text is copied here, before the buffer is
  // freed.
  std::string name = status == 0 && demangled ? demangled : type->name();
  // __cxa_demangle allocates with malloc, so the buffer is released with free, which also accepts
  // null.
  std::free(demangled);
  // Keeps what follows the last "::", so "zelvane::StateError" becomes "StateError".
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  return name;
}

// The UTC calendar date of an instant, YYYY-MM-DD.
QString utcDate(UtcInstant instant) {
  // Microseconds are divided down to the milliseconds Qt takes. The UTC zone is explicit so that
  // the date doesn't shift with the computer's zone: 23:30 UTC keeps its date even where the next
  // day has begun.
  return QDateTime::fromMSecsSinceEpoch(instant.microsecondsSinceEpoch() / 1000, QTimeZone::utc())
      .date()
      .toString(Qt::ISODate);
}

// Rethrows in order to look at the type, so the pointer must not be null. Status and message both
// have to match; a 409 with another message is not taken for a finished intent.
bool isCompletedIntentRefusal(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& refusal) {
    return refusal.statusCode() == 409 && refusal.message() == kProfileUpdateCompletedIntent;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Builds the rows in display order. Without a current identity the result is a single placeholder
// row, even if a routing country or a pending update exists. With a routing country, three fields,
// an expiry date and a pending update it is 1 + 3 + 1 + 1 + 1 = 7 rows, the extra one being the
// checks row, which doesn't depend on optional data.
std::vector<IdentityDocumentRow> identityDocumentRows(const ZelvaneLocalizations& t,
                                                      const ZelvaneKycProfileState& profile, UtcInstant now) {
  std::vector<IdentityDocumentRow> rows;
  const OwnerIdentityProfileState& identity = profile.ownerIdentity;
  if (!identity.current) {
    rows.push_back({"no-identity", "idCard", identityNoDocumentTitle(t), identityNoDocumentSubtitle(t),
                    t.profileLoadedBadge(), "neutral"});
    return rows;
  }
  const OwnerIdentityCurrentState& current = *identity.current;
  if (profile.routingCountryCode) {
    rows.push_back({"routing", "globe", identityRoutingCountryTitle(t), utf8(*profile.routingCountryCode),
                    identityRoutingBadge(t), "neutral"});
  }
  for (const OwnerIdentityFieldState& field : current.fields) {
    const bool verified = field.provenance == OwnerIdentityFieldProvenance::verified;
    // Only the document type is a code that needs wording; the other values are shown as stored.
    const QString value = field.name == "document_type" ? identityDocumentTypeValue(t, field.value) : utf8(field.value);
    // The prefix keeps a field's key apart from the fixed keys, so a field named "expiry" wouldn't
    // clash with the expiry row.
    rows.push_back({QStringLiteral("field:") + utf8(field.name), identityFieldGlyph(field.name),
                    identityFieldTitle(t, field.name), value,
                    verified ? t.profileVerifiedBadge() : identityDeclaredLabel(t),
                    verified ? QStringLiteral("success") : QStringLiteral("neutral")});
  }
  // A selfie check without a result is shown like one that didn't pass.
  const bool selfiePassed = profile.verificationCheckSelfie.value_or(false);
  rows.push_back({"checks", "camera", identitySelfieTitle(t), identityChecksSubtitle(t, profile),
                  selfiePassed ? t.profileVerifiedBadge() : identityUnavailableLabel(t),
                  selfiePassed ? QStringLiteral("success") : QStringLiteral("neutral")});
  if (current.documentExpiresAt) {
    // Judged at the instant passed in, so the same profile can change from success to warning as
    // time goes on.
    const OwnerIdentityExpiryNotice notice = identity.expiryNoticeAt(now);
    rows.push_back({"expiry", "calendar", identityDocumentExpiryTitle(t), utcDate(*current.documentExpiresAt),
                    identityExpiryNoticeLabel(t, notice),
                    notice == OwnerIdentityExpiryNotice::none ? QStringLiteral("success") : QStringLiteral("warning")});
  }
  if (identity.pending) {
    rows.push_back({"pending", "refresh", identityUpdatePendingTitle(t), identityUpdatePendingDetail(t),
                    identityUpdatePendingBadge(t), "info"});
  }
  return rows;
}

// With nothing pending, an update may start whenever hosted sign-in is configured. With a
// candidate pending, it may start only to resume that candidate.
bool canStartProfileUpdate(bool hostedAuthConfigured, const ZelvaneKycProfileState& profile) {
  if (!hostedAuthConfigured) return false;
  const std::optional<OwnerIdentityPendingCandidateState>& pending = profile.ownerIdentity.pending;
  if (!pending) return true;
  // A candidate that was made for another purpose, or already has a version or archive state,
  // can't be resumed from here.
  if (pending->purpose != "PROFILE_UPDATE" || pending->versionState || pending->archiveSyncState) return false;
  // The comparison is exact, and a state outside this list refuses the start. A new resumable
  // state has to be added here before the button works for it.
  constexpr std::array<std::string_view, 6> kResumable = {"RESERVED",   "PROVIDER_PENDING", "REQUIRES_INPUT",
                                                          "PROCESSING", "VERIFIED",         "RECONCILIATION_PENDING"};
  for (const std::string_view state : kResumable) {
    if (pending->intentState == state) return true;
  }
  return false;
}

// Accepts only an absolute https address that has a host and no user name or password part. Strict
// parsing turns malformed text away instead of repairing it.
bool isOpenableIdentityVerificationUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  return url.isValid() && !url.isRelative() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty() &&
         url.userInfo().isEmpty();
}

// Makes a random version 4 UUID, used as the idempotency key of an update.
std::string newProfileUpdateUuid(SecureRandom& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes);
  // The high half of byte 6 becomes the version digit 4 and the low half stays random: 0xff turns
  // into 0x4f.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become 10, the UUID variant: 0xff turns into 0xbf, and that digit
  // is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

namespace detail {

// The first call decides; a later answer is wiped and no second signal goes out.
void IdentityPrompt::close(std::optional<std::string> answer) {
  if (closed_) {
    if (answer) wipe(*answer);
    return;
  }
  // Flag and answer are set before the signal, because a coroutine waiting on it may resume inside
  // emit and read both.
  closed_ = true;
  answer_ = std::move(answer);
  emit closed();
}

// Hands the answer over once. A moved-from optional still counts as holding a value, so it is
// reset, and a second call returns nothing.
std::optional<std::string> IdentityPrompt::takeAnswer() {
  std::optional<std::string> out = std::move(answer_);
  answer_.reset();
  return out;
}

}  // namespace detail

// One profile update: what every step needs to check that it is still current.
struct IdentityDocumentsSection::Attempt {
  Self self;
  Services services;
  ZelvaneLocalizations texts;
  // Empty until the session bootstrap has succeeded. run reads it after a failure to know whose
  // account to clear or clean up.
  std::optional<std::string> userId;

  // The attempt still counts: the section is shown, the generation is the
  // page's, and (when given) the runtime still holds the expected session.
  void require(const ZelvaneRuntimeSession* expected = nullptr) const {
    if (!isShown(self)) throw Invalidated();
    // Compares the present generation with the one kept in the services: with 4 kept and 5 now,
    // someone has signed in or out meanwhile and the attempt ends.
    if (services->currentAuthenticationGeneration() != services->authenticationGeneration) throw Invalidated();
    if (expected && !services->matchesRuntimeSession(*expected)) throw Invalidated();
  }

  // Awaits the task, then requires the attempt; a failure of the task gives
  // way to an invalidation of the attempt.
  template <typename T>
  QCoro::Task<T> guarded(QCoro::Task<T> task) const {
    // The failure is carried out of the handler so that success and failure both pass the check
    // below.
    std::exception_ptr failure;
    // The optional lets T be a type without a default constructor.
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    // Comes before the rethrow on purpose. If the task failed and the attempt is also outdated,
    // the caller sees Invalidated, and run then shows no error message.
    require();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
  // The same order as guarded, for tasks without a result to hold.
  QCoro::Task<void> guardedVoid(QCoro::Task<void> task) const {
    std::exception_ptr failure;
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    require();
    if (failure) std::rethrow_exception(failure);
  }

  // Passes while the view model's CURRENT identity is the baseline.
  void requireSameBaseline(const OwnerIdentityCurrentState& baseline) const {
    const std::optional<OwnerIdentityCurrentState> current = services->kycProfile().ownerIdentity.current;
    // Both parts are compared, so a new reconciliation of the same version also counts as a
    // change.
    if (!current || current->versionId != baseline.versionId ||
        current->archiveReconciledAt != baseline.archiveReconciledAt) {
      throw ZelvaneException(kProfileUpdateBaselineChanged);
    }
  }
};

// The services move into a shared, constant object. A running attempt holds its own reference and
// can finish its calls after the section has been destroyed.
IdentityDocumentsSection::IdentityDocumentsSection(IdentityDocumentsServices services, ZelvaneLocale locale,
                                                   std::function<UtcInstant()> now, QObject* parent)
    : QObject(parent),
      services_(std::make_shared<const IdentityDocumentsServices>(std::move(services))),
      // These texts pick their language by the locale's own code (English
      // for a language without its own wording), so the locale is kept as given.
      texts_(std::move(locale)),
      now_(std::move(now)) {}

IdentityDocumentsSection::~IdentityDocumentsSection() {
  // An attempt waiting on the dialog resumes now and must find the section gone.
  shown_ = false;
  promptKind_ = PromptKind::none;
  // The prompt is moved to a local first, which keeps it alive while its signal resumes the
  // waiting coroutine.
  if (std::shared_ptr<detail::IdentityPrompt> open = std::move(prompt_)) open->close(std::nullopt);
}

QVariantList IdentityDocumentsSection::rows() const {
  QVariantList out;
  for (const IdentityDocumentRow& row : rowList()) {
    QVariantMap map;
    map.insert(QStringLiteral("key"), row.key);
    map.insert(QStringLiteral("glyph"), row.glyph);
    map.insert(QStringLiteral("title"), row.title);
    map.insert(QStringLiteral("value"), row.value);
    map.insert(QStringLiteral("pill"), row.pill);
    map.insert(QStringLiteral("tone"), row.tone);
    out.append(map);
  }
  return out;
}

// Computed anew on each call from the current profile and time; nothing is cached, so changed() is
// enough to refresh the view.
std::vector<IdentityDocumentRow> IdentityDocumentsSection::rowList() const {
  return identityDocumentRows(texts_, services_->kycProfile(), now_());
}

bool IdentityDocumentsSection::hasCurrentIdentity() const {
  return services_->kycProfile().ownerIdentity.current.has_value();
}

// busy_ keeps a second attempt from running beside the first. The identity is checked once more in
// runSteps, because it can disappear while the attempt waits.
bool IdentityDocumentsSection::canStart() const {
  return !busy_ && hasCurrentIdentity() &&
         canStartProfileUpdate(services_->hostedAuthConfigured, services_->kycProfile());
}

QString IdentityDocumentsSection::actionLabel() const { return identityUpdateAction(texts_); }

QString IdentityDocumentsSection::promptKind() const {
  switch (promptKind_) {
    case PromptKind::password:
      return QStringLiteral("password");
    case PromptKind::mfa:
      return QStringLiteral("mfa");
    case PromptKind::none:
      break;
  }
  return QStringLiteral("none");
}

QString IdentityDocumentsSection::promptTitle() const {
  if (promptKind_ == PromptKind::password) return identityUpdateStepUpTitle(texts_);
  if (promptKind_ == PromptKind::mfa) return identityUpdateMfaTitle(texts_);
  return {};
}

QString IdentityDocumentsSection::promptFieldLabel() const {
  if (promptKind_ == PromptKind::password) return identityUpdatePasswordLabel(texts_);
  if (promptKind_ == PromptKind::mfa) return identityUpdateMfaLabel(texts_);
  return {};
}

QString IdentityDocumentsSection::cancelLabel() const { return identityCancelLabel(texts_); }
QString IdentityDocumentsSection::continueLabel() const { return identityUpdateContinueLabel(texts_); }

// An attempt already running keeps its own copy of the texts, so its messages stay in the language
// it began with.
void IdentityDocumentsSection::setLocale(const ZelvaneLocale& locale) {
  texts_ = ZelvaneLocalizations(locale);
  emit changed();
}

void IdentityDocumentsSection::startProfileUpdate() {
  // Checked here as well as in the view, so a second click before the button is disabled does
  // nothing.
  if (!canStart()) return;
  // Set before the launch: run may finish before launchDetached returns, and setting the flag
  // afterwards would leave the section busy for good.
  busy_ = true;
  emit changed();
  launchDetached(run(Self(this), services_, texts_), "Profile update");
}

void IdentityDocumentsSection::submitPrompt(const QString& text) {
  if (promptKind_ == PromptKind::none) return;
  // Spaces around a code are dropped, but a password is passed on as typed, since they may belong
  // to it. Empty text is still an answer and differs from a cancel.
  std::string answer = promptKind_ == PromptKind::mfa ? text.trimmed().toStdString() : text.toStdString();
  closePrompt(std::move(answer));
}

void IdentityDocumentsSection::cancelPrompt() { closePrompt(std::nullopt); }

// Views are counted, so when one view replaces another the section stays shown as long as either
// is attached.
void IdentityDocumentsSection::attachView() {
  ++views_;
  shown_ = true;
}

void IdentityDocumentsSection::detachView() {
  // A detach without a matching attach leaves the count at 0 instead of going negative.
  if (views_ > 0) --views_;
  if (views_ > 0) return;
  // Cleared before the prompt closes, so that the resumed attempt fails its next check as
  // invalidated rather than being read as a cancel by the user.
  shown_ = false;
  promptKind_ = PromptKind::none;
  if (std::shared_ptr<detail::IdentityPrompt> open = std::move(prompt_)) open->close(std::nullopt);
}

void IdentityDocumentsSection::closePrompt(std::optional<std::string> answer) {
  // All prompt state is emptied before close is called. The resumed coroutine may open its next
  // prompt right there, and clearing afterwards would erase it.
  std::shared_ptr<detail::IdentityPrompt> open = std::move(prompt_);
  prompt_.reset();
  const bool wasOpen = promptKind_ != PromptKind::none;
  promptKind_ = PromptKind::none;
  if (open) {
    open->close(std::move(answer));
  } else if (answer) {
    // No prompt is waiting for this answer, so it is wiped here.
    wipe(*answer);
  }
  if (wasOpen) emit changed();
}

// Runs the steps, sorts any failure into one outcome, reacts to it and clears busy. It works on
// the copies in its parameters and touches the section only through self, which may have become
// null after an await.
QCoro::Task<void> IdentityDocumentsSection::run(Self self, Services services, ZelvaneLocalizations texts) {
  auto attempt = std::make_shared<Attempt>(Attempt{self, services, texts, std::nullopt});
  std::exception_ptr failure;
  try {
    co_await runSteps(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  // The reaction is chosen first and carried out later, because C++ doesn't allow co_await inside
  // a catch handler.
  enum class Outcome { none, invalidated, providerRefused, accountClosing, failed };
  Outcome outcome = Outcome::none;
  QString providerMessage;
  if (failure) {
    try {
      // Handlers are tried in order, so the two specific types have to stay ahead of
      // std::exception.
      std::rethrow_exception(failure);
    } catch (const Invalidated&) {
      outcome = Outcome::invalidated;
    } catch (const KycProviderException& refusal) {
      outcome = Outcome::providerRefused;
      providerMessage = utf8(refusal.displayMessage());
    } catch (const std::exception& other) {
      // The closing reaction needs a user id. The same error before the bootstrap has supplied one
      // is treated as an ordinary failure.
      outcome = attempt->userId && isZelvaneAccountClosureInProgressError(failure) ? Outcome::accountClosing
                                                                                   : Outcome::failed;
      if (outcome == Outcome::failed) qWarning() << "Profile update failed:" << other.what();
    } catch (...) {
      outcome = Outcome::failed;
    }
  }
  // A failure of the reaction itself is held back until busy has been cleared, then passed to the
  // launcher.
  std::exception_ptr handlingFailure;
  try {
    if (outcome == Outcome::invalidated) {
      // Runs whether or not the section is shown; the user id may still be empty here.
      auto clear = services->clearInvalidatedAuthenticationAttempt(attempt->userId);
      co_await std::move(clear);
    } else if (outcome == Outcome::accountClosing) {
      auto closing = handleAccountClosingRefusal(attempt, *attempt->userId);
      co_await std::move(closing);
    } else if (outcome == Outcome::providerRefused && isShown(self)) {
      services->showSnackBar(providerMessage);
    } else if (outcome == Outcome::failed && isShown(self)) {
      services->showSnackBar(identityUpdateFailedLabel(texts));
    }
  } catch (...) {
    handlingFailure = std::current_exception();
  }
  // Busy clears also while no view shows the section: the next view finds
  // the button usable again.
  if (self) {
    self->busy_ = false;
    emit self->changed();
  }
  if (handlingFailure) std::rethrow_exception(handlingFailure);
}

// The steps depend on their order, since each uses what the one before obtained. A normal return
// means either that the update has started or that the user cancelled a prompt; every other end is
// an exception.
QCoro::Task<void> IdentityDocumentsSection::runSteps(std::shared_ptr<Attempt> attempt) {
  const Services& services = attempt->services;
  attempt->require();
  auto bootstrap = services->ensureBootstrapped();
  const std::optional<ZelvaneRuntimeSession> bootstrapped = co_await attempt->guarded(std::move(bootstrap));
  if (!bootstrapped) throw ZelvaneException(kProfileUpdateDeviceSessionRequired);
  const ZelvaneRuntimeSession runtimeSession = *bootstrapped;
  // Stored before the next check, so that an invalidation found there already carries the user id.
  attempt->userId = runtimeSession.userId();
  attempt->require(&runtimeSession);

  auto resolve = resolveStepUp(attempt);
  std::optional<ZelvaneSupabaseAuthSession> stepUp = co_await std::move(resolve);
  // A cancelled prompt ends the attempt quietly: run finds no failure and shows nothing.
  if (!stepUp) co_return;
  attempt->require(&runtimeSession);

  auto remember = services->rememberHostedSession(*stepUp, services->authenticationGeneration);
  co_await attempt->guardedVoid(std::move(remember));
  attempt->require(&runtimeSession);

  // The resolver is handed to another service, so it holds the attempt weakly and doesn't prolong
  // its life. If the attempt is gone when a code is asked for, the request ends as invalidated.
  std::weak_ptr<Attempt> weakAttempt = attempt;
  auto askCode = [weakAttempt,
                  runtimeSession](ZelvaneZ2EmailOtpRequest request) -> QCoro::Task<std::optional<std::string>> {
    std::shared_ptr<Attempt> current = weakAttempt.lock();
    if (!current) throw Invalidated();
    current->require(&runtimeSession);
    auto ask = current->services->askEmailCode(request);
    co_return co_await current->guarded(std::move(ask));
  };
  auto resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(std::move(askCode));
  auto refresh = services->refreshWithSupabaseStepUp(stepUp->user().email, resolver, stepUp->accessToken(),
                                                     runtimeSession.userId());
  const ZelvaneRuntimeSession session = co_await attempt->guarded(std::move(refresh));
  // From here on the refreshed session is the expected one; the bootstrapped session isn't checked
  // again.
  attempt->require(&session);

  const std::optional<OwnerIdentityCurrentState> current = services->kycProfile().ownerIdentity.current;
  if (!current) throw ZelvaneException(kProfileUpdateCurrentIdentityRequired);
  // A copy taken after the refresh. The intent is tied to this version, and a repeated start
  // compares the profile with it.
  const OwnerIdentityCurrentState baseline = *current;

  auto intentTask = intentFor(attempt, session.userId(), baseline);
  const ProfileUpdateIntentState intent = co_await attempt->guarded(std::move(intentTask));
  attempt->require(&session);

  const std::optional<std::string> routing = services->kycProfile().routingCountryCode;
  // Comes from the attempt's own texts, so a language change during the update doesn't reach the
  // provider request.
  const std::string locale = attempt->texts.locale().tagForm().toStdString();
  auto start = startProviderSession(attempt, baseline, session, intent, locale, routing, stepUp->accessToken());
  const KycProviderSession provider = co_await std::move(start);
  attempt->require(&session);

  // The link is optional; without one the flow goes straight on to reading the profile.
  if (provider.verificationUrl) {
    const QString address = utf8(*provider.verificationUrl);
    // Checked before the address is passed to openUrl. A refused address and a page that didn't
    // open end in the same error.
    if (!isOpenableIdentityVerificationUrl(address)) throw ZelvaneException(kProfileUpdateVerificationNotOpened);
    auto open = services->openUrl(QUrl(address, QUrl::StrictMode));
    const bool opened = co_await attempt->guarded(std::move(open));
    attempt->require(&session);
    if (!opened) throw ZelvaneException(kProfileUpdateVerificationNotOpened);
  }

  auto read = services->readKycProfile(session.sessionToken(), session.userId());
  ZelvaneKycProfileState fresh = co_await attempt->guarded(std::move(read));
  attempt->require(&session);
  // The profile is published only after the check, so a late answer can't overwrite the data of
  // another session.
  services->updateKycProfile(std::move(fresh));

  if (isShown(attempt->self)) services->showSnackBar(identityUpdateStartedLabel(attempt->texts));
}

// Returns a session that is strong enough for the update, or nothing if the user cancelled. A
// session already given in the services skips the password but not the e-mail comparison or the
// second factor.
QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> IdentityDocumentsSection::resolveStepUp(
    std::shared_ptr<Attempt> attempt) {
  const Services& services = attempt->services;
  // No made-up address: the owner's password only ever goes out with the account's own e-mail.
  const std::optional<std::string> accountEmail = services->accountEmail();
  if (isBlank(accountEmail)) throw ZelvaneException(kProfileUpdateStepUpUnavailable);
  std::optional<ZelvaneSupabaseAuthSession> candidate = services->givenSession;
  if (!candidate) {
    auto ask = prompt(attempt, PromptKind::password);
    std::optional<std::string> password = co_await attempt->guarded(std::move(ask));
    if (!password) co_return std::nullopt;
    // The failure is held so that the password is wiped after a refused sign-in just as after a
    // successful one.
    std::exception_ptr failure;
    try {
      auto signIn = services->signInWithPassword(*accountEmail, *password);
      candidate = co_await attempt->guarded(std::move(signIn));
    } catch (...) {
      failure = std::current_exception();
    }
    wipe(*password);
    if (failure) std::rethrow_exception(failure);
  }
  if (!candidate) throw ZelvaneException(kProfileUpdateStepUpUnavailable);
  // Case and surrounding spaces are ignored. The update must not go on with a session that belongs
  // to a different account.
  if (trimmedLower(candidate->user().email) != trimmedLower(*accountEmail)) {
    throw ZelvaneException(kProfileUpdateStepUpOtherAccount);
  }
  auto handoffTask = services->createMfaHandoff(*candidate);
  const ZelvaneSupabaseMfaHandoff handoff = co_await attempt->guarded(std::move(handoffTask));
  // No code is needed when the session is at aal2 already or can't be raised to it. Current aal1
  // with next aal1 returns here; current aal1 with next aal2 goes on to ask.
  if (handoff.currentLevel() == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2 ||
      handoff.nextLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) {
    co_return candidate;
  }
  const std::optional<ZelvaneSupabaseMfaFactor> factor = handoff.preferredFactor();
  if (!factor) throw ZelvaneException(kProfileUpdateMfaFactorRequired);
  auto askCode = prompt(attempt, PromptKind::mfa);
  const std::optional<std::string> code = co_await attempt->guarded(std::move(askCode));
  if (!code) co_return std::nullopt;
  auto challengeTask = services->createMfaChallenge(factor->id, *candidate);
  const ZelvaneSupabaseMfaChallenge challenge = co_await attempt->guarded(std::move(challengeTask));
  auto verify = services->verifyMfaChallenge(challenge.id, *code, factor->id, *candidate);
  ZelvaneSupabaseAuthSession verified = co_await attempt->guarded(std::move(verify));
  // The verified session is returned in place of the candidate, so later calls use the token
  // obtained with the second factor.
  co_return verified;
}

QCoro::Task<std::optional<std::string>> IdentityDocumentsSection::prompt(std::shared_ptr<Attempt> attempt,
                                                                         PromptKind kind) {
  Self self = attempt->self;
  if (!isShown(self)) co_return std::nullopt;
  // Only one prompt is open at a time; an older one ends as cancelled.
  self->closePrompt(std::nullopt);
  // The local reference keeps the prompt alive after closePrompt has emptied prompt_, so its
  // answer can still be taken.
  auto open = std::make_shared<detail::IdentityPrompt>();
  self->prompt_ = open;
  self->promptKind_ = kind;
  emit self->changed();
  // A listener of changed() may have answered already. Its closed signal would then be past, and
  // waiting for it would never end.
  if (!open->isClosed()) co_await qCoro(open.get(), &detail::IdentityPrompt::closed);
  co_return open->takeAnswer();
}

// Finds the intent to send. One stored for the same version is reused, so a retry after a failure
// or restart repeats the same idempotency key.
QCoro::Task<ProfileUpdateIntentState> IdentityDocumentsSection::intentFor(std::shared_ptr<Attempt> attempt,
                                                                          std::string userId,
                                                                          OwnerIdentityCurrentState baseline) {
  SharedPreferencesProfileUpdateIntentStateStore& intents = *attempt->services->intents;
  auto read = intents.read(userId);
  const std::optional<ProfileUpdateIntentState> stored = co_await std::move(read);
  if (stored) {
    if (stored->baselineVersionId == baseline.versionId) co_return *stored;
    // A different version may replace the stored one only if it was reconciled strictly later.
    // With 10:00 stored, a baseline from 10:05 gets a new intent, while one from 10:00 or 9:55 is
    // refused as older data.
    if (!(baseline.archiveReconciledAt > stored->baselineArchiveReconciledAt)) {
      throw ZelvaneException(kProfileUpdateBaselineNewer);
    }
    auto clear = intents.clear(userId);
    co_await std::move(clear);
  }
  auto create = createIntent(attempt, userId, baseline);
  co_return co_await std::move(create);
}

QCoro::Task<ProfileUpdateIntentState> IdentityDocumentsSection::createIntent(std::shared_ptr<Attempt> attempt,
                                                                             std::string userId,
                                                                             OwnerIdentityCurrentState baseline) {
  ProfileUpdateIntentState intent{newProfileUpdateUuid(*attempt->services->random), baseline.versionId,
                                  baseline.archiveReconciledAt};
  // The intent is stored before it is returned, so its key is on record before the provider start
  // uses it.
  auto write = attempt->services->intents->write(intent, userId);
  co_await std::move(write);
  co_return intent;
}

// Starts the provider session and makes one second try with a new key, in the single case that the
// server reports the intent as completed.
QCoro::Task<KycProviderSession> IdentityDocumentsSection::startProviderSession(
    std::shared_ptr<Attempt> attempt, OwnerIdentityCurrentState baseline, ZelvaneRuntimeSession session,
    ProfileUpdateIntentState intent, std::string locale, std::optional<std::string> routingCountryCode,
    std::string stepUpToken) {
  const Services& services = attempt->services;
  std::exception_ptr failure;
  try {
    auto start = services->kycStart(intent.idempotencyKey, locale, KycPurpose::profileUpdate, session.sessionToken(),
                                    session.userId(), routingCountryCode, stepUpToken);
    KycProviderSession provider = co_await attempt->guarded(std::move(start));
    co_return provider;
  } catch (...) {
    failure = std::current_exception();
  }
  // Other failures, an invalidation among them, go to the caller unchanged.
  if (!isCompletedIntentRefusal(failure)) std::rethrow_exception(failure);
  // The stored key belongs to an intent the server has finished: one new key, one more start.
  const auto requireAll = [attempt, session, baseline] {
    attempt->require(&session);
    attempt->requireSameBaseline(baseline);
  };
  requireAll();
  // The check is passed to clear as well as being made before and after it.
  auto clear = services->intents->clear(session.userId(), requireAll);
  co_await attempt->guardedVoid(std::move(clear));
  requireAll();
  auto create = createIntent(attempt, session.userId(), baseline);
  const ProfileUpdateIntentState replacement = co_await attempt->guarded(std::move(create));
  requireAll();
  // Outside the try block, so a second refusal goes to the caller and can't set off another round.
  auto again = services->kycStart(replacement.idempotencyKey, locale, KycPurpose::profileUpdate, session.sessionToken(),
                                  session.userId(), routingCountryCode, stepUpToken);
  KycProviderSession provider = co_await attempt->guarded(std::move(again));
  requireAll();
  co_return provider;
}

// Cleans up the local data and then signs out. A failed cleanup is only logged, so that it can't
// prevent the sign-out.
QCoro::Task<void> IdentityDocumentsSection::handleAccountClosingRefusal(std::shared_ptr<Attempt> attempt,
                                                                        std::string userId) {
  const Services& services = attempt->services;
  try {
    // A missing cleanup function takes the same path as a failing one. The exception is caught
    // just below.
    if (!services->purgeLocalAccountAfterDeletion) throw ZelvaneException("no local cleanup");
    auto purge = services->purgeLocalAccountAfterDeletion(userId);
    co_await std::move(purge);
  } catch (...) {
    // Logs the class name only, not the exception's own message.
    qDebug().noquote() << QString::fromStdString("Account closure refusal: the local cleanup failed (" +
                                                 currentFailureTypeName() + ").");
  }
  // With no view left to show the reason, a plain sign-out is used; otherwise the message goes
  // along with the sign-out. The section can become hidden during the cleanup, so this is checked
  // after it.
  if (!isShown(attempt->self)) {
    auto signOut = services->handleSignOut();
    co_await std::move(signOut);
    co_return;
  }
  auto leave = services->signOutLeavingMessage(attempt->texts.accountClosingSignInRefused());
  co_await std::move(leave);
}

}  // namespace zelvane
