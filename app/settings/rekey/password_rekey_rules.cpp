#include "app/settings/rekey/password_rekey_rules.h"

#include <cstdint>
#include <span>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/core/crypto/secure_memory.h"

namespace zelvane {

std::optional<QString> passwordRekeyRefusal(const ZelvaneLocalizations& texts, const QString& current,
                                            const QString& newPassword, const QString& confirmation) {
  const QString validation = texts.text(QStringLiteral("profileRecoveryPasswordValidation"));
  if (current.isEmpty()) return validation;
  std::string typed = newPassword.toStdString();
  const std::optional<ZelvanePasswordPolicyViolation> violation = zelvanePasswordPolicyViolation(typed);
  wipePasswordRekeyText(typed);
  if (violation) return texts.authPasswordPolicyViolation(*violation);
  if (!confirmation.isEmpty() && confirmation == newPassword) return std::nullopt;
  return validation;
}

void wipePasswordRekeyText(std::string& text) {
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

}  // namespace zelvane
