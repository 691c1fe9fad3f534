// The state machine behind the pairing admission channel
// "zelvane/windows_pairing_admission". It keeps one security snapshot of the
// host window and the user's session (a sequence that rises with every
// change, a loss epoch that rises with every loss, the active system losses,
// coverage, foreground and visibility), turns abstract inputs from the
// window, the session and the power state into "event" maps for the app,
// queues them until the app connects, and answers the app's "connect",
// "acknowledge" and "snapshot" calls. It only reports; the app decides.
// Window, session and trace are reached through ports, so the machine runs
// the same under tests, on Linux and on Windows.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "runner/admission/admission_progress.h"
#include "runner/channels/channel_value.h"
#include "runner/channels/in_process_messenger.h"

namespace zelvane {

inline constexpr char windowsPairingAdmissionChannelName[] = "zelvane/windows_pairing_admission";
inline constexpr char admissionThreadErrorCode[] = "windows_admission_thread";
inline constexpr char admissionThreadErrorMessage[] = "Native UI dispatcher unavailable.";
inline constexpr char admissionRejectedErrorCode[] = "windows_admission_rejected";
inline constexpr char admissionRejectedErrorMessage[] = "Windows admission rejected.";
inline constexpr std::size_t admissionQueueLimit = 256;

// Active system-level losses.
namespace system_loss {
inline constexpr std::uint32_t powerSuspended = 1;
inline constexpr std::uint32_t sessionLocked = 2;
inline constexpr std::uint32_t sessionDisconnected = 4;
inline constexpr std::uint32_t loggedOff = 8;
}  // namespace system_loss

// What the window, the session and the power state report.
enum class AdmissionInputKind {
  powerSuspend,
  powerResume,
  sessionLock,
  sessionUnlock,
  sessionDisconnect,
  sessionConnect,
  sessionLogoff,
  sessionLogon,
  activated,    // the top-level window became active
  deactivated,  // the top-level window became inactive
  focusIn,      // the window or its view got the keyboard focus
  focusOut,     // it lost the focus (see `toOwnWindow`)
  shown,
  hidden,
  minimized,
  topDestroyed,
  viewDestroyed,
};

struct AdmissionInput {
  AdmissionInputKind kind;
  // The session a session change is about.
  std::uint32_t session = 0;
  // focusOut: the focus went to the top-level window itself or a part of it.
  bool toOwnWindow = false;
};

// The host window as the machine sees it.
class AdmissionWindowPort {
 public:
  virtual ~AdmissionWindowPort() = default;
  // The top-level window is visible and not minimised.
  virtual bool VisibleNow() = 0;
  // The top-level window is the system's foreground window and visible now.
  virtual bool ForegroundNow() = 0;
  // Both the top-level window and the view belong to the calling (UI) thread.
  virtual bool WindowsOnThisThread() = 0;
  // Starts watching the view's focus and destruction; false when it cannot.
  virtual bool SubclassView() = 0;
  virtual bool ViewExists() = 0;
  virtual void RemoveViewSubclass() = 0;
};

// The session and power notifications. Events arrive on the UI thread
// through `deliver`, given at registration.
class AdmissionSessionSource {
 public:
  using Deliver = std::function<void(const AdmissionInput&)>;
  virtual ~AdmissionSessionSource() = default;
  // The session of this process, or nothing when it cannot be read.
  virtual std::optional<std::uint32_t> SessionOfProcess() = 0;
  virtual bool RegisterSuspendResume(Deliver deliver) = 0;
  virtual bool UnregisterSuspendResume() = 0;
  // Changes of this session only.
  virtual bool RegisterSessionChanges(std::uint32_t session, Deliver deliver) = 0;
  virtual bool UnregisterSessionChanges() = 0;
};

class AdmissionCore {
 public:
  // `root` is the bridge's fixed identity (32 lowercase hexadecimal digits);
  // `send` invokes "event" on the channel without awaiting an answer.
  AdmissionCore(std::string root, AdmissionWindowPort& window, AdmissionSessionSource& session, AdmissionTrace& trace,
                std::function<void(ChannelMap)> send);
  ~AdmissionCore();
  AdmissionCore(const AdmissionCore&) = delete;
  AdmissionCore& operator=(const AdmissionCore&) = delete;

  // Construction after the channel exists: the start state, "initial", the
  // watches and, when a watch is missing, "failure". Throws
  // std::runtime_error when the start state is impossible.
  void Start();
  // One input; answers the result when the input is handled (power broadcasts: 1).
  std::optional<long> Observe(const AdmissionInput& input);
  // One call of the app; a call on another thread than the constructing one is refused.
  void HandleAdmissionCall(const NativeMethodCall& call, MethodResult& result);
  void ShutDown();

  const std::string& root() const { return root_; }
  std::uint32_t controllerId() const { return controllerId_; }
  std::uint64_t sequence() const { return sequence_; }
  std::uint64_t epoch() const { return epoch_; }
  std::uint32_t systemLoss() const { return systemLoss_; }
  bool coverage() const { return coverage_; }
  bool foreground() const { return foreground_; }
  bool visible() const { return visible_; }
  bool connected() const { return connected_; }
  bool shutDown() const { return shutDown_; }
  bool viewSubclassed() const { return viewSubclassed_; }
  bool notificationsComplete() const;
  std::size_t queued() const { return queue_.size(); }

  ChannelMap BuildSecuritySnapshot(const std::string& kind) const;

 private:
  void EmitAdmissionEvent(const std::string& kind);
  // A loss: sequence and epoch rise, foreground false, visibility live.
  void Lose(const std::string& kind, bool losesCoverage);
  void SystemChange(std::uint32_t bit, bool lost);
  void RegisterNotifications();
  void WithdrawSystemNotifications();
  // The answer to a known method; nothing for another name.
  std::optional<ChannelValue> Answer(const NativeMethodCall& call);

  std::string root_;
  AdmissionWindowPort& window_;
  AdmissionSessionSource& session_;
  AdmissionTrace& trace_;
  std::function<void(ChannelMap)> send_;
  std::uint64_t uiThread_;
  std::uint32_t controllerId_ = 0;
  std::optional<std::uint32_t> sessionId_;
  bool powerRegistered_ = false;
  bool sessionRegistered_ = false;
  bool registrationAttempted_ = false;
  bool notificationsWithdrawn_ = false;
  bool viewSubclassed_ = false;
  bool connected_ = false;
  bool shutDown_ = false;
  std::uint64_t sequence_ = 0;
  std::uint64_t epoch_ = 0;
  std::uint32_t systemLoss_ = 0;
  bool coverage_ = true;
  bool foreground_ = false;
  bool visible_ = false;
  std::deque<ChannelMap> queue_;
};

// 16 random bytes as 32 lowercase hexadecimal digits; throws
// std::runtime_error("Native admission identity unavailable") without random bytes.
std::string NewAdmissionRoot(const std::function<bool(std::uint8_t*, std::size_t)>& randomBytes);

}  // namespace zelvane
