// What the root hands to owner-key work beside the mounts, on virtual time:
// the device-bound session of a user action over the real session stack and
// the fake app server, the e-mail code resolvers over a real root navigator
// (the dialog opened, counted per challenge, declined without a shown page),
// and the two start-up callbacks (package-key restore, expired-onboarding
// purge).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/rigs/root_session_rig.h"
#include "tests/support/rigs/root_terminal_rig.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using Step = FakeZ2SessionRoutes::Step;
using test::RootSessionRig;
using test::RootTerminalRig;
using Reason = ZelvaneEmailCodeReason;

// Turns the outcome of an action into text that a table row can compare: "ok" on a normal return,
// otherwise the exception's what(). Only ZelvaneException and what derives from it is caught, so
// an exception of another kind leaves the helper and shows up as a failure, not as a message.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.what();
  }
}

// ----- the device-bound session of a user action -----

// A hosted-auth access token of the owner with the given assurance level,
// accepted by the app server.
std::string hostedAccessToken(RootSessionRig& rig, const std::string& aal) {
  // The level is pasted into the JSON unescaped, so pass plain text such as aal2. The payload
  // carries the level, while addAccessToken ties the finished token to the user and e-mail on the
  // server side.
  const std::string token =
      test::accessTokenWithPayload(R"({"sub":")" + std::string(test::kSessionRigUser) +
                                   R"(","session_id":"77777777-7777-4777-8777-777777777777","aal":")" + aal + R"("})");
  rig.server.addAccessToken(token, test::kSessionRigUser, test::kSessionRigEmail);
  return token;
}

// The owner's hosted-auth session kept from an earlier start; its restore
// started as the start-up's bootstrap starts it, not yet remembered.
void startHostedRestore(RootSessionRig& rig, const std::string& accessToken) {
  // The session has to be in storage before the restore starts. Its expires_at lies 3600 seconds
  // after the rig's start time, so the token has not run out on virtual time. The restore is
  // started but not awaited here, which leaves the waiting to the call under test.
  rig.base.storeHostedAuthSession(R"({"access_token":")" + accessToken +
                                  R"(","token_type":"bearer","refresh_token":"refresh-1","expires_at":)" +
                                  std::to_string(test::RootStateRig::kStartSeconds + 3600) + R"(,"user":{"id":")" +
                                  test::kSessionRigUser + R"(","email":")" + test::kSessionRigEmail + R"("}})");
  rig.root().hostedAuthSession().startSupabaseAuthSessionRestore();
}

