// The local app server's referral invite, driven by the app's own API client
// over loopback HTTP: the state of a new account, an own code made once and
// printed, the refusals of an attribution (invalid, own, unknown, absent
// only), a code of another account attributed and counted, and the 409 once
// the identity-verification profile is verified, with the state locked.
#include "tools/local_services/referral/local_services_referral.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

const char kOther[] = "22222222-2222-4222-8222-222222222222";

struct Rig {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes profiles{h.server};
  std::vector<std::string> lines;
  LocalServicesReferral referral{h.server, profiles, [this](const std::string& line) { lines.push_back(line); }};

  ZelvaneReferralState state() { return runToCompletion(h.client.getReferralState(h.token, h.userId())); }
  // The API error of an attribution, none when it was accepted.
  std::optional<ZelvaneApiException> attribute(const std::string& code, bool onlyIfAbsent = false) {
    try {
      runToCompletion(h.client.setReferralAttribution(code, h.token, h.userId(), onlyIfAbsent));
      return std::nullopt;
    } catch (const ZelvaneApiException& error) {
      return error;
    }
  }
};

TEST(LocalServicesReferral, ANewAccountHasNoCodeUntilItMakesOneAndTheCodeIsPrinted) {
  Rig rig;
  const ZelvaneReferralState fresh = rig.state();
  EXPECT_TRUE(fresh.retail);
  EXPECT_EQ(fresh.code, std::nullopt);
  EXPECT_EQ(fresh.invitedCount, 0);
  EXPECT_EQ(fresh.attribution, std::nullopt);

  const std::string code = runToCompletion(rig.h.client.createReferralCode(rig.h.token, rig.h.userId()));
  EXPECT_EQ(code, "ZLV22222");
  // Asked again, the same code.
  EXPECT_EQ(runToCompletion(rig.h.client.createReferralCode(rig.h.token, rig.h.userId())), code);
  EXPECT_EQ(rig.lines,
            std::vector<std::string>{"referral code for user " + std::string(kApiTestUserId) + ": ZLV22222"});
  EXPECT_EQ(rig.state().code, std::optional<std::string>(code));
}

TEST(LocalServicesReferral, AttributionsAreRefusedAsTheServerDoes) {
  Rig rig;
  rig.referral.routes().account(kOther).code = "QRST2345";
  rig.referral.routes().account(kApiTestUserId).code = "WXYZ2345";
  struct Case {
    const char* code;
    bool onlyIfAbsent;
    int status;
    std::string message;
    std::optional<std::string> errorCode;
  };
  const Case cases[] = {
      {"QRST234O", false, 400, "referral_code_invalid", std::nullopt},
      {"qrst2345", false, 400, "referral_code_invalid", std::nullopt},  // the server takes normalised codes only
      {"WXYZ2345", false, 400, "referral_code_own", std::nullopt},
      {"ABCD2345", false, 400, "referral_code_unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::optional<ZelvaneApiException> error = rig.attribute(c.code, c.onlyIfAbsent);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->statusCode(), c.status);
    EXPECT_EQ(error->message(), c.message);
  }
  EXPECT_EQ(rig.state().attribution, std::nullopt);

  // Another account's code: attributed and counted as its sign-up.
  EXPECT_FALSE(rig.attribute("QRST2345").has_value());
  EXPECT_EQ(rig.state().attribution, (ZelvaneReferralAttribution{std::string("QRST2345"), false}));
  EXPECT_EQ(rig.referral.routes().invitedCount("QRST2345"), 1);
  // A link's code only when none was applied yet.
  const std::optional<ZelvaneApiException> exists = rig.attribute("QRST2345", /*onlyIfAbsent=*/true);
  ASSERT_TRUE(exists.has_value());
  EXPECT_EQ(exists->statusCode(), 409);
  EXPECT_EQ(exists->code(), std::optional<std::string>("referral_attribution_exists"));
}

TEST(LocalServicesReferral, AfterIdentityVerificationTheAttributionIsLocked) {
  Rig rig;
  rig.referral.routes().account(kOther).code = "QRST2345";
  ASSERT_FALSE(rig.attribute("QRST2345").has_value());
  rig.profiles.kycProfiles[kApiTestUserId] =
      test::FakeRootHydrationRoutes::kycProfileText(kApiTestUserId, "verified", "webhook");
  EXPECT_TRUE(LocalServicesReferral::profileVerified(rig.profiles, kApiTestUserId));
  rig.referral.routes().account("33333333-3333-4333-8333-333333333333").code = "WXYZ2345";
  const std::optional<ZelvaneApiException> locked = rig.attribute("WXYZ2345");
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->statusCode(), 409);
  EXPECT_EQ(locked->code(), std::optional<std::string>("referral_code_locked"));
  EXPECT_EQ(rig.state().attribution, (ZelvaneReferralAttribution{std::string("QRST2345"), true}));
  // A processing profile does not lock.
  rig.profiles.kycProfiles[kApiTestUserId] =
      test::FakeRootHydrationRoutes::kycProfileText(kApiTestUserId, "processing", "webhook");
  EXPECT_FALSE(rig.attribute("WXYZ2345").has_value());
}

}  // namespace
}  // namespace zelvane
