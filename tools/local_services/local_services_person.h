// What a person does in the window of a LocalServicesAppRun, for the tests
// that drive the program as one: a key press before a control's action, the
// profile page opened by its navigation, and a check-in with the password.
#pragma once

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <functional>

#include "app/home/home_shell_controller.h"
#include "app/settings/profile/profile_page.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane::test {

// A person's key press on the window before `action` (what a press of the
// control does): the window's activity boundary renews the session's lease,
// which rotates its token while the action runs.
inline void pressed(const std::function<void()>& action) {
  QWindow* window = QGuiApplication::topLevelWindows().value(0);
  if (window != nullptr) QTest::keyClick(window, Qt::Key_F13);
  action();
}

// The profile page of the shown home shell, opened as a person does: the
// profile, a look at the home page, the profile again (its page is made
// afresh each time; its sections' controllers stay).
inline ProfilePage* openProfile(LocalServicesAppRun& run) {
  using namespace std::chrono_literals;
  HomeShellController* shell = run.screen<HomeShellController>();
  if (shell == nullptr) return nullptr;
  for (const int index : {kHomeShellProfileIndex, kHomeShellHomeIndex, kHomeShellProfileIndex}) {
    shell->selectDestination(index);
    run.turn(300ms);
  }
  return qobject_cast<ProfilePage*>(shell->pageController(kHomeShellProfileIndex));
}

// A check-in from the shown home shell's heartbeat screen with the account
// password, as a person makes it: true once the release generation moved on.
inline bool checkIn(LocalServicesAppRun& run, const char* password) {
  using namespace std::chrono_literals;
  HeartbeatScreenController* heartbeat = run.heartbeatOffered();
  if (heartbeat == nullptr) return false;
  const std::int64_t generation = run.app().appState().ownerReleaseGeneration();
  heartbeat->recordHeartbeat();
  if (!run.until([&] { return run.dialog<OwnerAliveCheckPasswordDialogController>() != nullptr; }, 30s)) return false;
  run.dialog<OwnerAliveCheckPasswordDialogController>()->confirm(QString::fromUtf8(password));
  return run.until([&] { return run.app().appState().ownerReleaseGeneration() == generation + 1; }, 60s);
}

}  // namespace zelvane::test
