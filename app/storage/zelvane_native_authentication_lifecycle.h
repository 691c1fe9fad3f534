// Two guards that tie session logic to the state of the native platform.
//
// ZelvaneNativeAuthenticationLifecycle numbers the periods in which native
// authentication results may be trusted: every lock, session end and
// background transition starts a new period. Protected platform work
// (secure-store reads, device-key signatures, the device prompt) runs through
// `run`, which on Android refuses results that arrive after an invalidation or
// while the app is not in the foreground; elsewhere it passes straight through.
//
// ZelvaneNativeSessionSecurity watches the native "zelvane/session_security"
// channel where a platform has one: a rising native epoch means the session
// must be locked and purged. Where the platform has none it is inactive and
// `refresh` answers true at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include <QVariant>

#include <QCoroTask>

#include "app/core/async/shared_task.h"
#include "app/core/errors.h"
#include "app/platform/method_channel.h"

namespace zelvane {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

enum class TargetPlatform { android, iOS, macOS, windows, linux };

// Receives one auth-flow diagnostic (stage, outcome), e.g. ("nativeAuthenticationInvalidation", "changed").
using AuthFlowDiagnosticSink = std::function<void(std::string_view stage, std::string_view outcome)>;

class ZelvaneNativeAuthenticationLifecycle {
 public:
  explicit ZelvaneNativeAuthenticationLifecycle(AuthFlowDiagnosticSink diagnostics = {});

  std::int64_t generation() const { return generation_; }
  AppLifecycleState lastLifecycleState() const { return lastState_; }

  // Runs `action`; for Android, fails with a StateError when the trust period
  // ended or the app left the foreground while the action ran.
  template <typename T>
  QCoro::Task<T> run(QCoro::Task<T> action, std::optional<TargetPlatform> targetPlatform = std::nullopt) {
    if (targetPlatform != TargetPlatform::android) {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(action);
        co_return;
      } else {
        co_return co_await std::move(action);
      }
    }
    const std::int64_t started = generation_;
    if constexpr (std::is_void_v<T>) {
      co_await std::move(action);
      checkStillTrusted(started);
    } else {
      T result = co_await std::move(action);
      checkStillTrusted(started);
      co_return result;
    }
  }

  void invalidate();
  void handleLifecycleState(AppLifecycleState state);

  using Listener = std::function<void()>;
  // Listeners are kept by an id the caller gets back, as functions have no identity.
  int addUnprotectedInactiveListener(Listener listener);
  void removeUnprotectedInactiveListener(int id);
  std::size_t unprotectedInactiveListenerCount() const { return listeners_.size(); }

  // A native authentication channel is attached only on platforms that have one.
  void attachNativeChannel(MethodChannel* channel) { channel_ = channel; }
  void detachNativeChannel();

 private:
  void checkStillTrusted(std::int64_t started) const;

  std::int64_t generation_ = 0;
  AppLifecycleState lastState_ = AppLifecycleState::resumed;
  std::map<int, Listener> listeners_;
  int nextListenerId_ = 1;
  MethodChannel* channel_ = nullptr;
  AuthFlowDiagnosticSink diagnostics_;
};

class ZelvaneNativeSessionSecurity {
 public:
  using OnInvalidated = std::function<QCoro::Task<void>()>;

  // `enabled` is true only on platforms whose native side answers the channel
  // (Android, iOS, macOS); the desktop build passes false.
  ZelvaneNativeSessionSecurity(OnInvalidated onInvalidated, MethodChannel* channel, bool enabled);

  void attach();
  QCoro::Task<bool> refresh();
  void dispose();

  std::int64_t epoch() const { return epoch_; }
  bool blocked() const { return blocked_; }
  bool failed() const { return failed_; }

 private:
  QCoro::Task<void> accept(QVariant snapshot);
  SharedTask<void> startReaction();

  OnInvalidated onInvalidated_;
  MethodChannel* channel_;
  bool enabled_;
  std::int64_t epoch_ = 0;
  bool blocked_ = false;
  bool failed_ = false;
  bool disposed_ = false;
  SharedTask<void> pendingInvalidation_;
};

}  // namespace zelvane
