// The home shell's channels and support destinations as the root builds
// them: each section's controller over the root's API client and session
// runtime, with the shell's locale and snack-bar messenger, made once per
// shell.
#pragma once

#include <QUrl>

#include <functional>

#include "app/home/home_shell_controller.h"

namespace zelvane {

class ZelvaneAppRootState;

// The page of the channels destination (the verified channels section);
// `launchUrl` opens the Telegram link (the program's URL launcher; unset:
// the link is not opened).
HomeShellPage channelsPageOf(ZelvaneAppRootState& root, std::function<bool(const QUrl&)> launchUrl);
// The page of the support destination (the support tickets section).
HomeShellPage supportPageOf(ZelvaneAppRootState& root);

}  // namespace zelvane
