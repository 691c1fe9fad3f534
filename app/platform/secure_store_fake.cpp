/*
 * Keeps secrets as plain text in a map in memory, with nothing written to disk. Stores built on
 * one Backing see each other's writes and its availability switch. Operations await nothing, so
 * each runs through without suspending, checking its texts before availability.
 */
#include "app/platform/secure_store_fake.h"

namespace zelvane {

InMemorySecureStore::InMemorySecureStore() : InMemorySecureStore(std::make_shared<Backing>()) {}

// The backing must not be null, since operations dereference it unchecked.
InMemorySecureStore::InMemorySecureStore(std::shared_ptr<Backing> backing) : backing_(std::move(backing)) {}

void InMemorySecureStore::requireAvailable() const {
  if (!backing_->available) {
    throw SecureStorageUnavailableException(SecureStorageUnavailableException::Reason::keychainUnavailable,
                                            "the in-memory store is set unavailable");
  }
}

QCoro::Task<std::optional<std::string>> InMemorySecureStore::read(std::string key) {
  requireUtf8Text("key", key);
  requireAvailable();
  auto it = backing_->entries.find(key);
  if (it == backing_->entries.end()) co_return std::nullopt;
  // Copies, not lvalues: QCoro 0.8's return_value(U&&) moves from an lvalue
  // named in co_return, which would empty the stored entry.
  std::optional<std::string> value = it->second;
  co_return value;
}

QCoro::Task<void> InMemorySecureStore::write(std::string key, std::string value) {
  requireUtf8Text("key", key);
  auto it = backing_->entries.find(key);
  if (it != backing_->entries.end()) {
    // Relies on the stored value being UTF-8 already: replacing "abc" with "abd" checks only "d".
    requireUtf8Change("value", it->second, value);
  } else {
    requireUtf8Text("value", value);
  }
  // Comes before the map changes, so a refused write leaves the old entry intact.
  requireAvailable();
  backing_->entries.insert_or_assign(std::move(key), std::move(value));
  co_return;
}

QCoro::Task<void> InMemorySecureStore::remove(std::string key) {
  requireUtf8Text("key", key);
  requireAvailable();
  // Erasing an absent key does nothing, so removal still succeeds.
  backing_->entries.erase(key);
  co_return;
}

QCoro::Task<bool> InMemorySecureStore::contains(std::string key) {
  requireUtf8Text("key", key);
  requireAvailable();
  co_return backing_->entries.contains(key);
}

QCoro::Task<bool> InMemorySecureStore::holdsValue(std::string key, std::shared_ptr<const std::string> expected) {
  requireUtf8Text("key", key);
  requireAvailable();
  auto it = backing_->entries.find(key);
  // Compares in place without copying the entry; a null expected text gives false.
  co_return it != backing_->entries.end() && expected && it->second == *expected;
}

QCoro::Task<std::map<std::string, std::string>> InMemorySecureStore::readAll() {
  requireAvailable();
  // Returning the shared map itself could empty it, as in read.
  std::map<std::string, std::string> entries = backing_->entries;
  co_return entries;
}

}  // namespace zelvane
