// Wrapping the owner key into its wrap v2 envelope and opening it again. Both
// need the password contribution and the live factor of a one-shot Key
// Authority lease: the encryption key is HKDF of the contribution salted with
// the factor, so neither the server nor the password alone opens the envelope.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <QCoroTask>

#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/vault_crypto/owner_key/key_authority_factor_lease.h"
#include "app/vault_crypto/owner_key/owner_key_context.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

// The message of the OwnerKeyProtocolException an envelope fails with when
// it does not open under the key derived from the given password: a wrong
// password, or an envelope changed since it was sealed.
inline constexpr char kOwnerKeyEnvelopeIntegrityFailure[] = "Owner key envelope failed integrity checks.";

class SecureRandom;

struct OwnerKeyWrapResult {
  std::string envelope;
  std::string ownerKeyId;
};

// Runs inside the wrap with the borrowed live factor and a private copy of the
// owner key (disposed when it returns); neither may be kept.
using OwnerKeyFactorAction = std::function<QCoro::Task<void>(ByteView factor, SensitiveBytes& ownerKeyCopy)>;
// Fails when the caller's session is no longer current.
using OwnerKeySessionCheck = std::function<QCoro::Task<void>()>;

// The envelope of the 32 owner-key bytes (borrowed; the caller keeps them).
// The contribution holder is disposed on success, on a metadata digest
// mismatch and on every failure once the lease is being consumed; after the
// earlier refusals it is left to the caller.
QCoro::Task<OwnerKeyWrapResult> wrapOwnerKeyV2(OwnerKeyContext context, OwnerKeyFactorAction factorAction,
                                               KeyAuthorityFactorLease& lease, UtcInstant now, SensitiveBytes& ownerKey,
                                               SensitiveBytes& passwordContribution, Json passwordKdfMetadata,
                                               SecureRandom& random);

namespace detail {
// Every step of the open up to the opened key, which it answers in a fresh
// holder after the last session check before the action.
QCoro::Task<std::unique_ptr<SensitiveBytes>> openOwnerKeyV2(std::string envelope, OwnerKeyContext context,
                                                            KeyAuthorityFactorLease& lease, UtcInstant now,
                                                            SensitiveBytes& passwordContribution,
                                                            OwnerKeySessionCheck sessionCheck);
}  // namespace detail

// Opens the envelope and runs `action` with the owner key in a fresh holder,
// disposed after the action; answers the action's result. The contribution
// holder is disposed once the lease consumption ends; after an earlier refusal
// it is left to the caller.
template <typename Action>
auto withOpenedOwnerKeyV2(Action action, std::string envelope, OwnerKeyContext context, KeyAuthorityFactorLease& lease,
                          UtcInstant now, SensitiveBytes& passwordContribution, OwnerKeySessionCheck sessionCheck = {})
    -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<Action, SensitiveBytes&>>::type> {
  using Result = typename detail::TaskValue<std::invoke_result_t<Action, SensitiveBytes&>>::type;
  std::unique_ptr<SensitiveBytes> opened = co_await detail::openOwnerKeyV2(
      std::move(envelope), std::move(context), lease, now, passwordContribution, sessionCheck);
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await action(*opened);
      result.emplace(true);
    } else {
      result.emplace(co_await action(*opened));
    }
    if (sessionCheck) co_await sessionCheck();
  } catch (...) {
    failure = std::current_exception();
  }
  opened->dispose();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
}

}  // namespace zelvane
