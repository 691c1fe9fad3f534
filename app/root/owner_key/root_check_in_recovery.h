// A check-in run with the package keys of this device brought back first:
// the package snapshot read, the assigned package keys restored with the
// stored CURRENT owner key (through the owner-key service with the password
// when the stored key is missing), the check-in executed, and a local failure
// of the executor explained by the assigned package keys still missing here.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/packages/encrypted_package_receipt.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

namespace zelvane {

struct Z7CheckInRecoverySteps {
  // Fails when the run's attempt is no longer current.
  std::function<void()> requireCurrent;
  // The user's encrypted package snapshot.
  std::function<QCoro::Task<std::vector<EncryptedPackageReceipt>>()> readSnapshot;
  std::function<QCoro::Task<Z7PackageKeyRestoreReport>(std::vector<EncryptedPackageReceipt>)> restoreWithStoredOwnerKey;
  // Unset when no password was given: the stored key cannot then be brought
  // back.
  std::function<QCoro::Task<void>()> restoreThroughOwnerKeyService;
  // Runs the action bound to the run's step session.
  std::function<QCoro::Task<void>(std::function<QCoro::Task<void>()>)> passwordStep;
  std::function<QCoro::Task<Z7HeartbeatExecutionResult>()> execute;
  std::function<QCoro::Task<std::set<std::string>>()> missingAssignedAssetRefs;
};

// The executor's answer. Z7StoredOwnerKeyUnavailableException when the
// stored CURRENT key is missing and no password can restore it (before the
// executor runs); Z7PackageKeysUnavailableException with the missing refs
// when the executor failed locally (Z7HeartbeatExecutorException) while
// assigned package keys are missing; every other failure unchanged. A failed
// snapshot read runs the check-in without a restore and without that report;
// so does a restore that found the assignments or the owner key unavailable.
QCoro::Task<Z7HeartbeatExecutionResult> runZ7HeartbeatWithPackageKeyRecovery(Z7CheckInRecoverySteps steps);

}  // namespace zelvane
