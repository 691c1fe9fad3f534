/*
 * Plays a store from scripted fields: each method notes its name first, then takes its scripted
 * time if it is awaited, then fails or gives its outcome. Calls that fail are therefore in the
 * record too.
 */
#include "runner/channels/store_service_fake.h"

#include <stdexcept>

namespace zelvane {

bool FakeStoreService::IsStoreSignedPackage() {
  calls.push_back("IsStoreSignedPackage");
  return storeSigned;
}

void FakeStoreService::InitializeContext(void* ownerWindow) {
  calls.push_back("InitializeContext");
  owner = ownerWindow;
  if (initializeFails) throw std::runtime_error("no store context");
}

QCoro::Task<std::vector<StorePackageUpdate>> FakeStoreService::GetAppAndOptionalStorePackageUpdates() {
  calls.push_back("GetAppAndOptionalStorePackageUpdates");
  co_await scheduler_.sleepFor(queryTime);
  if (queryFails) throw std::runtime_error("query failed");
  // A copy, so the script stays in place for a further query.
  co_return std::vector<StorePackageUpdate>(updates);
}

void FakeStoreService::RegisterApplicationRestart(unsigned flags) {
  calls.push_back("RegisterApplicationRestart");
  restartFlags = flags;
  if (restartFails) throw std::runtime_error("restart registration failed");
}

QCoro::Task<StoreQueueState> FakeStoreService::RequestDownloadAndInstall(std::vector<StorePackageUpdate> list) {
  calls.push_back("RequestDownloadAndInstall");
  // Kept before the wait, so a test can read it while the install is pending.
  requested = list;
  co_await scheduler_.sleepFor(installTime);
  if (installFails) throw std::runtime_error("install failed");
  co_return StoreQueueState(overallState);
}

}  // namespace zelvane
