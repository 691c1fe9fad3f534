// The home shell's people destination as the root builds it: the tab over
// the view model, the shell's server writes of beneficiaries, the message
// actions of the shell's build, the form and the package preview on the root
// navigator; made once per shell and refreshed at every rebuild of the shell.
#pragma once

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The page of the people destination for the shell's factory table.
HomeShellPage beneficiariesPageOf(ZelvaneAppRootState& root);

}  // namespace zelvane
