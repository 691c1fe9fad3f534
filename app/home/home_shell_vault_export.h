// The home shell's vault export step, which the vault screen's export control
// runs: the runtime's session, the owner's password confirmed through the
// export password dialog, then the root's save (the save dialog, the
// decrypted archive written into the chosen file and read back).
#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/records/vault_export_artifact.h"

namespace zelvane {

class HomeShellShared;

inline constexpr std::string_view kHomeShellVaultExportSessionRequired = "Device session is required for vault export.";
inline constexpr std::string_view kHomeShellVaultExportUnavailable = "Vault export is not available.";

// Asks for the password until the input `verifyVaultPasswordOnlyForExport`
// accepts it for `session`: true then; false when the owner dismisses the
// dialog, when the shell goes or when the shell's authentication generation
// moves on (a sign-out) meanwhile. An empty text, a refusal and an expired
// e-mail code each show the dialog again with their own error text. The
// texts are of the shell's language when it starts.
QCoro::Task<bool> confirmHomeShellVaultExport(std::shared_ptr<HomeShellShared> shell, ZelvaneRuntimeSession session);

// The export: StateError "Device session is required for vault export." when
// the runtime has no session; none when the password was not confirmed (or
// the owner cancelled the save dialog); otherwise what the input
// `saveVaultExport` answers for the session, whose failures pass on as they
// are. Nothing is decrypted before the password is confirmed. `progress`
// hears the share done, 0 to 1.
QCoro::Task<std::optional<VaultExportArtifact>> exportHomeShellVault(std::shared_ptr<HomeShellShared> shell,
                                                                     std::function<void(double)> progress);

}  // namespace zelvane
