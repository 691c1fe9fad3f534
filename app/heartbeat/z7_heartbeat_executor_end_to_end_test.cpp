// One check-in from end to end: the executor over the mounted port, the Key
// Authority callbacks' run against the fake app server (in process, and its
// check-in routes over loopback HTTP through the real API client) and the
// fake Key Authority, the real plan factory with the real key store, the real pack
// cryptography and the real time-lock library behind a fake drand relay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/heartbeat/z7_heartbeat_checkin_rig.h"

namespace zelvane {
namespace {

using test::kKaOwnerId;
using test::Z7HeartbeatCheckInRig;

TEST(Z7HeartbeatEndToEnd, ThreeBeneficiariesOneWithAMessageMoveTheGenerationByOne) {
  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  ASSERT_NE(library, nullptr) << "ZELVANE_TLOCK_LIBRARY names the time-lock library";
  for (bool overHttp : {false, true}) {
    SCOPED_TRACE(overHttp ? "over HTTP" : "in process");
    // Two packages per pack; the second beneficiary's first package is a personal message.
    Z7HeartbeatCheckInRig rig(library, 3, 2, true, overHttp);
    ASSERT_EQ(rig.assignments.size(), 3u);

    const Z7HeartbeatExecutionResult result = rig.checkIn(1);

    const std::string operation = Z7HeartbeatCheckInRig::uuid(40, 2);
    EXPECT_EQ(rig.assignmentReads, 1);
    EXPECT_EQ(result.finalReadback.operationId, operation);
    EXPECT_EQ(result.finalReadback.expectedReleaseGeneration, 4);
    EXPECT_EQ(result.finalReadback.ownerReleaseGeneration, 5);
    EXPECT_EQ(result.finalReadback.children.size(), 3u);
    EXPECT_EQ(rig.h.fake.owner(kKaOwnerId).releaseGeneration, 5);
    // The server took one commit and every beneficiary's Share B.
    if (overHttp) {
      ASSERT_EQ(rig.routes->checkIns().count(operation), 1u);
      EXPECT_EQ(rig.routes->checkIns().at(operation).state, "COMMITTED");
      EXPECT_EQ(rig.routes->checkIns().at(operation).children.size(), 3u);
      EXPECT_EQ(rig.routes->hits(test::FakeZ7HeartbeatRoutes::Route::commit), 1);
      EXPECT_EQ(rig.routes->hits(test::FakeZ7HeartbeatRoutes::Route::shareB), 3);
    } else {
      ASSERT_EQ(rig.server->operations.count(operation), 1u);
      EXPECT_TRUE(rig.server->operations.at(operation).committed);
      EXPECT_EQ(rig.server->operations.at(operation).finalizedMaterials.size(), 3u);
    }
    // One "latest" read of the relay per time-locked Share A.
    EXPECT_EQ(rig.relay.requestCount(), 3u);
    EXPECT_EQ(rig.timedTimeLock->shareALocks.size(), 3u);
    // The journal is empty and every package's mark is COMMITTED for G + 1.
    EXPECT_FALSE(rig.h.run(rig.journal->read(kKaOwnerId)).has_value());
    for (const auto& assignment : rig.assignments)
      for (const auto& package : assignment.packages) {
        const auto mark = rig.durability->stored(kKaOwnerId, Z7HeartbeatCheckInRig::markReferenceOf(package));
        ASSERT_TRUE(mark.has_value());
        EXPECT_EQ(mark->state(), Z7AssetDurabilityState::committed);
        EXPECT_EQ(mark->ownerReleaseGeneration(), 5);
      }
    // The message package went into the plan under its membership key.
    EXPECT_TRUE(rig.assignments[1].packages[0].assetRef.empty());

    // The next check-in moves on from 5.
    EXPECT_EQ(rig.checkIn(2).finalReadback.ownerReleaseGeneration, 6);
  }
}

}  // namespace
}  // namespace zelvane
