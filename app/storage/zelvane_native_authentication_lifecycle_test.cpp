/*
 * Drives both guards through fake method channels and controlled suspensions. The lifecycle tests
 * change state while an action is waiting and check whether run lets its result through, then
 * count generations and the calls they send. The session tests push snapshots through callApp or
 * answer refresh with them, and use the reaction counter to tell an ignored epoch from a new one.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/platform/method_channel_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {
namespace {

QCoro::Task<void> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// An action that lets the test change the lifecycle while it is suspended.
QCoro::Task<int> suspendedAction(std::function<void()> duringAction) {
  // The yield is needed: this task is created before run records its generation, so a change made
  // without waiting could be missed.
  co_await nextTurn();
  duringAction();
  co_return 42;
}

TEST(NativeAuthenticationLifecycle, AndroidResultsMustStayTrusted) {
  struct Case {
    const char* name;
    std::optional<TargetPlatform> platform;
    std::function<void(ZelvaneNativeAuthenticationLifecycle&)> during;
    std::string failure;  // empty: the result comes through
  };
  // Pausing raises the generation from 0 to 1 and also leaves the foreground, and the generation
  // message wins. inactive keeps it at 0, so only the foreground test fails. Outside Android
  // neither test is made.
  const Case cases[] = {
      {"android untouched", TargetPlatform::android, [](auto&) {}, ""},
      {"android invalidated", TargetPlatform::android, [](auto& l) { l.invalidate(); },
       "Native authentication was invalidated."},
      {"android paused", TargetPlatform::android, [](auto& l) { l.handleLifecycleState(AppLifecycleState::paused); },
       "Native authentication was invalidated."},
      {"android inactive", TargetPlatform::android,
       [](auto& l) { l.handleLifecycleState(AppLifecycleState::inactive); },
       "Native authentication requires the foreground app."},
      {"windows invalidated", TargetPlatform::windows, [](auto& l) { l.invalidate(); }, ""},
      {"no platform, hidden", std::nullopt, [](auto& l) { l.handleLifecycleState(AppLifecycleState::hidden); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneNativeAuthenticationLifecycle lifecycle;
    auto task = lifecycle.run(suspendedAction([&] { c.during(lifecycle); }), c.platform);
    if (c.failure.empty()) {
      EXPECT_EQ(runToCompletion(std::move(task)), 42);
    } else {
      try {
        runToCompletion(std::move(task));
        ADD_FAILURE() << "result was trusted";
      } catch (const StateError& e) {
        EXPECT_EQ(e.message(), c.failure);
      }
    }
  }
}

TEST(NativeAuthenticationLifecycle, LifecycleStatesAndChannel) {
  std::vector<std::string> diagnostics;
  ZelvaneNativeAuthenticationLifecycle lifecycle([&](std::string_view stage, std::string_view outcome) {
    diagnostics.push_back(std::string(stage) + "/" + std::string(outcome));
  });
  FakeMethodChannel channel("zelvane/native_authentication");
  channel.setNativeHandler([](const QString&, const QVariant&) { return QVariant(); });
  lifecycle.attachNativeChannel(&channel);

  lifecycle.handleLifecycleState(AppLifecycleState::inactive);
  EXPECT_EQ(lifecycle.generation(), 0);
  lifecycle.handleLifecycleState(AppLifecycleState::resumed);
  lifecycle.handleLifecycleState(AppLifecycleState::hidden);
  lifecycle.handleLifecycleState(AppLifecycleState::paused);
  lifecycle.handleLifecycleState(AppLifecycleState::detached);
  // hidden, paused and detached add one each; inactive and resumed add none.
  EXPECT_EQ(lifecycle.generation(), 3);
  // The setGeneration calls are sent detached, so the loop gets a turn before they are counted.
  runToCompletion(nextTurn());
  ASSERT_EQ(channel.calls().size(), 3u);
  EXPECT_EQ(channel.calls().back().method, "setGeneration");
  EXPECT_EQ(channel.calls().back().arguments.toLongLong(), 3);
  EXPECT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics.front(), "nativeAuthenticationInvalidation/changed");

  // A missing native handler is ignored.
  channel.setNativeHandler({});
  lifecycle.invalidate();
  runToCompletion(nextTurn());
  lifecycle.detachNativeChannel();
  // Three from the states, one from invalidate and one from the detach itself.
  EXPECT_EQ(lifecycle.generation(), 5);
  EXPECT_FALSE(channel.hasAppHandler());

  int id = lifecycle.addUnprotectedInactiveListener([] {});
  EXPECT_EQ(lifecycle.unprotectedInactiveListenerCount(), 1u);
  lifecycle.removeUnprotectedInactiveListener(id);
  EXPECT_EQ(lifecycle.unprotectedInactiveListenerCount(), 0u);
}

QVariant snapshot(qlonglong epoch, bool blocked) { return QVariantMap{{"epoch", epoch}, {"blocked", blocked}}; }

// The callback captures this, so a fixture must stay where it was built. security is declared last
// and is destroyed before the channel it points to.
struct SessionSecurityFixture {
  FakeMethodChannel channel{"zelvane/session_security"};
  int reactions = 0;
  std::unique_ptr<ZelvaneNativeSessionSecurity> security;

  explicit SessionSecurityFixture(bool enabled) {
    security = std::make_unique<ZelvaneNativeSessionSecurity>(
        [this]() -> QCoro::Task<void> {
          ++reactions;
          co_await nextTurn();
        },
        &channel, enabled);
    security->attach();
  }
};

TEST(NativeSessionSecurity, DisabledPlatformAnswersTrueWithoutTheChannel) {
  SessionSecurityFixture f(false);
  EXPECT_TRUE(runToCompletion(f.security->refresh()));
  EXPECT_TRUE(f.channel.calls().empty());
  EXPECT_FALSE(f.channel.hasAppHandler());
  f.security->dispose();
  // Disposal is checked before the disabled case, so the answer turns from true to false.
  EXPECT_FALSE(runToCompletion(f.security->refresh()));
}

TEST(NativeSessionSecurity, EpochsTriggerOneReactionEach) {
  SessionSecurityFixture f(true);
  ASSERT_TRUE(f.channel.hasAppHandler());
  // A jump from 0 to 2 is one rise and one reaction; the repeat of 2 adds none.
  runToCompletion(f.channel.callApp("invalidated", snapshot(2, false)));
  runToCompletion(f.channel.callApp("invalidated", snapshot(2, false)));
  EXPECT_EQ(f.reactions, 1);
  runToCompletion(f.channel.callApp("invalidated", snapshot(1, true)));  // lower epoch: ignored
  EXPECT_EQ(f.reactions, 1);
  // The ignored snapshot said blocked, and none of it was taken over.
  EXPECT_FALSE(f.security->blocked());
  runToCompletion(f.channel.callApp("invalidated", snapshot(3, false)));
  EXPECT_EQ(f.reactions, 2);
  EXPECT_EQ(f.security->epoch(), 3);

  f.channel.setNativeHandler([](const QString&, const QVariant&) { return snapshot(3, false); });
  EXPECT_TRUE(runToCompletion(f.security->refresh()));
  // The epoch stays at 3, so the blocked flag alone turns the answer to false and no reaction
  // runs.
  f.channel.setNativeHandler([](const QString&, const QVariant&) { return snapshot(3, true); });
  EXPECT_FALSE(runToCompletion(f.security->refresh()));
  EXPECT_EQ(f.reactions, 2);
}

TEST(NativeSessionSecurity, FailedSnapshotCountsAsOneInvalidation) {
  SessionSecurityFixture f(true);
  f.channel.setNativeHandler([](const QString&, const QVariant&) -> QVariant {
    throw MethodChannelException(MethodChannelException::Kind::platformError, "x", "down");
  });
  EXPECT_FALSE(runToCompletion(f.security->refresh()));
  // The second failure finds failed_ already set and does not react again.
  EXPECT_FALSE(runToCompletion(f.security->refresh()));
  EXPECT_EQ(f.reactions, 1);
  EXPECT_TRUE(f.security->failed());
  // Epoch 0 equals the stored one, as failures do not raise it, so this snapshot clears failed_
  // without a reaction.
  f.channel.setNativeHandler([](const QString&, const QVariant&) { return snapshot(0, false); });
  EXPECT_TRUE(runToCompletion(f.security->refresh()));
  EXPECT_FALSE(f.security->failed());
}

TEST(NativeSessionSecurity, MalformedSnapshotsAreFormatErrors) {
  // In order: a negative epoch, a double, a text, a missing flag, a number for the flag, a list
  // and an invalid variant.
  const QVariant bad[] = {
      QVariantMap{{"epoch", -1}, {"blocked", false}},
      QVariantMap{{"epoch", 1.0}, {"blocked", false}},
      QVariantMap{{"epoch", "1"}, {"blocked", false}},
      QVariantMap{{"epoch", 1}},
      QVariantMap{{"epoch", 1}, {"blocked", 0}},
      QVariant(QVariantList{1, false}),
      QVariant(),
  };
  for (const auto& value : bad) {
    SessionSecurityFixture f(true);
    try {
      runToCompletion(f.channel.callApp("invalidated", value));
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "Invalid native session security snapshot.");
    }
    // readSnapshot throws before accept changes any field, so a malformed snapshot cannot start a
    // reaction.
    EXPECT_EQ(f.reactions, 0);
  }
}

}  // namespace
}  // namespace zelvane
