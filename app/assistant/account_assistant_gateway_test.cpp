// The authenticated gateway with a real API client against the fake app
// server's assistant routes: what each call sends (golden bodies: only the
// wire contract's keys, nothing of the vault), how the answers are read, and
// the session checks that refuse a call before anything is sent.
#include "app/assistant/account_assistant_gateway.h"

#include <gtest/gtest.h>

#include "app/api/client/zelvane_api_exception.h"
#include "app/assistant/account_assistant_exception.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/assistant/fake_assistant_routes.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Two different request ids: repeating one is a replay, while the other makes a separate request,
// which the last test relies on when it creates with `kTurnRequest`.
constexpr char kCreateRequest[] = "11111111-2222-4333-8444-555555555555";
constexpr char kTurnRequest[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
// The id the fake routes give the first conversation; the first test checks this.
constexpr char kFirstConversation[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

ApiTestHarness::Options withFakeClock() {
  ApiTestHarness::Options options;
  options.fakeClock = true;
  return options;
}

// Members are built in the order declared, so the harness and its clock exist before the routes
// and the gateway that use them. The callbacks capture `this` and read the fields on each call, so
// a test can change `unlocked`, `generation` or `session` after the gateway is built.
struct Rig {
  ApiTestHarness h{withFakeClock()};
  FakeAssistantRoutes routes{h.server, *h.clock};
  bool unlocked = true;
  std::int64_t generation = 7;
  int activities = 0;
  // Runs while the root hands out the session (a lock or sign-out meanwhile).
  std::function<void()> duringEnsure;
  std::optional<ZelvaneRuntimeSession> session;
  AuthenticatedAccountAssistantGateway gateway{h.client, lifecycle(), ensure(), *h.clock};

  // The gateway already exists here, but it reads `session` only through the callback. Both
  // expiries lie 900 s ahead, so the session outlasts the 600 s by which the last test moves the
  // clock.
  Rig() {
    const UtcInstant now = h.clock->now();
    session.emplace(h.userId(), h.sessionId(), h.deviceId(), h.deviceGeneration(), "zelvane-api", h.token, now + 900s,
                    now + 900s);
  }

  AccountAssistantLifecycle lifecycle() {
    AccountAssistantLifecycle reader;
    reader.isUnlocked = [this] { return unlocked; };
    reader.generation = [this] { return generation; };
    // The listener is dropped: changes to the rig's fields are announced to nobody, and the
    // gateway has to notice them by reading.
    reader.addListener = [](std::function<void()>) { return 1; };
    reader.removeListener = [](int) {};
    reader.awaitHumanActivity = [this]() -> QCoro::Task<void> {
      ++activities;
      co_return;
    };
    return reader;
  }
  EnsureAccountSession ensure() {
    return [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      if (duringEnsure) duringEnsure();
      // Returns a local copy, so `session` keeps its value for the next call. The hook above runs
      // first, so whatever it changes has happened by the time the gateway gets the session.
      std::optional<ZelvaneRuntimeSession> handed = session;
      co_return handed;
    };
  }
  // Built from the harness and not from `session`, so it still names the account signed in at the
  // start after a case has replaced or cleared the session.
  std::string account() const {
    return h.userId() + "/" + h.deviceId() + "/" + h.sessionId() + "/" + std::to_string(h.deviceGeneration());
  }
};

// Walks one conversation from create to stop, with each call using the id that create returned,
// then compares all request bodies at once.
TEST(AuthenticatedAccountAssistantGatewayTest, SendsOnlyTheContractsKeysAndReadsEveryAnswer) {
  Rig rig;
  const std::string account = runToCompletion(rig.gateway.binding());
  EXPECT_EQ(account, rig.account());

  const AccountConversationCreated created = runToCompletion(rig.gateway.create(account, kCreateRequest, "en"));
  EXPECT_EQ(created.id, kFirstConversation);
  EXPECT_TRUE(created.voiceAvailable);
  ASSERT_TRUE(created.expiresAt.has_value());
  // Both instants come from the answer, so the lifetime is checked without the local clock.
  EXPECT_EQ(*created.expiresAt - created.serverNow, 600s);

  const AccountConversationTurn turn =
      runToCompletion(rig.gateway.turn(account, created.id, kTurnRequest, "How do I recover?", "en"));
  EXPECT_EQ(turn.answer, "To recover your account, use your recovery password on a trusted device.");
  EXPECT_EQ(turn.generationId, 1);

  const AccountConversationState voice = runToCompletion(rig.gateway.control(account, created.id, "voice"));
  EXPECT_EQ(voice.mode, "voice");
  EXPECT_TRUE(voice.controlApplied);
  // Looks at the server's side too: the answer alone would not show that the mode was stored.
  EXPECT_TRUE(rig.routes.inVoiceMode(rig.h.userId(), created.id));

  const std::optional<AccountCurrentConversation> current = runToCompletion(rig.gateway.current(account));
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->conversationId, created.id);
  EXPECT_EQ(current->locale, "en");
  EXPECT_TRUE(current->state.active);

  const AccountConversationState stopped = runToCompletion(rig.gateway.stop(account, created.id));
  EXPECT_FALSE(stopped.active);
  EXPECT_EQ(stopped.endReason, "stopped");

  const std::string id = kFirstConversation;
  // Compares the full list, so an extra, missing or reordered request fails as well as a changed
  // body. Six calls give five bodies because `binding` sends none. The turn is passed a locale,
  // but its body has none, and the account string appears in no body.
  EXPECT_EQ(rig.routes.bodies(),
            (std::vector<std::string>{
                std::string(R"({"conversation":{"action":"create","requestId":")") + kCreateRequest +
                    R"(","locale":"en","context":{"area":"account_recovery_support","platform":"mobile"}}})",
                R"({"conversation":{"action":"turn","conversationId":")" + id + R"(","requestId":")" + kTurnRequest +
                    R"(","message":"How do I recover?"}})",
                R"({"conversation":{"action":"inputMode","conversationId":")" + id + R"(","inputMode":"voice"}})",
                R"({"conversation":{"action":"current"}})",
                R"({"conversation":{"action":"stop","conversationId":")" + id + R"("}})",
            }));
  EXPECT_TRUE(rig.h.lastProofVerified());
}

