// Test harness of the offline store: the platform fakes behind the real
// facade and store, plus a secure-store wrapper that can make every call
// yield to the event loop (so concurrent callers really interleave), record
// the calls, and silently drop chosen writes or removals (a store that loses
// data while reporting success).
#pragma once

#include <QCoroTask>
#include <QCoroTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/platform/preferences_store.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store.h"
#include "app/platform/secure_store_fake.h"
#include "app/records/offline/offline_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane::testing_support {

class InterposedSecureStore final : public SecureStore {
 public:
  explicit InterposedSecureStore(SecureStore& inner) : inner_(inner) {}

  bool yieldEachCall = false;
  std::set<std::string> keysKeptOnRemove;
  std::set<std::string> keysKeptOnWrite;
  std::vector<std::string> calls;

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    co_await enter("read " + key);
    co_return co_await inner_.read(std::move(key));
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    co_await enter("write " + key);
    if (keysKeptOnWrite.contains(key)) co_return;
    co_await inner_.write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(std::string key) override {
    co_await enter("remove " + key);
    if (keysKeptOnRemove.contains(key)) co_return;
    co_await inner_.remove(std::move(key));
  }
  QCoro::Task<bool> contains(std::string key) override {
    co_await enter("contains " + key);
    co_return co_await inner_.contains(std::move(key));
  }
  QCoro::Task<std::map<std::string, std::string>> readAll() override {
    co_await enter("readAll");
    co_return co_await inner_.readAll();
  }
  // A read that hands no value out: logged as a read.
  QCoro::Task<bool> holdsValue(std::string key, std::shared_ptr<const std::string> expected) override {
    co_await enter("read " + key);
    co_return co_await inner_.holdsValue(std::move(key), std::move(expected));
  }

 private:
  QCoro::Task<void> enter(std::string call) {
    calls.push_back(std::move(call));
    if (yieldEachCall) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  }

  SecureStore& inner_;
};

struct OfflineStoreHarness {
  InMemorySecureStore memory;
  InterposedSecureStore secure{memory};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{secure, lifecycle};
  InMemoryPreferencesStore preferences;
  SharedPreferencesOfflineStore store{storage, preferences};

  std::map<std::string, std::string>& secureEntries() { return memory.backing()->entries; }
  std::optional<std::string> secureValue(const std::string& key) {
    auto it = secureEntries().find(key);
    if (it == secureEntries().end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> preference(const std::string& key) const { return preferences.getString(key); }
  std::map<std::string, PreferenceValue> preferenceValues() const { return preferences.backing()->values; }
};

}  // namespace zelvane::testing_support
