// The test secure store.
#pragma once

#include <map>
#include <memory>

#include "app/platform/secure_store.h"

namespace zelvane {

// The test fake. Its "storage" is a `Backing` that several stores may share,
// standing for one store file opened twice; a test can make it unavailable.
class InMemorySecureStore final : public SecureStore {
 public:
  struct Backing {
    std::map<std::string, std::string> entries;
    bool available = true;
  };

  InMemorySecureStore();
  explicit InMemorySecureStore(std::shared_ptr<Backing> backing);

  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<void> write(std::string key, std::string value) override;
  QCoro::Task<void> remove(std::string key) override;
  QCoro::Task<bool> contains(std::string key) override;
  QCoro::Task<std::map<std::string, std::string>> readAll() override;
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override;

  const std::shared_ptr<Backing>& backing() const { return backing_; }

 private:
  void requireAvailable() const;
  std::shared_ptr<Backing> backing_;
};

}  // namespace zelvane
