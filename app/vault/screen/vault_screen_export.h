// What the vault screen's export run tells the owner: one snack bar per
// finished or refused export, worded in the screen's language, and the label
// of the action that unlocks the vault keys and exports again.
//
// A finished export says how many assets went into which file ("ready", or
// "partial" when items were skipped), followed by what was withheld; it
// offers the action when items were locked on this device. A refusal for
// locked keys says so and offers the action; one for pending uploads says how
// many still upload; any other failure says the export was not completed.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/records/vault_export_artifact.h"

namespace zelvane {

struct VaultExportSnackBar {
  std::string text;
  // "Unlock and include everything" in the bar's language when the bar offers
  // the unlock-and-export action; empty otherwise. A bar with the action stays
  // until it is closed; one without goes after its display time.
  std::string actionLabel;

  bool offersUnlockAndExport() const { return !actionLabel.empty(); }
  bool operator==(const VaultExportSnackBar&) const = default;
};

// The action's label in the eleven languages (English for any other code).
std::string_view vaultUnlockAndExportLabel(std::string_view languageCode);

// The bar of a finished export.
VaultExportSnackBar vaultExportFinishedSnackBar(std::string_view languageCode, const VaultExportArtifact& artifact);

// The bar of a failed export (`failure` is not null).
VaultExportSnackBar vaultExportFailedSnackBar(std::string_view languageCode, const std::exception_ptr& failure);

}  // namespace zelvane
