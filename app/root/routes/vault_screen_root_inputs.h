// The home shell's vault destination as the root builds it: the page
// controller over the root's services and the shell build's inputs, made
// once per shell and refreshed at every rebuild of the shell.
#pragma once

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The page of the vault destination for the shell's factory table.
HomeShellPage vaultScreenPageOf(ZelvaneAppRootState& root);

}  // namespace zelvane
