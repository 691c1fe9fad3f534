// The home shell's profile destination as the root builds it: the profile
// page over the root's view model, app-lock controller and pairing pages and
// the shell's export step, with its five hosted sections in their slots: the
// identity documents, multi-factor and recovery-password groups (built by
// identity_section_root_inputs.h, mfa_section_root_inputs.h and
// rekey_section_root_inputs.h), the referral and the account deletion (built
// here).
#pragma once

#include <QString>

#include "app/home/home_shell_controller.h"
#include "app/records/vault_export_artifact.h"

namespace zelvane {

class ZelvaneAppRootState;

// The page of the profile destination for the shell's factory table.
HomeShellPage profilePageOf(ZelvaneAppRootState& root);

// The vault screen's export text for `artifact` in the language of
// `languageCode`: its ready text followed by what was withheld, if anything.
QString profileExportReadyText(const VaultExportArtifact& artifact, const QString& languageCode);

}  // namespace zelvane
