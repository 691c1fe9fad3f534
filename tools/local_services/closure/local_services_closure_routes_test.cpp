// The local app server's account-closure routes, driven by the app's own API
// client over loopback HTTP: the printed code and its refusals (wrong, of an
// earlier challenge, used twice), the closing request without and with the
// closure step-up token, the receipt status by fingerprint, and the account
// closing afterwards. Then the deletion section itself over the same client
// and real closure markers: a closure whose answer was lost is found
// recorded and finished.
#include "tools/local_services/closure/local_services_closure_routes.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <cstdio>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/lifecycle/account_closure_markers.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/settings/deletion/account_deletion_rules.h"
#include "app/settings/deletion/account_deletion_section.h"
#include "tests/support/api_test_harness.h"
#include "tools/local_services/local_services.h"

namespace zelvane {
namespace {

// The access token sent beside `h.token` with the closure calls. It is not the step-up token that
// `verify()` returns for a correct code.
constexpr char kStepUp[] = "hosted-auth-access-token";

// Member order matters: `routes` is built from `h`, `systemClock` and `lines`, so it stays
// declared after them. Its printer captures `this`, so a Rig must stay where it was built.
struct Rig {
  ApiTestHarness h;
  SystemClock systemClock;
  std::vector<std::string> lines;
  std::shared_ptr<FakeAccountClosureRoutes> routes = mountLocalServicesClosureRoutes(
      h.server, systemClock, [this](const std::string& line) { lines.push_back(line); });

