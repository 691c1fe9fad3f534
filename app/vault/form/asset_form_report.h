// The opener's side of the asset form: it notes whether the vault was empty,
// awaits the sheet, adds the saved asset to the view model, awaits the home
// shell's first-asset step after the first asset of an empty vault, and tells
// the owner in a snack bar how far the save got (then, when no beneficiary
// was chosen, asks for one in a second snack bar).
#pragma once

#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/design/components/zds_snack_bar.h"
#include "app/l10n/zelvane_locale.h"
#include "app/vault/vault_asset_write_types.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {

class Clock;

struct AssetFormOpenerInputs {
  std::shared_ptr<VaultWriteModel> model;
  // The shell's first-asset step (completes at once in this system).
  std::function<QCoro::Task<void>()> activateContextualProtection;
  // The opener (the vault screen) is still shown; null counts as shown.
  std::function<bool()> openerMounted;
  QPointer<ZdsSnackBarMessenger> messenger;
  ZelvaneLocale locale{QStringLiteral("it")};
  // When the saved asset was saved (its updated date); may be null (none noted).
  const Clock* clock = nullptr;
};

// The pending-upload message, then for every outcome but notRequested one
// blank and the outcome's suffix.
std::string pendingUploadSummary(std::string_view languageCode, std::string_view pendingUploadMessage,
                                 AssetBeneficiaryAssignmentOutcome outcome);
// The first snack bar's text for a submission.
std::string assetFormReportText(std::string_view languageCode, const AssetFormSubmission& submission);

// Steps after the sheet closed: nothing without a result; else the asset
// into the view model (not one marked deleted), the first-asset step awaited
// when the vault was empty before the sheet opened, then (while the opener is
// shown) the report and the assignment prompt as 60 s snack bars with a close
// icon.
QCoro::Task<void> reportAssetFormSubmission(AssetFormOpenerInputs inputs, bool vaultWasEmpty,
                                            std::optional<AssetFormSubmission> submission);

// The whole opening: notes the vault's emptiness, awaits `showSheet` (the
// modal sheet; none when it was dismissed without saving) and reports.
QCoro::Task<void> showAssetFormSheet(AssetFormOpenerInputs inputs,
                                     std::function<QCoro::Task<std::optional<AssetFormSubmission>>()> showSheet);

}  // namespace zelvane
