// The local app server's assistant conversations driven by the app's own
// controller, gateway and API client over loopback HTTP: a text turn with
// the server's literal answer, then a lock that drops the conversation, and
// the stop the server sees once the user is back and starts again.
#include "tools/local_services/assistant/local_services_assistant.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/assistant/account_assistant_controller.h"
#include "app/auth/lifecycle/change_listeners.h"
#include "app/core/secure_random.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Members are built in declaration order and destroyed in reverse. The gateway's initialiser
// already calls lifecycle() and ensure(), and makeController() needs the cleanup, gateway and
// random source, so the controller comes last and goes first. Moving it up would hand it members
// that are not built yet.
struct Rig {
  ApiTestHarness h;
  SystemClock clock;
  std::vector<std::string> lines;
  LocalServicesAssistant assistant{h.server, clock, [this](const std::string& line) { lines.push_back(line); }};
  bool unlocked = true;
  std::int64_t generation = 1;
  ChangeListeners listeners;
  AuthenticatedAccountAssistantGateway gateway{h.client, lifecycle(), ensure(), clock};
  AccountAssistantCleanupCoordinator cleanup{gateway, h.scheduler};
  SystemSecureRandom random;
  std::unique_ptr<AccountAssistantController> controller = makeController();

  // Each reader captures the rig and looks at its fields when called, so a test changes the app's
  // lock state by assigning `unlocked` and `generation`. Assigning tells nobody; listeners hear of
  // it only through listeners.notify().
  AccountAssistantLifecycle lifecycle() {
    AccountAssistantLifecycle reader;
    reader.isUnlocked = [this] { return unlocked; };
    reader.generation = [this] { return generation; };
    reader.addListener = [this](std::function<void()> listener) { return listeners.add(std::move(listener)); };
    reader.removeListener = [this](int id) { listeners.remove(id); };
    reader.awaitHumanActivity = []() -> QCoro::Task<void> { co_return; };
    return reader;
  }
  EnsureAccountSession ensure() {
    return [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      // One reading of the clock feeds both expiry times, and each call builds a new session, so
      // what it returns has 900 seconds left.
      const UtcInstant now = clock.now();
      std::optional<ZelvaneRuntimeSession> session(std::in_place, h.userId(), h.sessionId(), h.deviceId(),
                                                   h.deviceGeneration(), "zelvane-api", h.token, now + 900s,
                                                   now + 900s);
      co_return session;
    };
  }
  std::unique_ptr<AccountAssistantController> makeController() {
    return std::make_unique<AccountAssistantController>(
        cleanup, gateway, "en",
        AccountAssistantControllerServices{&h.scheduler, &processAccountMonotonicClock(), &random, {}});
  }
  bool idle() const { return !controller->busy(); }
};

TEST(LocalServicesAssistant, ATextTurnThenALockAndTheStopTheServerSeesOnTheNextStart) {
  Rig rig;
  rig.controller->create();
  // create() finishes through the event loop, which qWaitFor keeps running; the wait gives up
  // after 5 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.idle(); }, 5000));
  const auto first = rig.controller->view().conversationId;
  ASSERT_TRUE(first.has_value()) << rig.controller->failure().toStdString();
  EXPECT_EQ(rig.controller->countdownMinutes(), "09");

  rig.controller->ask("How do I recover my account?");
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.idle(); }, 5000));
  EXPECT_EQ(rig.controller->answer().toStdString(),
            "To recover your account, use your recovery password on a trusted device.");

  // Both fields change before notify(), so a listener that reads them back through lifecycle()
  // finds the locked state and the new generation.
  rig.unlocked = false;
  ++rig.generation;
  rig.listeners.notify();
  // Checked with no wait in between: the controller must have dropped the conversation by the time
  // notify() returns.
  EXPECT_EQ(rig.controller->failure(), "authentication");
  EXPECT_EQ(rig.controller->state(), "idle");
  // Runs the event loop for a moment, so a request wrongly sent by the lock would have time to
  // show up in the two checks below.
  QTest::qWait(50);
  // Locked, nothing reaches the server: the conversation is still open there.
  ASSERT_NE(rig.assistant.routes().activeConversation(rig.h.userId()), nullptr);
  EXPECT_TRUE(rig.lines.empty());

  // The generation has gone 1, 2, 3: unlocking does not bring back the value from before the lock.
  rig.unlocked = true;
  ++rig.generation;
  rig.controller->create();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.idle(); }, 5000));
  // Exactly one stop is printed and it names the first conversation, whose id was copied before
  // the lock.
  EXPECT_EQ(rig.lines,
            (std::vector<std::string>{"assistant conversation stopped for user " + rig.h.userId() + ": " + *first}));
  const auto second = rig.controller->view().conversationId;
  ASSERT_TRUE(second.has_value()) << rig.controller->failure().toStdString();
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(rig.controller->existing());
}

}  // namespace
}  // namespace zelvane
