/*
 * Runs a guarded change behind the code dialog and turns the server's answers into outcomes the
 * dialog can show. runOwnerChangeDialog binds one shared OwnerChangeFlow to the dialog's submit
 * and new-code callbacks. A submission tries the change first and asks the starter about the
 * challenge only after an invalid-code refusal. The flow's `active` flag must be on before the
 * dialog opens and off as soon as it goes, so that an operation that outlives the dialog starts no
 * further change.
 */
#include "app/recovery/zelvane_owner_change_code_flow.h"

#include <QDateTime>
#include <QUrl>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/with_timeout.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/screen_kit/dialog_host.h"

namespace zelvane {

QString zelvaneOwnerChangeLocalTime(UtcInstant instant) {
  constexpr std::int64_t minute = 60'000'000;
  std::int64_t us = instant.microsecondsSinceEpoch();
  std::int64_t remainder = us % minute;
  // `%` takes the sign of the dividend, so instants before 1970 give a negative remainder. For -1
  // us it becomes 59'999'999, and the next line then adds 1 us to reach 0.
  if (remainder < 0) remainder += minute;
  if (remainder != 0) us += minute - remainder;
  return QDateTime::fromMSecsSinceEpoch(us / 1000, Qt::LocalTime).toString(QStringLiteral("HH:mm"));
}

QString zelvaneOwnerChangeCodeLockedMessage(const ZelvaneLocalizations& texts, UtcInstant lockedUntil) {
  return texts.ownerChangeCodeLocked(zelvaneOwnerChangeLocalTime(lockedUntil));
}

namespace detail {
namespace {

// The change without a proof, after the server said no code is needed any more.
QCoro::Task<ZelvaneOwnerChangeOutcome> changeWithoutCode(std::shared_ptr<OwnerChangeFlow> flow) {
  // The dialog may have gone while the starter was being asked; the change must not be made after
  // that.
  if (!flow->active) {
    ZelvaneOwnerChangeOutcome invalid = ZelvaneOwnerChangeSubmitInvalid{};
    co_return invalid;
  }
  std::optional<ZelvaneOwnerChangeCodeProof> noProof;
  QCoro::Task<std::any> step = flow->change(noProof);
  // A time-out or failure here is not turned into an outcome: both callers await this outside any
  // try block, so it passes through them.
  std::any result = co_await withTimeout(std::move(step), kZelvaneOwnerChangeCallLimit, *flow->timing.scheduler);
  ZelvaneOwnerChangeOutcome done = ZelvaneOwnerChangeSubmitDone<std::any>{std::move(result)};
  co_return done;
}

// The code starter's answer, limited to 120 s; its refusals as Locked or Unavailable.
struct StarterAnswer {
  // askStarter fills exactly one of the two, so a caller that has ruled out `refusal` may
  // dereference `challenge`.
  std::optional<ZelvaneOwnerChangeCodeChallenge> challenge;
  std::optional<ZelvaneOwnerChangeOutcome> refusal;
};

QCoro::Task<StarterAnswer> askStarter(std::shared_ptr<OwnerChangeFlow> flow, bool newCode) {
  StarterAnswer answer;
  try {
    QCoro::Task<ZelvaneOwnerChangeCodeChallenge> ask = flow->starter(newCode);
    answer.challenge.emplace(
        co_await withTimeout(std::move(ask), kZelvaneOwnerChangeCallLimit, *flow->timing.scheduler));
  } catch (const ZelvaneOwnerChangeCodeLockedException& locked) {
    // Must stay ahead of the catch-all, which would otherwise report a lock as Unavailable and
    // lose its end time.
    answer.refusal.emplace(ZelvaneOwnerChangeSubmitLocked{locked.availableAt()});
  } catch (...) {
    // Takes in the 120 s time-out as well as any other failure of the starter.
    answer.refusal.emplace(ZelvaneOwnerChangeSubmitUnavailable{});
  }
  co_return answer;
}

}  // namespace

QCoro::Task<ZelvaneOwnerChangeOutcome> submitOwnerChange(std::shared_ptr<OwnerChangeFlow> flow,
                                                         ZelvaneOwnerChangeCodeProof proof) {
  std::optional<std::any> result;
  // co_await is not allowed inside a catch handler, so the failure is carried out of it and the
  // starter is asked below.
  std::exception_ptr failure;
  try {
    std::optional<ZelvaneOwnerChangeCodeProof> given = proof;
    QCoro::Task<std::any> step = flow->change(given);
    result.emplace(co_await withTimeout(std::move(step), kZelvaneOwnerChangeCallLimit, *flow->timing.scheduler));
  } catch (...) {
    failure = std::current_exception();
  }
  if (result) {
    ZelvaneOwnerChangeOutcome done = ZelvaneOwnerChangeSubmitDone<std::any>{std::move(*result)};
    co_return done;
  }
  // Anything but the invalid-code refusal, a time-out of the change included, is the caller's to
  // handle.
  if (!isZelvaneOwnerChangeCodeInvalid(failure)) std::rethrow_exception(failure);
  if (!flow->active) {
    ZelvaneOwnerChangeOutcome invalid = ZelvaneOwnerChangeSubmitInvalid{};
    co_return invalid;
  }
  // `false` checks on the current challenge without asking for another e-mail.
  StarterAnswer answer = co_await askStarter(flow, false);
  if (answer.refusal) co_return std::move(*answer.refusal);
  if (!answer.challenge->codeRequired) co_return co_await changeWithoutCode(flow);
  // The same id means the challenge still stands and the code was wrong; a different id means the
  // proof belonged to a challenge since replaced.
  if (answer.challenge->challengeId == proof.challengeId) {
    ZelvaneOwnerChangeOutcome invalid = ZelvaneOwnerChangeSubmitInvalid{};
    co_return invalid;
  }
  ZelvaneOwnerChangeOutcome replaced = ZelvaneOwnerChangeSubmitReplaced{std::move(*answer.challenge)};
  co_return replaced;
}

// Unlike submitOwnerChange, this does not compare ids: a challenge that needs a code is reported
// as Replaced even if its id is unchanged.
QCoro::Task<ZelvaneOwnerChangeOutcome> requestNewOwnerChangeCode(std::shared_ptr<OwnerChangeFlow> flow) {
  StarterAnswer answer = co_await askStarter(flow, true);
  if (answer.refusal) co_return std::move(*answer.refusal);
  if (!answer.challenge->codeRequired) co_return co_await changeWithoutCode(flow);
  ZelvaneOwnerChangeOutcome replaced = ZelvaneOwnerChangeSubmitReplaced{std::move(*answer.challenge)};
  co_return replaced;
}

QCoro::Task<std::optional<ZelvaneOwnerChangeOutcome>> runOwnerChangeDialog(ZelvaneOwnerChangeAction action,
                                                                           ZelvaneOwnerChangeCodeChallenge challenge,
                                                                           ZelvaneDialogContext context,
                                                                           std::shared_ptr<OwnerChangeFlow> flow) {
  flow->active = true;
  // The callbacks share ownership of the flow, so an operation still running after the dialog has
  // gone can read `active`.
  std::function<void()> closed = [flow] { flow->active = false; };
  ZelvaneOwnerChangeNewCodeRequester requestNewCode = [flow] { return requestNewOwnerChangeCode(flow); };
  ZelvaneOwnerChangeSubmitter submit = [flow](ZelvaneOwnerChangeCodeProof proof) {
    return submitOwnerChange(flow, std::move(proof));
  };
  const ZelvaneOwnerChangeTiming timing = flow->timing;
  co_return co_await showZelvaneOwnerChangeCodeDialogOutcome(action, std::move(challenge), std::move(context),
                                                             std::move(closed), std::move(requestNewCode),
                                                             std::move(submit), timing);
}

}  // namespace detail

QCoro::Task<std::optional<ZelvaneOwnerChangeOutcome>> showZelvaneOwnerChangeCodeDialogOutcome(
    ZelvaneOwnerChangeAction action, ZelvaneOwnerChangeCodeChallenge challenge, ZelvaneDialogContext context,
    std::function<void()> closed, ZelvaneOwnerChangeNewCodeRequester requestNewCode, ZelvaneOwnerChangeSubmitter submit,
    ZelvaneOwnerChangeTiming timing) {
  // Checked before the mounted test, so an unusable challenge fails even when the view is gone.
  if (!challenge.codeRequired || !challenge.challengeId) {
    throw ArgumentError("challenge", "must need a code and carry its id");
  }
  if (!context.isMounted()) co_return std::nullopt;
  // Shared with the controller, so the result can be read here after the route has gone.
  auto report = std::make_shared<detail::OwnerChangeDialogReport>();
  auto* controller = new ZelvaneOwnerChangeCodeDialogController(
      action, std::move(challenge), context.locale, std::move(requestNewCode), std::move(submit), timing, report);
  RouteSettings settings{QString::fromLatin1(kZelvaneOwnerChangeCodeDialogRoute), QVariant()};
  RouteContent content{controller,
                       QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/recovery/qml/ZelvaneOwnerChangeCodeDialog.qml"))};
  std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(std::move(settings), RouteKind::popup, std::move(content));
  // The route is built from the controller, so the controller can learn its route only now, before
  // it is shown.
  controller->attach(context.navigator, route);
  DialogHost host(*context.navigator);
  co_await host.showRoute(route);
  // Must come before the wait for a pending operation: that operation then finds the flow inactive
  // and stops after its current call.
  if (closed) closed();
  if (report->failure) std::rethrow_exception(report->failure);
  if (report->result) co_return std::optional<ZelvaneOwnerChangeOutcome>(*report->result);
  // This copy keeps the operation alive while the awaiter holds a bare pointer to it.
  const std::shared_ptr<detail::OwnerChangePendingOperation> pending = report->pending;
  if (pending) {
    detail::OwnerChangePendingOperation::Awaiter untilFinished{pending.get()};
    co_await untilFinished;
    // With the dialog gone nobody can act on Invalid, Replaced, Locked or Unavailable, so these
    // end as nothing.
    if (pending->outcome && std::holds_alternative<ZelvaneOwnerChangeSubmitDone<std::any>>(*pending->outcome)) {
      co_return std::optional<ZelvaneOwnerChangeOutcome>(*pending->outcome);
    }
  }
  co_return std::nullopt;
}

}  // namespace zelvane
