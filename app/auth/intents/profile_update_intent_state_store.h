// The state of a pending profile update of one account (its idempotency key
// and the baseline it started from), kept in the preferences store as JSON
// and confirmed after every write and removal by reloading and reading back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/utc_instant.h"

namespace zelvane {

class PreferencesStore;

struct ProfileUpdateIntentState {
  std::string idempotencyKey;     // canonical lowercase UUID
  std::string baselineVersionId;  // canonical lowercase UUID
  UtcInstant baselineArchiveReconciledAt;

  // {"idempotency_key","baseline_version_id","baseline_archive_reconciled_at"}
  // in that order, the time as ISO-8601 UTC text.
  std::string toJsonText() const;

  bool operator==(const ProfileUpdateIntentState&) const = default;
};

inline constexpr std::string_view kProfileUpdateIntentStateKey = "zelvane.kycIntentIdempotency.v1.profile_update_state";

// Failures are raised, never retried. UI thread only.
class SharedPreferencesProfileUpdateIntentStateStore {
 public:
  // The store must outlive this object.
  explicit SharedPreferencesProfileUpdateIntentStateStore(PreferencesStore& preferences);

  QCoro::Task<void> write(ProfileUpdateIntentState state, std::string userId);
  QCoro::Task<std::optional<ProfileUpdateIntentState>> read(std::string userId);
  // `requireCurrentSession`, when given, runs first; its failure (the
  // session is no longer current) stops the removal.
  QCoro::Task<void> clear(std::string userId, std::function<void()> requireCurrentSession = {});

  static std::string storageKey(std::string_view userId);

 private:
  PreferencesStore& preferences_;
};

}  // namespace zelvane
