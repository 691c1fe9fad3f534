// Every check-in started from a screen goes through the choice of its
// initial credentials before the release protocol's heartbeat entry runs.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

using Z7HeartbeatEntry = std::function<QCoro::Task<VaultReleaseHeartbeatExecution>(VaultReleaseHeartbeatRequest)>;
using Z7HeartbeatInitialCredentialsResolver = std::function<QCoro::Task<Z7HeartbeatInitialCredentials>(
    std::string userId, std::string sessionToken, std::optional<std::string> stepUpAccessToken)>;

// The entry wrapped: the request's tokens are replaced by the initial
// credentials, and a request without an e-mail code callback gets the
// default one; everything else passes unchanged.
Z7HeartbeatEntry z7HeartbeatWithOwnerConfirmation(Z7HeartbeatEntry entry,
                                                  ZelvaneZ2EmailOtpResolverPtr defaultEmailOtpResolver,
                                                  Z7HeartbeatInitialCredentialsResolver initialCredentials);

}  // namespace zelvane
