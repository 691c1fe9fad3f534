// The runner's side of the channel "zelvane/store_update": "startUpdate"
// asks the platform's store for pending updates of the app and has them
// downloaded and installed with the store's own dialogs, answering
// "started", "canceled" or "unavailable". Without a store-signed package the
// answer is "unavailable" at once; on Linux it always is.
#pragma once

#include <QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "runner/channels/in_process_messenger.h"

namespace zelvane {

inline constexpr char storeUpdateChannelName[] = "zelvane/store_update";
inline constexpr char storeUpdateStarted[] = "started";
inline constexpr char storeUpdateCanceled[] = "canceled";
inline constexpr char storeUpdateUnavailable[] = "unavailable";
// Restart only when an update replaced the program: no crash, no hang, no reboot.
inline constexpr unsigned storeRestartFlags = 11;

// The overall state of a download-and-install request.
enum class StoreQueueState {
  completed,
  canceled,
  pending,
  downloading,
  deploying,
  otherError,
  errorLowBattery,
  errorWiFiRecommended,
  errorWiFiRequired,
};

struct StorePackageUpdate {
  std::string packageFamilyName;
};

// The platform's store. Every failure is an exception; awaited operations
// resume on the UI thread.
class StoreService {
 public:
  virtual ~StoreService() = default;
  virtual bool IsStoreSignedPackage() = 0;
  // The default store context, with the window as owner of its dialogs.
  virtual void InitializeContext(void* ownerWindow) = 0;
  virtual QCoro::Task<std::vector<StorePackageUpdate>> GetAppAndOptionalStorePackageUpdates() = 0;
  virtual void RegisterApplicationRestart(unsigned flags) = 0;
  virtual QCoro::Task<StoreQueueState> RequestDownloadAndInstall(std::vector<StorePackageUpdate> updates) = 0;
};

// Linux: no store package, ever.
class UnavailableStoreService final : public StoreService {
 public:
  bool IsStoreSignedPackage() override { return false; }
  void InitializeContext(void* ownerWindow) override;
  QCoro::Task<std::vector<StorePackageUpdate>> GetAppAndOptionalStorePackageUpdates() override;
  void RegisterApplicationRestart(unsigned flags) override;
  QCoro::Task<StoreQueueState> RequestDownloadAndInstall(std::vector<StorePackageUpdate> updates) override;
};

// "started" for completed, "canceled" for canceled, else "unavailable".
std::string StoreUpdateAnswer(StoreQueueState state);

class StoreUpdateBridge {
 public:
  struct State {
    bool alive = true;
    bool running = false;
  };

  StoreUpdateBridge(InProcessMessenger& messenger, StoreService& store, void* ownerWindow);
  ~StoreUpdateBridge();
  StoreUpdateBridge(const StoreUpdateBridge&) = delete;
  StoreUpdateBridge& operator=(const StoreUpdateBridge&) = delete;

  void HandleStoreUpdateCall(const NativeMethodCall& call, std::unique_ptr<MethodResult> result);
  bool running() const { return state_->running; }

 private:
  std::shared_ptr<State> state_;
  NativeMethodChannel channel_;
  StoreService& store_;
  void* ownerWindow_;
};

// The update task: answers `result` with the outcome unless the bridge went
// first. The store must outlive the task.
QCoro::Task<void> RunStoreUpdate(StoreService& store, void* ownerWindow,
                                 std::shared_ptr<StoreUpdateBridge::State> state, std::unique_ptr<MethodResult> result);

}  // namespace zelvane
