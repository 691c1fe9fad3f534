// The alive-check screen's legacy confirmation over the real API client
// against the fake app server: the heartbeat read and the confirmation reach
// the trigger's path with the route's generation, the rotation and its key.
#include "app/home/heartbeat/owner_alive_check_services.h"

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/home/heartbeat/owner_alive_check_screen.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "tests/support/app_server/fake_account_routes.h"

namespace zelvane {
namespace {

using Access = FakeAppServer::Access;
constexpr const char* kUser = FakeAccountRoutes::kUser;
// Used in the screen's route, the POST path and the receipt, so all three name the same trigger.
constexpr char kTrigger[] = "3c2b1a0f-9e8d-4c7b-a6f5-e4d3c2b1a0f9";
constexpr char kIdempotencyKey[] = "7d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a";

// Only the generation varies; the frequency stays at 30 days, the value the POST body is later
// checked against.
std::string heartbeatJson(int generation) {
  return std::string(R"({"user_id":")") + kUser +
         R"(","last_check_in_at":"2025-03-01T10:00:00Z","next_check_in_at":"2025-03-31T10:00:00Z",)"
         R"("last_device_id":"d","heartbeat_frequency_days":30,"owner_release_generation":)" +
         std::to_string(generation) + R"(,"updated_at":null})";
}

std::string receiptJson() {
  return std::string(R"({"trigger_id":")") + kTrigger + R"(","user_id":")" + kUser +
         R"(","confirmed_at":"2025-03-05T08:00:00Z","next_check_in_at":"2025-04-04T08:00:00Z",)"
         R"("heartbeat_frequency_days":30,"state":"ALIVE","owner_release_generation":5})";
}

