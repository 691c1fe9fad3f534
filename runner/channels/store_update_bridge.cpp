/*
 * Turns a "startUpdate" call into one detached store task and maps its outcome to a text answer.
 * The bridge and the task share a State through a shared_ptr: the task clears running when it ends
 * and reads alive to learn whether the bridge still exists. The task holds no pointer to the
 * bridge itself, so it can finish after the bridge has gone.
 */
#include "runner/channels/store_update_bridge.h"

#include <stdexcept>

#include "app/core/async/launch_detached.h"

namespace zelvane {

void UnavailableStoreService::InitializeContext(void*) { throw std::runtime_error("no store package"); }

// The co_return makes this a coroutine, so the exception is kept in the task and comes out at
// co_await, not at the call.
QCoro::Task<std::vector<StorePackageUpdate>> UnavailableStoreService::GetAppAndOptionalStorePackageUpdates() {
  throw std::runtime_error("no store package");
  co_return {};
}

void UnavailableStoreService::RegisterApplicationRestart(unsigned) { throw std::runtime_error("no store package"); }

QCoro::Task<StoreQueueState> UnavailableStoreService::RequestDownloadAndInstall(std::vector<StorePackageUpdate>) {
  throw std::runtime_error("no store package");
  co_return StoreQueueState::otherError;
}

std::string StoreUpdateAnswer(StoreQueueState state) {
  switch (state) {
    case StoreQueueState::completed:
      return storeUpdateStarted;
    case StoreQueueState::canceled:
      return storeUpdateCanceled;
    default:
      return storeUpdateUnavailable;
  }
}

QCoro::Task<void> RunStoreUpdate(StoreService& store, void* ownerWindow,
                                 std::shared_ptr<StoreUpdateBridge::State> state,
                                 std::unique_ptr<MethodResult> result) {
  std::string answer = storeUpdateUnavailable;
  try {
    store.InitializeContext(ownerWindow);
    std::vector<StorePackageUpdate> updates = co_await store.GetAppAndOptionalStorePackageUpdates();
    if (!updates.empty()) {
      // The registration has to stand before the install replaces the program; if it throws, no
      // install is requested.
      store.RegisterApplicationRestart(storeRestartFlags);
      const StoreQueueState overall = co_await store.RequestDownloadAndInstall(std::move(updates));
      answer = StoreUpdateAnswer(overall);
    }
  } catch (...) {
    answer = storeUpdateUnavailable;
  }
  // Cleared before answering, so a call made from within the answer can start a new task.
  state->running = false;
  // With the bridge gone the result is dropped without an answer.
  if (state->alive) result->success(answer);
}

StoreUpdateBridge::StoreUpdateBridge(InProcessMessenger& messenger, StoreService& store, void* ownerWindow)
    : state_(std::make_shared<State>()),
      channel_(messenger, storeUpdateChannelName),
      store_(store),
      ownerWindow_(ownerWindow) {
  channel_.setMethodCallHandler([this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    HandleStoreUpdateCall(call, std::move(result));
  });
}

StoreUpdateBridge::~StoreUpdateBridge() {
  state_->alive = false;
  channel_.setMethodCallHandler({});
}

void StoreUpdateBridge::HandleStoreUpdateCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
  if (call.method != "startUpdate") return result->notImplemented();
  if (state_->running) return result->success(storeUpdateStarted);
  if (!store_.IsStoreSignedPackage()) return result->success(storeUpdateUnavailable);
  // Set before the task is created: QCoro tasks start at once, and one that fails in
  // InitializeContext has already cleared the flag on return. Setting it afterwards would leave
  // running true for good.
  state_->running = true;
  launchDetached(RunStoreUpdate(store_, ownerWindow_, state_, std::move(result)), "store update");
}

}  // namespace zelvane
