/*
 * Tracks whether the app's window is in front, visible and fully observed, and reports each change
 * to the app as a numbered snapshot. Window and system inputs enter through Observe, which updates
 * the state and emits an event; events wait in a queue until the app calls connect and are sent
 * directly from then on. The app's calls come in through HandleAdmissionCall on the UI thread and
 * are answered from the same state. The sequence number rises with each change, the epoch with
 * each loss, and coverage is only ever cleared here, so once lost it bars connect and acknowledge.
 */
#include "runner/admission/admission_core.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "app/auth/lifecycle/windows_pairing_admission_controller.h"

namespace zelvane {

namespace {

// A call that fails a check; the text stays inside the runner.
class AdmissionRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const ChannelMap& argumentsMap(const NativeMethodCall& call) {
  if (call.arguments.isNull()) throw AdmissionRefusal("Missing arguments");
  const ChannelMap* map = call.arguments.get<ChannelMap>();
  if (map == nullptr) throw AdmissionRefusal("Missing arguments");
  return *map;
}

// The reference points into the call's own map and is valid only as long as that call is.
const ChannelValue& member(const ChannelMap& map, const char* name) {
  auto it = map.find(name);
  if (it == map.end()) throw AdmissionRefusal("Missing field");
  return it->second;
}

// Packs the state into one number for the trace. Foreground, visible and covered without a system
// loss gives 7; any system loss adds 64, whichever its cause.
std::uint64_t stateBits(bool foreground, bool visible, bool coverage, std::uint32_t systemLoss) {
  return (foreground ? 1u : 0u) | (visible ? 2u : 0u) | (coverage ? 4u : 0u) | (systemLoss != 0 ? 64u : 0u);
}

}  // namespace

// A missing or failing random source throws, so a root is never built from the zeroed buffer.
std::string NewAdmissionRoot(const std::function<bool(std::uint8_t*, std::size_t)>& randomBytes) {
  std::uint8_t bytes[16] = {};
  if (!randomBytes || !randomBytes(bytes, sizeof bytes)) {
    throw std::runtime_error("Native admission identity unavailable");
  }
  static const char digits[] = "0123456789abcdef";
  std::string root;
  for (std::uint8_t byte : bytes) {
    // The high half comes first, so 0x3f becomes "3f" and 16 bytes give 32 characters.
    root += digits[byte >> 4];
    root += digits[byte & 0xF];
  }
  return root;
}

// The core must be built on the UI thread, as the thread id taken here is the one that later calls
// are compared with.
AdmissionCore::AdmissionCore(std::string root, AdmissionWindowPort& window, AdmissionSessionSource& session,
                             AdmissionTrace& trace, std::function<void(ChannelMap)> send)
    : root_(std::move(root)),
      window_(window),
      session_(session),
      trace_(trace),
      send_(std::move(send)),
      uiThread_(CurrentThreadId()) {
  controllerId_ = trace_.Start(uiThread_);
}

AdmissionCore::~AdmissionCore() {
  ShutDown();
  queue_.clear();
}

bool AdmissionCore::notificationsComplete() const {
  return !notificationsWithdrawn_ && sessionRegistered_ && powerRegistered_;
}

void AdmissionCore::Start() {
  const bool visibleNow = window_.VisibleNow();
  const bool foregroundNow = window_.ForegroundNow();
  // A second start is refused by its non-zero sequence, and so is a window that claims to be in
  // front without being visible.
  if (sequence_ != 0 || (foregroundNow && !visibleNow)) {
    throw std::runtime_error("Native admission initialization unavailable");
  }
  sequence_ = 1;
  foreground_ = foregroundNow;
  visible_ = visibleNow;
  EmitAdmissionEvent("initial");
  if (window_.WindowsOnThisThread()) viewSubclassed_ = window_.SubclassView();
  RegisterNotifications();
  if (viewSubclassed_ && notificationsComplete()) return;
  // Without the view hook or a notification source, changes could go unseen. The loss is recorded
  // as a "failure" event after "initial", and the cleared coverage makes connect refuse.
  sequence_ += 1;
  epoch_ += 1;
  foreground_ = false;
  visible_ = window_.VisibleNow();
  coverage_ = false;
  EmitAdmissionEvent("failure");
}

void AdmissionCore::RegisterNotifications() {
  sessionId_ = session_.SessionOfProcess();
  if (!sessionId_ || registrationAttempted_) return;
  registrationAttempted_ = true;
  // The callback holds a bare `this`, so the registrations have to be withdrawn before the object
  // goes away; the destructor does that through ShutDown.
  const AdmissionSessionSource::Deliver deliver = [this](const AdmissionInput& input) { Observe(input); };
  powerRegistered_ = session_.RegisterSuspendResume(deliver);
  if (!powerRegistered_) return;
  sessionRegistered_ = session_.RegisterSessionChanges(*sessionId_, deliver);
  // One registration without the other is of no use, so power is given back. If that fails, its
  // flag stays set and WithdrawSystemNotifications tries again.
  if (!sessionRegistered_ && session_.UnregisterSuspendResume()) powerRegistered_ = false;
}

// Setting registrationAttempted_ rules out a later registration, and notificationsWithdrawn_ makes
// notificationsComplete false even if unregistering fails. A flag is cleared only on success, so a
// second call retries just what is left.
void AdmissionCore::WithdrawSystemNotifications() {
  registrationAttempted_ = true;
  notificationsWithdrawn_ = true;
  if (sessionRegistered_ && session_.UnregisterSessionChanges()) sessionRegistered_ = false;
  if (powerRegistered_ && session_.UnregisterSuspendResume()) powerRegistered_ = false;
}

ChannelMap AdmissionCore::BuildSecuritySnapshot(const std::string& kind) const {
  return ChannelMap{
      {"root", root_},
      {"sequence", static_cast<std::int64_t>(sequence_)},
      {"epoch", static_cast<std::int64_t>(epoch_)},
      {"systemLoss", static_cast<std::int32_t>(systemLoss_)},
      {"kind", kind},
      {"foreground", foreground_},
      {"visible", visible_},
      {"coverage", coverage_},
      {"request", ChannelValue()},
      {"verified", false},
      {"consumed", false},
  };
}

// The snapshot copies the fields as they are now, so callers change the state and the numbers
// first.
void AdmissionCore::EmitAdmissionEvent(const std::string& kind) {
  if (shutDown_) return;
  trace_.RecordEvent(controllerId_, sequence_, epoch_, stateBits(foreground_, visible_, coverage_, systemLoss_),
                     windowsPairingKindCode(kind));
  ChannelMap snapshot = BuildSecuritySnapshot(kind);
  if (connected_) {
    send_(std::move(snapshot));
  } else if (queue_.size() >= admissionQueueLimit) {
    // The app would miss this event: coverage is lost for good.
    sequence_ += 1;
    epoch_ += 1;
    coverage_ = false;
    foreground_ = false;
    visible_ = false;
  } else {
    queue_.push_back(std::move(snapshot));
  }
  trace_.FinishEvent(controllerId_);
}

// For losses seen on the window: foreground is set to false without asking the window, while
// visibility is read afresh.
void AdmissionCore::Lose(const std::string& kind, bool losesCoverage) {
  sequence_ += 1;
  epoch_ += 1;
  foreground_ = false;
  visible_ = window_.VisibleNow();
  if (losesCoverage) coverage_ = false;
  EmitAdmissionEvent(kind);
}

// Only the given bit changes, so a resume leaves a recorded session lock in place. A recovery
// raises the sequence but not the epoch.
void AdmissionCore::SystemChange(std::uint32_t bit, bool lost) {
  if (lost) {
    systemLoss_ |= bit;
    epoch_ += 1;
  } else {
    systemLoss_ &= ~bit;
  }
  sequence_ += 1;
  foreground_ = window_.ForegroundNow();
  visible_ = window_.VisibleNow();
  EmitAdmissionEvent(lost ? "system-loss" : "system-recovery");
}

std::optional<long> AdmissionCore::Observe(const AdmissionInput& input) {
  if (shutDown_) return std::nullopt;
  // Without a known session id this is false, so session inputs are then ignored.
  const bool ownSession = sessionId_ && input.session == *sessionId_;
  switch (input.kind) {
    case AdmissionInputKind::powerSuspend:
      SystemChange(system_loss::powerSuspended, true);
      return 1;
    case AdmissionInputKind::powerResume:
      SystemChange(system_loss::powerSuspended, false);
      return 1;
    case AdmissionInputKind::sessionLock:
    case AdmissionInputKind::sessionUnlock:
    case AdmissionInputKind::sessionDisconnect:
    case AdmissionInputKind::sessionConnect:
    case AdmissionInputKind::sessionLogoff:
    case AdmissionInputKind::sessionLogon: {
      if (!ownSession) return std::nullopt;
      const auto kind = input.kind;
      const std::uint32_t bit =
          kind == AdmissionInputKind::sessionLock || kind == AdmissionInputKind::sessionUnlock
              ? system_loss::sessionLocked
          : kind == AdmissionInputKind::sessionDisconnect || kind == AdmissionInputKind::sessionConnect
              ? system_loss::sessionDisconnected
              : system_loss::loggedOff;
      const bool lost = kind == AdmissionInputKind::sessionLock || kind == AdmissionInputKind::sessionDisconnect ||
                        kind == AdmissionInputKind::sessionLogoff;
      SystemChange(bit, lost);
      return std::nullopt;
    }
    case AdmissionInputKind::activated:
    case AdmissionInputKind::focusIn:
    case AdmissionInputKind::shown:
      sequence_ += 1;
      foreground_ = window_.ForegroundNow();
      visible_ = window_.VisibleNow();
      EmitAdmissionEvent("foreground");
      return std::nullopt;
    case AdmissionInputKind::focusOut:
      // Focus that moves to a window of our own is no loss.
      if (input.toOwnWindow) return std::nullopt;
      Lose("inactive", false);
      return std::nullopt;
    case AdmissionInputKind::deactivated:
      Lose("inactive", false);
      return std::nullopt;
    case AdmissionInputKind::hidden:
    case AdmissionInputKind::minimized:
      Lose("hidden", false);
      return std::nullopt;
    case AdmissionInputKind::topDestroyed:
      sequence_ += 1;
      epoch_ += 1;
      foreground_ = false;
      visible_ = window_.VisibleNow();
      coverage_ = false;
      // Withdrawn before the event goes out, so notificationsComplete is already false when the
      // app hears of it.
      WithdrawSystemNotifications();
      EmitAdmissionEvent("destroyed");
      return std::nullopt;
    case AdmissionInputKind::viewDestroyed:
      // Cleared so that ShutDown doesn't try to unhook a view that is gone.
      viewSubclassed_ = false;
      Lose("failure", true);
      return std::nullopt;
  }
  return std::nullopt;
}

// An empty answer means an unknown method, but such a call must still pass the argument and root
// checks first. A failed check throws, and HandleAdmissionCall turns that into an error.
std::optional<ChannelValue> AdmissionCore::Answer(const NativeMethodCall& call) {
  if (call.method == "connect") {
    if (connected_ || !viewSubclassed_ || !notificationsComplete() || !coverage_) {
      throw AdmissionRefusal("Native admission coverage unavailable");
    }
    connected_ = true;
    std::deque<ChannelMap> queued = std::move(queue_);
    queue_.clear();
    // The waiting events go out oldest first and before the answer is built, so the answer's
    // sequence isn't behind any of them.
    for (ChannelMap& event : queued) send_(std::move(event));
    return BuildSecuritySnapshot("snapshot");
  }
  const ChannelMap& arguments = argumentsMap(call);
  const ChannelValue& root = member(arguments, "root");
  if (!connected_ || !root.is<std::string>() || *root.get<std::string>() != root_) {
    throw AdmissionRefusal("Root lifetime changed");
  }
  if (call.method == "acknowledge") {
    const ChannelValue& value = member(arguments, "sequence");
    // The number may arrive in either width. A negative one leaves this empty, which equals no
    // sequence and is refused below.
    std::optional<std::uint64_t> sequence;
    if (const auto* small = value.get<std::int32_t>()) {
      if (*small >= 0) sequence = static_cast<std::uint64_t>(*small);
    } else if (const auto* large = value.get<std::int64_t>()) {
      if (*large >= 0) sequence = static_cast<std::uint64_t>(*large);
    } else {
      throw AdmissionRefusal("Invalid integer");
    }
    // Only the newest sequence is accepted: if the app acknowledges 4 while the state is already
    // at 5, it has missed an event and is refused.
    if (!viewSubclassed_ || !notificationsComplete() || !coverage_ || sequence != sequence_) {
      throw AdmissionRefusal("Unacknowledged security events");
    }
    return BuildSecuritySnapshot("snapshot");
  }
  if (call.method == "snapshot") {
    // The window has lost the foreground without an input having told us, so observation has
    // failed and coverage goes too.
    if (foreground_ && !window_.ForegroundNow()) Lose("failure", true);
    return BuildSecuritySnapshot("snapshot");
  }
  return std::nullopt;
}

void AdmissionCore::HandleAdmissionCall(const NativeMethodCall& call, MethodResult& result) {
  // Checked before the trace and the state are touched, as both are used without a lock.
  if (CurrentThreadId() != uiThread_) {
    result.error(admissionThreadErrorCode, admissionThreadErrorMessage);
    return;
  }
  trace_.RecordCall(controllerId_, AdmissionMethodNumber(call.method));
  try {
    std::optional<ChannelValue> answer = Answer(call);
    if (answer) {
      result.success(std::move(*answer));
    } else {
      result.notImplemented();
    }
  } catch (...) {
    // Whatever was thrown, the app gets the same fixed code and message; the actual reason isn't
    // passed on.
    result.error(admissionRejectedErrorCode, admissionRejectedErrorMessage);
  }
  trace_.FinishCall(controllerId_);
}

void AdmissionCore::ShutDown() {
  if (shutDown_) return;
  // Set first, so that inputs delivered during the teardown are ignored by Observe and no further
  // event is sent.
  shutDown_ = true;
  trace_.Stop(controllerId_);
  coverage_ = false;
  foreground_ = false;
  visible_ = false;
  sequence_ += 1;
  epoch_ += 1;
  WithdrawSystemNotifications();
  if (viewSubclassed_ && window_.ViewExists()) window_.RemoveViewSubclass();
}

}  // namespace zelvane
