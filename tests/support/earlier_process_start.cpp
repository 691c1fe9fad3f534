/*
 * Wires a device key store, API client and session runtime over store backings that the caller
 * shares in. What they write stays in those backings after this object is gone, for a later start
 * to find. Members refer to one another by pointer or reference, so their declaration order
 * matters.
 */
#include "tests/support/earlier_process_start.h"

#include <utility>

#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/http_client.h"

namespace zelvane::test {

namespace {
constexpr char kClientHeader[] = "windows/0.1.0+920";
}  // namespace

EarlierProcessStart::EarlierProcessStart(std::shared_ptr<InMemorySecureStore::Backing> secureBacking,
                                         std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking,
                                         VirtualScheduler& scheduler, const std::string& serverBaseUrl,
                                         std::shared_ptr<NamedLocks> locks)
    : secureStore(std::move(secureBacking)), preferences(std::move(preferenceBacking)), storage(secureStore, native) {
  keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, random);
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = keyStore;
  dependencies.httpClient = std::make_shared<QtHttpClient>(scheduler);
  // The slash is added here, so serverBaseUrl is expected without one at its end.
  dependencies.config = ZelvaneApiConfig::fromSetting(serverBaseUrl + "/");
  dependencies.clientHeaderValue = std::string(kClientHeader);
  // Points at this object's own member, which is declared before the client and so outlives it.
  dependencies.updateGate = &gate;
  // A shared_ptr with an empty owner: it points at the scheduler's clock without keeping it alive,
  // so the scheduler must outlive the client.
  dependencies.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &scheduler.clock());
  dependencies.deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  client = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
  ZelvaneDeviceBoundSessionEnvironment environment{storage, preferences, scheduler.clock(), random, std::move(locks)};
  // Built on the client, and declared after it so that it is destroyed first.
  runtime = ZelvaneDeviceBoundSessionRuntime::fromEnvironment(*client, keyStore, environment);
}

}  // namespace zelvane::test
