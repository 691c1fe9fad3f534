// A one-shot holder of the 32-byte live factor the Key Authority released to
// this device for one operation. The factor leaves the lease only inside the
// action of the one consumption that matches the caller's context, and is
// wiped when that action ends or when the lease is disposed.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <QCoroTask>

#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/vault_crypto/owner_key/owner_key_context.h"
#include "app/vault_crypto/owner_key/owner_key_purpose.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class KeyAuthorityFactorLease {
 public:
  // Takes the factor holder; when a field is malformed the holder is disposed
  // and the argument error passes on. UtcInstant is UTC by construction, so
  // `expiresAt` needs no zone check.
  KeyAuthorityFactorLease(std::string deviceId, UtcInstant expiresAt, std::unique_ptr<SensitiveBytes> factor,
                          std::string factorCommitmentSha256, std::string factorReference, std::int64_t generation,
                          std::string ownerId, OwnerKeyPurpose purpose);
  KeyAuthorityFactorLease(const KeyAuthorityFactorLease&) = delete;
  KeyAuthorityFactorLease& operator=(const KeyAuthorityFactorLease&) = delete;
  ~KeyAuthorityFactorLease();

  const std::string& deviceId() const { return deviceId_; }
  UtcInstant expiresAt() const { return expiresAt_; }
  const std::string& factorCommitmentSha256() const { return factorCommitmentSha256_; }
  const std::string& factorReference() const { return factorReference_; }
  std::int64_t generation() const { return generation_; }
  const std::string& ownerId() const { return ownerId_; }
  OwnerKeyPurpose purpose() const { return purpose_; }
  bool isConsumed() const { return consumed_; }

  // Runs `action` with the borrowed factor bytes when the lease is open, `now`
  // is strictly before expiresAt, the context names this lease's owner,
  // generation, factor and commitment, the purpose is liveUnlock and the factor
  // has 32 bytes matching its commitment. A lease consumed before raises
  // StateError; a context that fails validation leaves the lease open; any
  // other mismatch consumes the lease, wipes the factor and raises
  // OwnerKeyProtocolException("Key Authority factor lease is unavailable.").
  // The factor is wiped once the action ends, however it ends.
  template <typename Action>
  auto consume(Action action, OwnerKeyContext context, UtcInstant now)
      -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<Action, std::span<std::uint8_t>>>::type> {
    using Result = typename detail::TaskValue<std::invoke_result_t<Action, std::span<std::uint8_t>>>::type;
    beginConsume(context, now);
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    auto borrowed = [this, &action, &result](std::span<std::uint8_t> factor) -> QCoro::Task<void> {
      requireFactorMatches(factor);
      if constexpr (std::is_void_v<Result>) {
        co_await action(factor);
        result.emplace(true);
      } else {
        result.emplace(co_await action(factor));
      }
    };
    try {
      co_await factor_->use(borrowed);
    } catch (...) {
      failure = std::current_exception();
    }
    factor_->dispose();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
  }

  // Wipes the factor and closes the lease unless it is already consumed.
  void dispose();

 private:
  void beginConsume(const OwnerKeyContext& context, UtcInstant now);
  void requireFactorMatches(std::span<const std::uint8_t> factor) const;

  std::string deviceId_;
  UtcInstant expiresAt_;
  std::unique_ptr<SensitiveBytes> factor_;
  std::string factorCommitmentSha256_;
  std::string factorReference_;
  std::int64_t generation_;
  std::string ownerId_;
  OwnerKeyPurpose purpose_;
  bool consumed_ = false;
};

}  // namespace zelvane
