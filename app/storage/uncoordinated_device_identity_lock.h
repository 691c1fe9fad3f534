// The named lock for device identity, session persistence and journal work,
// in its one form: it runs each action at once and excludes nothing. Callers
// that need exclusion queue their own work on a named FIFO lock
// (app/core/async/named_locks.h) first and then pass through this one.
#pragma once

#include <functional>
#include <string>
#include <type_traits>

#include <QCoroTask>

namespace zelvane {

class UncoordinatedDeviceIdentityLock {
 public:
  // Invokes `action` (a callable returning a QCoro::Task) at once and answers
  // its task; the key is ignored.
  template <typename Action>
  auto synchronized(const std::string& /*key*/, Action&& action) const {
    return std::invoke(std::forward<Action>(action));
  }
};

}  // namespace zelvane
