#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/owner_key/root_silent_release_seal.h"
#include "tests/support/heartbeat/z7_check_in_packs.h"
#include "tests/support/rigs/root_check_in_rig.h"

namespace zelvane {
namespace {

using test::RootCheckInRig;
constexpr auto errorText = &RootCheckInRig::errorText;
using Route = test::FakeZ7HeartbeatRoutes::Route;

// The "access_chain" of every Key Authority challenge request the app server
// received ("-" for a request without one).
std::vector<std::string> challengeAccessChains(const RootCheckInRig& rig) {
  std::vector<std::string> chains;
  for (const FakeAppServerRecord& record : rig.api->server.records()) {
    const std::string path = record.request.path();
    if (record.request.method != "POST" || !path.ends_with("/key-authority/challenges")) continue;
    const Json body = Json::parse(textOf(record.request.body));
    chains.push_back(body.contains("access_chain") ? body.at("access_chain").value("mode", "?") : "-");
  }
  return chains;
}

TEST(RootSilentReleaseSealEndToEnd, TheSealChecksInWithTheStoredOwnerKeyOnlyWhenItIsTheAuthoritysAndNeverAsks) {
  enum class Key { matching, other, none };
  struct Case {
    std::string name;
    Key key;
    bool aal2;
    // The lifecycle state the platform reported last.
    std::optional<AppLifecycleState> lifecycle;
    // The owner's release generation after it; none: the seal answered none.
    std::optional<std::int64_t> sealedGeneration;
    std::vector<std::string> challengeChains;
  };
  const std::vector<Case> cases = {
      {"an aal2 step-up and the authority's key",
       Key::matching,
       true,
       std::nullopt,
       RootCheckInRig::kReleaseGeneration + 1,
       {"-"}},
      {"an inactive window still seals",
       Key::matching,
       true,
       AppLifecycleState::inactive,
       RootCheckInRig::kReleaseGeneration + 1,
       {"-"}},
      // The aal1 step-up asks for the access chain, which this server cannot give.
      {"an aal1 step-up requires the access chain", Key::matching, false, std::nullopt, std::nullopt, {"require"}},
      {"a stored key that is not the authority's", Key::other, true, std::nullopt, std::nullopt, {}},
      {"no stored key", Key::none, true, std::nullopt, std::nullopt, {}},
      {"a hidden window", Key::matching, true, AppLifecycleState::hidden, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootCheckInRig::Options options;
    options.aal2 = c.aal2;
    options.storeOwnerKey = c.key != Key::none;
    RootCheckInRig rig(options);
    // The device keeps its key; the server names another one.
    if (c.key == Key::other) rig.servedOwnerKey = Bytes(32, 0x6c);
    if (!c.aal2) rig.routes->failNext(Route::challenge, 409, "access_chain_unavailable");
    rig.root().context().appLifecycleState = c.lifecycle;
    const bool hidden = c.lifecycle == AppLifecycleState::hidden;
    ASSERT_TRUE(rig.initial.has_value());

    Z7SilentReleaseSealRequest request;
    request.authenticationGeneration = rig.root().authenticationGeneration();
    request.userId = rig.userId();
    request.sessionToken = rig.sessionToken();
    request.operationId = test::z7CheckInUuid(41, 1);
    request.idempotencyKey = test::z7CheckInUuid(41, 2);
    request.expectedGeneration = RootCheckInRig::kReleaseGeneration;
    request.frequencyDays = 30;
    auto outcome = rig.drive(rig.root().silentReleaseSeal().executeSilentReleaseSeal(request));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error) << errorText(outcome->error);

    const std::int64_t generation = rig.ka.owner(rig.userId()).releaseGeneration;
    if (c.sealedGeneration) {
      ASSERT_TRUE(outcome->value->has_value());
      EXPECT_EQ((*outcome->value)->result.finalReadback.ownerReleaseGeneration, *c.sealedGeneration);
      EXPECT_EQ(generation, *c.sealedGeneration);
      ASSERT_EQ(rig.routes->checkIns().size(), 1u);
      EXPECT_EQ(rig.routes->checkIns().begin()->second.state, "COMMITTED");
      EXPECT_EQ(rig.routes->checkIns().begin()->second.children.size(), 3u);
    } else {
      EXPECT_FALSE(outcome->value->has_value());
      EXPECT_EQ(generation, RootCheckInRig::kReleaseGeneration);
      EXPECT_EQ(rig.routes->hits(Route::prepare), 0);
      EXPECT_TRUE(rig.routes->checkIns().empty());
    }
    EXPECT_EQ(challengeAccessChains(rig), c.challengeChains);
    // The stored key is checked against the server's material first; an
    // absent owner asks nothing at all.
    if (hidden) {
      EXPECT_EQ(rig.readbackReads, 0);
      EXPECT_EQ(rig.materialReads, 0);
    } else {
      EXPECT_GE(rig.materialReads, 1);
    }
    // Nobody was asked for an e-mail code.
    EXPECT_EQ(rig.root().keyAuthorityMount().emailOtpPromptAttempts().size(), 0u);
    // A seal that stopped at the key never mounted anything.
    EXPECT_EQ(rig.bridgesMade, c.key == Key::matching && !hidden ? 1 : 0);
    EXPECT_EQ(rig.bridge->disposeCalls, rig.bridgesMade);
  }
}

}  // namespace
}  // namespace zelvane
