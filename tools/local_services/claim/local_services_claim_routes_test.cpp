// The local app server answers a beneficiary's claim page: the page's own
// client and the page itself ask for a replacement link through the local
// services' app server port, and each request is printed.
#include "tools/local_services/claim/local_services_claim_routes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/platform/http_client.h"
#include "app/recovery/public_claim/zelvane_public_claim_api_client.h"
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"
#include "tools/local_services/local_services.h"

namespace zelvane {
namespace {

constexpr char kId[] = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
// The same id as kId in capitals. It lets the checks tell the two requests apart and shows that
// the id is recorded and printed as sent, not lowercased.
constexpr char kUpper[] = "5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D";

// Reads back the stream the services are still printing to. The flush pushes out buffered text
// before the rewind, and the final seek puts the position at the end again, so later prints append
// and do not overwrite what was read.
std::vector<std::string> linesOf(std::FILE* out) {
  std::fflush(out);
  std::rewind(out);
  std::vector<std::string> read;
  char buffer[4096];
  // fgets takes at most 4095 characters at a time, so a longer line would come back as several
  // entries. A last line without a newline is kept as it is.
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    read.push_back(line);
  }
  std::fseek(out, 0, SEEK_END);
  return read;
}

TEST(LocalServicesClaimRoutesTest, TheClaimPageAsksTheLocalServicesForAReplacementLink) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The inner scope destroys the services before fclose() below, because they print to `out` for
    // as long as they live.
    LocalServices services(27480, out);
    const std::string base = "http://127.0.0.1:" + std::to_string(services.appServerPort());
    RealScheduler scheduler;
    const auto http = std::make_shared<QtHttpClient>(scheduler);

    // The page's client: the accepted answer ends the call without a failure.
    ZelvanePublicClaimApiClient client(ZelvaneApiConfig::fromSetting(base), http);
    runToCompletion(client.requestReplacementLink(kUpper));
    EXPECT_EQ(services.claims().resends(), std::vector<std::string>{kUpper});

    // The page on a claim link: its one request reaches the same route.
    ZelvanePublicClaimScreenInputs inputs;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    // The page is given no separate id: it takes it from this route, as the second recorded
    // request shows.
    inputs.routeName = std::string("/claim/") + kId;
    // The trailing slash, absent from the client's setting above, covers both spellings of the
    // base address.
    inputs.apiConfig = ZelvaneApiConfig::fromSetting(base + "/");
    inputs.httpClient = http;
    ZelvanePublicClaimScreen page(std::move(inputs));
    ASSERT_TRUE(page.showsReplacement());
    runToCompletion(page.requestReplacement());
    EXPECT_EQ(services.claims().resends(), (std::vector<std::string>{kUpper, kId}));
    EXPECT_EQ(page.notice(),
              QStringLiteral("If the delivery can be recovered, a new link will be sent to the designated mailbox."));
    // The button was offered before the request and is gone after it, so the page cannot ask
    // twice.
    EXPECT_FALSE(page.showsReplacement());

    // The services may print other lines to the same stream, so only those with the claim prefix
    // are kept, cut down to the id. For the two requests that leaves kUpper, then kId.
    const std::vector<std::string> lines = linesOf(out);
    const std::string prefix = kLocalServicesClaimResendLine;
    std::vector<std::string> printed;
    for (const std::string& line : lines) {
      if (line.starts_with(prefix)) printed.push_back(line.substr(prefix.size()));
    }
    EXPECT_EQ(printed, (std::vector<std::string>{kUpper, kId}));
  }
  std::fclose(out);
}

TEST(LocalServicesClaimRoutesTest, MountsTheFakesRouteAndPrintsEachResend) {
  FakeAppServer server;
  std::vector<std::string> lines;
  // Mounted on a bare fake server, without the rest of the local services. `server` and `lines`
  // are declared first because the routes use both.
  LocalServicesClaimRoutes claims(server, [&lines](const std::string& line) { lines.push_back(line); });
  RealScheduler scheduler;
  ZelvanePublicClaimApiClient client(ZelvaneApiConfig::fromSetting(server.baseUrl()),
                                     std::make_shared<QtHttpClient>(scheduler));
  runToCompletion(client.requestReplacementLink(kId));
  EXPECT_EQ(claims.resends(), std::vector<std::string>{kId});
  EXPECT_EQ(lines, std::vector<std::string>{kLocalServicesClaimResendLine + std::string(kId)});
}

}  // namespace
}  // namespace zelvane
