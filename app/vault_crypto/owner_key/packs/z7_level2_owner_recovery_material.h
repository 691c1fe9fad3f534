// The level-2 owner recovery split: Share B derived from the live factor,
// Share A = owner key XOR Share B. Share A is time-locked and registered with
// the candidate generation; in a level-2 recovery the Key Authority releases
// Share B and the two recombine to the owner key.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <QCoroTask>

#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

// Text form: "Z7Level2OwnerRecoveryException: <message>".
class Z7Level2OwnerRecoveryException : public ZelvaneException {
 public:
  explicit Z7Level2OwnerRecoveryException(std::string message)
      : ZelvaneException("Z7Level2OwnerRecoveryException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Both shares, lent once to one action and disposed after it.
class Z7Level2OwnerRecoveryMaterial {
 public:
  Z7Level2OwnerRecoveryMaterial(std::string ownerKeySha256, std::string shareASha256, std::string shareBSha256,
                                std::unique_ptr<SensitiveBytes> shareA, std::unique_ptr<SensitiveBytes> shareB)
      : ownerKeySha256_(std::move(ownerKeySha256)),
        shareASha256_(std::move(shareASha256)),
        shareBSha256_(std::move(shareBSha256)),
        shareA_(std::move(shareA)),
        shareB_(std::move(shareB)) {}

  const std::string& ownerKeySha256() const { return ownerKeySha256_; }
  const std::string& shareASha256() const { return shareASha256_; }
  const std::string& shareBSha256() const { return shareBSha256_; }
  bool isConsumed() const { return consumed_; }

  // Runs `action(shareA, shareB)` once; both holders are disposed when it ends.
  // A second call raises StateError("Z7 Level 2 recovery material is
  // unavailable."), also while the first is still running.
  template <typename Action>
  auto consume(Action action) -> QCoro::Task<typename detail::TaskValue<
      std::invoke_result_t<Action, std::span<std::uint8_t>, std::span<std::uint8_t>>>::type> {
    using Result = typename detail::TaskValue<
        std::invoke_result_t<Action, std::span<std::uint8_t>, std::span<std::uint8_t>>>::type;
    if (consumed_) throw StateError("Z7 Level 2 recovery material is unavailable.");
    consumed_ = true;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    SensitiveBytes* shareB = shareB_.get();
    auto withShareA = [&](std::span<std::uint8_t> a) -> QCoro::Task<void> {
      auto withShareB = [&](std::span<std::uint8_t> b) -> QCoro::Task<void> {
        if constexpr (std::is_void_v<Result>) {
          co_await action(a, b);
          result.emplace(true);
        } else {
          result.emplace(co_await action(a, b));
        }
      };
      co_await shareB->use(withShareB);
    };
    try {
      co_await shareA_->use(withShareA);
    } catch (...) {
      failure = std::current_exception();
    }
    shareA_->dispose();
    shareB_->dispose();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
  }

 private:
  std::string ownerKeySha256_;
  std::string shareASha256_;
  std::string shareBSha256_;
  std::unique_ptr<SensitiveBytes> shareA_;
  std::unique_ptr<SensitiveBytes> shareB_;
  bool consumed_ = false;
};

// Share B from the borrowed live factor, the owner (a lowercase canonical
// UUID) and the authority generation (at least 1); Share A from the borrowed
// owner key.
QCoro::Task<std::unique_ptr<Z7Level2OwnerRecoveryMaterial>> deriveZ7Level2OwnerRecoveryMaterial(
    std::int64_t authorityGeneration, SensitiveBytes& liveFactor, std::string ownerId, SensitiveBytes& ownerKey);

// Derives the material and consumes it: the Share A step gets (Share A,
// shareASha256, shareBSha256); Share A is then zero-filled and, when the step
// succeeded, the Share B step gets (Share B, ownerKeySha256, shareBSha256, the
// Share A step's result) and its result is answered.
template <typename ShareAStep, typename ShareBStep>
auto prepareZ7Level2OwnerRecoveryForHeartbeat(std::int64_t authorityGeneration, SensitiveBytes& liveFactor,
                                              std::string ownerId, SensitiveBytes& ownerKey, ShareAStep shareAStep,
                                              ShareBStep shareBStep)
    -> std::invoke_result_t<ShareBStep, std::span<std::uint8_t>, std::string, std::string,
                            typename detail::TaskValue<std::invoke_result_t<ShareAStep, std::span<std::uint8_t>,
                                                                            std::string, std::string>>::type> {
  using AResult = typename detail::TaskValue<
      std::invoke_result_t<ShareAStep, std::span<std::uint8_t>, std::string, std::string>>::type;
  using BTask = std::invoke_result_t<ShareBStep, std::span<std::uint8_t>, std::string, std::string, AResult>;
  std::unique_ptr<Z7Level2OwnerRecoveryMaterial> material =
      co_await deriveZ7Level2OwnerRecoveryMaterial(authorityGeneration, liveFactor, std::move(ownerId), ownerKey);
  Z7Level2OwnerRecoveryMaterial* held = material.get();
  auto steps = [&shareAStep, &shareBStep, held](std::span<std::uint8_t> a, std::span<std::uint8_t> b) -> BTask {
    std::exception_ptr failure;
    std::optional<AResult> aResult;
    try {
      aResult.emplace(co_await shareAStep(a, held->shareASha256(), held->shareBSha256()));
    } catch (...) {
      failure = std::current_exception();
    }
    // Share A has been time-locked and registered by now; nothing after this
    // point may read it.
    wipeBytes(a);
    if (failure) std::rethrow_exception(failure);
    co_return co_await shareBStep(b, held->ownerKeySha256(), held->shareBSha256(), std::move(*aResult));
  };
  co_return co_await material->consume(steps);
}

// The owner key Share A XOR Share B in a new holder, after checking each share
// has 32 bytes and its own digest; else "Z7 Level 2 recovery share validation
// failed.". The shares are neither changed nor wiped.
std::unique_ptr<SensitiveBytes> recombineZ7Level2OwnerKeyForVerifierValidation(const std::string& shareASha256,
                                                                               const std::string& shareBSha256,
                                                                               ByteView shareA, ByteView shareB);

}  // namespace zelvane
