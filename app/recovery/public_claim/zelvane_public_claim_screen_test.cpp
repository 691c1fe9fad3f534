// The claim page's controller on virtual time: every route ends
// "unavailable"; on a claim link one replacement request goes out and, what
// ever its outcome, the page shows the same notice and drops the button; a
// page closed meanwhile lets the request finish and updates nothing.
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/platform/http_client_fake.h"
#include "app/recovery/public_claim/zelvane_public_claim_api_client.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kId[] = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
// The same id in capitals: a route parser or client that lowered the case would show up both in
// claimSessionId() and in the path of the request.
constexpr char kUpper[] = "3F2A1B4C-5D6E-4F70-8A9B-0C1D2E3F4A5B";
constexpr char kRecoveryBody[] =
    "This window no longer has its local authorization. You can request a new link only to the designated mailbox.";
// The body for a route that does not count as a claim link, where no new link can be requested.
constexpr char kUnavailableBody[] = "The session cannot be used safely.";
constexpr char kRequested[] = "If the delivery can be recovered, a new link will be sent to the designated mailbox.";

// The scripted client's answer, one second of virtual time after the request.
class SlowHttpClient final : public HttpClient {
 public:
  explicit SlowHttpClient(VirtualScheduler& scheduler) : scheduler_(scheduler) {}
  QCoro::Task<HttpResponse> send(HttpRequest request) override {
    // Counted before the wait, while the scripted client is reached only after it. A request under
    // way therefore shows as started == 1 before it appears in sent().
    ++started;
    co_await scheduler_.sleepFor(1s);
    HttpResponse response = co_await scripted.send(std::move(request));
    co_return response;
  }
  ScriptedHttpClient scripted;
  int started = 0;

 private:
  VirtualScheduler& scheduler_;
};

// A page together with the fake time and network it runs on. The members' order matters: http
// keeps a reference to scheduler, so scheduler is declared first, and the screen, declared last,
// is destroyed before both. The members' initializers run before the constructor's body, so http
// is ready when the inputs take it.
struct ClaimPage {
  explicit ClaimPage(std::optional<std::string> route, const char* language = "en",
                     std::string baseUrl = "https://api.zelvane.example") {
    ZelvanePublicClaimScreenInputs inputs;
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    inputs.routeName = std::move(route);
    inputs.apiConfig = ZelvaneApiConfig::fromSetting(baseUrl);
    inputs.httpClient = http;
    screen = std::make_unique<ZelvanePublicClaimScreen>(std::move(inputs));
  }
  // Presses the button and lets the request run to its end.
  void request() {
    // The press may be refused by the controller's guard; then nothing is queued and the scheduler
    // has no request to run.
    screen->requestReplacementLink();
    scheduler.runUntilIdle();
  }
  const std::vector<HttpRequest>& sent() const { return http->scripted.requests(); }

  VirtualScheduler scheduler;
  std::shared_ptr<SlowHttpClient> http = std::make_shared<SlowHttpClient>(scheduler);
  std::unique_ptr<ZelvanePublicClaimScreen> screen;
};

HttpResponse answer(int status, std::string body) {
  HttpResponse response;
  response.statusCode = status;
  response.body = Bytes(body.begin(), body.end());
  return response;
}

