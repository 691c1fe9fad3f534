// A beneficiary's claim link opening the program on a fresh installation,
// against zelvane-local-services as a child process: the program starts with
// the link the system hands over and shows the claim page; on a well-formed
// link its one button asks the app server for a replacement link (the child
// prints the request), the page shows its neutral notice and the button is
// gone, so no second request can follow; a link whose id is not well formed
// shows the page without the button. A screenshot of each goes into the
// build folder.
#include <gtest/gtest.h>

#include <string>

#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"
#include "tools/local_services/claim/local_services_claim_routes.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kNotice[] = "If the delivery can be recovered, a new link will be sent to the designated mailbox.";

// The ids the child printed for replacement-link requests.
std::vector<std::string> resends(test::LocalServicesAppRun& run) {
  std::vector<std::string> ids;
  for (const test::LocalServicesLine& line : run.services().lines()) {
    if (line.text.starts_with(kLocalServicesClaimResendLine)) {
      ids.push_back(line.text.substr(std::string(kLocalServicesClaimResendLine).size()));
    }
  }
  return ids;
}

struct ClaimLink {
  std::uint16_t firstPort;
  const char* id;
  bool offersReplacement;
  const char* shot;
};

TEST(LocalServicesClaimPageTest, AClaimLinkOpensThePageWhoseOneButtonAsksOnceForAReplacementLink) {
  for (const ClaimLink link : {ClaimLink{29168, "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d", true, "claim_page_1"},
                               ClaimLink{29172, "not-a-claim-id", false, "claim_page_3_malformed"}}) {
    SCOPED_TRACE(link.id);
    test::LocalServicesAppRun run(link.firstPort);
    ASSERT_TRUE(run.open({"https://" + zelvanePublicAppHost() + "/claim/" + link.id}));
    ASSERT_TRUE(run.until([&] { return run.screenName() == "publicClaim" && !run.loading(); }, 20s))
        << run.routeNames();
    auto* page = run.screen<ZelvanePublicClaimScreen>();
    ASSERT_NE(page, nullptr);
    page->changeLocale(QStringLiteral("en"));
    ASSERT_TRUE(run.until([&] { return page->stateName() == "unavailable"; }, 10s)) << page->stateName().toStdString();
    run.grab((std::string(link.shot) + "_opened.png").c_str());
    EXPECT_EQ(run.topItem("public-claim-request-replacement") != nullptr, link.offersReplacement);
    if (!link.offersReplacement) continue;

    ASSERT_TRUE(run.press("public-claim-request-replacement"));
    ASSERT_TRUE(run.until([&] { return run.topItem("public-claim-notice") != nullptr; }, 20s)) << run.printed();
    EXPECT_EQ(page->notice().toStdString(), kNotice);
    EXPECT_EQ(run.topItem("public-claim-request-replacement"), nullptr);
    EXPECT_EQ(resends(run), std::vector<std::string>{link.id}) << run.printed();
    run.grab("claim_page_2_requested.png");
  }
}

}  // namespace
}  // namespace zelvane
