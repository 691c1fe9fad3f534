// An alive check through the root's check-in, end to end: the screen's flow
// over the real session runtime and API client, the root's check-in callback
// running the Z7 check-in inside a mounted Key Authority session against the
// fake app server and Key Authority; the run is confirmed, the view model
// hydrated with the committed generation, and no attempt or journal is left.
#include <gtest/gtest.h>

#include "app/home/heartbeat/owner_alive_check_screen.h"
#include "app/home/heartbeat/owner_alive_check_services.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/heartbeat/z7_check_in_packs.h"
#include "tests/support/rigs/root_check_in_rig.h"

namespace zelvane {
namespace {

using test::RootCheckInRig;
using test::z7CheckInUuid;

std::string heartbeatJson(const std::string& userId, std::int64_t generation) {
  return R"({"user_id":")" + userId +
         R"(","last_check_in_at":"2025-03-01T10:00:00Z","next_check_in_at":"2035-03-31T10:00:00Z",)"
         R"("last_device_id":"d","heartbeat_frequency_days":30,"owner_release_generation":)" +
         std::to_string(generation) + R"(,"updated_at":null})";
}

TEST(OwnerAliveCheckEndToEnd, AZ7AliveCheckThroughTheRootsCheckInIsConfirmedHydratedAndLeavesNoAttempt) {
  RootCheckInRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  // The server's heartbeat follows the owner's release generation at the Key Authority.
  int heartbeatReads = 0;
  rig.api->server.route("GET", "/v1/users/[^/]+/heartbeat", FakeAppServer::Access::session,
                        [&rig, &heartbeatReads](const FakeAppServerRequest&) {
                          ++heartbeatReads;
                          return LoopbackHttpResponse::text(
                              200, heartbeatJson(rig.userId(), rig.ka.owner(rig.userId()).releaseGeneration),
                              "application/json");
                        });

  ZelvaneAppState viewModel(rig.scheduler().clock());
  OwnerAliveCheckServices services;
  bindOwnerAliveCheckServer(services, rig.api->client);
  bindOwnerAliveCheckSessionRuntime(services, *rig.runtime);
  bindOwnerAliveCheckKeyStore(services, *rig.vaultKeys);
  bindOwnerAliveCheckViewModel(services, viewModel);
  services.restoreLatch = rig.latch.get();
  auto resolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  services.runHeartbeatWithOwnerConfirmation =
      rig.root().checkIn().checkInForGeneration(rig.root().authenticationGeneration(), resolver);
  const std::string stepUp = rig.stepUpToken();
  services.resolveStepUpAccessToken = [stepUp](std::string) -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>(stepUp);
  };
  services.promptForPassword = []() -> QCoro::Task<std::optional<QString>> {
    co_return std::optional<QString>(QStringLiteral("owner password"));
  };
  services.newOperationId = [] { return z7CheckInUuid(41, 1); };
  services.newIdempotencyKey = [] { return z7CheckInUuid(41, 2); };
  services.locale = ZelvaneLocale(QStringLiteral("en"));

  const QString route = QStringLiteral("/alive-check/trigger-1?generation=%1").arg(RootCheckInRig::kReleaseGeneration);
  OwnerAliveCheckScreen screen(std::move(services), route);
  auto outcome = rig.drive(screen.confirmAlive());
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(screen.errorText(), QString()) << rig.ka.lastRefusal();
  EXPECT_TRUE(screen.confirmed());
  EXPECT_FALSE(screen.busy());

  // The check-in committed the next generation, and the view model shows it.
  ASSERT_EQ(rig.routes->checkIns().size(), 1u);
  EXPECT_EQ(rig.routes->checkIns().begin()->second.state, "COMMITTED");
  EXPECT_EQ(rig.routes->checkIns().begin()->second.expectedGeneration, RootCheckInRig::kReleaseGeneration);
  EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
  // Before and after the run the screen reads it; the root's check-in reads it too.
  EXPECT_GE(heartbeatReads, 3);
  EXPECT_TRUE(viewModel.vaultReleaseMaterialsConfirmed());
  EXPECT_EQ(viewModel.ownerReleaseGeneration(), RootCheckInRig::kReleaseGeneration + 1);
  EXPECT_EQ(viewModel.heartbeatFrequencyDays(), 30);

  // No attempt is left: the screen's keys and the check-in journal are cleared.
  EXPECT_EQ(screen.pendingIdempotencyKey(), std::nullopt);
  EXPECT_EQ(screen.pendingOperationId(), std::nullopt);
  auto journal = rig.drive(rig.journal->read(rig.userId()));
  ASSERT_TRUE(journal->done);
  ASSERT_FALSE(journal->error);
  EXPECT_FALSE(journal->value->has_value());
}

}  // namespace
}  // namespace zelvane
