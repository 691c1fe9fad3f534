// The way back to the sign-in page after a local sign-out or an invalidated
// attempt: after the next frame the route stack becomes "/login" alone; while
// the navigator does not exist yet the redirect tries again on up to three
// further frames, then gives up silently.
#pragma once

#include "app/root/session/root_context.h"

namespace zelvane {

inline constexpr int kLoginRedirectRetries = 3;

class RootLoginRedirect {
 public:
  explicit RootLoginRedirect(RootContext& context) : context_(context) {}

  void redirectToLoginWhenNavigatorReady(int attempts = 0);

 private:
  RootContext& context_;
};

}  // namespace zelvane
