/*
 * Follows a numbered stream of security snapshots that the native side sends over a method
 * channel, and derives from it whether pairing may be shown. Connecting installs the handler, asks
 * for a snapshot, waits until the events have caught up with it and the purges are done, and then
 * acknowledges the latest event. Each event must parse and must continue the one before it; loss
 * events start the loss callback as a purge, and purges are linked so that one failure reaches the
 * later ones. A breach or time-out ends in failClosed, and a failed admission never recovers.
 * Pending steps share the state, so they recheck it after waiting.
 */
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"

#include <dlfcn.h>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "app/core/async/shared_task.h"
#include "app/core/async/with_timeout.h"

namespace zelvane {

namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// These kinds raise the epoch by one and start a purge when received.
bool isLossKind(const std::string& kind) {
  return kind == "inactive" || kind == "hidden" || kind == "destroyed" || kind == "failure" || kind == "system-loss";
}

// Takes integer variants only: a double or a numeric string gives none. An unsigned value above
// the signed maximum is refused, as the cast would make it negative.
std::optional<std::int64_t> integerOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
      return value.toLongLong();
    case QMetaType::UInt:
      return static_cast<std::int64_t>(value.toUInt());
    case QMetaType::ULongLong:
      if (value.toULongLong() > static_cast<unsigned long long>(kMaxInt64)) return std::nullopt;
      return static_cast<std::int64_t>(value.toULongLong());
    default:
      return std::nullopt;
  }
}