TEST(AuthenticatedAccountAssistantGatewayTest, ARefusedSessionFailsEveryCallWithAuthenticationBeforeSending) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> arrange;
  };
  // The first two cases are wrong before the call starts. The next two change the rig while the
  // session is being handed out, so they need a check after that step too. The generation hook
  // runs on each call, 7 to 8, then 8 to 9, so every call meets a fresh change.
  const std::vector<Case> cases = {
      {"locked", [](Rig& rig) { rig.unlocked = false; }},
      {"no session", [](Rig& rig) { rig.session.reset(); }},
      {"locked while the session is handed out", [](Rig& rig) { rig.duringEnsure = [&rig] { rig.unlocked = false; }; }},
      {"generation moved meanwhile", [](Rig& rig) { rig.duringEnsure = [&rig] { ++rig.generation; }; }},
      {"lease expired",
       [](Rig& rig) {
         const ZelvaneRuntimeSession& s = *rig.session;
         rig.session.emplace(s.userId(), s.sessionId(), s.deviceId(), s.deviceGeneration(), s.audience(),
                             s.sessionToken(), s.expiresAt(), rig.h.clock->now());
       }},
      {"another device generation (signed in again)",
       [](Rig& rig) {
         const ZelvaneRuntimeSession& s = *rig.session;
         rig.session.emplace(s.userId(), s.sessionId(), s.deviceId(), s.deviceGeneration() + 1, s.audience(),
                             s.sessionToken(), s.expiresAt(), s.leaseExpiresAt());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Taken before the case is arranged, so the calls carry the account as it was bound before the
    // change.
    const std::string account = rig.account();
    c.arrange(rig);
    // Each call is wrapped in a task without a result, so that calls with different return types
    // fit one list. The references captured stay valid because each task is run to its end inside
    // the loop below.
    std::vector<std::function<QCoro::Task<void>()>> calls = {
        [&]() -> QCoro::Task<void> { co_await rig.gateway.create(account, kCreateRequest, "en"); },
        [&]() -> QCoro::Task<void> {
          co_await rig.gateway.turn(account, kFirstConversation, kTurnRequest, "Hi", "en");
        },
        [&]() -> QCoro::Task<void> { co_await rig.gateway.control(account, kFirstConversation, "text"); },
        [&]() -> QCoro::Task<void> { co_await rig.gateway.current(account); },
        [&]() -> QCoro::Task<void> { co_await rig.gateway.stop(account, kFirstConversation); },
        [&]() -> QCoro::Task<void> {
          co_await rig.gateway.bootstrap(account, kFirstConversation, kTurnRequest, "v=0", std::nullopt);
        },
        [&]() -> QCoro::Task<void> { co_await rig.gateway.ready(account, kFirstConversation); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      try {
        runToCompletion(calls[i]());
        // Reached only if nothing was thrown. It records a failure and goes on, so one run reports
        // every call that got through.
        ADD_FAILURE() << "the call was made";
      } catch (const AccountAssistantException& e) {
        EXPECT_EQ(e.failure(), AccountAssistantFailure::authentication);
      }
    }
    // Counted after all seven calls; the rig is new for each case, so the count belongs to this
    // case alone.
    EXPECT_EQ(rig.h.requestCount(), 0u);
  }
}

TEST(AuthenticatedAccountAssistantGatewayTest, AReplayedCreateGivesTheSameConversationWhichEndsAfterTenMinutes) {
  Rig rig;
  const std::string account = rig.account();
  const auto first = runToCompletion(rig.gateway.create(account, kCreateRequest, "en"));
  const auto replay = runToCompletion(rig.gateway.create(account, kCreateRequest, "en"));
  EXPECT_EQ(replay.id, first.id);
  try {
    // Same account, new request id, while the first conversation is still active: the server
    // answers 409 instead of replacing it.
    runToCompletion(rig.gateway.create(account, kTurnRequest, "en"));
    ADD_FAILURE() << "a second conversation was created";
  } catch (const ZelvaneApiException& e) {
    EXPECT_EQ(e.statusCode(), 409);
  }
  // Lands exactly on the end of the 600 s lifetime, which already counts as over. `current` still
  // returns the conversation, now inactive and with its reason.
  rig.h.clock->advance(600s);
  const auto current = runToCompletion(rig.gateway.current(account));
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->state.active);
  EXPECT_EQ(current->state.endReason, "duration");
}

}  // namespace
}  // namespace zelvane