TEST(ZelvanePublicClaimScreen, AClaimLinkSendsOneRequestWhateverItsOutcome) {
  struct Outcome {
    const char* name;
    ScriptedHttpClient::Answer answer;
  };
  // An accepted request, a refusal with a JSON error, an answer that is no JSON, JSON with an
  // extra member, and a connection that fails with an exception. The expectations in the loop are
  // the same for all of them, so a page that let one outcome show would fail under that outcome's
  // name.
  const std::vector<Outcome> outcomes = {
      {"accepted", answer(202, R"({"accepted":true})")},
      {"404 with a padded error", answer(404, R"({"error":"  claim_session_gone  "})")},
      {"500 with a body that is not JSON", answer(500, "<html>down</html>")},
      {"a second member beside accepted", answer(202, R"({"accepted":true,"resent":1})")},
      {"unreachable", HttpTransportException(HttpTransportException::Kind::connectionFailed, "refused")},
  };
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    ClaimPage page(std::string("/claim/") + kUpper);
    page.http->scripted.enqueue(outcome.answer);
    ZelvanePublicClaimScreen& screen = *page.screen;
    // The scheduler has not run yet: a claim link becomes unavailable within the constructor. This
    // is an ASSERT because the rest of the case rests on that state.
    ASSERT_EQ(screen.viewState(), ZelvanePublicClaimScreen::ViewState::unavailable);
    EXPECT_EQ(screen.claimSessionId(), kUpper);
    EXPECT_EQ(screen.title(), QStringLiteral("Link unavailable"));
    EXPECT_EQ(screen.body(), QString::fromUtf8(kRecoveryBody));
    EXPECT_TRUE(screen.showsReplacement());
    EXPECT_TRUE(screen.replacementEnabled());
    EXPECT_EQ(screen.replacementLabel(), QStringLiteral("Send a new link"));
    EXPECT_FALSE(screen.hasNotice());

    screen.requestReplacementLink();
    // The call returns when the request reaches its one second sleep, so the state in between can
    // be checked here without moving time.
    EXPECT_TRUE(screen.replacementInFlight());
    // While the request runs the button stays in place and is only disabled; it disappears with
    // the notice.
    EXPECT_TRUE(screen.showsReplacement());
    EXPECT_FALSE(screen.replacementEnabled());
    // A second press while the first runs sends nothing.
    screen.requestReplacementLink();
    page.scheduler.runUntilIdle();
    EXPECT_EQ(page.http->started, 1);

    EXPECT_FALSE(screen.replacementInFlight());
    EXPECT_TRUE(screen.replacementRequested());
    EXPECT_TRUE(screen.hasNotice());
    EXPECT_EQ(screen.notice(), QString::fromUtf8(kRequested));
    EXPECT_FALSE(screen.showsReplacement());
    // The body depends on the route and the view state, neither of which the request changes.
    EXPECT_EQ(screen.body(), QString::fromUtf8(kRecoveryBody));
    // The request went out with the id as written in the route.
    ASSERT_EQ(page.sent().size(), 1u);
    EXPECT_EQ(page.sent()[0].pathAndQuery, std::string("/v1/beneficiary-claim-sessions/") + kUpper + "/resend");

    // Never a second request from the same page.
    page.request();
    // The awaitable form goes through the same guard. It ends there at once, so it completes
    // although nobody runs the scheduler.
    runToCompletion(screen.requestReplacement());
    EXPECT_EQ(page.http->started, 1);
    EXPECT_EQ(screen.notice(), QString::fromUtf8(kRequested));
  }
}

TEST(ZelvanePublicClaimScreen, AFailureBeforeSendingEndsTheSameWay) {
  // The configuration's error and a closed client fail the request before
  // anything is sent; the page cannot tell the two from a refusal.
  ClaimPage unconfigured(std::string("/claim/") + kId, "en", "");
  // With an empty base URL the request fails before it reaches the HTTP client, hence started
  // stays 0. The exception is caught in runReplacementRequest(), which then goes on to the same
  // flags and the same notice as after an answer.
  unconfigured.request();
  EXPECT_EQ(unconfigured.http->started, 0);
  EXPECT_TRUE(unconfigured.screen->replacementRequested());
  EXPECT_EQ(unconfigured.screen->notice(), QString::fromUtf8(kRequested));
  EXPECT_FALSE(unconfigured.screen->showsReplacement());
}

