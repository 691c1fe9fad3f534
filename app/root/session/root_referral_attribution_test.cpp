// The invite code's capture and attribution, on virtual time over the real
// device-bound runtime, the real API client (its transport answers with the
// test's literal lines) and the real pending-code store.
#include "app/root/session/root_referral_attribution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_localizations.h"
#include "tests/support/rigs/root_lease_rig.h"
#include "tests/support/scripted_api_client.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::RootLeaseRig;
using test::ScriptedHostedAuthService;

const std::string kUser = "11111111-1111-4111-8111-111111111111";
const std::string kReferralPath = "/v1/users/" + kUser + "/referral";
const std::string kAttributionPath = kReferralPath + "/attribution";

struct Fixture {
  // The rig's root is given the scripted client and the fixture's own store, so tests see the
  // stored code and the sent requests directly. The English texts let the message be compared word
  // for word.
  Fixture() {
    RootServices& services = rig.root().context().services;
    services.apiClient = client.api.get();
    services.referralCodes = &codes;
    rig.root().setMessenger(&rig.base.messenger);
    rig.root().setLocalizedText(
        [english = ZelvaneLocalizations(ZelvaneLocale("en"))](const QString& key) { return english.text(key); });
    attribution = &rig.root().referralAttribution();
  }

  // Runs on 200 s of virtual time: past every server bound, far from the
  // session's idle deadline and lease.
  template <typename T>
  T run(QCoro::Task<T> task, Duration limit = 200s) {
    auto outcome = observe(std::move(task));
    // Moves the clock by the full limit even when the task ends sooner, so delays in later steps
    // count from there.
    rig.base.scheduler.advanceBy(limit);
    // Looked at before `done`, so that a failing task reports its own error and not that it did
    // not finish.
    if (outcome->error) std::rethrow_exception(outcome->error);
    if (!outcome->done) throw StateError("The task did not finish.");
    if constexpr (!std::is_void_v<T>) return *outcome->value;
  }
  // The way of saving decides the later course: saveIfEmpty() marks the code as requiring an
  // unattributed account, so a GET comes before the PUT, while save() leaves the mark off and the
  // PUT comes alone.
  void pend(const std::string& code, bool fromLink) {
    auto always = [] { return true; };
    if (fromLink) {
      run(codes.saveIfEmpty(code, always));
    } else {
      run(codes.save(code, always));
    }
  }
  // With a limit of 0 s, reading must finish without any time passing, so it does not disturb a
  // test's timing.
  std::optional<PendingReferralCode> pending() { return run(codes.readPending(), 0s); }
  QCoro::Task<void> submit(std::optional<std::string> linkCode = std::nullopt) {
    return attribution->submitPendingReferralAttribution(*rig.initial, rig.root().authenticationGeneration(),
                                                         std::move(linkCode));
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> paths;
    // Cuts off the query: "GET /a?b=1" becomes "GET /a". Without a '?', find() gives npos and
    // substr() keeps the whole text.
    for (const std::string& request : server->requests()) paths.push_back(request.substr(0, request.find('?')));
    return paths;
  }

  // Declared before the client and the store, which are built from its scheduler and preferences.
  RootLeaseRig rig;
  test::ScriptedApiClient client{rig.base.scheduler};
  std::shared_ptr<ScriptedHostedAuthService> server = client.server;
  ReferralPendingCodeStore codes{rig.preferences};
  RootReferralAttribution* attribution = nullptr;
};

TEST(RootReferralAttribution, ALinkOpenedSignedOutIsKeptAndNeverReplacesAPendingCode) {
  Fixture f;
  f.run(f.rig.runtime->signOutLocal(kUser));
  f.attribution->captureReferralRoute("/register?ref=abcd-2345");
  // The capture is launched detached and returns no task to wait for; this second gives it time to
  // finish.
  f.rig.base.scheduler.advanceBy(1s);
  // The code is stored in one form: "abcd-2345" loses its hyphen and becomes upper case. `true` is
  // the mark of a link code.
  EXPECT_EQ(f.pending(), (PendingReferralCode{"ABCD2345", true}));

  f.attribution->captureReferralRoute("/register?ref=WXYZ2345");
  f.rig.base.scheduler.advanceBy(1s);
  EXPECT_EQ(f.pending(), (PendingReferralCode{"ABCD2345", true}));
  EXPECT_TRUE(f.server->requests().empty());
}

