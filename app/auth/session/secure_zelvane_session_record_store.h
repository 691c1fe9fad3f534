// The persisted Z2 session records: one JSON text per account in the secure
// store, under the per-user form of "zelvane.session.record.v2". The store
// keeps whatever text it is given; every check happens when a record is read.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneSessionRecordStorageKey = "zelvane.session.record.v2";

class SecureZelvaneSessionRecordStore {
 public:
  explicit SecureZelvaneSessionRecordStore(ZelvaneSecureStorage& storage) : storage_(storage) {}

  // Each normalises the user id first (ArgumentError for one that cannot key storage).
  QCoro::Task<std::optional<std::string>> read(std::string userId);
  QCoro::Task<void> write(std::string userId, std::string recordText);
  QCoro::Task<void> remove(std::string userId);

  static std::string storageKey(std::string_view userId);

 private:
  ZelvaneSecureStorage& storage_;
};

}  // namespace zelvane