TEST(ZelvanePublicClaimScreen, OtherRoutesShowTheUnusableSessionWithoutAButton) {
  const std::string id = kId;
  // A query, a fragment, a further path segment or a malformed id each keep a route from being a
  // claim link. The handoff routes and the empty one never are, even with a well-formed id.
  for (const std::string& route :
       {"/claim/" + id + "?token=1", "/claim/" + id + "#part", "/claim/" + id + "/more", std::string("/claim/abc"),
        "/claim-handoff/" + id, std::string("/claim-handoff/abc"), std::string("")}) {
    SCOPED_TRACE(route);
    ClaimPage page(route);
    ZelvanePublicClaimScreen& screen = *page.screen;
    // Lets a handoff finish if it had to wait; the other routes are settled already.
    page.scheduler.runUntilIdle();
    EXPECT_EQ(screen.viewState(), ZelvanePublicClaimScreen::ViewState::unavailable);
    EXPECT_EQ(screen.stateName(), QStringLiteral("unavailable"));
    EXPECT_EQ(screen.title(), QStringLiteral("Link unavailable"));
    EXPECT_EQ(screen.body(), QString::fromUtf8(kUnavailableBody));
    EXPECT_FALSE(screen.showsReplacement());
    EXPECT_DOUBLE_EQ(screen.particleIntensity(), 0.4);
    EXPECT_DOUBLE_EQ(screen.particleOpacity(), 0.4);
    // The button is hidden, but the method can still be called. The controller has to refuse by
    // itself, without sending and without a notice.
    page.request();
    EXPECT_EQ(page.http->started, 0);
    EXPECT_FALSE(screen.hasNotice());
  }
  // No route name at all must end like the empty one.
  ClaimPage none(std::nullopt);
  EXPECT_EQ(none.screen->body(), QString::fromUtf8(kUnavailableBody));
}

TEST(ZelvanePublicClaimScreen, AHandoffLinkWaitsForTheStoreWhileLoading) {
  // Declared before the inputs and the pages, because the handoff lambda refers to it and must not
  // outlive it.
  VirtualScheduler scheduler;
  ZelvanePublicClaimScreenInputs inputs;
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  inputs.routeName = std::string("/claim-handoff/") + kId;
  inputs.apiConfig = ZelvaneApiConfig::fromSetting("https://api.zelvane.example");
  inputs.httpClient = std::make_shared<ScriptedHttpClient>();
  int asked = 0;
  inputs.receiveHandoff = [&scheduler, &asked]() -> QCoro::Task<std::optional<PublicClaimBrowserSession>> {
    ++asked;
    co_await scheduler.sleepFor(2s);
    co_return std::nullopt;
  };
  // The inputs are copied, not moved, since two more pages are made from them below. The copies of
  // the lambda share the one counter.
  auto screen = std::make_unique<ZelvanePublicClaimScreen>(inputs);
  // The store is asked from within the constructor, and the page then stays in "loading" for the
  // two seconds the lambda sleeps.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(screen->stateName(), QStringLiteral("loading"));
  EXPECT_EQ(screen->title(), QStringLiteral("Checking session"));
  EXPECT_EQ(screen->body(), QStringLiteral("Checking the authorized link."));
  EXPECT_DOUBLE_EQ(screen->particleIntensity(), 0.6);
  EXPECT_DOUBLE_EQ(screen->particleOpacity(), 1.0);
  EXPECT_FALSE(screen->showsReplacement());
  scheduler.runUntilIdle();
  EXPECT_EQ(screen->stateName(), QStringLiteral("unavailable"));
  EXPECT_EQ(screen->body(), QString::fromUtf8(kUnavailableBody));
  EXPECT_FALSE(screen->showsReplacement());

  // Closed while the store is asked: the late answer updates nothing.
  auto closed = std::make_unique<ZelvanePublicClaimScreen>(inputs);
  // The coroutine is asleep in the lambda at this point. When time goes on it resumes, finds its
  // QPointer null and returns; asked == 2 shows that the second page had really begun to ask.
  closed.reset();
  scheduler.runUntilIdle();
  EXPECT_EQ(asked, 2);

  // The store itself holds nothing, so the page never waits on it.
  inputs.receiveHandoff = nullptr;
  ZelvanePublicClaimScreen plain(inputs);
  EXPECT_EQ(plain.stateName(), QStringLiteral("unavailable"));
}

