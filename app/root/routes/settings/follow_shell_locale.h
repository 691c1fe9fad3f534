// A settings section's texts follow the language the owner picks in the
// shell: each change of the shell's inputs hands the section the shell's
// locale.
#pragma once

#include <QObject>
#include <QPointer>

#include "app/home/home_shell_controller.h"

namespace zelvane {

template <typename Section>
void followShellLocale(HomeShellController& shell, Section* section) {
  QPointer<HomeShellController> guardedShell(&shell);
  QObject::connect(&shell, &HomeShellController::changed, section, [guardedShell, section] {
    if (guardedShell) section->setLocale(guardedShell->shared()->inputs().locale);
  });
}

}  // namespace zelvane
