/*
 * Turns the password dialog's input, or the exception that stopped a change, into the text the
 * owner reads. Both checks return at the first match, so moving a condition changes which message
 * wins. No state is kept between calls.
 */
#include "app/settings/rekey/password_rekey_rules.h"

#include <cstdint>
#include <span>

#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/core/crypto/secure_memory.h"
#include "app/platform/http_client.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"

namespace zelvane {

std::optional<QString> passwordRekeyRefusal(const ZelvaneLocalizations& texts, const QString& current,
                                            const QString& newPassword, const QString& confirmation) {
  const QString validation = texts.text(QStringLiteral("profileRecoveryPasswordValidation"));
  if (current.isEmpty()) return validation;
  // The policy check reads a std::string, so the password is copied as UTF-8 and the copy is
  // overwritten before either return below.
  std::string typed = newPassword.toStdString();
  const std::optional<ZelvanePasswordPolicyViolation> violation = zelvanePasswordPolicyViolation(typed);
  wipePasswordRekeyText(typed);
  if (violation) return texts.authPasswordPolicyViolation(*violation);
  if (!confirmation.isEmpty() && confirmation == newPassword) return std::nullopt;
  return validation;
}

namespace {

// Whether `failure` is an E for which `holds` is true.
template <typename E, typename Holds>
bool failureIs(const std::exception_ptr& failure, Holds holds) {
  // The failure must not be null: rethrowing an empty exception_ptr is undefined. An exception of
  // another type gives false.
  try {
    std::rethrow_exception(failure);
  } catch (const E& thrown) {
    return holds(thrown);
  } catch (...) {
    return false;
  }
}

}  // namespace

QString passwordRekeyFailureText(const ZelvaneLocalizations& texts, const std::exception_ptr& failure,
                                 PasswordRekeyStep step) {
  const bool leaked = failureIs<ZelvaneSupabaseAuthException>(
      failure, [](const ZelvaneSupabaseAuthException& refusal) { return refusal.isLeakedPassword(); });
  if (leaked) return texts.text(QStringLiteral("authPasswordLeaked"));
  if (isServerUnreachable(failure)) return texts.text(QStringLiteral("serverUnreachable"));
  // Returns ahead of the owner key check, so the code dialog never blames the current password.
  if (step == PasswordRekeyStep::code) return texts.text(QStringLiteral("profileRecoveryPasswordFailed"));
  // The owner key did not open under the typed current password.
  const bool currentRefused = failureIs<OwnerKeyProtocolException>(
      failure,
      [](const OwnerKeyProtocolException& refusal) { return refusal.message() == kOwnerKeyEnvelopeIntegrityFailure; });
  // The same integrity failure at stepUp falls through to the general text, as no password was
  // asked for yet.
  if (step == PasswordRekeyStep::change && currentRefused) {
    return texts.text(QStringLiteral("profileRecoveryPasswordCurrentWrong"));
  }
  return texts.text(QStringLiteral("profileRecoveryPasswordNotChanged"));
}

void wipePasswordRekeyText(std::string& text) {
  // Must run before clear(), which sets the size to 0 and would leave nothing to overwrite.
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

}  // namespace zelvane
