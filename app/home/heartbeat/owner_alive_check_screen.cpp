/*
 * Runs the alive check behind one link: it reads the route and session, looks at the server's
 * heartbeat state, asks for the password and runs the check-in. A Z7 result is then compared with
 * a fresh server read, while a legacy rotation is sent for confirmation. State lives in a core
 * shared by the QObject and the running coroutine, so a run can finish after the object is
 * destroyed. Presses go through runConfirmation, which admits one run at a time and turns what
 * runSteps throws into the shown failure. The pending fields carry an attempt from a failed run
 * into the next.
 */
#include "app/home/heartbeat/owner_alive_check_screen.h"

#include "app/home/heartbeat/owner_alive_check_services.h"

#include <QTimeZone>

#include <algorithm>
#include <utility>
#include <variant>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/design/zds_colors.h"
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"
#include "app/home/heartbeat/owner_alive_check_route.h"
#include "app/home/heartbeat/owner_alive_check_texts.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {
namespace detail {

struct OwnerAliveCheckCore {
  // Held in the core because a run still calls these after the screen is destroyed. Runs
  // dereference restoreLatch, so it must outlive the last of them.
  OwnerAliveCheckServices services;
  QString routeName;
  // The screen is shown: its state may change.
  bool shown = true;
  // A run is in flight.
  bool running = false;
  std::function<void()> notify;

  // True from construction, so restore() cannot start a run ahead of the one viewShown()
  // schedules.
  bool busy = true;
  bool confirmed = false;
  std::optional<QString> errorText;
  std::optional<Z7HeartbeatOutcomeKind> outcome;

  // One attempt, reused by the next run after a failure other than a 409. The two ids are made
  // once a password was typed. The rotation and its frequency are set together when a legacy
  // check-in returned, and a set rotation makes the next run skip the password.
  std::optional<std::string> pendingIdempotencyKey;
  std::optional<std::string> pendingOperationId;
  std::optional<std::int64_t> pendingFrequencyDays;
  std::optional<VaultReleaseHeartbeatRotationPayload> pendingRotation;

  void changed() const {
    if (shown && notify) notify();
  }
  void clearPendingAttempt() {
    pendingIdempotencyKey.reset();
    pendingOperationId.reset();
    pendingFrequencyDays.reset();
    pendingRotation.reset();
  }
  const OwnerAliveCheckTexts& texts() const {
    return OwnerAliveCheckTexts::forLanguageCode(services.locale.languageCode());
  }
};

}  // namespace detail

