/*
 * Takes one context through three states in turn: no session bound, session bound, and no message
 * host. Two messages are shown first, so one is visible and one waits.
 */
#include "app/root/session/root_context.h"

#include <gtest/gtest.h>

#include "app/design/components/zds_snack_bar.h"

namespace zelvane {
namespace {

ZelvaneRuntimeSession boundSession() {
  return ZelvaneRuntimeSession("11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
                               "33333333-3333-4333-8333-333333333333", 1, "zelvane-api", "z1.aGVhZA.c2ln",
                               UtcInstant::fromSeconds(1'900'000'000), UtcInstant::fromSeconds(1'890'000'000));
}

TEST(RootContext, AuthenticatedNoticesAreClearedOnlyWhileASessionIsBound) {
  ZdsSnackBarMessenger messenger;
  RootContext context{RootServices{}};
  context.messenger = &messenger;
  messenger.show(QStringLiteral("first"));
  messenger.show(QStringLiteral("second"));

  // With no session bound both notices must survive: one still shown, one still queued.
  context.clearAuthenticatedNotices();
  EXPECT_TRUE(messenger.showing());
  EXPECT_EQ(messenger.queued(), 1);

  context.boundRuntimeSession = boundSession();
  context.clearAuthenticatedNotices();
  EXPECT_FALSE(messenger.showing());
  EXPECT_EQ(messenger.queued(), 0);

  // A session is still bound here, so only the null check keeps the call from dereferencing the
  // pointer.
  context.messenger = nullptr;
  context.clearAuthenticatedNotices();
}

}  // namespace
}  // namespace zelvane
