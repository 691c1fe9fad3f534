/*
 * Fills the server, session, key store and password callbacks of OwnerAliveCheckServices with
 * closures over the app's long-lived objects. The closures hold plain pointers and own nothing
 * they point to, except the dialog host, which is moved in. API calls and key writes go through
 * free coroutines, whose by-value parameters live in the coroutine frame, so a started task does
 * not depend on the closure that launched it.
 */
#include "app/home/heartbeat/owner_alive_check_services.h"

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {
namespace {

QCoro::Task<OwnerAliveCheckReceipt> confirmOverApi(const ZelvaneApiClient* api,
                                                   OwnerAliveCheckConfirmation confirmation) {
  // Two int64 values and then three strings sit side by side here, so a swapped pair would still
  // compile.
  co_return co_await api->confirmOwnerAliveCheck(
      confirmation.expectedGeneration, confirmation.frequencyDays, confirmation.idempotencyKey,
      std::move(confirmation.reencryptedPackages), confirmation.sessionToken, confirmation.triggerId,
      confirmation.userId, std::move(confirmation.materials));
}

QCoro::Task<ZelvaneHeartbeatState> heartbeatOverApi(const ZelvaneApiClient* api, std::string sessionToken,
                                                    std::string userId) {
  co_return co_await api->getUserHeartbeat(std::move(sessionToken), std::move(userId));
}

// The key stays a reference in the coroutine frame, so the caller must keep it alive until the
// task finishes; userId is owned by the frame.
QCoro::Task<void> writeKey(SecureVaultKeyStore* keys, const VaultLocalPackageKey& key, std::string userId) {
  co_await keys->writePackageKey(key, std::move(userId));
}

}  // namespace

void bindOwnerAliveCheckServer(OwnerAliveCheckServices& services, const ZelvaneApiClient& api) {
  const ZelvaneApiClient* client = &api;
  services.getUserHeartbeat = [client](std::string sessionToken, std::string userId) {
    return heartbeatOverApi(client, std::move(sessionToken), std::move(userId));
  };
  services.confirmOwnerAliveCheck = [client](OwnerAliveCheckConfirmation confirmation) {
    return confirmOverApi(client, std::move(confirmation));
  };
}

void bindOwnerAliveCheckSessionRuntime(OwnerAliveCheckServices& services, ZelvaneDeviceBoundSessionRuntime& runtime) {
  ZelvaneDeviceBoundSessionRuntime* sessions = &runtime;
  services.ensureBootstrapped = [sessions] { return sessions->ensureBootstrapped(); };
  services.currentSession = [sessions] { return sessions->currentSession(); };
}

void bindOwnerAliveCheckKeyStore(OwnerAliveCheckServices& services, SecureVaultKeyStore& keys) {
  SecureVaultKeyStore* store = &keys;
  services.writePackageKey = [store](const VaultLocalPackageKey& key, std::string userId) {
    return writeKey(store, key, std::move(userId));
  };
}

void bindOwnerAliveCheckPasswordDialog(OwnerAliveCheckServices& services, OwnerAliveCheckDialogHost host) {
  // Copied at bind time, so services.locale must be set before this call; a later change to it
  // does not reach the dialog.
  const ZelvaneLocale locale = services.locale;
  services.promptForPassword = [host = std::move(host), locale] { return promptOwnerAliveCheckPassword(host, locale); };
}

}  // namespace zelvane