// Each row sets up which sessions exist, asks the mount for a session once, and compares where the
// answer came from. "None" is an empty optional and not an exception, so the call itself has to
// end with "ok" in each row.
TEST(RootKeyAuthorityUserActionSession, TheRuntimesSessionElseOneFromTheHostedSessionElseNone) {
  enum class Expect { stored, issued, none };
  struct Row {
    const char* name;
    bool storedSession;
    // Empty means that the row has neither a hosted session nor a bound device; otherwise it is
    // the assurance level written into the hosted token.
    std::optional<std::string> hostedAal;
    bool viewMounted;
    // Runs when the server is about to issue the session.
    bool logoutWhileIssuing;
    Expect expect;
    // True just for the row where a session is issued while the view is mounted. With the view
    // unmounted the session is still issued, but the profile e-mail stays empty.
    bool profileShown;
  };
  const std::vector<Row> rows = {
      {"the stored session", true, std::nullopt, true, false, Expect::stored, false},
      {"from the aal2 hosted session, once its restore ended", false, "aal2", true, false, Expect::issued, true},
      {"from the aal2 hosted session, the view not mounted", false, "aal2", false, false, Expect::issued, false},
      {"an aal1 hosted session gives none", false, "aal1", true, false, Expect::none, false},
      {"nothing kept gives none", false, std::nullopt, true, false, Expect::none, false},
      {"a logout while the server issues the session gives none", false, "aal2", true, true, Expect::none, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh rig for each row keeps a session, a request count or a profile from one row out of
    // the next.
    RootSessionRig rig(RootSessionRig::Options{.storedSession = row.storedSession});
    if (row.hostedAal) {
      rig.bindDevice();
      startHostedRestore(rig, hostedAccessToken(rig, *row.hostedAal));
    }
    ZelvaneAppRootState& root = rig.root();
    root.setMounted(row.viewMounted);
    if (row.logoutWhileIssuing) {
      // The hook runs while the server handles the session-token step, so the generation moves on
      // after the request was sent and before its answer is used. The expected result is no
      // session, even though the server went on to issue one.
      rig.routes.holdOnce(Step::sessionToken, [&root] { root.advanceAuthenticationGeneration(); });
    }
    // Taken after setMounted, so a change reported by the arrangement is not mistaken for one
    // caused by the new session.
    const int changesBefore = rig.base.rootChanges;
    std::optional<ZelvaneRuntimeSession> session;
    EXPECT_EQ(errorOf([&] { session = rig.run(root.keyAuthorityMount().ensureDeviceBoundSessionForUserAction()); }),
              "ok");
    switch (row.expect) {
      case Expect::stored:
        EXPECT_EQ(session, rig.storedSession);
        // A stored session has to be answered locally: a single request to the server would fail
        // this row.
        EXPECT_TRUE(rig.serverRequests().empty());
        break;
      case Expect::issued:
        ASSERT_TRUE(session.has_value());
        // The runtime must hold the very session that was returned, which shows that it was
        // adopted and not merely handed to the caller.
        EXPECT_EQ(session, rig.runtime->currentSession());
        EXPECT_EQ(session->userId(), test::kSessionRigUser);
        EXPECT_EQ(rig.routes.count(Step::sessionToken), 1);
        break;
      case Expect::none:
        EXPECT_FALSE(session.has_value());
        break;
    }
    if (row.profileShown) {
      EXPECT_EQ(rig.appState->profileEmail(), std::optional<std::string>(test::kSessionRigEmail));
      EXPECT_GT(rig.base.rootChanges, changesBefore);
    } else if (row.expect != Expect::stored) {
      // Stored rows are left out of this check. For the others, a refused session, or one issued
      // without a mounted view, must leave no e-mail behind.
      EXPECT_EQ(rig.appState->profileEmail(), std::nullopt);
    }
  }
}

// ----- the e-mail code resolvers -----

ZelvaneEmailCodeDialogController* topController(testing::DialogStage& stage) {
  // Gives null when the top route belongs to another kind of controller, so callers assert on the
  // result before they use it. The stage needs at least one route, because top() is dereferenced.
  return qobject_cast<ZelvaneEmailCodeDialogController*>(stage.navigator().top()->controller());
}

ZelvaneEmailCodeDialogTexts textsFor(const ZelvaneLocale& locale, const ZelvaneDeviceAuthorizationChallenge& challenge,
                                     int attempt, Reason reason) {
  // The expected texts come from the production text functions. The tests therefore pin which
  // locale, attempt and reason the dialog was given, and not its wording.
  return zelvaneEmailCodeDialogTexts(locale, zelvaneZ2EmailOtpRequestForChallenge(challenge, attempt), reason);
}

// Follows one challenge through two prompts, first confirmed and then cancelled, to show that the
// attempt number belongs to the challenge and not to the resolver that asked.
TEST(RootKeyAuthorityEmailOtp, TheDialogOpensOverTheTopPageForTheReasonAndAnswersTheTrimmedCode) {
  RootTerminalRig rig;
  testing::DialogStage stage;
  stage.mountWithoutView();
  rig.root().setNavigator(&stage.navigator());
  RootKeyAuthorityMount& mount = rig.root().keyAuthorityMount();
  mount.setActiveLocale([] { return ZelvaneLocale("en"); });
  const ZelvaneDeviceAuthorizationChallenge challenge = test::emailCodeChallengeNumbered(1);

  ZelvaneEmailOtpResolver checkIn = mount.resolveZ7EmailOtpFor(Reason::checkIn);
  // The resolver's task stays pending while the dialog is open, so the controller can be fetched
  // and driven from here before the result is looked at.
  auto first = observe(checkIn(challenge));
  ZelvaneEmailCodeDialogController* controller = topController(stage);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(stage.navigator().top()->arguments().toString(), kZelvaneEmailCodeDialogRoute);
  const ZelvaneEmailCodeDialogTexts expected = textsFor(ZelvaneLocale("en"), challenge, 1, Reason::checkIn);
  EXPECT_EQ(controller->title(), expected.title);
  EXPECT_EQ(controller->instruction(), expected.instruction);
  // Guards the title check above: if both reasons shared a title, that check would pass for a
  // dialog opened with the wrong reason.
  EXPECT_NE(controller->title(), textsFor(ZelvaneLocale("en"), challenge, 1, Reason::vaultAccess).title);
  // The spaces around the code must be gone from the answer, so " 654321 " comes back as "654321".
  controller->confirm(" 654321 ");
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(first->value.has_value());
  EXPECT_EQ(*first->value, std::optional<std::string>("654321"));

  // The same challenge again, through another reason's resolver: the root's
  // one counter gives it its second attempt.
  ZelvaneEmailOtpResolver vault = mount.resolveZ7EmailOtpFor(Reason::vaultAccess);
  auto second = observe(vault(challenge));
  controller = topController(stage);
  ASSERT_NE(controller, nullptr);
  const ZelvaneEmailCodeDialogTexts again = textsFor(ZelvaneLocale("en"), challenge, 2, Reason::vaultAccess);
  EXPECT_EQ(controller->title(), again.title);
  EXPECT_EQ(controller->instruction(), again.instruction);
  // Shows that the second prompt can be told from the first by its instruction; without this
  // difference the comparison above would say little.
  EXPECT_NE(again.instruction, expected.instruction);
  controller->cancel();
  ASSERT_TRUE(second->done);
  // Cancelling completes the task normally with an empty optional, which a caller can tell from
  // both a code and a failure.
  EXPECT_EQ(*second->value, std::nullopt);
  // Two prompts leave one entry, since both counted against the same challenge id. The single
  // remaining route below is the stage's page, so both dialogs have closed.
  EXPECT_EQ(mount.emailOtpPromptAttempts().challengeIds(), (std::vector<std::string>{challenge.challengeId()}));
  EXPECT_EQ(stage.navigator().routes().size(), 1u);
}

// No active locale is set here, which leaves the mount on its default. The comparison with the
// English title makes sure that the two languages differ for this reason, so the Italian match
// means something.
TEST(RootKeyAuthorityEmailOtp, TheDialogIsInItalianUntilALanguageIsSet) {
  RootTerminalRig rig;
  testing::DialogStage stage;
  stage.mountWithoutView();
  rig.root().setNavigator(&stage.navigator());
  const ZelvaneDeviceAuthorizationChallenge challenge = test::emailCodeChallengeNumbered(2);
  auto shown = observe(rig.root().keyAuthorityMount().resolveZ7EmailOtpFor(Reason::exportVault)(challenge));
  ZelvaneEmailCodeDialogController* controller = topController(stage);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->title(), textsFor(ZelvaneLocale("it"), challenge, 1, Reason::exportVault).title);
  EXPECT_NE(controller->title(), textsFor(ZelvaneLocale("en"), challenge, 1, Reason::exportVault).title);
  controller->cancel();
  EXPECT_TRUE(shown->done);
}

