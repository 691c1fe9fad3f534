// The home shell's inputs as the root hands them over at every build: the
// view model, the active locale, the authentication generation now and the
// root's operations bound to it, the services, and where the shell's dialogs
// and messages go.
#pragma once

#include <memory>

#include "app/home/home_shell_inputs.h"

namespace zelvane {

class ZelvaneAppRootState;

// The root and its view model must outlive the shell's use of the inputs:
// every operation reaches the root through a guarded pointer and fails or
// answers none once the root is gone.
// The shell's dialogs open on `dialogContext`'s navigator over its route,
// which is also where its screens' readable messages belong.
HomeShellInputs homeShellInputsOf(ZelvaneAppRootState& root, ZelvaneDialogContext dialogContext);

}  // namespace zelvane