TEST(RootReferralAttribution, RoutesWithoutAnInviteCaptureNothing) {
  // In turn: a slash after the path, another path, a code with a 0 in it and no code at all. The
  // third differs from the accepted "ABCD2345" in that one character.
  for (const char* route : {"/register/?ref=ABCD2345", "/login?ref=ABCD2345", "/register?ref=ABCD0345", "/register"}) {
    SCOPED_TRACE(route);
    Fixture f;
    f.run(f.rig.runtime->signOutLocal(kUser));
    f.attribution->captureReferralRoute(route);
    f.rig.base.scheduler.advanceBy(1s);
    EXPECT_EQ(f.pending(), std::nullopt);
  }
}

TEST(RootReferralAttribution, ALinkOpenedSignedInIsSubmittedAtOnce) {
  Fixture f;
  // Answers are used in the order they are queued: this one, without an attribution, goes to the
  // GET and the next to the PUT.
  f.server->answer(200, R"({"retail":false,"invited_count":0})");
  f.server->answer(200, "{}");
  f.attribution->captureReferralRoute("/register?ref=ABCD2345");
  f.rig.base.scheduler.advanceBy(1s);
  EXPECT_EQ(f.requests(), (std::vector<std::string>{"GET " + kReferralPath, "PUT " + kAttributionPath}));
  EXPECT_EQ(f.server->requestBodies().back(), R"({"code":"ABCD2345","only_if_absent":true})");
  EXPECT_EQ(f.pending(), std::nullopt);
}

TEST(RootReferralAttribution, AnAccountThatAlreadyHasAnAttributionDropsALinkCodeWithoutSettingIt) {
  Fixture f;
  f.pend("ABCD2345", /*fromLink=*/true);
  // Only one answer is queued, since no PUT may follow. The account's code differs from the
  // pending one, so having any attribution is what counts, not having the same.
  f.server->answer(200, R"({"retail":false,"invited_count":0,"attribution":{"code":"QRST2345","locked":false}})");
  f.run(f.submit());
  EXPECT_EQ(f.requests(), std::vector<std::string>{"GET " + kReferralPath});
  EXPECT_EQ(f.pending(), std::nullopt);
}

