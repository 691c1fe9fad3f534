// Remembers, per user and for 600 seconds, that a check-in found the Key
// Authority heartbeat blocked, so that the owner's next check-in with a
// password performs the restore. Kept in memory only: empty after every
// start of the app. Touched only from the UI thread.
#pragma once

#include <map>
#include <string>

#include "app/core/clock.h"

namespace zelvane {

inline constexpr Duration kZ7HeartbeatRestoreLatchLifetime = std::chrono::seconds(600);

class Z7HeartbeatRestoreLatch {
 public:
  // The clock must outlive the latch.
  explicit Z7HeartbeatRestoreLatch(const Clock& clock) : clock_(clock) {}

  // The process-wide latch, on the system clock, created at first use.
  static Z7HeartbeatRestoreLatch& shared();

  // Stores now as the user's armed time (the id exactly as given).
  void arm(const std::string& userId);
  // True when armed 0 to less than 600 s ago; otherwise the entry (if any)
  // is removed, an armed time in the future included.
  bool isArmed(const std::string& userId);
  // isArmed's answer; the entry is removed in every case.
  bool consume(const std::string& userId);
  // Forgets every user's armed time.
  void clear() { armedAt_.clear(); }

  bool hasEntry(const std::string& userId) const { return armedAt_.count(userId) > 0; }

 private:
  const Clock& clock_;
  std::map<std::string, UtcInstant> armedAt_;
};

}  // namespace zelvane
