// What the sign-in screen's step files share: the fence around every await of
// an attempt, the bootstrap hand-off, the vault-release failure summary and
// the password copies. Included only by the screen's own files.
#pragma once

#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <string>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/errors.h"
#include "app/signin/zelvane_auth_screen_controller.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

struct ZelvaneAuthScreenController::BootstrapHandoff {
  ZelvaneSupabaseAuthSession session;
  bool hasVerifiedMfaFactor = false;
  std::optional<ZelvaneRuntimeSession> device;
};

// The multi-factor texts of one language.
struct ZelvaneAuthScreenController::Copy {
  const char* language;
  const char* formTitle;
  const char* formExplanation;
  const char* codeLabel;
  const char* emptyCode;
  const char* verify;
  const char* back;
  const char* noFactor;
  const char* verificationFailed;
};

enum class ZelvaneVaultReleaseAccessStage { initialize, rehydrate };

// The summary of a failed vault-release step. Text form
// "ZelvaneVaultReleaseAccessException(<stage>)".
class ZelvaneAuthScreenController::VaultReleaseAccessException : public ZelvaneException {
 public:
  VaultReleaseAccessException(ZelvaneVaultReleaseAccessStage stage, bool passwordPolicyViolated,
                              std::optional<bool> restartBegunOnAnotherDevice, bool abandonmentUnavailable)
      : ZelvaneException(std::string("ZelvaneVaultReleaseAccessException(") +
                         (stage == ZelvaneVaultReleaseAccessStage::initialize ? "initialize" : "rehydrate") + ")"),
        stage_(stage),
        passwordPolicyViolated_(passwordPolicyViolated),
        restartBegunOnAnotherDevice_(restartBegunOnAnotherDevice),
        abandonmentUnavailable_(abandonmentUnavailable) {}

  static VaultReleaseAccessException fromError(const std::exception_ptr& error, ZelvaneVaultReleaseAccessStage stage);

  ZelvaneVaultReleaseAccessStage stage() const { return stage_; }
  bool passwordPolicyViolated() const { return passwordPolicyViolated_; }
  // Set when the failure was a restart request: whether the setup was begun elsewhere.
  const std::optional<bool>& restartBegunOnAnotherDevice() const { return restartBegunOnAnotherDevice_; }
  bool abandonmentUnavailable() const { return abandonmentUnavailable_; }

 private:
  ZelvaneVaultReleaseAccessStage stage_;
  bool passwordPolicyViolated_;
  std::optional<bool> restartBegunOnAnotherDevice_;
  bool abandonmentUnavailable_;
};

// A holder of its own with the same bytes (none for none or a wiped holder).
std::shared_ptr<SensitiveBytes> copySensitive(const std::shared_ptr<SensitiveBytes>& holder);
// The bytes as text, for a call that takes text; the caller wipes the text after the call.
QCoro::Task<std::string> sensitiveText(std::shared_ptr<SensitiveBytes> holder);
// Overwrites the text with zeros, then empties it.
void wipeText(std::string& text);
// True when the holder holds no byte (or is none or wiped).
QCoro::Task<bool> sensitiveIsEmpty(std::shared_ptr<SensitiveBytes> holder);

template <typename T>
QCoro::Task<T> ZelvaneAuthScreenController::awaitCurrent(QCoro::Task<T> step, std::int64_t g) {
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  std::exception_ptr failure;
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(step));
  } catch (...) {
    failure = std::current_exception();
  }
  settleFenced(failure, g, observation);
  co_return std::move(*value);
}

}  // namespace zelvane
