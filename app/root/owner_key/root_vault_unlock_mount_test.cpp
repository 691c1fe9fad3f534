/*
 * Runs the password change and the password check through the real mount and compares each outcome
 * with the number of bridges made and disposed. Both tests are tables whose rows build a fresh
 * world and run one operation on the rig's scheduler. Every row ends in an error or a false
 * answer, so the tests are about what a failure leaves behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/onboarding/z7_onboarding_resume_fixtures.h"
#include "tests/support/rigs/root_terminal_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::accessTokenWithPayload;
using test::FakeTimeLockShareProvider;
using test::RootTerminalRig;
using F = Z7OperationFixtures;

// Marks a refusal that comes before the mount: the first row of the change test expects this text,
// the second expects any other error.
constexpr char kExact[] = "ZelvaneApiConfigurationException: Z7 requires the current exact Z2 session.";
constexpr char kOtherBearer[] = "z1.b3RoZXI.c2ln";

// A null pointer reads as "ok". Otherwise the exception is rethrown, the only way to reach its
// text through an exception_ptr.
std::string errorText(const std::exception_ptr& error) {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The terminal rig (the real mount over the fake Key Authority and native
// bridge) with a CURRENT account and the owner-recovery time-lock provider.
struct MountedWorld {
  RootTerminalRig rig;
  FakeTimeLockShareProvider timeLock;

  MountedWorld() {
    rig.readback.accountState = ZelvaneZ7AccountState::current;
    rig.readback.currentGeneration = 1;
    rig.readback.activeOperation.reset();
    // Set after the root was built, which works because the mounted steps read the services at
    // each call.
    rig.root().context().services.z7OwnerRecoveryTimeLockProvider = &timeLock;
  }

  // Gives the password check a hosted session to take its step-up token from. Without one it would
  // answer false before the mount, and the row expecting one bridge would see none.
  void rememberHostedSession() {
    const std::string token = accessTokenWithPayload(std::string(R"({"sub":")") + F::kUser +
                                                     R"(","session_id":"5a5a5a5a-5a5a-45a5-8a5a-5a5a5a5a5a5a"})");
    // Expires an hour ahead of the rig's clock, so the 60 seconds that run() advances do not
    // outlast it.
    const ZelvaneSupabaseAuthSession held(token, "bearer", std::string("refresh"), rig.base.now() + 3600s,
                                          ZelvaneSupabaseUser{F::kUser, "owner@example.com", {}});
    auto remembered = observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
        held, rig.root().authenticationGeneration()));
    rig.scheduler().advanceBy(Duration(0));
    ASSERT_TRUE(remembered->done && !remembered->error);
  }

  // Starts the task and then moves the clock by a minute. The tests assert done before they read
  // the error or the value, since a task still waiting has neither.
  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> run(QCoro::Task<T> task) {
    auto outcome = observe(std::move(task));
    rig.scheduler().advanceBy(60s);
    return outcome;
  }
};

TEST(RootVaultUnlockMounted, APasswordChangeMountsOnlyForTheExactSessionAndDisposesTheMountWhenItFails) {
  struct Case {
    std::string name;
    std::string token;
    bool mounts;
  };
  for (const auto& c : std::vector<Case>{{"another token", kOtherBearer, false},
                                         {"the runtime's token", RootTerminalRig::kBearer, true}}) {
    SCOPED_TRACE(c.name);
    MountedWorld world;
    ASSERT_TRUE(world.rig.initial.has_value());
    const std::int64_t generation = world.rig.root().authenticationGeneration();
    const ZelvanePasswordChangeRequest request = ZelvanePasswordChangeRequest::authenticated(
        F::kUser, c.token, "hosted-access", "current passphrase", "new passphrase", {});
    auto outcome = world.run(world.rig.root().vaultUnlock().executeZ7PasswordChange(request));
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    if (!c.mounts) {
      EXPECT_EQ(errorText(outcome->error), kExact);
      // No readback and no bridge: the wrong token was refused before the Key Authority work
      // began.
      EXPECT_TRUE(world.rig.readbackReads.empty());
      EXPECT_EQ(world.rig.bridgesMade, 0);
    } else {
      // The transaction failed inside the mount; the mount is gone anyway.
      EXPECT_NE(errorText(outcome->error), kExact);
      EXPECT_EQ(world.rig.bridgesMade, 1);
      EXPECT_EQ(world.rig.bridge->disposeCalls, 1);
    }
    // A failed change does not sign out.
    EXPECT_EQ(world.rig.root().authenticationGeneration(), generation);
    // With the generation unchanged as well, this shows that the sign-out after a committed change
    // did not run.
    EXPECT_TRUE(world.rig.runtime->currentSession().has_value());
  }
}

TEST(RootVaultUnlockMounted, APasswordCheckThatFailsInsideTheMountAnswersFalseWithTheMountDisposed) {
  struct Case {
    std::string name;
    bool lockVault;
    int bridges;
  };
  for (const auto& c : std::vector<Case>{{"the current session", false, 1}, {"a vault-locked session", true, 0}}) {
    SCOPED_TRACE(c.name);
    MountedWorld world;
    world.rememberHostedSession();
    ZelvaneRuntimeSession session = *world.rig.initial;
    // The lock comes after the session was copied, so the check is handed a session that looked
    // usable. The mount is asked for with allowVaultLocked false, hence no bridge.
    if (c.lockVault) world.rig.run(world.rig.runtime->requireVaultUnlock(F::kUser));
    auto outcome = world.run(world.rig.root().vaultUnlock().verifyVaultPasswordOnly(session, "wrong passphrase"));
    ASSERT_TRUE(outcome->done);
    // The failure has to arrive as a false value and not as an error of the task.
    ASSERT_FALSE(outcome->error) << errorText(outcome->error);
    EXPECT_FALSE(*outcome->value);
    EXPECT_EQ(world.rig.bridgesMade, c.bridges);
    // One bridge made means one disposed, and none made means none disposed.
    EXPECT_EQ(world.rig.bridge->disposeCalls, c.bridges);
  }
}

}  // namespace
}  // namespace zelvane
