// The home shell's floating action as the root builds it: the account
// assistant's button over the root's assistant services, made once per shell
// and following the shell's locale.
#pragma once

#include <optional>

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The assistant's button for the shell; none when the root has no assistant
// (no assistant services).
std::optional<HomeShellPage> assistantFloatingActionOf(ZelvaneAppRootState& root);

}  // namespace zelvane
