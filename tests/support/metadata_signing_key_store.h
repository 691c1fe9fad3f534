// A device signing key store that answers only metadata reads, from the
// test's own records, for the root's pairing and renewal tests; every other
// call fails. `afterRead` changes a record right after the read of that
// number (1 = the first read) answered, as a key rebound between two reads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/core/errors.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane::test {

class MetadataSigningKeyStore final : public DeviceSigningKeyStore {
 public:
  std::map<std::string, DeviceSigningKeyMetadata> metadata;  // user id -> record
  std::map<int, std::function<void(DeviceSigningKeyMetadata&)>> afterRead;
  int reads = 0;

  QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readMetadata(std::string userId) override {
    ++reads;
    const auto it = metadata.find(userId);
    if (it == metadata.end()) co_return std::nullopt;
    std::optional<DeviceSigningKeyMetadata> answer(it->second);
    if (const auto change = afterRead.find(reads); change != afterRead.end()) change->second(it->second);
    co_return answer;
  }
  QCoro::Task<DeviceSigningKeyMetadata> ensureSigningKey(std::string, std::string) override { refuse(); }
  QCoro::Task<std::optional<PendingDeviceSigningKeyMetadata>> readPendingSigningKey(std::string) override { refuse(); }
  QCoro::Task<std::string> signActive(Bytes, std::string) override { refuse(); }
  QCoro::Task<std::string> signPending(Bytes, std::string) override { refuse(); }
  QCoro::Task<void> persistRegistrationIntent(DeviceRegistrationIntent, std::optional<DeviceRegistrationIntent>,
                                              std::string) override {
    refuse();
  }
  QCoro::Task<DeviceSigningKeyMetadata> confirmRegistrationSession(std::string, std::int64_t, DeviceRegistrationIntent,
                                                                   std::string, std::string) override {
    refuse();
  }
  QCoro::Task<DeviceSigningKeyMetadata> bindDevice(std::string, std::int64_t, std::string) override { refuse(); }
  QCoro::Task<DeviceSigningKeyMetadata> bindSession(std::string, std::int64_t, std::string, std::string) override {
    refuse();
  }
  QCoro::Task<void> clear(std::string) override { refuse(); }

 private:
  [[noreturn]] static void refuse() { throw StateError("only metadata reads are answered"); }
};

}  // namespace zelvane::test