// Checks the type first because toBool would also convert numbers and strings.
std::optional<bool> boolOf(const QVariant& value) {
  if (value.typeId() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

std::optional<std::string> stringOf(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

// One caller waiting for the event stream; completing it resumes the caller once.
struct Waiter {
  bool completed = false;
  std::coroutine_handle<> handle;
  void complete() {
    // The flag is set before resuming, so a nested call made by the resumed code returns here.
    // With no handle stored yet, the flag alone is enough: await_ready then skips the suspension.
    if (completed) return;
    completed = true;
    if (auto waiting = std::exchange(handle, nullptr)) waiting.resume();
  }
};

struct WaiterAwaiter {
  std::shared_ptr<Waiter> waiter;
  bool await_ready() const { return waiter->completed; }
  void await_suspend(std::coroutine_handle<> handle) { waiter->handle = handle; }
  void await_resume() const {}
};

// The coroutine holds its own share of the waiter, so the waiter lives as long as the wait, even
// after the state has dropped it from its list.
QCoro::Task<void> waitFor(std::shared_ptr<Waiter> waiter) {
  WaiterAwaiter awaiter{waiter};
  co_await awaiter;
}

// Seeds the purge chain, so the first purge has a predecessor to await like any other.
QCoro::Task<void> completed() { co_return; }

std::uint32_t methodCodeOf(const QString& method) {
  if (method == "connect") return 1;
  if (method == "acknowledge") return 2;
  if (method == "snapshot") return 3;
  return 0;
}

}  // namespace

// Gives the position in the list plus one, so "initial" is 1 and "cancelled" is 12; an unknown
// kind gives 0. The codes go into the progress flags, so reordering the list changes what is
// recorded.
std::uint32_t windowsPairingKindCode(const std::string& kind) {
  static const char* const kinds[] = {"initial",   "foreground",   "inactive",    "hidden",
                                      "destroyed", "failure",      "system-loss", "system-recovery",
                                      "request",   "verification", "consumed",    "cancelled"};
  // The bound has to match the number of entries in the list.
  for (std::uint32_t i = 0; i < 12; ++i)
    if (kind == kinds[i]) return i + 1;
  return 0;
}

// All or nothing: one missing, wrongly typed or inconsistent field gives none, never a partly
// filled snapshot.
std::optional<WindowsPairingSecuritySnapshot> WindowsPairingSecuritySnapshot::parse(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = value.toMap();
  const auto field = [&map](const char* key) { return map.value(QString::fromLatin1(key)); };
  const char* required[] = {"root",       "sequence", "epoch",    "systemLoss", "kind",
                            "foreground", "visible",  "coverage", "verified",   "consumed"};
  for (const char* key : required)
    if (!map.contains(QString::fromLatin1(key))) return std::nullopt;
  WindowsPairingSecuritySnapshot snapshot;
  const auto root = stringOf(field("root"));
  const auto sequence = integerOf(field("sequence"));
  const auto epoch = integerOf(field("epoch"));
  const auto systemLoss = integerOf(field("systemLoss"));
  const auto kind = stringOf(field("kind"));
  const auto foreground = boolOf(field("foreground"));
  const auto visible = boolOf(field("visible"));
  const auto coverage = boolOf(field("coverage"));
  const auto verified = boolOf(field("verified"));
  const auto consumed = boolOf(field("consumed"));
  if (!root || !sequence || !epoch || !systemLoss || !kind || !foreground || !visible || !coverage || !verified ||
      !consumed) {
    return std::nullopt;
  }
  // A missing or null request both mean that there is none, which is why the key is not among the
  // required ones. A value of another type rejects the whole snapshot.
  const QVariant request = field("request");
  if (request.isValid() && !request.isNull()) {
    const auto number = integerOf(request);
    if (!number) return std::nullopt;
    snapshot.request = number;
  }
  snapshot.root = *root;
  snapshot.sequence = *sequence;
  snapshot.epoch = *epoch;
  snapshot.systemLoss = *systemLoss;
  snapshot.kind = *kind;
  snapshot.foreground = *foreground;
  snapshot.visible = *visible;
  snapshot.coverage = *coverage;
  snapshot.verified = *verified;
  snapshot.consumed = *consumed;
  // The system loss is a mask of four bits, hence 0 to 15. Sequences start at 1, epochs at 0.
  if (snapshot.root.empty() || snapshot.sequence <= 0 || snapshot.epoch < 0 || snapshot.systemLoss < 0 ||
      snapshot.systemLoss > 15) {
    return std::nullopt;
  }
  // While a loss bit is set, no request, verification or consumption may stand. Consumption in
  // turn needs both a request and its verification.
  if (snapshot.systemLoss != 0 && (snapshot.request || snapshot.verified || snapshot.consumed)) return std::nullopt;
  if (snapshot.consumed && (!snapshot.verified || !snapshot.request)) return std::nullopt;
  return snapshot;
}

// Writes the form that parse reads. Without a request the key is still present with an invalid
// value, which parse takes as none.
QVariantMap WindowsPairingSecuritySnapshot::toMap() const {
  QVariantMap map;
  map["root"] = QString::fromStdString(root);
  map["sequence"] = static_cast<qlonglong>(sequence);
  map["epoch"] = static_cast<qlonglong>(epoch);
  map["systemLoss"] = static_cast<qlonglong>(systemLoss);
  map["kind"] = QString::fromStdString(kind);
  map["foreground"] = foreground;
  map["visible"] = visible;
  map["coverage"] = coverage;
  map["request"] = request ? QVariant(static_cast<qlonglong>(*request)) : QVariant();
  map["verified"] = verified;
  map["consumed"] = consumed;
  return map;
}

// Decides whether an event may directly follow the last accepted one. After sequence 7 with epoch
// 2, a "hidden" event must carry 8 and 3, a "foreground" event 8 and 2.
bool windowsPairingEventContinues(const std::optional<WindowsPairingSecuritySnapshot>& previous,
                                  const WindowsPairingSecuritySnapshot& next) {
  const std::int64_t previousLoss = previous ? previous->systemLoss : 0;
  bool lossRuleHolds = next.systemLoss == previousLoss;
  // A system loss may only add bits: from 1 to 3 holds, from 3 to 1 does not, since 1 & 3 is 1 and
  // not 3. Repeating a non-zero mask is accepted.
  if (next.kind == "system-loss") {
    lossRuleHolds = next.systemLoss != 0 && (next.systemLoss & previousLoss) == previousLoss;
  } else if (next.kind == "system-recovery") {
    // A recovery may only clear bits: from 5 to 4 holds, but from 5 to 2 leaves 2 & ~5 = 2 and is
    // refused. Kinds other than these two must keep the mask unchanged.
    lossRuleHolds = (next.systemLoss & ~previousLoss) == 0;
  }
  // "initial" is required for the first event and refused for later ones.
  if ((next.kind == "initial") != !previous.has_value()) return false;
  if (next.kind == "initial" && (next.epoch != 0 || next.systemLoss != 0 || next.request || next.verified ||
                                 next.consumed || !next.coverage || (next.foreground && !next.visible))) {
    return false;
  }
  if (windowsPairingKindCode(next.kind) == 0 || !lossRuleHolds) return false;
  // The largest 64-bit sequence or epoch has no successor: the stream ends there.
  if (previous && previous->sequence == kMaxInt64) return false;
  // The step is exactly one, so a lost, repeated or reordered event breaks the stream.
  if (next.sequence != (previous ? previous->sequence + 1 : 1)) return false;
  if (previous && next.root != previous->root) return false;
  const std::int64_t previousEpoch = previous ? previous->epoch : 0;
  if (isLossKind(next.kind) && previousEpoch == kMaxInt64) return false;
  return next.epoch == previousEpoch + (isLossKind(next.kind) ? 1 : 0);
}

// Packs the snapshot's bits into the low part, the kind code from bit 16 and the method code from
// bit 20. A "foreground" snapshot that is foreground, visible and covered gives 7 + 2 * 65536 =
// 131079; with method code 3 that becomes 3276807. Kind codes must stay below 16 or they would run
// into the method code.
std::uint32_t windowsPairingProgressFlags(const std::optional<WindowsPairingSecuritySnapshot>& snapshot,
                                          std::uint32_t methodCode) {
  std::uint32_t flags = 0;
  if (snapshot) {
    if (snapshot->foreground) flags |= 1;
    if (snapshot->visible) flags |= 2;
    if (snapshot->coverage) flags |= 4;
    if (snapshot->verified) flags |= 8;
    if (snapshot->consumed) flags |= 16;
    if (snapshot->systemLoss != 0) flags |= 64;
    if (snapshot->request) flags |= 128;
    flags += windowsPairingKindCode(snapshot->kind) * 65'536u;
  }
  return flags + methodCode * 1'048'576u;
}

WindowsPairingProgressRecorder lookUpWindowsPairingProgress(const char* name) {
  using Export = void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t);
  // A null name opens the running program itself, so the symbol is searched there and in the
  // libraries loaded with it. If it is not found, the recorder is empty and nothing is recorded.
  void* program = dlopen(nullptr, RTLD_NOW);
  if (!program) return {};
  void* symbol = dlsym(program, name);
  if (!symbol) return {};
  // Nothing checks the signature here; the exported function must match Export exactly.
  const auto progress = reinterpret_cast<Export>(symbol);
  return [progress](std::uint32_t checkpoint, std::uint32_t controller, std::uint32_t attempt, std::uint64_t sequence,
                    std::uint32_t flags) { progress(checkpoint, controller, attempt, sequence, flags); };
}

// The lookup runs once per process, on first use, and its result is kept even when it is empty.
WindowsPairingProgressRecorder windowsPairingProgressOfThisProcess() {
  static const WindowsPairingProgressRecorder recorder = lookUpWindowsPairingProgress("ZelvaneWindowsPairingProgress");
  return recorder;
}

// A counter at 0 gives 1. At the maximum it stays there and gives 0, which turns recording off,
// instead of wrapping round and reusing numbers.
std::uint32_t takeWindowsPairingControllerNumber(std::uint32_t& counter) {
  if (counter == std::numeric_limits<std::uint32_t>::max()) return 0;
  counter += 1;
  return counter;
}

namespace {

std::uint32_t nextProcessControllerNumber() {
  static std::uint32_t counter = 0;
  return takeWindowsPairingControllerNumber(counter);
}

}  // namespace

// The controller's state, shared with its pending steps and the channel
// handler, so a step that resumes after destruction finds it disposed.
struct WindowsPairingAdmissionController::State {
  using Self = std::shared_ptr<State>;

  State(ChangedCallback changed, LossCallback loss, MethodChannel& channel, Scheduler& scheduler,
        WindowsPairingProgressRecorder recorder, std::uint32_t number)
      : changedCallback(std::move(changed)),
        lossCallback(std::move(loss)),
        channel(channel),
        scheduler(scheduler),
        recorder(std::move(recorder)),
        number(number),
        purgeChain(completed()) {}

  ChangedCallback changedCallback;
  LossCallback lossCallback;
  // The channel and the scheduler must outlive this state, which a pending step can keep alive
  // longer than the controller.
  MethodChannel& channel;
  Scheduler& scheduler;
  WindowsPairingProgressRecorder recorder;
  std::uint32_t number;
  bool recordingDisabled = false;
  // Only ever rises, so comparing two readings shows whether a failure happened in between.
  int securityFailures = 0;
  // The last accepted event. Replies to calls are never stored here; they only say how far the
  // stream must come.
  std::optional<WindowsPairingSecuritySnapshot> current;
  SharedTask<void> purgeChain;
  // Rises with each tracked purge, so a waiter can tell that another one joined meanwhile.
  std::uint64_t purgeChainVersion = 0;
  int securityPurgesInFlight = 0;
  std::vector<std::shared_ptr<Waiter>> waiters;
  bool connected = false;
  bool failed = false;
  bool disposed = false;

  bool hasSystemLoss() const { return current && current->systemLoss != 0; }
  // A system loss only suspends this: a recovery event that clears the last bit makes it true
  // again, provided that no purge has failed.
  bool isPresentable() const { return connected && !failed && !disposed && !hasSystemLoss(); }

  // Uses the current event when no snapshot is given, and sequence 0 when there is neither. A
  // recorder that throws is switched off for good, so recording cannot disturb the admission.
  void record(std::uint32_t checkpoint, std::uint32_t methodCode = 0, std::optional<std::int64_t> sequence = {},
              const std::optional<WindowsPairingSecuritySnapshot>& snapshot = {}) {
    if (!recorder || recordingDisabled || number == 0) return;
    const auto& used = snapshot ? snapshot : current;
    const std::int64_t seq = sequence ? *sequence : (used ? used->sequence : 0);
    try {
      recorder(checkpoint, number, 0, static_cast<std::uint64_t>(seq), windowsPairingProgressFlags(used, methodCode));
    } catch (...) {
      recordingDisabled = true;
    }
  }

  // The closing checkpoint is recorded on both ways out; an error of the callback still reaches
  // the caller.
  void changed() {
    record(36);
    try {
      if (changedCallback) changedCallback();
    } catch (...) {
      record(37);
      throw;
    }
    record(37);
  }

  void wake() {
    record(35);
    // The list is emptied before anyone resumes, because a resumed wait may run on at once and add
    // a new waiter to it.
    auto woken = std::move(waiters);
    waiters.clear();
    for (const auto& waiter : woken) waiter->complete();
  }

  // Changes no flag itself. Woken waits check their condition again and may go on waiting, so a
  // caller that wants them to end must set failed or disposed first.
  void cancel() {
    record(26);
    wake();
    if (!disposed) changed();
  }

  // As a coroutine this keeps the callback alive until its task ends, and a callback that throws
  // gives a failed task instead of an error in the caller.
  static QCoro::Task<void> runLoss(LossCallback callback, WindowsPairingLoss loss) {
    auto losing = callback(loss);
    co_await std::move(losing);
  }

  // Takes effect once. The flags are set before cancel, so the waits it wakes find the failure and
  // throw.
  static void failClosed(const Self& self) {
    if (self->failed || self->disposed) return;
    self->record(38);
    self->failed = true;
    self->connected = false;
    self->securityFailures += 1;
    self->cancel();
    trackPurge(self, runLoss(self->lossCallback, WindowsPairingLoss::securityFailure), true);
  }

  // Ends after the previous link and its own purge, and fails if either failed, so one failure
  // carries through to all later links. QCoro tasks start at once, so the purge is already
  // running; the chain orders completion, not the start.
  static QCoro::Task<void> chain(Self self, SharedTask<void> previous, QCoro::Task<void> purge, bool securityLoss) {
    bool succeeded = true;
    try {
      co_await previous.get();
    } catch (...) {
      succeeded = false;
    }
    try {
      co_await std::move(purge);
    } catch (...) {
      succeeded = false;
    }
    if (!succeeded) {
      // Sets the failure directly, as failClosed would add another purge behind the one that
      // failed.
      self->failed = true;
      self->connected = false;
      self->securityFailures += 1;
      try {
        self->cancel();
      } catch (...) {
        // The root's changed callback failed; the admission has failed anyway.
      }
    }
    // Lowered on success and failure alike, and before the callback below, which may ask whether a
    // security purge is still running.
    if (securityLoss) self->securityPurgesInFlight -= 1;
    if (!self->disposed) {
      try {
        self->changed();
      } catch (...) {
        // As above: nothing more to do for a failing changed callback.
      }
    }
    if (!succeeded) throw WindowsPairingInvalidated();
  }

  static void trackPurge(const Self& self, QCoro::Task<void> purge, bool securityLoss) {
    // Counted before the chain is built, since a chain with nothing to wait for runs to its end
    // right there and lowers the count again.
    if (securityLoss) self->securityPurgesInFlight += 1;
    auto previous = self->purgeChain;
    self->purgeChainVersion += 1;
    SharedTask<void> next(chain(self, previous, std::move(purge), securityLoss));
    self->purgeChain = next;
  }

  // Covers the purges tracked up to this call, not those added during the wait. Throws if one of
  // them failed.
  static QCoro::Task<void> waitForPurges(Self self) {
    auto pending = self->purgeChain;
    co_await pending.get();
  }

  // An unknown method, an invalid or unexpected event and a throwing changed callback all fail
  // closed. Only an error from failClosed itself goes on to the channel.
  static void receive(const Self& self, const QString& method, const QVariant& arguments) {
    if (self->disposed) return;
    self->record(32);
    try {
      try {
        if (method != "event") throw WindowsPairingInvalidated();
        const auto event = WindowsPairingSecuritySnapshot::parse(arguments);
        if (!event || !windowsPairingEventContinues(self->current, *event)) throw WindowsPairingInvalidated();
        // Stored before the purge and the callbacks start, so they already see the new event.
        self->current = event;
        self->record(33, 0, std::nullopt, event);
        if (isLossKind(event->kind)) {
          // Losing activation or visibility is ordinary; the other loss kinds count as security
          // failures and make a running awaitCurrentSecurity refuse.
          const bool ordinary = event->kind == "inactive" || event->kind == "hidden";
          const auto loss = ordinary ? WindowsPairingLoss::ordinaryActivation : WindowsPairingLoss::securityFailure;
          if (!ordinary) self->securityFailures += 1;
          trackPurge(self, runLoss(self->lossCallback, loss), !ordinary);
          if (event->kind != "inactive") self->cancel();
        }
        // Missing coverage fails even a well-formed event, but only after its own loss purge has
        // been started.
        if (!event->coverage) throw WindowsPairingInvalidated();
        self->wake();
        self->changed();
      } catch (...) {
        failClosed(self);
      }
    } catch (...) {
      self->record(34);
      throw;
    }
    self->record(34);
  }

  // The weak pointer keeps the channel's handler from holding the state alive; the lock holds it
  // for the length of one call.
  static QCoro::Task<QVariant> receiveCall(std::weak_ptr<State> weak, QString method, QVariant arguments) {
    if (auto self = weak.lock()) receive(self, method, arguments);
    co_return QVariant();
  }

  // One call of the native side; none when it answers with an error, not at
  // all, not in time or with an invalid reply.
  static QCoro::Task<std::optional<WindowsPairingSecuritySnapshot>> invoke(Self self, QString method,
                                                                           QVariantMap extra) {
    // A current event is needed because its root goes with the call. Without one this throws
    // rather than giving none.
    if (!self->current || self->failed || self->disposed) throw WindowsPairingInvalidated();
    const std::uint32_t code = methodCodeOf(method);
    self->record(40, code);
    try {
      extra["root"] = QString::fromStdString(self->current->root);
      auto calling = self->channel.invokeMethod(method, extra);
      const QVariant reply = co_await withTimeout(std::move(calling), waitLimit, self->scheduler);
      const auto snapshot = WindowsPairingSecuritySnapshot::parse(reply);
      if (snapshot) {
        self->record(41, code, snapshot->sequence);
        co_return snapshot;
      }
    } catch (...) {
      // Every error reply, missing handler and time-out is an answer of none.
    }
    self->record(42, code);
    co_return std::nullopt;
  }

  static QCoro::Task<WindowsPairingSecuritySnapshot> call(Self self, QString method, QVariantMap extra) {
    const std::optional<WindowsPairingSecuritySnapshot> snapshot = co_await invoke(self, method, std::move(extra));
    if (snapshot) co_return *snapshot;
    failClosed(self);
    throw WindowsPairingInvalidated();
  }

  // The native side takes only the acknowledgement of its latest event. An
  // event it sends while the acknowledgement is on its way (the window shown
  // or focused during the connect) makes it refuse the older sequence; once
  // that newer event has arrived here, its sequence is acknowledged instead,
  // a few times at most. Any other refusal fails closed.
  static QCoro::Task<WindowsPairingSecuritySnapshot> acknowledgeLatest(Self self) {
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
      const std::int64_t sequence = self->current ? self->current->sequence : 0;
      QVariantMap acknowledgement;
      acknowledgement["sequence"] = static_cast<qlonglong>(sequence);
      const std::optional<WindowsPairingSecuritySnapshot> reply =
          co_await invoke(self, QStringLiteral("acknowledge"), std::move(acknowledgement));
      if (reply) co_return *reply;
      // With event 5 current, 5 is sent; if event 6 arrives before the refusal, the next round
      // sends 6. If nothing newer arrived, both numbers are equal and the loop ends.
      const std::int64_t seen = self->current ? self->current->sequence : 0;
      if (attempt >= attempts || seen <= sequence || self->failed || self->disposed) break;
    }
    failClosed(self);
    throw WindowsPairingInvalidated();
  }

  // Each round uses a new waiter and a full time limit, so a wake-up that does not yet meet the
  // condition starts the limit anew.
  static QCoro::Task<void> until(Self self, std::function<bool()> condition) {
    while (!condition()) {
      if (self->failed || self->disposed) throw WindowsPairingInvalidated();
      auto waiter = std::make_shared<Waiter>();
      self->waiters.push_back(waiter);
      bool timedOut = false;
      try {
        auto waiting = waitFor(waiter);
        co_await withTimeout(std::move(waiting), waitLimit, self->scheduler);
      } catch (const AsyncTimeoutException&) {
        timedOut = true;
      }
      // After a wake the list is already empty of this waiter; after a time-out it is still there
      // and must go before failClosed wakes the others.
      self->waiters.erase(std::remove(self->waiters.begin(), self->waiters.end(), waiter), self->waiters.end());
      waiter->complete();  // lets an abandoned wait end instead of staying suspended
      if (timedOut) {
        failClosed(self);
        throw WindowsPairingInvalidated();
      }
    }
    // The condition can hold although the admission failed or was disposed during the wait.
    if (self->failed || self->disposed) throw WindowsPairingInvalidated();
  }

  // A reply may overtake the events it reflects: with reply sequence 9 and current event 7, this
  // waits for 8 and 9. Before the first event the position counts as 0.
  static QCoro::Task<void> through(Self self, WindowsPairingSecuritySnapshot reply) {
    self->record(45, 0, reply.sequence);
    std::weak_ptr<State> weak = self;
    const std::int64_t wanted = reply.sequence;
    std::function<bool()> reached = [weak, wanted] {
      auto held = weak.lock();
      return held && (held->current ? held->current->sequence : 0) >= wanted;
    };
    co_await until(self, reached);
    // The current event may already be newer than the reply, so the sequences need not be equal
    // here.
    if (self->current && self->current->root == reply.root && reply.coverage) {
      self->record(46);
      co_return;
    }
    failClosed(self);
    throw WindowsPairingInvalidated();
  }

  static QCoro::Task<void> connect(Self self) {
    std::weak_ptr<State> weak = self;
    // Installed before the call, since the first events arrive through this handler and the reply
    // is of no use without them.
    self->channel.setMethodCallHandler(
        [weak](QString method, QVariant arguments) { return receiveCall(weak, method, arguments); });
    try {
      // Does not go through invoke, which needs a current event, and there is none yet.
      auto connecting = self->channel.invokeMethod("connect", QVariant());
      const QVariant reply = co_await withTimeout(std::move(connecting), waitLimit, self->scheduler);
      const auto snapshot = WindowsPairingSecuritySnapshot::parse(reply);
      if (!snapshot) throw WindowsPairingInvalidated();
      co_await through(self, *snapshot);
      // Purges started by early events must succeed before anything is acknowledged; a failed one
      // throws and ends the connect.
      co_await waitForPurges(self);
      const WindowsPairingSecuritySnapshot acknowledged = co_await acknowledgeLatest(self);
      co_await through(self, acknowledged);
      co_await waitForPurges(self);
      // The state may have changed during the last wait. A system loss does not stop the connect;
      // it only keeps isPresentable false.
      if (self->failed || self->disposed || !self->current || !self->current->coverage) {
        throw WindowsPairingInvalidated();
      }
      self->connected = true;
      self->changed();
    } catch (...) {
      try {
        failClosed(self);
      } catch (...) {
        // connect never fails; a failing changed callback is the root's own fault.
      }
    }
  }

  static QCoro::Task<void> awaitCurrentSecurity(Self self) {
    if (!self->isPresentable()) throw WindowsPairingInvalidated();
    // Read before the call, so a loss and recovery during it is still noticed: the admission is
    // presentable again, but the count has gone from 0 to 1 and the check refuses.
    const int failuresBefore = self->securityFailures;
    const auto snapshot = co_await call(self, "snapshot", QVariantMap());
    co_await through(self, snapshot);
    // Repeats until no purge joined during a wait. If the version was 3 before and is 4 after,
    // another round waits for the new link.
    while (true) {
      const std::uint64_t version = self->purgeChainVersion;
      try {
        co_await waitForPurges(self);
      } catch (...) {
        break;  // a failed purge has failed the admission; the check below refuses
      }
      if (version == self->purgeChainVersion) break;
    }
    if (!self->isPresentable() || self->securityPurgesInFlight != 0 || self->securityFailures != failuresBefore) {
      throw WindowsPairingInvalidated();
    }
  }

  void dispose() {
    if (disposed) return;
    try {
      // Runs while disposed is still false, so the changed callback is told one last time.
      cancel();
    } catch (...) {
      // Disposal goes on whatever the changed callback does.
    }
    record(28);
    disposed = true;
    channel.setMethodCallHandler({});
    // Waits woken by the cancel above may have started waiting again, as nothing had failed; this
    // second wake lets them find disposed set and throw.
    wake();
  }
};