namespace {

using Core = detail::OwnerAliveCheckCore;

std::optional<QDateTime> utcTime(const std::optional<UtcInstant>& at) {
  if (!at) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(at->millisecondsSinceEpoch(), QTimeZone::utc());
}

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Overwrites the characters in place where this copy is the only one.
void wipeText(QString& value) {
  // Calling data() on a shared QString would first make a private copy and the zeros would land in
  // that copy, so a shared string is only released.
  if (value.isDetached()) std::fill(value.data(), value.data() + value.size(), QChar(u'\0'));
  value.clear();
}

void wipeText(std::string& value) {
  std::fill(value.begin(), value.end(), '\0');
  value.clear();
}

// Holds the one copy of the password for the call and wipes it however the call ends.
struct PasswordCopy {
  std::string value;
  ~PasswordCopy() { wipeText(value); }
};

void finishConfirmed(Core& core) {
  // Cleared before the shown check: the attempt is finished even when no screen is left to display
  // it.
  core.clearPendingAttempt();
  if (!core.shown) return;
  core.confirmed = true;
  core.busy = false;
  core.changed();
}

// What the run failed with decides the text and whether the attempt stays.
void finishFailed(Core& core, const std::exception_ptr& failure) {
  bool conflict = false;
  try {
    // Rethrowing gives access to the type behind the exception_ptr. Anything but an API 409 leaves
    // the attempt in place for a retry.
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    conflict = e.statusCode() == 409;
  } catch (...) {
  }
  if (conflict) core.clearPendingAttempt();
  if (!core.shown) return;
  core.outcome = z7HeartbeatOutcomeKindOf(failure);
  core.busy = false;
  core.errorText = core.outcome ? z7HeartbeatOutcomeText(core.services.locale.languageCode(), *core.outcome)
                                : text(core.texts().genericFailure);
  core.changed();
}

// Needs pendingRotation to be set. The arguments are taken by value so that they live in the
// coroutine frame across the awaits. The server accepts the rotation first, then the new vault key
// is stored, then the state is read back. A failure at any of these steps throws with the rotation
// still in the core, and the next run resumes here.
QCoro::Task<void> runLegacyConfirmation(std::shared_ptr<Core> core, OwnerAliveCheckRoute route, std::string userId,
                                        std::string sessionToken, std::int64_t frequencyDays) {
  if (!core->pendingIdempotencyKey) core->pendingIdempotencyKey = core->services.newIdempotencyKey();
  OwnerAliveCheckConfirmation confirmation;
  confirmation.userId = userId;
  confirmation.triggerId = route.triggerId;
  confirmation.sessionToken = sessionToken;
  confirmation.expectedGeneration = route.generation;
  confirmation.frequencyDays = frequencyDays;
  confirmation.idempotencyKey = *core->pendingIdempotencyKey;
  // Copied, not moved: a retry after a failed send has to send the same materials again.
  confirmation.materials = core->pendingRotation->materials;
  confirmation.reencryptedPackages = core->pendingRotation->reencryptedPackages;
  const OwnerAliveCheckReceipt receipt = co_await core->services.confirmOwnerAliveCheck(std::move(confirmation));
  co_await core->services.writePackageKey(core->pendingRotation->newVaultKey, userId);
  const ZelvaneHeartbeatState server = co_await core->services.getUserHeartbeat(sessionToken, userId);
  if (core->services.confirmVaultReleaseMaterials) core->services.confirmVaultReleaseMaterials();
  if (core->services.hydrateHeartbeat) {
    // The server's times win and the receipt's fill the gaps: with no nextCheckInAt from the
    // server, receipt.nextCheckInAt is used.
    core->services.hydrateHeartbeat(
        static_cast<int>(server.heartbeatFrequencyDays),
        utcTime(server.lastCheckInAt ? server.lastCheckInAt : std::optional<UtcInstant>(receipt.confirmedAt)),
        utcTime(server.nextCheckInAt ? server.nextCheckInAt : std::optional<UtcInstant>(receipt.nextCheckInAt)),
        server.ownerReleaseGeneration);
  }
  finishConfirmed(*core);
}

// The steps of one run; throws what the run failed with.
QCoro::Task<void> runSteps(std::shared_ptr<Core> core) {
  // Parsed before the first service call, so a bad link such as generation=0 throws without
  // reaching the session or the server.
  const OwnerAliveCheckRoute route = ownerAliveCheckRouteFromName(core->routeName);
  const std::optional<ZelvaneRuntimeSession> session = co_await core->services.ensureBootstrapped();
  if (!session) throw StateError(kOwnerAliveCheckSessionRequired);
  const std::string userId = session->userId();
  const std::string sessionToken = session->sessionToken();

  const ZelvaneHeartbeatState heartbeat = co_await core->services.getUserHeartbeat(sessionToken, userId);
  // The first blocked read arms the latch and stops. A later press that still finds it armed for
  // this user falls through to the password and the check-in.
  if (heartbeat.keyAuthorityHeartbeat && heartbeat.keyAuthorityHeartbeat->needsSupport() &&
      !core->services.restoreLatch->isArmed(userId)) {
    // The next press runs the check-in that repairs it.
    core->services.restoreLatch->arm(userId);
    throw Z7HeartbeatRestoreRequiredException();
  }
  // With a rotation pending its own frequency wins: made for 60 days, it is confirmed with 60 even
  // if the server now says 30.
  const std::int64_t frequencyDays = core->pendingFrequencyDays.value_or(heartbeat.heartbeatFrequencyDays);

  if (!core->pendingRotation) {
    // The screen may have gone during the awaits above, and then nobody is asked for a password.
    if (!core->shown) throw StateError(kOwnerAliveCheckScreenInactive);
    std::optional<QString> typed = co_await core->services.promptForPassword();
    PasswordCopy password;
    if (typed) {
      password.value = typed->toStdString();
      wipeText(*typed);
    }
    // A cancelled prompt and an empty input both end here, before new ids are made, so neither
    // starts an attempt.
    if (password.value.empty()) throw StateError(kOwnerAliveCheckPasswordCancelled);
    if (!core->pendingIdempotencyKey) core->pendingIdempotencyKey = core->services.newIdempotencyKey();
    if (!core->pendingOperationId) core->pendingOperationId = core->services.newOperationId();
    const std::optional<std::string> stepUp = co_await core->services.resolveStepUpAccessToken(userId);

    VaultReleaseHeartbeatRequest request;
    request.userId = userId;
    request.sessionToken = sessionToken;
    request.operationId = *core->pendingOperationId;
    request.idempotencyKey = *core->pendingIdempotencyKey;
    request.expectedGeneration = route.generation;
    request.frequencyDays = frequencyDays;
    // The request's copy goes to the check-in; this one is wiped when the step ends.
    request.password = password.value;
    request.stepUpAccessToken = stepUp;
    VaultReleaseHeartbeatExecution execution =
        co_await core->services.runHeartbeatWithOwnerConfirmation(std::move(request));

    if (auto* z7 = std::get_if<Z7VaultReleaseHeartbeatExecution>(&execution)) {
      const ZelvaneZ7HeartbeatFinalReadback readback = z7->result.finalReadback;
      // The current session may carry another token after the run. It is used only if it belongs
      // to the same user; otherwise the token from the start is kept.
      const std::optional<ZelvaneRuntimeSession> current =
          core->services.currentSession ? core->services.currentSession() : std::nullopt;
      const std::string readToken = current && current->userId() == userId ? current->sessionToken() : sessionToken;
      const ZelvaneHeartbeatState server = co_await core->services.getUserHeartbeat(readToken, userId);
      // The result counts only once the server shows it: a readback with generation 5 against a
      // server still at 4 throws, and since that is no 409 the attempt stays.
      if (server.ownerReleaseGeneration != readback.ownerReleaseGeneration ||
          server.heartbeatFrequencyDays != readback.heartbeatFrequencyDays) {
        throw StateError(kOwnerAliveCheckReadbackMismatch);
      }
      if (core->services.confirmVaultReleaseMaterials) core->services.confirmVaultReleaseMaterials();
      if (core->services.hydrateHeartbeat) {
        core->services.hydrateHeartbeat(
            static_cast<int>(readback.heartbeatFrequencyDays),
            utcTime(server.lastCheckInAt ? server.lastCheckInAt : std::optional<UtcInstant>(readback.confirmedAt)),
            utcTime(server.nextCheckInAt ? server.nextCheckInAt : std::optional<UtcInstant>(readback.nextCheckInAt)),
            readback.ownerReleaseGeneration);
      }
      finishConfirmed(*core);
      co_return;
    }
    // Moved into the core before the confirmation is sent, so a failed send does not cost another
    // password prompt and check-in.
    core->pendingRotation = std::move(std::get<LegacyVaultReleaseHeartbeatExecution>(execution).payload);
    core->pendingFrequencyDays = frequencyDays;
  }
  co_await runLegacyConfirmation(core, route, userId, sessionToken, frequencyDays);
}

QCoro::Task<void> runConfirmation(std::shared_ptr<Core> core) {
  if (!core->shown || core->running) co_return;
  core->running = true;
  core->busy = true;
  core->errorText.reset();
  core->outcome.reset();
  core->changed();
  std::exception_ptr failure;
  try {
    co_await runSteps(core);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before finishFailed emits changed(), so a slot that calls retry() at once is not
  // refused.
  core->running = false;
  if (failure) finishFailed(*core, failure);
}

}  // namespace

OwnerAliveCheckScreen::OwnerAliveCheckScreen(OwnerAliveCheckServices services, QString routeName, QObject* parent)
    : QObject(parent), core_(std::make_shared<Core>()) {
  core_->services = std::move(services);
  core_->routeName = std::move(routeName);
  core_->notify = [this] { emit changed(); };
}

OwnerAliveCheckScreen::~OwnerAliveCheckScreen() {
  // A run in flight keeps the core through its own shared_ptr. It sees shown as false and leaves
  // the display state alone; notify has to go because it captures this.
  core_->shown = false;
  core_->notify = nullptr;
}

bool OwnerAliveCheckScreen::busy() const { return core_->busy; }
bool OwnerAliveCheckScreen::confirmed() const { return core_->confirmed; }

QString OwnerAliveCheckScreen::title() const {
  return text(core_->confirmed ? core_->texts().titleConfirmed : core_->texts().titlePending);
}

QString OwnerAliveCheckScreen::body() const {
  return text(core_->confirmed ? core_->texts().bodyConfirmed : core_->texts().bodyPending);
}

QString OwnerAliveCheckScreen::errorText() const { return core_->errorText.value_or(QString()); }
std::optional<Z7HeartbeatOutcomeKind> OwnerAliveCheckScreen::outcome() const { return core_->outcome; }

int OwnerAliveCheckScreen::noticeTone() const {
  if (!core_->outcome) return static_cast<int>(ZdsTone::critical);
  return static_cast<int>(*core_->outcome == Z7HeartbeatOutcomeKind::settling ? ZdsTone::info : ZdsTone::warning);
}

bool OwnerAliveCheckScreen::showsRestoreAction() const {
  return core_->errorText && core_->outcome == Z7HeartbeatOutcomeKind::restoreRequired;
}

QString OwnerAliveCheckScreen::restoreLabel() const {
  return z7HeartbeatRestoreActionLabel(core_->services.locale.languageCode());
}

QString OwnerAliveCheckScreen::retryLabel() const { return text(core_->texts().retry); }
QString OwnerAliveCheckScreen::localeTag() const {
  return ZelvaneLocaleRegistry::toLanguageTag(core_->services.locale);
}
bool OwnerAliveCheckScreen::rightToLeft() const { return core_->services.locale.textDirection() == Qt::RightToLeft; }

void OwnerAliveCheckScreen::viewShown() {
  // A weak pointer, so a callback waiting for the frame neither keeps the core alive nor starts a
  // run once the screen is gone.
  const std::weak_ptr<Core> weak = core_;
  auto start = [weak] {
    if (const std::shared_ptr<Core> core = weak.lock()) launchDetached(runConfirmation(core), "Alive check");
  };
  if (core_->services.frames) {
    core_->services.frames->addPostFrameCallback(std::move(start));
  } else {
    start();
  }
}

void OwnerAliveCheckScreen::retry() {
  // An error text exists only after a failed run, so this also refuses before the first run and
  // after a success.
  if (!core_->errorText || core_->running) return;
  launchDetached(runConfirmation(core_), "Alive check");
}

void OwnerAliveCheckScreen::restore() {
  if (core_->busy || core_->running) return;
  launchDetached(runConfirmation(core_), "Alive check");
}

void OwnerAliveCheckScreen::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  if (locale && core_->services.onLocaleChanged) core_->services.onLocaleChanged(*locale);
}

void OwnerAliveCheckScreen::setLocale(const ZelvaneLocale& locale) {
  core_->services.locale = locale;
  core_->changed();
}

QCoro::Task<void> OwnerAliveCheckScreen::confirmAlive() { return runConfirmation(core_); }

std::optional<std::string> OwnerAliveCheckScreen::pendingIdempotencyKey() const { return core_->pendingIdempotencyKey; }
std::optional<std::string> OwnerAliveCheckScreen::pendingOperationId() const { return core_->pendingOperationId; }
bool OwnerAliveCheckScreen::hasPendingRotation() const { return core_->pendingRotation.has_value(); }

}  // namespace zelvane
