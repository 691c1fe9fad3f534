// The idempotency key of an identity-verification (KYC) request, kept per
// account and purpose in the preferences store, so that a request retried
// after a crash or a restart carries the key of the first one. Every write
// and removal is confirmed by reloading the store and reading it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

namespace zelvane {

class PreferencesStore;

inline constexpr std::string_view kKycIntentIdempotencyKeyPrefix = "zelvane.kycIntentIdempotency.v1";

class KycIntentIdempotencyStore {
 public:
  virtual ~KycIntentIdempotencyStore() = default;
  virtual QCoro::Task<void> write(std::string userId, std::string purpose, std::string idempotencyKey) = 0;
  virtual QCoro::Task<std::optional<std::string>> read(std::string userId, std::string purpose) = 0;
  virtual QCoro::Task<void> clear(std::string userId, std::string purpose) = 0;
  // Every key of the account, the profile-update intent included.
  virtual QCoro::Task<void> clearForUser(std::string userId) = 0;
};

// Keys: "zelvane.user.<id>.kycIntentIdempotency.v1.<purpose in lower case>".
// A purpose is trimmed and upper-cased and must match ^[A-Z][A-Z0-9_]{0,63}$
// (ArgumentError "purpose": "KYC intent purpose must be stable metadata.").
// Failures are raised, never retried. UI thread only.
class SharedPreferencesKycIntentIdempotencyStore final : public KycIntentIdempotencyStore {
 public:
  // The store must outlive this object.
  explicit SharedPreferencesKycIntentIdempotencyStore(PreferencesStore& preferences);

  QCoro::Task<void> write(std::string userId, std::string purpose, std::string idempotencyKey) override;
  QCoro::Task<std::optional<std::string>> read(std::string userId, std::string purpose) override;
  QCoro::Task<void> clear(std::string userId, std::string purpose) override;
  QCoro::Task<void> clearForUser(std::string userId) override;

  static std::string storageKey(std::string_view userId, std::string_view purpose);

 private:
  PreferencesStore& preferences_;
};

}  // namespace zelvane