// Covers the states in which there is no page to open a dialog over. Each must complete with an
// empty answer, leave the routes as they were and not use up an attempt for the challenge.
TEST(RootKeyAuthorityEmailOtp, WithoutAShownPageTheResolverDeclinesWithoutADialogAndCountsNothing) {
  struct Row {
    const char* name;
    std::function<void(RootTerminalRig&, testing::DialogStage&)> arrange;
  };
  const std::vector<Row> rows = {
      {"no navigator", [](RootTerminalRig&, testing::DialogStage&) {}},
      {"the navigator not shown",
       [](RootTerminalRig& rig, testing::DialogStage& stage) { rig.root().setNavigator(&stage.navigator()); }},
      {"only a popup on the navigator",
       [](RootTerminalRig& rig, testing::DialogStage& stage) {
         // Swaps the stage's page for a popup, so the navigator has a route but no page beneath
         // it. A check for an empty navigator alone would not catch this case.
         stage.mountWithoutView();
         stage.navigator().removeRoute(*stage.page());
         stage.navigator().pushRoute(NavigatorRoute::create({"other-dialog"}, RouteKind::popup, {nullptr, QUrl()}));
         rig.root().setNavigator(&stage.navigator());
       }},
      {"the root disposed",
       [](RootTerminalRig& rig, testing::DialogStage& stage) {
         // The navigator and its page are in order here, so disposal is the one thing left that
         // can make the resolver decline.
         stage.mountWithoutView();
         rig.root().setNavigator(&stage.navigator());
         rig.root().dispose();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RootTerminalRig rig;
    testing::DialogStage stage;
    RootKeyAuthorityMount& mount = rig.root().keyAuthorityMount();
    // The resolver is made before the row is arranged. It therefore has to look at the navigator
    // and the root when a challenge arrives, not when it was created.
    ZelvaneEmailOtpResolver resolver = mount.resolveZ7EmailOtpFor(Reason::checkIn);
    const std::size_t routesBefore = stage.navigator().routes().size();
    row.arrange(rig, stage);
    // Counted after the arrangement, because a row may add or remove routes itself; a dialog
    // opened by the resolver would raise this number.
    const std::size_t routesArranged = stage.navigator().routes().size();
    auto shown = observe(resolver(test::emailCodeChallengeNumbered(3)));
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::nullopt);
    EXPECT_EQ(stage.navigator().routes().size(), routesArranged);
    EXPECT_EQ(mount.emailOtpPromptAttempts().size(), 0u);
    (void)routesBefore;
  }
}

// A shown page and a navigator are in place, so the refusal comes from the resolver itself and not
// from a missing place for the dialog.
TEST(RootKeyAuthorityEmailOtp, TheDecliningResolverNeverPrompts) {
  RootTerminalRig rig;
  testing::DialogStage stage;
  stage.mountWithoutView();
  rig.root().setNavigator(&stage.navigator());
  auto shown = observe(RootKeyAuthorityMount::declineZ7EmailOtp()(test::emailCodeChallengeNumbered(4)));
  ASSERT_TRUE(shown->done);
  EXPECT_EQ(*shown->value, std::nullopt);
  EXPECT_EQ(stage.navigator().routes().size(), 1u);
  EXPECT_EQ(rig.root().keyAuthorityMount().emailOtpPromptAttempts().size(), 0u);
}

// ----- the start-up callbacks -----

class RecordingExpiredJournal final : public Z7ExpiredOnboardingJournal {
 public:
  QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<void> write(Z7ExpiredOnboardingJournalRecord) override { co_return; }
  QCoro::Task<void> clear(std::string, std::string) override { co_return; }
  QCoro::Task<void> purgeForAccount(std::string userId) override {
    // Recorded before the failure is thrown, so the test can see which account was asked for in
    // both outcomes.
    purged.push_back(userId);
    // The throw happens inside a coroutine and reaches the caller when the task is awaited, as the
    // error of an asynchronous journal would.
    if (fail) throw StateError("Terminal journal account purge was not retained.");
    co_return;
  }
  std::vector<std::string> purged;
  bool fail = false;
};

// Runs the callback once with a working and once with a failing journal. The failure has to reach
// the caller unchanged, and in both runs the journal sees exactly one purge for that user.
TEST(RootKeyAuthorityStartUp, TheExpiredOnboardingPurgeIsTheJournalsPurgeOfThatAccount) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "the journal fails" : "the journal purges");
    RootTerminalRig rig;
    auto journal = std::make_shared<RecordingExpiredJournal>();
    journal->fail = fail;
    rig.root().context().services.expiredOnboardingJournal = journal;
    auto purge = rig.root().keyAuthorityMount().expiredOnboardingPurgeCallback();
    EXPECT_EQ(errorOf([&] { rig.run(purge(F::kUser)); }),
              fail ? "Bad state: Terminal journal account purge was not retained." : "ok");
    EXPECT_EQ(journal->purged, (std::vector<std::string>{F::kUser}));
  }
}

