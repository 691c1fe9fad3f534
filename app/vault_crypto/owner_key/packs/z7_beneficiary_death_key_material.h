// The beneficiary death key split: a random K_ben and Share A, Share B =
// K_ben XOR Share A. Share A is time-locked and Share B goes to the Key
// Authority, so K_ben comes back only from both halves.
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
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class SecureRandom;

// Text form: "Z7BeneficiaryDeathKeyException: <message>".
class Z7BeneficiaryDeathKeyException : public ZelvaneException {
 public:
  explicit Z7BeneficiaryDeathKeyException(std::string message)
      : ZelvaneException("Z7BeneficiaryDeathKeyException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class Z7BeneficiaryDeathKeyMaterial {
 public:
  Z7BeneficiaryDeathKeyMaterial(std::string beneficiaryKeySha256, std::string shareBSha256,
                                std::unique_ptr<SensitiveBytes> beneficiaryKey, std::unique_ptr<SensitiveBytes> shareA,
                                std::unique_ptr<SensitiveBytes> shareB)
      : beneficiaryKeySha256_(std::move(beneficiaryKeySha256)),
        shareBSha256_(std::move(shareBSha256)),
        beneficiaryKey_(std::move(beneficiaryKey)),
        shareA_(std::move(shareA)),
        shareB_(std::move(shareB)) {}

  const std::string& beneficiaryKeySha256() const { return beneficiaryKeySha256_; }
  const std::string& shareBSha256() const { return shareBSha256_; }
  bool isConsumed() const { return consumed_; }

  // Runs `action(kBen, shareA, shareB)` once; the three holders are disposed
  // when it ends. A second call raises StateError("Z7 beneficiary death-key
  // material is unavailable.").
  template <typename Action>
  auto consume(Action action) -> QCoro::Task<typename detail::TaskValue<
      std::invoke_result_t<Action, std::span<std::uint8_t>, std::span<std::uint8_t>, std::span<std::uint8_t>>>::type> {
    using Result = typename detail::TaskValue<
        std::invoke_result_t<Action, std::span<std::uint8_t>, std::span<std::uint8_t>, std::span<std::uint8_t>>>::type;
    if (consumed_) throw StateError("Z7 beneficiary death-key material is unavailable.");
    consumed_ = true;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    SensitiveBytes* shareA = shareA_.get();
    SensitiveBytes* shareB = shareB_.get();
    auto withKey = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
      auto withShareA = [&](std::span<std::uint8_t> a) -> QCoro::Task<void> {
        auto withShareB = [&](std::span<std::uint8_t> b) -> QCoro::Task<void> {
          if constexpr (std::is_void_v<Result>) {
            co_await action(key, a, b);
            result.emplace(true);
          } else {
            result.emplace(co_await action(key, a, b));
          }
        };
        co_await shareB->use(withShareB);
      };
      co_await shareA->use(withShareA);
    };
    try {
      co_await beneficiaryKey_->use(withKey);
    } catch (...) {
      failure = std::current_exception();
    }
    beneficiaryKey_->dispose();
    shareA_->dispose();
    shareB_->dispose();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
  }

 private:
  std::string beneficiaryKeySha256_;
  std::string shareBSha256_;
  std::unique_ptr<SensitiveBytes> beneficiaryKey_;
  std::unique_ptr<SensitiveBytes> shareA_;
  std::unique_ptr<SensitiveBytes> shareB_;
  bool consumed_ = false;
};

// K_ben and Share A drawn from `random` (32 bytes each), Share B their XOR.
std::unique_ptr<Z7BeneficiaryDeathKeyMaterial> generateZ7BeneficiaryDeathKeyMaterial(SecureRandom& random);

}  // namespace zelvane
