// The home shell's vault export inputs as the root builds them for one build
// of the shell: the export's password check, and the save that asks where
// the archive goes (the platform's save dialog) and then writes the
// decrypted vault into that file and reads it back, over the root's API
// client, offline store, vault key store and clock.
#pragma once

#include <cstdint>

#include "app/home/home_shell_inputs.h"

namespace zelvane {

class ZelvaneAppRootState;

inline constexpr std::string_view kVaultExportSaveDialogUnavailable = "The file-save dialog is not available.";

// Sets `inputs.verifyVaultPasswordOnlyForExport` and `inputs.saveVaultExport`
// for a shell build of `generation`. Both reach the root through a guarded
// pointer: once the root is gone the check answers false and the save fails
// with ZelvaneAuthenticationAttemptInvalidatedException, as it does when the
// root's generation moved past `generation` before the save dialog or before
// anything is decrypted. Without a save dialog the save is StateError
// "The file-save dialog is not available.".
void setVaultExportRootInputs(ZelvaneAppRootState& root, std::int64_t generation, HomeShellInputs& inputs);

}  // namespace zelvane