WindowsPairingAdmissionController::WindowsPairingAdmissionController(ChangedCallback changed, LossCallback loss,
                                                                     MethodChannel& channel, Scheduler& scheduler,
                                                                     WindowsPairingProgressRecorder recorder,
                                                                     std::optional<std::uint32_t> controllerNumber)
    : state_(std::make_shared<State>(std::move(changed), std::move(loss), channel, scheduler, std::move(recorder),
                                     controllerNumber ? *controllerNumber : nextProcessControllerNumber())) {
  state_->record(1);
}

WindowsPairingAdmissionController::~WindowsPairingAdmissionController() { state_->dispose(); }

// The task gets the shared state and not this object, so it may outlive the controller.
QCoro::Task<void> WindowsPairingAdmissionController::connect() { return State::connect(state_); }
QCoro::Task<void> WindowsPairingAdmissionController::awaitCurrentSecurity() {
  return State::awaitCurrentSecurity(state_);
}
bool WindowsPairingAdmissionController::isPresentable() const { return state_->isPresentable(); }
bool WindowsPairingAdmissionController::hasSystemLoss() const { return state_->hasSystemLoss(); }
// Stricter than isPresentable: a running security purge blocks it, an ordinary one does not.
bool WindowsPairingAdmissionController::canContinueWithoutPresence() const {
  return state_->isPresentable() && state_->securityPurgesInFlight == 0;
}
bool WindowsPairingAdmissionController::isConnected() const { return state_->connected; }
bool WindowsPairingAdmissionController::isFailed() const { return state_->failed; }
bool WindowsPairingAdmissionController::isDisposed() const { return state_->disposed; }
bool WindowsPairingAdmissionController::securityPurgeRunning() const { return state_->securityPurgesInFlight > 0; }
int WindowsPairingAdmissionController::securityFailures() const { return state_->securityFailures; }
std::uint32_t WindowsPairingAdmissionController::controllerNumber() const { return state_->number; }
std::optional<WindowsPairingSecuritySnapshot> WindowsPairingAdmissionController::currentSnapshot() const {
  return state_->current;
}
void WindowsPairingAdmissionController::cancel() { state_->cancel(); }
// A purge from outside joins the same chain, so its failure fails the admission too.
void WindowsPairingAdmissionController::trackPurge(QCoro::Task<void> purge, bool securityLoss) {
  State::trackPurge(state_, std::move(purge), securityLoss);
}
void WindowsPairingAdmissionController::dispose() { state_->dispose(); }

}  // namespace zelvane