// The API client, app state and restore latch are real objects; the session, password, check-in
// and key write are scripted. The bind functions are used just for the server and the view model,
// so those two bindings are what the run exercises.
TEST(OwnerAliveCheckServicesTest, TheLegacyConfirmationGoesToTheTriggersPathOverTheApiClient) {
  FakeAccountRoutes h;
  int heartbeatReads = 0;
  // The first read returns generation 4, matching the route, and later reads return 5, matching
  // the receipt. Serving one fixed value would leave either the starting generation or the
  // readback after the confirmation out of step.
  h.answer("GET", FakeAccountRoutes::userPath() + "/heartbeat", Access::session, [&](const FakeAppServerRequest&) {
    ++heartbeatReads;
    return LoopbackHttpResponse::text(200, heartbeatJson(heartbeatReads == 1 ? 4 : 5), "application/json");
  });
  // One string both registers the fake answer and serves as the expected target below.
  const std::string alivePath = FakeAccountRoutes::userPath() + "/triggers/" + kTrigger + "/alive-check";
  h.answer("POST", alivePath, Access::session, LoopbackHttpResponse::text(200, receiptJson(), "application/json"));

  SystemClock clock;
  // The state, latch and list of written keys are declared before the screen and so destroyed
  // after it, which the pointers and references held by its services need.
  ZelvaneAppState appState(clock);
  Z7HeartbeatRestoreLatch latch(clock);
  std::vector<std::string> written;
  OwnerAliveCheckServices services;
  bindOwnerAliveCheckServer(services, h.client);
  bindOwnerAliveCheckViewModel(services, appState);
  services.restoreLatch = &latch;
  services.locale = ZelvaneLocale(QStringLiteral("en"));
  const std::string token = h.token;
  // This lambda is itself a coroutine and reads token through its closure, so the std::function
  // holding it has to stay alive until the task ends.
  services.ensureBootstrapped = [token]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    co_return ZelvaneRuntimeSession(kUser, FakeAccountRoutes::kSession, FakeAccountRoutes::kDevice, 2, "zelvane-api",
                                    token, UtcInstant::fromSeconds(4'000'000'000),
                                    UtcInstant::fromSeconds(4'000'000'000));
  };
  // Reports no current session, which leaves ensureBootstrapped as the one callback here that can
  // supply one.
  services.currentSession = [] { return std::optional<ZelvaneRuntimeSession>(); };
  services.promptForPassword = []() -> QCoro::Task<std::optional<QString>> {
    co_return std::optional<QString>(QStringLiteral("pw"));
  };
  // No step-up token is on offer, and the confirmation still has to succeed.
  services.resolveStepUpAccessToken = [](std::string) -> QCoro::Task<std::optional<std::string>> {
    co_return std::nullopt;
  };
  // Returning the legacy execution is what selects the path with a POST and a local key write. The
  // materials and the key id set here are the values looked for later in the request body and in
  // the written list.
  services.runHeartbeatWithOwnerConfirmation =
      [](VaultReleaseHeartbeatRequest) -> QCoro::Task<VaultReleaseHeartbeatExecution> {
    VaultReleaseHeartbeatRotationPayload payload{
        {}, {}, VaultLocalPackageKey::fromBytes(Bytes(32, std::uint8_t{9}), "legacy-vault-key-2")};
    payload.materials.passwordWrappedVaultKey = "wrapped-2";
    payload.materials.passwordKdfSaltB64 = "c2FsdA==";
    payload.materials.passwordKdfParams = Json{{"m", 65536}};
    payload.materials.timeLockCiphertext = "age-armored";
    payload.materials.timeLockRound = 657413;
    payload.materials.drandNetwork = "quicknet";
    co_return VaultReleaseHeartbeatExecution(LegacyVaultReleaseHeartbeatExecution{std::move(payload)});
  };
  // Records key id and user as one string, so a single comparison covers both which key was stored
  // and for whom.
  services.writePackageKey = [&written](const VaultLocalPackageKey& key, std::string user) -> QCoro::Task<void> {
    written.push_back(key.keyId() + "/" + user);
    co_return;
  };
  // A fixed key lets the test compare the posted value exactly.
  services.newIdempotencyKey = [] { return std::string(kIdempotencyKey); };
  services.newOperationId = [] { return std::string("2a3b4c5d-6e7f-4a8b-9c0d-1e2f3a4b5c6d"); };

  // The services are moved from here on and must not be used again. The route carries the trigger
  // in its path and the expected generation in its query.
  OwnerAliveCheckScreen screen(std::move(services),
                               QString::fromUtf8((std::string("/alive-check/") + kTrigger + "?generation=4").c_str()));
  runToCompletion(screen.confirmAlive());
  EXPECT_EQ(screen.errorText(), QString());
  EXPECT_TRUE(screen.confirmed());
  EXPECT_EQ(heartbeatReads, 2);
  // Without this flag the loop would pass with nothing checked if no POST had been recorded.
  bool confirmed = false;
  for (const FakeAppServerRecord& record : h.server.records()) {
    // Skips the heartbeat reads, which the server records as well.
    if (record.request.method != "POST") continue;
    confirmed = true;
    EXPECT_EQ(record.request.target, alivePath);
    EXPECT_TRUE(record.proofVerified);
    const Json body = Json::parse(std::string(record.request.body.begin(), record.request.body.end()));
    EXPECT_EQ(body.at("expected_generation"), 4);
    EXPECT_EQ(body.at("idempotency_key"), kIdempotencyKey);
    EXPECT_EQ(body.at("expected_heartbeat_frequency_days"), 30);
    EXPECT_EQ(body.at("vault_release_materials").at("password_wrapped_vault_key"), "wrapped-2");
    EXPECT_EQ(body.at("reencrypted_packages"), Json::array());
  }
  EXPECT_TRUE(confirmed);
  // Comparing the whole vector also proves that the key was written exactly once.
  EXPECT_EQ(written, (std::vector<std::string>{std::string("legacy-vault-key-2/") + kUser}));
  // Generation 5 comes from both the receipt and the second read; a state hydrated from the first
  // read would show 4 and fail.
  EXPECT_EQ(appState.ownerReleaseGeneration(), 5);
  EXPECT_TRUE(appState.vaultReleaseMaterialsConfirmed());
}

}  // namespace
}  // namespace zelvane
