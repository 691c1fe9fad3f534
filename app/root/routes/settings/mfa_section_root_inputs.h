// The profile page's multi-factor group as the root builds it: the section
// controller over the root's hosted-auth client, its remembered session, the
// hand-over of a new session and the clean-up of an invalidated attempt,
// made once per shell and given the shell's new inputs at every rebuild.
#pragma once

#include "app/home/home_shell_controller.h"
#include "app/settings/mfa/mfa_section.h"

namespace zelvane {

class ZelvaneAppRootState;

// The group's view and controller factory (the controller is an MfaSection).
HomeShellPage mfaSectionOf(ZelvaneAppRootState& root);

// The section's inputs from the root and one build of the shell.
MfaSectionInputs mfaSectionInputsOf(ZelvaneAppRootState& root, const HomeShellInputs& shell);

}  // namespace zelvane
