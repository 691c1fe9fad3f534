// An earlier start of the program over an installation's stores: its own
// device key store, API client (to the app server at `serverBaseUrl`) and
// device-bound session runtime over the in-memory secure store and
// preferences the installation keeps, gone before the test's own root is
// built, so that root finds what the earlier start left.
#pragma once

#include <memory>
#include <string>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane::test {

struct EarlierProcessStart {
  EarlierProcessStart(std::shared_ptr<InMemorySecureStore::Backing> secureBacking,
                      std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking, VirtualScheduler& scheduler,
                      const std::string& serverBaseUrl, std::shared_ptr<NamedLocks> locks);

  InMemorySecureStore secureStore;
  InMemoryPreferencesStore preferences;
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage;
  SystemSecureRandom random;
  ZelvaneClientUpdateGate gate;
  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  std::unique_ptr<ZelvaneApiClient> client;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
};

}  // namespace zelvane::test
