#include "app/platform/preferences_store_fake.h"

namespace zelvane {

InMemoryPreferencesStore::InMemoryPreferencesStore() : InMemoryPreferencesStore(std::make_shared<Backing>()) {}

InMemoryPreferencesStore::InMemoryPreferencesStore(std::shared_ptr<Backing> backing)
    : backing_(std::move(backing)), values_(backing_->values) {}

std::optional<PreferenceValue> InMemoryPreferencesStore::get(const std::string& key) const {
  return preferenceIn(values_, key);
}

bool InMemoryPreferencesStore::set(const std::string& key, PreferenceValue value) {
  if (!backing_->writable || !isStorablePreference(key, value)) return false;
  // Like the file store, the whole state as this object knows it is written.
  values_.insert_or_assign(key, std::move(value));
  backing_->values = values_;
  return true;
}

bool InMemoryPreferencesStore::remove(const std::string& key) {
  if (!backing_->writable) return false;
  // Like the file store, nothing is written when there is nothing to remove.
  if (!values_.contains(key)) return true;
  values_.erase(key);
  backing_->values = values_;
  return true;
}

std::vector<std::string> InMemoryPreferencesStore::keysWithPrefix(const std::string& prefix) const {
  return preferenceKeysWithPrefix(values_, prefix);
}

bool InMemoryPreferencesStore::reload() {
  values_ = backing_->values;
  return true;
}

}  // namespace zelvane
