// The writes of each user that are still in flight in one store, so that the
// store's account purge can wait for them before it deletes the user's
// entries. A write that has already finished when it is handed over is not
// kept at all.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/core/async/shared_task.h"

namespace zelvane {

class Z7TrackedWrites {
 public:
  // Keeps `write` (already running, as QCoro tasks start at once) among the
  // user's writes until it ends, and completes with its outcome.
  QCoro::Task<void> track(std::string user, QCoro::Task<void> write);
  // The user's writes in flight now; later writes are not included.
  std::vector<SharedTask<void>> inFlight(const std::string& user) const;

 private:
  // User → that user's writes in flight, by number.
  std::map<std::string, std::map<std::uint64_t, SharedTask<void>>> writes_;
  std::uint64_t nextNumber_ = 0;
};

}  // namespace zelvane
