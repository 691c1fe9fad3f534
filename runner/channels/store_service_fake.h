// A scripted store for the update task's tests: each awaited operation takes
// its scripted time on the scheduler (virtual time in tests) and then gives
// its scripted outcome; every call is recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler.h"
#include "runner/channels/store_update_bridge.h"

namespace zelvane {

class FakeStoreService final : public StoreService {
 public:
  explicit FakeStoreService(Scheduler& scheduler) : scheduler_(scheduler) {}

  // The script.
  bool storeSigned = true;
  bool initializeFails = false;
  bool queryFails = false;
  bool restartFails = false;
  bool installFails = false;
  std::vector<StorePackageUpdate> updates;
  StoreQueueState overallState = StoreQueueState::completed;
  Duration queryTime = std::chrono::seconds(1);
  Duration installTime = std::chrono::seconds(5);

  // What was asked.
  std::vector<std::string> calls;
  void* owner = nullptr;
  std::optional<unsigned> restartFlags;
  std::vector<StorePackageUpdate> requested;

  bool IsStoreSignedPackage() override;
  void InitializeContext(void* ownerWindow) override;
  QCoro::Task<std::vector<StorePackageUpdate>> GetAppAndOptionalStorePackageUpdates() override;
  void RegisterApplicationRestart(unsigned flags) override;
  QCoro::Task<StoreQueueState> RequestDownloadAndInstall(std::vector<StorePackageUpdate> updates) override;

 private:
  Scheduler& scheduler_;
};

}  // namespace zelvane
