// The test preferences store.
#pragma once

#include <map>
#include <memory>

#include "app/platform/preferences_store.h"

namespace zelvane {

// The test fake. Its "storage" is a `Backing` that several stores may share,
// standing for one file opened twice; a test can make the storage refuse writes.
class InMemoryPreferencesStore final : public PreferencesStore {
 public:
  struct Backing {
    std::map<std::string, PreferenceValue> values;
    bool writable = true;
  };

  InMemoryPreferencesStore();
  explicit InMemoryPreferencesStore(std::shared_ptr<Backing> backing);

  std::optional<PreferenceValue> get(const std::string& key) const override;
  bool set(const std::string& key, PreferenceValue value) override;
  bool remove(const std::string& key) override;
  std::vector<std::string> keysWithPrefix(const std::string& prefix) const override;
  bool reload() override;

  const std::shared_ptr<Backing>& backing() const { return backing_; }

 private:
  std::shared_ptr<Backing> backing_;
  std::map<std::string, PreferenceValue> values_;
};

}  // namespace zelvane
