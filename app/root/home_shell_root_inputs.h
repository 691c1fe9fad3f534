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
HomeShellInputs homeShellInputsOf(ZelvaneAppRootState& root, ZelvaneDialogContext dialogContext,
                                  std::shared_ptr<const ReadableMessageContext> messages);

}  // namespace zelvane