// A missing journal is reported as an error when the purge runs; a quiet success would let the
// caller believe that the records were gone.
TEST(RootKeyAuthorityStartUp, WithoutTheJournalThePurgeFails) {
  RootTerminalRig rig;
  rig.root().context().services.expiredOnboardingJournal = nullptr;
  auto purge = rig.root().keyAuthorityMount().expiredOnboardingPurgeCallback();
  EXPECT_EQ(errorOf([&] { rig.run(purge(F::kUser)); }),
            std::string("Bad state: ") + kZ7ExpiredOnboardingJournalUnavailable);
}

TEST(RootKeyAuthorityStartUp, ThePackageKeyRestoreRunsTheStoredOwnerKeyRestoreWithTheCallersSessionAndCheck) {
  struct Row {
    const char* name;
    int failingCheck;  // 0: never
    std::string outcome;
    bool materialRead;
  };
  // Built with the same arguments as the exception thrown by the fake server below, so the two
  // must be changed together.
  const std::string materialFailure =
      ZelvaneApiException(503, "unavailable", "/v1/users/x/z7/current-owner-key").what();
  const std::vector<Row> rows = {
      {"the owner-key material is read with the caller's token and user", 0, materialFailure, true},
      {"the caller's check stops it first", 1, "ZelvaneAuthenticationAttemptInvalidatedException", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RootTerminalRig rig;
    auto reads = std::make_shared<std::vector<std::string>>();
    Z7PackageKeyRecoveryServer server;
    // Not expected to be reached. The co_return after the throw is what makes the lambda a
    // coroutine, so the error would arrive through the task.
    server.packAssignments = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
      throw StateError("unexpected pack assignments");
      co_return ZelvaneZ7PackAssignments::fromJson(Json::object());
    };
    // Records the token and user and then fails with 503. That ends the restore right after the
    // read, so the test needs no real owner-key material.
    server.currentOwnerKeyMaterial = [reads](std::string sessionToken,
                                             std::string userId) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
      reads->push_back(sessionToken + " " + userId);
      throw ZelvaneApiException(503, "unavailable", "/v1/users/x/z7/current-owner-key");
      co_return ZelvaneZ7CurrentOwnerKeyMaterial{};
    };
    SecureVaultKeyStore packageKeys{rig.storage, rig.preferences, rig.random};
    Z7PackageKeyRecoveryService recovery(server, packageKeys, *rig.ownerKeys, rig.random);
    // The root gets a plain pointer to a local object, which has to stay alive while the restore
    // runs.
    rig.root().context().services.z7PackageKeyRecoveryService = &recovery;

    int checks = 0;
    Z7PackageKeyRestoreCall call;
    call.userId = F::kUser;
    call.deviceId = "ignored-device";
    call.sessionToken = RootTerminalRig::kBearer;
    call.requireCurrentSession = [&checks, failing = row.failingCheck] {
      // The count is raised before the comparison, so it starts at 1 and a failing value of 0
      // never matches. With 1 the first check throws, and the empty list of reads shows that it
      // ran before the server was asked.
      if (++checks == failing) throw ZelvaneAuthenticationAttemptInvalidatedException();
    };
    auto restore = rig.root().keyAuthorityMount().packageKeyRestoreCallback();
    EXPECT_EQ(errorOf([&] { rig.run(restore(call)); }), row.outcome);
    EXPECT_EQ(*reads, row.materialRead
                          ? std::vector<std::string>{std::string(RootTerminalRig::kBearer) + " " + F::kUser}
                          : std::vector<std::string>{});
    // Asks for at least one check and not for an exact number, so further checks can be added to
    // the restore without touching this test.
    EXPECT_GE(checks, 1);
  }
}

// The call carries no session check. The expected message is the one for the absent service, so
// its absence has to be noticed before anything else in the call can fail.
TEST(RootKeyAuthorityStartUp, WithoutTheRecoveryServiceThePackageKeyRestoreFails) {
  RootTerminalRig rig;
  auto restore = rig.root().keyAuthorityMount().packageKeyRestoreCallback();
  Z7PackageKeyRestoreCall call;
  call.userId = F::kUser;
  call.sessionToken = RootTerminalRig::kBearer;
  EXPECT_EQ(errorOf([&] { rig.run(restore(call)); }), std::string("Bad state: ") + kZ7PackageKeyRecoveryUnavailable);
}

}  // namespace
}  // namespace zelvane
