// The test key source.
#pragma once

#include "app/platform/secure_store_key_source.h"

namespace zelvane {

// The test fake: a key held in memory, which a test can take away or make
// unavailable, counting the calls. Like the keychain it answers later, from
// the event loop, never inside the call.
class InMemorySecureStoreKeySource final : public SecureStoreKeySource {
 public:
  std::optional<Bytes> key;
  bool available = true;
  int readCount = 0;
  int storeCount = 0;

  QCoro::Task<std::optional<Bytes>> readMasterKey() override;
  QCoro::Task<void> storeMasterKey(Bytes newKey) override;
};

}  // namespace zelvane