TEST(RootReferralAttribution, TheServersAnswersDecideWhetherTheCodeStaysPending) {
  // `stays` says whether the code is still pending afterwards, `told` whether the person sees the
  // message. The two are never both true: a message goes with a code that was dropped.
  struct Case {
    const char* name;
    bool fromLink;
    int status;
    std::string body;
    bool networkFailure;
    Duration delay;
    bool stays;
    bool told;
  };
  const Case cases[] = {
      {"attributed", false, 200, "{}", false, 0s, false, false},
      {"unknown code", false, 400, R"({"error":"referral_code_unknown"})", false, 0s, false, true},
      {"invalid code", false, 400, R"({"error":"referral_code_invalid"})", false, 0s, false, true},
      {"own code", false, 400, R"({"error":"referral_code_own"})", false, 0s, false, true},
      {"another 400", false, 400, R"({"error":"bad_request"})", false, 0s, true, false},
      {"locked", false, 409, R"({"error":"conflict","code":"referral_code_locked"})", false, 0s, false, false},
      {"exists, typed code", false, 409, R"({"error":"conflict","code":"referral_attribution_exists"})", false, 0s,
       true, false},
      {"exists, link code", true, 409, R"({"error":"conflict","code":"referral_attribution_exists"})", false, 0s, false,
       false},
      {"server error", false, 500, R"({"error":"internal"})", false, 0s, true, false},
      {"network failure", false, 0, "", true, 0s, true, false},
      {"past 120 s", false, 200, "{}", false, 121s, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.pend("ABCD2345", c.fromLink);
    // A link code asks for the account's state first, and that GET would otherwise use up the
    // answer meant for the PUT.
    if (c.fromLink) f.server->answer(200, R"({"retail":false,"invited_count":0})");
    if (c.networkFailure) {
      f.server->failNetwork();
    } else {
      f.server->answer(c.status, c.body, c.delay);
    }
    // The 200 s this runs also cover the row with a 121 s delay: the call is given up at 120 s,
    // one second before its success would arrive, and the code stays.
    f.run(f.submit());
    // The last request, because the link row has a GET before it.
    EXPECT_EQ(f.requests().back(), "PUT " + kAttributionPath);
    EXPECT_EQ(f.pending().has_value(), c.stays);
    EXPECT_EQ(f.rig.base.messenger.showing(), c.told);
    if (c.told) {
      EXPECT_EQ(f.rig.base.messenger.message(),
                QStringLiteral("Invite code not accepted. You can enter another in Invite a friend."));
      // Nothing waits behind the message on screen, so the person is told once.
      EXPECT_EQ(f.rig.base.messenger.queued(), 0);
    }
  }
}

TEST(RootReferralAttribution, NothingIsSentForAnEndedAttemptASignOutOrAnotherSession) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
  };
  const Case cases[] = {
      {"generation moved", [](Fixture& f) { f.rig.root().advanceAuthenticationGeneration(); }},
      {"sign-out running", [](Fixture& f) { f.rig.root().context().signOutInProgress = true; }},
      {"not mounted", [](Fixture& f) { f.rig.root().setMounted(false); }},
      {"session signed out", [](Fixture& f) { f.run(f.rig.runtime->signOutLocal(kUser)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.pend("ABCD2345", false);
    // A success lies ready, so a request sent by mistake would go through and clear the code, and
    // both checks below would show it.
    f.server->answer(200, "{}");
    // Read before the arrangement, so that the row that moves the generation submits with the old
    // one.
    const std::int64_t generation = f.rig.root().authenticationGeneration();
    c.arrange(f);
    f.run(f.attribution->submitPendingReferralAttribution(*f.rig.initial, generation));
    EXPECT_TRUE(f.server->requests().empty());
    EXPECT_EQ(f.pending(), (PendingReferralCode{"ABCD2345", false}));
  }
}

TEST(RootReferralAttribution, ASignOutDuringTheServerCallKeepsTheCode) {
  Fixture f;
  f.pend("ABCD2345", false);
  f.server->answer(200, "{}", 5s);
  auto running = observe(f.submit());
  f.rig.base.scheduler.advanceBy(1s);
  // The PUT is out and its answer is due at 5 s. When it comes the generation no longer matches,
  // so the success does not clear the code.
  f.rig.root().advanceAuthenticationGeneration();
  f.rig.base.scheduler.advanceBy(10s);
  ASSERT_TRUE(running->done);
  EXPECT_EQ(f.requests(), std::vector<std::string>{"PUT " + kAttributionPath});
  EXPECT_EQ(f.pending(), (PendingReferralCode{"ABCD2345", false}));
}

TEST(RootReferralAttribution, TwoSubmissionsOfOneSessionRunOneAfterTheOther) {
  Fixture f;
  f.pend("ABCD2345", false);
  f.server->answer(200, "{}", 3s);
  auto first = observe(f.submit());
  // Starts while the first is still waiting for its 3 s answer. Run side by side, both would read
  // the pending code and send a PUT each.
  auto second = observe(f.submit());
  f.rig.base.scheduler.advanceBy(10s);
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(second->done);
  // The second found no pending code after the first's success.
  EXPECT_EQ(f.requests(), std::vector<std::string>{"PUT " + kAttributionPath});
}

TEST(RootReferralAttribution, TheRetryBeforeIdentityVerificationWaitsAtMost120Seconds) {
  Fixture f;
  f.pend("ABCD2345", false);
  // One call of 100 s stays below the limit: the retry is still waiting at 99 s and has ended,
  // with the code cleared, at 101 s.
  f.server->answer(200, "{}", 100s);
  auto retry = observe(f.attribution->retryPendingReferralBeforeKyc());
  f.rig.base.scheduler.advanceBy(99s);
  EXPECT_FALSE(retry->done);
  f.rig.base.scheduler.advanceBy(2s);
  EXPECT_TRUE(retry->done);
  EXPECT_EQ(f.pending(), std::nullopt);

  // Two server calls of 70 s each: the wait ends at 120 s, and the
  // submission goes on by itself to its end.
  f.pend("WXYZ2345", /*fromLink=*/true);
  // A link code, so there are two calls: the GET runs from 0 to 70 s and the PUT from 70 to 140 s.
  // Neither reaches its own limit of 120 s; only their sum exceeds the wait.
  f.server->answer(200, R"({"retail":false,"invited_count":0})", 70s);
  f.server->answer(200, "{}", 70s);
  auto slow = observe(f.attribution->retryPendingReferralBeforeKyc());
  f.rig.base.scheduler.advanceBy(119s);
  EXPECT_FALSE(slow->done);
  f.rig.base.scheduler.advanceBy(2s);
  EXPECT_TRUE(slow->done);
  // At 121 s the wait is over but the PUT is still unanswered, so the code is pending.
  EXPECT_EQ(f.pending(), (PendingReferralCode{"WXYZ2345", true}));
  // Brings the clock to 141 s, just past the PUT's answer at 140 s, which clears the code though
  // nobody waits for it.
  f.rig.base.scheduler.advanceBy(20s);
  EXPECT_EQ(f.pending(), std::nullopt);
}

}  // namespace
}  // namespace zelvane
