/*
 * Decides whether native authentication results and the native session may still be relied on. The
 * first class counts a generation up on each invalidation and compares it with the one recorded
 * when work began. The second takes epoch snapshots, pushed through the attached handler or pulled
 * by refresh, and both paths meet in accept. A higher epoch starts the invalidation reaction, and
 * pendingInvalidation_ is the shared task that later callers wait on until it is done.
 */
#include "app/storage/zelvane_native_authentication_lifecycle.h"

#include <QtGlobal>

#include "app/core/async/launch_detached.h"

namespace zelvane {
namespace {

// A finished first value for pendingInvalidation_, so waiting before any invalidation returns at
// once.
QCoro::Task<void> completedTask() { co_return; }

// The root's reaction must not fail the waiters of the pending invalidation:
// its failure is logged and the invalidation counts as finished.
QCoro::Task<void> runReaction(ZelvaneNativeSessionSecurity::OnInvalidated onInvalidated) {
  try {
    co_await onInvalidated();
  } catch (const ZelvaneException& e) {
    qWarning("Native session security reaction failed: %s", e.text().c_str());
  } catch (const std::exception& e) {
    qWarning("Native session security reaction failed: %s", e.what());
  }
}

QCoro::Task<void> awaitBoth(SharedTask<void> previous, SharedTask<void> next) {
  co_await previous.get();
  co_await next.get();
}

// A snapshot is a map of exactly "epoch" (integer, 0 or more) and "blocked" (bool).
std::pair<std::int64_t, bool> readSnapshot(const QVariant& value) {
  const std::string message = "Invalid native session security snapshot.";
  if (value.typeId() != QMetaType::QVariantMap) throw FormatException(message);
  QVariantMap map = value.toMap();
  if (map.size() != 2 || !map.contains("epoch") || !map.contains("blocked")) throw FormatException(message);
  const QVariant epoch = map.value("epoch");
  const QVariant blocked = map.value("blocked");
  const int epochType = epoch.typeId();
  // The type is tested before conversion because toLongLong would also take the text "1" or the
  // double 1.0.
  if (epochType != QMetaType::Int && epochType != QMetaType::LongLong) throw FormatException(message);
  if (blocked.typeId() != QMetaType::Bool) throw FormatException(message);
  std::int64_t epochValue = epoch.toLongLong();
  if (epochValue < 0) throw FormatException(message);
  return {epochValue, blocked.toBool()};
}

}  // namespace

ZelvaneNativeAuthenticationLifecycle::ZelvaneNativeAuthenticationLifecycle(AuthFlowDiagnosticSink diagnostics)
    : diagnostics_(std::move(diagnostics)) {}

void ZelvaneNativeAuthenticationLifecycle::checkStillTrusted(std::int64_t started) const {
  // Tested first, so a paused app reports the invalidation rather than the missing foreground.
  if (generation_ != started) throw StateError("Native authentication was invalidated.");
  if (lastState_ != AppLifecycleState::resumed) throw StateError("Native authentication requires the foreground app.");
}

void ZelvaneNativeAuthenticationLifecycle::invalidate() {
  if (diagnostics_) diagnostics_("nativeAuthenticationInvalidation", "changed");
  generation_ += 1;
  if (channel_) {
    // The channel and number are parameters, not captures, because parameters are copied into the
    // coroutine frame while captures would die with this temporary lambda.
    launchDetached(
        [](MethodChannel* channel, std::int64_t generation) -> QCoro::Task<void> {
          try {
            co_await channel->invokeMethod("setGeneration", QVariant::fromValue<qlonglong>(generation));
          } catch (const MethodChannelException&) {
            // A missing handler or a platform error leaves nothing to do.
          }
        }(channel_, generation_),
        "native authentication setGeneration");
  }
}

void ZelvaneNativeAuthenticationLifecycle::handleLifecycleState(AppLifecycleState state) {
  lastState_ = state;
  switch (state) {
    // inactive starts no new generation, so by itself it does not spoil work that ends after the
    // app is resumed again.
    case AppLifecycleState::resumed:
    case AppLifecycleState::inactive:
      break;
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
      invalidate();
      break;
  }
}

int ZelvaneNativeAuthenticationLifecycle::addUnprotectedInactiveListener(Listener listener) {
  int id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ZelvaneNativeAuthenticationLifecycle::removeUnprotectedInactiveListener(int id) { listeners_.erase(id); }

void ZelvaneNativeAuthenticationLifecycle::detachNativeChannel() {
  // Must come before channel_ is cleared, or the native side would not be told of the last
  // generation.
  invalidate();
  if (channel_) channel_->setMethodCallHandler({});
  channel_ = nullptr;
}

ZelvaneNativeSessionSecurity::ZelvaneNativeSessionSecurity(OnInvalidated onInvalidated, MethodChannel* channel,
                                                           bool enabled)
    : onInvalidated_(std::move(onInvalidated)),
      channel_(channel),
      enabled_(enabled && channel != nullptr),
      pendingInvalidation_(completedTask()) {}

void ZelvaneNativeSessionSecurity::attach() {
  if (!enabled_) return;
  channel_->setMethodCallHandler([this](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
    if (method == "invalidated") co_await accept(arguments);
    co_return QVariant();
  });
}

void ZelvaneNativeSessionSecurity::dispose() {
  disposed_ = true;
  if (enabled_) channel_->setMethodCallHandler({});
}

SharedTask<void> ZelvaneNativeSessionSecurity::startReaction() { return SharedTask<void>(runReaction(onInvalidated_)); }

QCoro::Task<void> ZelvaneNativeSessionSecurity::accept(QVariant snapshot) {
  if (disposed_) co_return;
  auto [epoch, blocked] = readSnapshot(snapshot);
  // An older epoch is dropped whole, blocked flag included. An equal one still updates the flags
  // below but starts no reaction.
  if (epoch < epoch_) co_return;
  blocked_ = blocked;
  failed_ = false;
  if (epoch > epoch_) {
    // Raised before the reaction starts, so a repeat of this epoch that arrives meanwhile only
    // waits. The new pending task also covers an earlier reaction that is still running.
    epoch_ = epoch;
    pendingInvalidation_ = SharedTask<void>(awaitBoth(pendingInvalidation_, startReaction()));
  }
  co_await pendingInvalidation_.get();
}

QCoro::Task<bool> ZelvaneNativeSessionSecurity::refresh() {
  if (disposed_) co_return false;
  if (!enabled_) co_return true;
  bool ok = true;
  try {
    QVariant reply = co_await channel_->invokeMethod("snapshot");
    co_await accept(reply);
    // When the reply carries an older epoch, accept returns without waiting, so refresh waits here
    // itself.
    co_await pendingInvalidation_.get();
  } catch (const std::exception&) {
    // co_await is not allowed inside a catch block, so the reaction runs further down.
    ok = false;
  }
  if (ok) co_return !disposed_ && !failed_ && !blocked_;
  // Only the first of several failures in a row starts a reaction; an accepted snapshot clears
  // failed_ and arms it again.
  if (!disposed_ && !failed_) {
    failed_ = true;
    pendingInvalidation_ = startReaction();
    co_await pendingInvalidation_.get();
  }
  co_return false;
}

}  // namespace zelvane
