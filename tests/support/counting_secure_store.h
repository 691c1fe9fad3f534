// A secure store over another that counts the accesses to it and can drop
// writes or removals, so a test sees how often a store was touched and what a
// caller does when a write or a removal does not stick.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/platform/secure_store.h"

namespace zelvane::test {

class CountingSecureStore final : public SecureStore {
 public:
  explicit CountingSecureStore(SecureStore& inner) : inner_(inner) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++reads;
    return inner_.read(std::move(key));
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    ++writes;
    if (dropWrites) return noOp();
    return inner_.write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(std::string key) override {
    ++removes;
    if (dropRemovals) return noOp();
    return inner_.remove(std::move(key));
  }
  QCoro::Task<bool> contains(std::string key) override {
    ++reads;
    return inner_.contains(std::move(key));
  }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { return inner_.readAll(); }
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override {
    ++reads;
    return inner_.holdsValue(std::move(key), std::move(expected));
  }

  int accesses() const { return reads + writes + removes; }
  int reads = 0;
  int writes = 0;
  int removes = 0;
  bool dropWrites = false;
  bool dropRemovals = false;

 private:
  static QCoro::Task<void> noOp() { co_return; }
  SecureStore& inner_;
};

}  // namespace zelvane::test
