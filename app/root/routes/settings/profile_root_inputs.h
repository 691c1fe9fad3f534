// The home shell's profile destination as the root builds it: the profile
// page over the root's view model, app-lock controller and pairing pages and
// the shell's export step, with the referral and account-deletion sections
// in their slots. The identity documents, multi-factor and rekey slots stay
// empty here.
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
