// The allocation of a newly saved asset, in full, to the one beneficiary the
// owner chose in the form: read the server's beneficiaries, leave an asset
// the server already allocates alone, else add a 100 per cent allocation to
// the chosen beneficiary on the server and in the view model.
#pragma once

#include <functional>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/vault/vault_asset_write_types.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {

class ZelvaneApiClient;

// A line for the debug log (never shown, never carrying a secret).
using AssetFormLog = std::function<void(const std::string& line)>;

// alreadyAssigned when every server beneficiary holding an allocation of the
// asset (by lower-cased reference) is the chosen one, conflict when another
// one holds it (nothing is written in either case); failed when the chosen
// beneficiary is not on the server or any read or write fails; else assigned
// (the update is sent, the view model takes the server's answer and notes an
// owner change). A view model that refuses the answer (its allocation check)
// is logged and skipped.
QCoro::Task<AssetBeneficiaryAssignmentOutcome> assignCreatedAssetToBeneficiary(
    const ZelvaneApiClient& apiClient, VaultWriteModel& model, std::string assetRef, std::string title,
    std::string beneficiaryId, ZelvaneRuntimeSession session, AssetFormLog log);

}  // namespace zelvane
