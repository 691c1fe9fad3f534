// The app's side of the native pairing admission: the host numbers the
// events that make it unsafe to show the vault (the window going inactive or
// hidden, being destroyed, a native failure, lost system protections) and
// sends them over the channel "zelvane/windows_pairing_admission". The
// controller checks that every event continues the numbered stream exactly,
// decides whether the app may present its content, reports losses to the
// root so it locks and purges, and fails closed for the life of the
// controller on any gap, contradiction, time-out or channel error.
//
// On the desktop Linux build the host program answers the channel too, with
// its session and power notifications from logind; without logind it reports
// no coverage, so `connect` fails closed and the app is never presentable through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include "app/core/async/scheduler.h"
#include "app/core/errors.h"
#include "app/platform/method_channel.h"

namespace zelvane {

inline constexpr char kWindowsPairingAdmissionChannel[] = "zelvane/windows_pairing_admission";

// Every admission failure.
class WindowsPairingInvalidated : public ZelvaneException {
 public:
  WindowsPairingInvalidated() : ZelvaneException("Windows pairing admission is no longer current.") {}
};

enum class WindowsPairingLoss { ordinaryActivation, securityFailure };

// The map of every reply and every event.
struct WindowsPairingSecuritySnapshot {
  std::string root;
  std::int64_t sequence = 0;
  std::int64_t epoch = 0;
  std::int64_t systemLoss = 0;
  std::string kind;
  bool foreground = false;
  bool visible = false;
  bool coverage = false;
  std::optional<std::int64_t> request;
  bool verified = false;
  bool consumed = false;

  // Nothing unless `value` is a map with every key of its type and the rules
  // between the keys hold.
  static std::optional<WindowsPairingSecuritySnapshot> parse(const QVariant& value);
  QVariantMap toMap() const;
};

// The progress codes of the 12 event kinds ("initial" 1 … "cancelled" 12); 0 for any other.
std::uint32_t windowsPairingKindCode(const std::string& kind);
// Whether `next` may follow `previous` (nothing before the first event).
bool windowsPairingEventContinues(const std::optional<WindowsPairingSecuritySnapshot>& previous,
                                  const WindowsPairingSecuritySnapshot& next);
// The progress flags of a snapshot (or of none) for a call with `methodCode`.
std::uint32_t windowsPairingProgressFlags(const std::optional<WindowsPairingSecuritySnapshot>& snapshot,
                                          std::uint32_t methodCode);

// The runner's progress export: (checkpoint, controller, attempt, sequence, flags).
using WindowsPairingProgressRecorder =
    std::function<void(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t)>;
// "ZelvaneWindowsPairingProgress" looked up once per process in the running
// program; empty when the program does not export it.
WindowsPairingProgressRecorder windowsPairingProgressOfThisProcess();
// Looks `name` up in the running program; empty when it is not there.
WindowsPairingProgressRecorder lookUpWindowsPairingProgress(const char* name);
// Takes the next controller number from `counter`: counter + 1, stored back,
// until the counter holds the largest 32-bit value; then 0 (never recorded).
std::uint32_t takeWindowsPairingControllerNumber(std::uint32_t& counter);

// The records of the shared-device pairing flow, filled and read by the root.
enum class WindowsPairingInputKind { candidate, keyAuthorityCompletion };

struct WindowsPairingInput {
  WindowsPairingInputKind kind = WindowsPairingInputKind::candidate;
  // candidate: the encoded candidate request, authorization package and e-mail code (or nothing);
  // keyAuthorityCompletion: the encoded completion request, enrollment ticket and nothing.
  std::string first;
  std::string second;
  std::optional<std::string> third;
};

struct WindowsPairingIntent {
  WindowsPairingInput input;
  std::string userId;
  std::string hostedAuthSessionId;
  std::string clientInstallId;
  std::string devicePublicKey;
  std::int64_t expiresAtUtcMicroseconds = 0;
  std::optional<std::string> deviceId;
  std::int64_t deviceGeneration = 0;
  std::optional<std::string> sessionId;
};

class WindowsPairingAdmissionController {
 public:
  using ChangedCallback = std::function<void()>;
  using LossCallback = std::function<QCoro::Task<void>(WindowsPairingLoss)>;
  static constexpr Duration waitLimit = std::chrono::seconds(60);

  // The channel and scheduler outlive the controller. Takes the next
  // process-wide controller number unless one is given; records progress 1.
  WindowsPairingAdmissionController(ChangedCallback changed, LossCallback loss, MethodChannel& channel,
                                    Scheduler& scheduler,
                                    WindowsPairingProgressRecorder recorder = windowsPairingProgressOfThisProcess(),
                                    std::optional<std::uint32_t> controllerNumber = std::nullopt);
  ~WindowsPairingAdmissionController();
  WindowsPairingAdmissionController(const WindowsPairingAdmissionController&) = delete;
  WindowsPairingAdmissionController& operator=(const WindowsPairingAdmissionController&) = delete;

  // Installs the event handler, connects and acknowledges; never fails (fails closed instead).
  QCoro::Task<void> connect();
  // Fails with WindowsPairingInvalidated unless the admission is still current.
  QCoro::Task<void> awaitCurrentSecurity();
  bool isPresentable() const;
  bool hasSystemLoss() const;
  bool canContinueWithoutPresence() const;
  bool isConnected() const;
  bool isFailed() const;
  bool isDisposed() const;
  // Whether a purge after a security loss is still running in the chain.
  bool securityPurgeRunning() const;
  int securityFailures() const;
  std::uint32_t controllerNumber() const;
  std::optional<WindowsPairingSecuritySnapshot> currentSnapshot() const;
  // Wakes every waiter and tells the root.
  void cancel();
  // Adds a runtime-secret purge to the purge chain; a failed purge fails the admission.
  void trackPurge(QCoro::Task<void> purge, bool securityLoss = true);
  void dispose();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelvane
