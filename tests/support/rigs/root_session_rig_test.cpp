/*
 * Checks the session rig itself, so that tests built on it can rely on its starting state. One
 * test restores the stored session through the runtime and then sends a request with the restored
 * token to the fake server. The other leaves the stored session out and expects neither a restore
 * nor traffic.
 */
#include "tests/support/rigs/root_session_rig.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

using test::RootSessionRig;

TEST(RootSessionRig, TheStoredSessionRestoresAndTheServerAcceptsItsSignedRequests) {
  RootSessionRig rig;
  ASSERT_TRUE(rig.storedSession.has_value());
  EXPECT_EQ(rig.storedSession->userId(), test::kSessionRigUser);
  EXPECT_EQ(rig.storedSession->deviceId(), test::kSessionRigDevice);
  // The rig's runtime has not seen it before its first bootstrap.
  EXPECT_FALSE(rig.runtime->heldSession().has_value());
  const auto restored = rig.run(rig.runtime->ensureBootstrapped());
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, *rig.storedSession);
  EXPECT_EQ(rig.runtime->email(), std::optional<std::string>(test::kSessionRigEmail));

  rig.server.state().users[test::kSessionRigUser] =
      FakeAppServer::userRecord(test::kSessionRigUser, test::kSessionRigEmail, "it");
  // Emptied after the bootstrap, so the count of 1 and the front record below can only refer to
  // the getUser call.
  rig.server.clearRecords();
  const ZelvaneUser user = rig.run(rig.apiClient->getUser(restored->sessionToken(), restored->userId()));
  EXPECT_EQ(user.userId, test::kSessionRigUser);
  ASSERT_EQ(rig.server.records().size(), 1U);
  EXPECT_TRUE(rig.server.records().front().proofVerified);
  EXPECT_EQ(rig.serverRequests(), std::vector<std::string>{"GET /v1/users/11111111-1111-4111-8111-111111111111"});
}

TEST(RootSessionRig, WithoutAStoredSessionNothingRestores) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  EXPECT_FALSE(rig.storedSession.has_value());
  EXPECT_EQ(rig.run(rig.runtime->ensureBootstrapped()), std::nullopt);
  EXPECT_TRUE(rig.serverRequests().empty());
}

}  // namespace
}  // namespace zelvane
