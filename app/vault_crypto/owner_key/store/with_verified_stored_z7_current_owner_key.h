// Runs an action with the CURRENT owner key this device stores, once the key
// has been shown to be the one the authority names now: its derived id must
// be the stored one and its rekey verifier the one in the server's current
// owner-key material. No password and no Key Authority call are involved.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class ZelvaneApiClient;

inline constexpr char kZ7StoredOwnerKeyMismatchMessage[] = "Stored K_owner does not match CURRENT authority.";

// Reads the user's current owner-key material from the app server.
using Z7CurrentOwnerKeyMaterialReader =
    std::function<QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial>(std::string sessionToken, std::string userId)>;

// ZelvaneApiClient::getZ7CurrentOwnerKeyMaterial; the client must outlive the reader.
Z7CurrentOwnerKeyMaterialReader z7CurrentOwnerKeyMaterialReaderOf(const ZelvaneApiClient& client);

namespace detail {

// Whether the leased key is the one the material names: the stored derived id
// is the key's own id and the rekey verifier matches exactly.
QCoro::Task<bool> storedOwnerKeyMatchesAuthority(SensitiveBytes& ownerKey, std::string derivedOwnerKeyId,
                                                 ZelvaneZ7CurrentOwnerKeyMaterial material);

}  // namespace detail

// `action(ownerKey, derivedOwnerKeyId, scheduler)` runs under the user's
// owner-key usage lock with the store's own key holder. Reads the material
// once when `current` is not given. Z7StoredOwnerKeyUnavailableException when
// no CURRENT key is stored (or the account is closed); Z7OwnerKeyOrchestration-
// Exception "Stored K_owner does not match CURRENT authority." when the check
// fails, before the action runs. Failures of the store and the action pass on.
template <typename Action,
          typename T = detail::LeaseValue<Action, SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler>>
QCoro::Task<T> withVerifiedStoredZ7CurrentOwnerKey(Action action, Z7CurrentOwnerKeyMaterialReader readMaterial,
                                                   Z7AuthorizedOwnerKeyLeaseStore& store, std::string sessionToken,
                                                   std::string userId,
                                                   std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> current = {}) {
  if (!current.has_value()) current.emplace(co_await readMaterial(sessionToken, userId));
  const auto material = std::make_shared<const ZelvaneZ7CurrentOwnerKeyMaterial>(*current);
  auto leaseStep = [action, material](SensitiveBytes& ownerKey, std::string derivedOwnerKeyId,
                                      Z7OwnerKeyLeaseWriteScheduler scheduler) -> QCoro::Task<T> {
    const bool matches = co_await detail::storedOwnerKeyMatchesAuthority(ownerKey, derivedOwnerKeyId, *material);
    if (!matches) throw Z7OwnerKeyOrchestrationException(kZ7StoredOwnerKeyMismatchMessage);
    if constexpr (std::is_void_v<T>) {
      co_await action(ownerKey, std::move(derivedOwnerKeyId), std::move(scheduler));
    } else {
      co_return co_await action(ownerKey, std::move(derivedOwnerKeyId), std::move(scheduler));
    }
  };
  Z7OwnerKeyLeaseResult<T> held =
      co_await store.withCurrentLease(userId, material->ownerKeyId, material->generation, leaseStep);
  if (!held.has_value()) throw Z7StoredOwnerKeyUnavailableException();
  if constexpr (!std::is_void_v<T>) co_return std::move(*held);
}

}  // namespace zelvane
