/*
 * Keeps each user's unfinished writes in a map from the moment they are handed over until they
 * end, so that others can wait for them through inFlight.
 */
#include "app/vault_crypto/z7_tracked_writes.h"

#include <exception>

namespace zelvane {

QCoro::Task<void> Z7TrackedWrites::track(std::string user, QCoro::Task<void> write) {
  const std::uint64_t number = nextNumber_++;
  SharedTask<void> running(std::move(write));
  if (!running.isDone()) writes_[user].emplace(number, running);
  std::exception_ptr failure;
  try {
    co_await running.get();
  } catch (...) {
    failure = std::current_exception();
  }
  // The entry is looked up anew because the map may have changed during the await. Users without
  // writes are removed, and a failure is passed on only after this cleanup.
  if (auto it = writes_.find(user); it != writes_.end()) {
    it->second.erase(number);
    if (it->second.empty()) writes_.erase(it);
  }
  if (failure) std::rethrow_exception(failure);
}

std::vector<SharedTask<void>> Z7TrackedWrites::inFlight(const std::string& user) const {
  std::vector<SharedTask<void>> running;
  if (auto it = writes_.find(user); it != writes_.end()) {
    for (const auto& [number, write] : it->second) running.push_back(write);
  }
  return running;
}

}  // namespace zelvane