  // The code of the last line printed, which must name this user.
  std::string lastCode() const {
    // With the line "account-closure code for user u1: ABC123" and user u1 this gives "ABC123". A
    // last line of another kind or for another user gives an empty string, which the caller's own
    // checks must catch.
    const std::string prefix = "account-closure code for user " + h.userId() + ": ";
    EXPECT_FALSE(lines.empty());
    if (lines.empty() || !lines.back().starts_with(prefix)) return std::string();
    return lines.back().substr(prefix.size());
  }
  AccountClosureStepUpChallenge challenge(bool newCode = false) {
    return runToCompletion(h.client.createAccountClosureStepUpChallenge(h.token, kStepUp, h.userId(), newCode));
  }
  AccountClosureStepUpToken verify(const std::string& id, const std::string& code) {
    return runToCompletion(h.client.verifyAccountClosureStepUpChallenge(id, code, h.token, kStepUp, h.userId()));
  }
  AccountClosureReceipt close(std::optional<std::string> key, std::optional<std::string> token) {
    return runToCompletion(h.client.closeOwnAccount(key, h.token, kStepUp, token, h.userId()));
  }
  // Asks by fingerprint, built from a marker with just the user id and key filled in. No access
  // token is passed, so it still answers once the account is closed.
  bool recorded(const std::string& key) {
    AccountClosureMarker marker;
    marker.userId = h.userId();
    marker.key = key;
    return runToCompletion(h.client.closureReceiptRecorded(AccountClosureMarkers::fingerprintOf(marker)));
  }
};

// Catches whatever the call throws, for the predicates to classify. A call that succeeds gives a
// null pointer, so a refusal that never came shows up in the caller's check.
template <typename Call>
std::exception_ptr failureOf(Call call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(LocalServicesClosureRoutesTest, ACodeIsPrintedCheckedOnceAndTheClosureRecordedWithItsReceiptKey) {
  Rig rig;
  const AccountClosureStepUpChallenge first = rig.challenge();
  ASSERT_TRUE(first.emailRequired);
  ASSERT_TRUE(first.challengeId.has_value());
  const std::string firstCode = rig.lastCode();
  EXPECT_EQ(firstCode.size(), 6u);
  // Asked again without a new code: the same challenge, nothing printed.
  EXPECT_EQ(rig.challenge().challengeId, first.challengeId);
  // Still one line after two requests: the repeated request sent no second code.
  EXPECT_EQ(rig.lines.size(), 1u);

  // "WRONG1" has six characters like a real code, so its length alone does not explain the
  // refusal.
  EXPECT_TRUE(isAccountDeletionCodeInvalid(failureOf([&] { rig.verify(*first.challengeId, "WRONG1"); })));
  // A new code ends the previous one.
  const AccountClosureStepUpChallenge second = rig.challenge(true);
  ASSERT_NE(second.challengeId, first.challengeId);
  const std::string secondCode = rig.lastCode();
  // The codes must differ for the refusals below to mean anything: an equal first code would
  // rightly pass for the second challenge.
  EXPECT_NE(secondCode, firstCode);
  EXPECT_TRUE(isAccountDeletionCodeInvalid(failureOf([&] { rig.verify(*first.challengeId, firstCode); })));
  // The old code fails with its own challenge and with the new one. This failed try does not use
  // up the second challenge, which the right code still passes next.
  EXPECT_TRUE(isAccountDeletionCodeInvalid(failureOf([&] { rig.verify(*second.challengeId, firstCode); })));

  const AccountClosureStepUpToken token = rig.verify(*second.challengeId, secondCode);
  EXPECT_FALSE(token.stepUpToken.empty());
  // The same correct pair again: a code is good for one verification, while the token it granted
  // stays usable for the closing below.
  EXPECT_TRUE(isAccountDeletionCodeInvalid(failureOf([&] { rig.verify(*second.challengeId, secondCode); })));

  // Closing needs the granted token.
  EXPECT_TRUE(isAccountDeletionCodeInvalid(failureOf([&] { rig.close("receipt-key-A", std::nullopt); })));
  // The refused closing left no trace, so "receipt-key-A" can be used again below and its receipt
  // can come only from the accepted request.
  EXPECT_TRUE(rig.routes->closed().empty());
  EXPECT_FALSE(rig.recorded("receipt-key-A"));

  const AccountClosureReceipt receipt = rig.close("receipt-key-A", token.stepUpToken);
  EXPECT_TRUE(receipt.purgePending);
  EXPECT_TRUE(rig.recorded("receipt-key-A"));
  // A key that was never sent stays unrecorded although the account is closed: the status follows
  // the receipt key, not the account.
  EXPECT_FALSE(rig.recorded("receipt-key-B"));
  // The closed account's signed-in calls are refused as closing.
  EXPECT_TRUE(isZelvaneAccountClosureInProgressError(failureOf([&] { rig.challenge(); })));
}

TEST(LocalServicesClosureRoutesTest, RefusesWithoutTheStepUpAndWhileADeliveryRuns) {
  Rig rig;
  // Posts through the generic request call, since the client's own challenge method takes the
  // step-up access token as an argument and could not show its absence.
  const std::exception_ptr withoutStepUp = failureOf([&] {
    ZelvaneApiPostOptions options;
    options.expectedStatusCode = 200;
    runToCompletion(rig.h.client.requests().postJson(rig.h.userPath() + "/account-closure/step-up-challenge",
                                                     Json::object(), rig.h.token, options));
  });
  EXPECT_TRUE(accountDeletionAsksToSignInAgain(withoutStepUp));

  // With no e-mailed code required, closing without a token gets past the code check, so the
  // refusal below comes from the started delivery.
  rig.routes->emailCodeRequired = false;
  rig.routes->deliveryStarted.insert(rig.h.userId());
  EXPECT_FALSE(rig.challenge().emailRequired);
  EXPECT_EQ(accountDeletionFailureTextOf(failureOf([&] { rig.close("receipt-key-A", std::nullopt); })),
            AccountDeletionFailureText::deliveryStarted);
  EXPECT_TRUE(rig.routes->closed().empty());
}

TEST(LocalServicesClosureRoutesTest, TheSectionFinishesAClosureWhoseAnswerWasLost) {
  Rig rig;
  rig.routes->emailCodeRequired = false;
  // The server records the closure but its answer never arrives, so the section has to learn the
  // result from the receipt status.
  rig.routes->nextAnswer = FakeAccountClosureRoutes::Answer::dropped;
  auto backing = std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemoryPreferencesStore preferences{backing};
  SystemSecureRandom random;
  AccountClosureMarkers markers(rig.h.client.closureReceiptRecordedQuery(), preferences, rig.systemClock, random,
                                rig.h.scheduler);

  // The callbacks below hold references to these two, so they are declared before the section and
  // outlive it.
  std::vector<std::string> purged;
  int signOuts = 0;
  AccountDeletionServices services;
  services.scheduler = &rig.h.scheduler;
  bindAccountDeletionApi(services, rig.h.client, markers);
  services.ensureBootstrapped = [&rig]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    // Both session times lie 900 s ahead, well past the at most 35 s that the waits of this test
    // add up to.
    const UtcInstant later = UtcInstant::fromSeconds(rig.systemClock.now().secondsSinceEpoch() + 900);
    co_return ZelvaneRuntimeSession(rig.h.userId(), rig.h.sessionId(), rig.h.deviceId(), rig.h.deviceGeneration(),
                                    "zelvane-api", rig.h.token, later, later);
  };
  services.resolveAccountDeletionStepUp = []() -> QCoro::Task<std::optional<std::string>> {
    co_return std::string(kStepUp);
  };
  services.purgeLocalAccountAfterDeletion = [&purged](std::string user) -> QCoro::Task<void> {
    purged.push_back(user);
    co_return;
  };
  services.handleSignOut = [&signOuts]() -> QCoro::Task<void> {
    ++signOuts;
    co_return;
  };
  // Answers that nothing was shown off screen, which leaves the outcome to the section, where the
  // test waits for it.
  services.showClosureOutcomeOffScreen = [](std::string, QString) -> QCoro::Task<bool> { co_return false; };
  AccountDeletionSection section(std::move(services), ZelvaneLocale(QStringLiteral("en")));

  section.open();
  section.proceed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !section.busy(); }, 10000));
  // No code step comes in between, because the server asks for no e-mailed code here.
  ASSERT_EQ(section.step(), AccountDeletionStep::confirmReady);
  section.confirm();
  // Covers the lost answer as well as the receipt lookup that follows it, hence a longer wait than
  // for the first step.
  ASSERT_TRUE(QTest::qWaitFor([&] { return section.outcomeShown(); }, 20000)) << section.message().toStdString();
  EXPECT_EQ(section.outcomeText(), "This account is being closed: access is no longer available.");
  EXPECT_EQ(rig.routes->closed().size(), 1u);
  EXPECT_EQ(purged, (std::vector<std::string>{rig.h.userId()}));
  // The receipt key sent is the one the markers keep for the account.
  ASSERT_EQ(rig.routes->closingBodies().size(), 1u);
  // One closing body means the request was not sent a second time. Asking the markers again gives
  // the same key, so a later lookup matches what the server recorded.
  EXPECT_EQ(rig.routes->closingBodies()[0].value("closure_receipt_key", ""),
            runToCompletion(markers.keyForSend(rig.h.userId())));
  // No code was verified, so there is no token to send.
  EXPECT_FALSE(rig.routes->closingBodies()[0].contains("step_up_token"));

  // Closing the outcome starts the sign-out, which ends asynchronously. The marker remains
  // afterwards, now flagged as told.
  section.closeOutcome();
  ASSERT_TRUE(QTest::qWaitFor([&] { return signOuts == 1; }, 5000));
  const std::vector<AccountClosureMarker> kept = runToCompletion(markers.readAll());
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(kept.front().told);
}

TEST(LocalServicesClosureRoutesTest, TheProgramServesTheClosureReceiptStatus) {
  constexpr std::uint16_t kFirstPort = 27480;
  // Takes the services' printed output and is deleted by the system when closed. The inner block
  // ends the services first, so they never hold a closed stream.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    LocalServices services(kFirstPort, out);
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/closure-receipts/status").arg(kFirstPort)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(request, QByteArray(R"({"closure_receipt_fingerprint":"abc"})"));
    // The wait runs the event loop, without which the reply could not finish.
    ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // An unknown fingerprint is an ordinary answer with status 200, not an error, and the request
    // carries no access token.
    EXPECT_EQ(Json::parse(reply->readAll().toStdString()).value("status", ""), "not_recorded");
    reply->deleteLater();
  }
  std::fclose(out);
}

}  // namespace
}  // namespace zelvane
