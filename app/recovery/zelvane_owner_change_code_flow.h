// The owner-change code: four owner changes (adding a beneficiary, changing
// a beneficiary's delivery e-mail, removing a beneficiary, changing the
// check-in interval) may need a one-time 6-digit code that the server
// e-mails to the account address. runZelvaneOwnerChangeWithCode wraps one
// such change: it asks the server whether a code is needed, shows the code
// dialog when it is, submits the change with the code proof, and handles
// wrong, replaced and locked codes, new-code requests and a server that
// cannot send the e-mail.
//
// Every call made from the dialog is limited to 120 s (the late result is
// dropped); the first code request and a change that needs no code keep only
// the HTTP layer's own transfer limit. The code never reaches a log.
#pragma once

#include <QCoroTask>

#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/screen_kit/zelvane_dialog_context.h"

namespace zelvane {

// The owner cancelled the code dialog, or the view that asked was gone.
class ZelvaneOwnerChangeCancelledException : public ZelvaneException {
 public:
  ZelvaneOwnerChangeCancelledException() : ZelvaneException("ZelvaneOwnerChangeCancelledException") {}
};

// The outcome of one submission or new-code request.
template <typename T>
struct ZelvaneOwnerChangeSubmitDone {
  T result;
};
struct ZelvaneOwnerChangeSubmitInvalid {};  // the code was wrong, or the flow has ended
struct ZelvaneOwnerChangeSubmitReplaced {   // the server issued or resumed another challenge
  ZelvaneOwnerChangeCodeChallenge challenge;
};
struct ZelvaneOwnerChangeSubmitLocked {  // too many wrong codes: new codes only after `until`
  UtcInstant until;
};
struct ZelvaneOwnerChangeSubmitUnavailable {};  // the code e-mail could not be handled now

template <typename T>
using ZelvaneOwnerChangeSubmit =
    std::variant<ZelvaneOwnerChangeSubmitDone<T>, ZelvaneOwnerChangeSubmitInvalid, ZelvaneOwnerChangeSubmitReplaced,
                 ZelvaneOwnerChangeSubmitLocked, ZelvaneOwnerChangeSubmitUnavailable>;

// The dialog works on the change's result without knowing its type.
using ZelvaneOwnerChangeOutcome = ZelvaneOwnerChangeSubmit<std::any>;

// The change, given the proof or nothing when no code is needed.
template <typename T>
using ZelvaneOwnerChangeOperation = std::function<QCoro::Task<T>(std::optional<ZelvaneOwnerChangeCodeProof>)>;
// Asks the server for a code challenge; `newCode` asks for a new e-mail.
using ZelvaneOwnerChangeCodeStarter = std::function<QCoro::Task<ZelvaneOwnerChangeCodeChallenge>(bool newCode)>;

// Where the flow's timers and time come from. Both must outlive the flow.
struct ZelvaneOwnerChangeTiming {
  Scheduler* scheduler = nullptr;
  const Clock* clock = nullptr;
};

inline constexpr Duration kZelvaneOwnerChangeCallLimit = std::chrono::seconds(120);
inline constexpr Duration kZelvaneOwnerChangeNewCodeDelay = std::chrono::seconds(60);

// The instant in local time as "HH:mm" (24-hour), rounded up to the next whole
// minute when it has seconds or fractions of a second.
QString zelvaneOwnerChangeLocalTime(UtcInstant instant);

// The wording of a locked-code refusal, with the lock's end as local time.
QString zelvaneOwnerChangeCodeLockedMessage(const ZelvaneLocalizations& texts, UtcInstant lockedUntil);

// What the dialog calls: both limited to 120 s and never failing for the
// code starter's refusals (they become Locked or Unavailable).
using ZelvaneOwnerChangeNewCodeRequester = std::function<QCoro::Task<ZelvaneOwnerChangeOutcome>()>;
using ZelvaneOwnerChangeSubmitter = std::function<QCoro::Task<ZelvaneOwnerChangeOutcome>(ZelvaneOwnerChangeCodeProof)>;

// Shows the code dialog for a challenge that needs a code and carries its id
// (else ArgumentError "challenge": "must need a code and carry its id") and
// waits until it goes. Completes with the Done outcome, or nothing (the
// calling view gone, cancelled, closed). `closed` is called once, however the
// dialog ended. A failure the dialog reported is rethrown. When the dialog
// went while an operation it started was still running, that operation is
// awaited and its Done outcome returned.
QCoro::Task<std::optional<ZelvaneOwnerChangeOutcome>> showZelvaneOwnerChangeCodeDialogOutcome(
    ZelvaneOwnerChangeAction action, ZelvaneOwnerChangeCodeChallenge challenge, ZelvaneDialogContext context,
    std::function<void()> closed, ZelvaneOwnerChangeNewCodeRequester requestNewCode, ZelvaneOwnerChangeSubmitter submit,
    ZelvaneOwnerChangeTiming timing);

namespace detail {

using ErasedOwnerChange = ZelvaneOwnerChangeOperation<std::any>;

// One run of the flow: the change, the code starter and whether the dialog is still up.
struct OwnerChangeFlow {
  ErasedOwnerChange change;
  ZelvaneOwnerChangeCodeStarter starter;
  ZelvaneOwnerChangeTiming timing;
  bool active = false;
};

QCoro::Task<ZelvaneOwnerChangeOutcome> submitOwnerChange(std::shared_ptr<OwnerChangeFlow> flow,
                                                         ZelvaneOwnerChangeCodeProof proof);
QCoro::Task<ZelvaneOwnerChangeOutcome> requestNewOwnerChangeCode(std::shared_ptr<OwnerChangeFlow> flow);
QCoro::Task<std::optional<ZelvaneOwnerChangeOutcome>> runOwnerChangeDialog(ZelvaneOwnerChangeAction action,
                                                                           ZelvaneOwnerChangeCodeChallenge challenge,
                                                                           ZelvaneDialogContext context,
                                                                           std::shared_ptr<OwnerChangeFlow> flow);

template <typename T>
QCoro::Task<std::any> eraseOwnerChange(ZelvaneOwnerChangeOperation<T> change,
                                       std::optional<ZelvaneOwnerChangeCodeProof> proof) {
  if constexpr (std::is_void_v<T>) {
    co_await change(std::move(proof));
    co_return std::any();
  } else {
    T result = co_await change(std::move(proof));
    co_return std::any(std::move(result));
  }
}

}  // namespace detail

// Runs one owner change that the server may guard with a code (see above).
// Fails with ZelvaneOwnerChangeCancelledException when the dialog ends
// without the change made; a failure of the change other than the
// invalid-code refusal is passed on as it is.
template <typename T>
QCoro::Task<T> runZelvaneOwnerChangeWithCode(ZelvaneDialogContext context, ZelvaneOwnerChangeOperation<T> change,
                                             ZelvaneOwnerChangeCodeStart start, ZelvaneOwnerChangeCodeStarter starter,
                                             ZelvaneOwnerChangeTiming timing) {
  const ZelvaneOwnerChangeCodeChallenge first = co_await starter(false);
  if (!first.codeRequired) {
    std::optional<ZelvaneOwnerChangeCodeProof> noProof;
    if constexpr (std::is_void_v<T>) {
      co_await change(noProof);
      co_return;
    } else {
      co_return co_await change(noProof);
    }
  }
  if (!context.isMounted()) throw ZelvaneOwnerChangeCancelledException();
  auto flow = std::make_shared<detail::OwnerChangeFlow>();
  flow->change = [change](std::optional<ZelvaneOwnerChangeCodeProof> proof) {
    return detail::eraseOwnerChange<T>(change, std::move(proof));
  };
  flow->starter = std::move(starter);
  flow->timing = timing;
  const std::optional<ZelvaneOwnerChangeOutcome> outcome =
      co_await detail::runOwnerChangeDialog(start.action, first, std::move(context), flow);
  if (!outcome) throw ZelvaneOwnerChangeCancelledException();
  if constexpr (!std::is_void_v<T>) {
    co_return std::any_cast<T>(std::get<ZelvaneOwnerChangeSubmitDone<std::any>>(*outcome).result);
  }
}

}  // namespace zelvane