TEST(ZelvanePublicClaimScreen, APageClosedDuringTheRequestLetsItFinishAndClosesItsClient) {
  ClaimPage page(std::string("/claim/") + kId);
  page.http->scripted.enqueueResponse(202, R"({"accepted":true})");
  // A second owner of the client, taken before the page goes, so that its state can still be read
  // afterwards.
  const std::shared_ptr<ZelvanePublicClaimApiClient> client = page.screen->apiClient();
  page.screen->requestReplacementLink();
  EXPECT_EQ(page.http->started, 1);
  page.screen.reset();
  EXPECT_TRUE(client->isClosed());
  page.scheduler.runUntilIdle();
  // The request was already inside send() when the client was closed. It still wakes after its
  // second and reaches the scripted client, exactly once.
  EXPECT_EQ(page.sent().size(), 1u);
}

TEST(ZelvanePublicClaimScreen, TextsFollowTheLocale) {
  ClaimPage french(std::string("/claim/") + kId, "fr");
  EXPECT_EQ(french.screen->title(), QStringLiteral("Lien indisponible"));
  EXPECT_EQ(french.screen->body(),
            QStringLiteral("Cette fenêtre n’a plus son autorisation locale. Vous pouvez demander un nouveau lien "
                           "uniquement vers la boîte aux lettres désignée."));
  EXPECT_EQ(french.screen->replacementLabel(), QStringLiteral("Envoyer un nouveau lien"));
  french.request();
  EXPECT_EQ(french.screen->notice(),
            QStringLiteral("Si la remise peut être rétablie, un nouveau lien sera envoyé à la boîte aux lettres "
                           "désignée."));

  // For Hindi the page is expected to show the English copy, as the texts below are those of "en".
  ClaimPage hindi(std::string("/claim/") + kId, "hi");
  EXPECT_EQ(hindi.screen->title(), QStringLiteral("Link unavailable"));
  EXPECT_EQ(hindi.screen->body(), QString::fromUtf8(kRecoveryBody));
  EXPECT_EQ(hindi.screen->replacementLabel(), QStringLiteral("Send a new link"));

  // The root's new locale reaches the texts, the tag and the direction.
  hindi.screen->setLocale(ZelvaneLocale(QStringLiteral("ar")));
  EXPECT_EQ(hindi.screen->title(), QStringLiteral("الرابط غير متاح"));
  EXPECT_TRUE(hindi.screen->rightToLeft());
  EXPECT_EQ(hindi.screen->localeTag(), QStringLiteral("ar"));
}

TEST(ZelvanePublicClaimScreen, TheLanguageMenuAsksTheRootForAnEnabledLocale) {
  std::vector<QString> chosen;
  ZelvanePublicClaimScreenInputs inputs;
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  inputs.routeName = std::string("/claim/") + kId;
  inputs.apiConfig = ZelvaneApiConfig::fromSetting("https://api.zelvane.example");
  inputs.httpClient = std::make_shared<ScriptedHttpClient>();
  inputs.onLocaleChanged = [&chosen](const ZelvaneLocale& locale) { chosen.push_back(locale.languageCode()); };
  ZelvanePublicClaimScreen screen(std::move(inputs));
  screen.changeLocale(QStringLiteral("de"));
  // A tag that resolves to no enabled locale must not reach the callback, so the list ends with
  // the one entry from "de".
  screen.changeLocale(QStringLiteral("xx"));
  EXPECT_EQ(chosen, std::vector<QString>{QStringLiteral("de")});
}

TEST(PublicClaimSessionStore, HoldsNoSession) {
  // Ends without a scheduler, which the page relies on to leave "loading" at once for a handoff
  // link.
  EXPECT_FALSE(runToCompletion(receivePublicClaimHandoff()).has_value());
  EXPECT_FALSE(clearPublicClaimSession());
}

}  // namespace
}  // namespace zelvane
