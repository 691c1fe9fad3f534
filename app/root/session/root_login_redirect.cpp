/*
 * Replaces all routes with the login route after a frame, retrying on later frames, up to a limit,
 * while no navigator exists.
 */
#include "app/root/session/root_login_redirect.h"

#include <QString>

#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

void RootLoginRedirect::redirectToLoginWhenNavigatorReady(int attempts) {
  if (!context_.services.frames || context_.disposed) return;
  auto alive = context_.alive;
  context_.services.frames->addPostFrameCallback([this, alive, attempts] {
    // The captured flag is asked first, since this object may be gone by then.
    if (!alive->isAlive() || context_.disposed || !context_.mounted) return;
    if (context_.navigator) {
      context_.navigator->replaceAll(RouteSettings{QStringLiteral("/login"), {}});
      return;
    }
    if (attempts < kLoginRedirectRetries) redirectToLoginWhenNavigatorReady(attempts + 1);
  });
}

}  // namespace zelvane
