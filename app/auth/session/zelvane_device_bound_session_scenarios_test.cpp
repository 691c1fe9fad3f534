// The device-bound session runtime through whole flows against the fake app
// server, on virtual time. Every scenario ends by checking what is stored:
// the record, the active-user key and the gate flags, and that no preference
// value and no text form holds a bearer token or the hosted-auth token.
#include <gtest/gtest.h>

#include <memory>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/z2_session_scenario_harness.h"

namespace zelvane {
namespace {

using namespace session_test;
using Step = FakeZ2SessionRoutes::Step;

const std::string kActiveKey = "zelvane.session.activeUserId";

QCoro::Task<std::optional<std::string>> answerWithCode(std::shared_ptr<int> prompts, std::string code) {
  ++*prompts;
  co_return code;
}

// A resolver that answers every prompt with `code` and counts the prompts.
ZelvaneZ2EmailOtpResolverPtr codeResolver(std::shared_ptr<int> prompts, std::string code) {
  return std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [prompts, code](ZelvaneZ2EmailOtpRequest) { return answerWithCode(prompts, code); });
}

// What the stores hold for account A at the end of a scenario.
struct Stored {
  std::optional<std::string> record;
  std::optional<std::string> activeUserId;
  std::optional<bool> gate;
  std::optional<bool> closure;
};

void expectStored(const Z2Scenario& s, const Stored& expected) {
  EXPECT_EQ(s.record(), expected.record);
  const std::optional<PreferenceValue> active = s.preference(kActiveKey);
  EXPECT_EQ(active, expected.activeUserId ? std::optional<PreferenceValue>(*expected.activeUserId) : std::nullopt);
  const std::optional<PreferenceValue> gate = s.preference(kGateKeyA);
  EXPECT_EQ(gate, expected.gate ? std::optional<PreferenceValue>(*expected.gate) : std::nullopt);
  const std::optional<PreferenceValue> closure = s.preference(kClosureKeyA);
  EXPECT_EQ(closure, expected.closure ? std::optional<PreferenceValue>(*expected.closure) : std::nullopt);
}

std::string shownPreference(const PreferenceValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    std::string joined;
    for (const std::string& item : *list) joined += item + "\n";
    return joined;
  }
  return "";
}

// No preference value holds a bearer token the scenario saw or the hosted-auth
// token, and the given text forms hold none either.
void expectNoBearerOutsideTheRecord(const Z2Scenario& s, const std::vector<std::string>& texts) {
  std::vector<std::string> secrets = s.bearers;
  secrets.insert(secrets.end(), s.routes.issuedTokens().begin(), s.routes.issuedTokens().end());
  secrets.emplace_back(kAccessToken);
  secrets.emplace_back(kOtherAccessToken);
  for (const auto& [key, value] : s.stores.preferences->values) {
    const std::string shown = shownPreference(value);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(shown.find(secret), std::string::npos) << key;
      EXPECT_EQ(key.find(secret), std::string::npos) << key;
    }
  }
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

std::string failureText(QCoro::Task<ZelvaneRuntimeSession> task) {
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  return "no error";
}

TEST(ZelvaneDeviceBoundSessionScenario, RegistrationWithAnEmailCodeTakesItsSessionFromTheAnswerAndARestartRestoresIt) {
  Z2Scenario s;
  Z2Scenario::Start& first = s.start();
  ZelvaneDeviceBoundSessionRuntime& runtime = *first.runtime;
  auto prompts = std::make_shared<int>(0);
  const ZelvaneZ2EmailOtpResolverPtr resolver = codeResolver(prompts, " " + s.routes.emailCode + " ");

  // Three bootstraps with one key (the e-mail differing in case and spaces),
  // and one with another access token that waits for them.
  auto one = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kAccessToken,
                                                                          std::string(kUserA));
  auto two = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(" Owner@Example.COM ", resolver, kAccessToken,
                                                                          std::string(kUserA));
  auto three = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
      kOwnerEmail, resolver, " " + std::string(kAccessToken) + " ", " " + std::string(kUserA));
  auto other = runtime.bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(kOwnerEmail, resolver, kOtherAccessToken,
                                                                            std::string(kUserA));
  const ZelvaneRuntimeSession session = runToCompletion(std::move(one));
  EXPECT_EQ(runToCompletion(std::move(two)), session);
  EXPECT_EQ(runToCompletion(std::move(three)), session);
  EXPECT_EQ(runToCompletion(std::move(other)), session);
  s.noteBearer(session.sessionToken());

  // One exchange: the registration, whose answer carried the session.
  EXPECT_EQ(s.routes.count(Step::registrationChallenge), 1);
  EXPECT_EQ(s.routes.count(Step::registration), 1);
  EXPECT_EQ(s.routes.count(Step::sessionChallenge), 0);
  EXPECT_EQ(s.routes.count(Step::sessionToken), 0);
  EXPECT_EQ(*prompts, 1);
  const FakeZ2SessionRoutes::Device* device = s.routes.deviceOf(std::string(kUserA));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(session.deviceId(), device->deviceId);
  EXPECT_EQ(session.sessionToken(), s.routes.currentToken(session.sessionId()));
  // Installed behind the gate.
  EXPECT_EQ(runtime.currentSession(), std::nullopt);
  EXPECT_TRUE(runtime.matchesRuntimeSession(session, true));
  ASSERT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(session)));

  Z2Scenario::Start& restarted = s.start();
  EXPECT_EQ(runToCompletion(restarted.runtime->ensureBootstrapped()), session);
  EXPECT_EQ(restarted.runtime->currentSession(), session);
  // The restart's bootstrap for the same account and e-mail reuses it.
  EXPECT_EQ(runToCompletion(restarted.runtime->bootstrapWithSupabaseAccessToken(kOwnerEmail, kOtherAccessToken,
                                                                                std::string(kUserA))),
            session);
  EXPECT_EQ(s.routes.count(Step::sessionToken), 0);

  expectStored(s, {ZelvaneSessionPersistence::recordText(session, kOwnerEmail), std::string(kUserA), std::nullopt,
                   std::nullopt});
  expectNoBearerOutsideTheRecord(s, {session.text()});
}

TEST(ZelvaneDeviceBoundSessionScenario, ASignOutDuringTheIssueSupersedesTheBootstrapAndInstallsNothing) {
  Z2Scenario s;
  Z2Scenario::Start& start = s.start();
  ZelvaneDeviceBoundSessionRuntime& runtime = *start.runtime;
  s.bindDevice(start);
  s.routes.holdOnce(Step::sessionToken, [&] { runToCompletion(runtime.signOutLocal(std::string(kUserA))); });

  const std::string failure =
      failureText(runtime.bootstrapWithSupabaseAccessToken(kOwnerEmail, kAccessToken, std::string(kUserA)));
  EXPECT_EQ(failure, "Bad state: Device session bootstrap was superseded");
  EXPECT_EQ(s.routes.count(Step::sessionToken), 1);
  EXPECT_EQ(runtime.currentSession(), std::nullopt);
  EXPECT_FALSE(runtime.vaultLocked());
  EXPECT_FALSE(runtime.signOutInProgress());
  ASSERT_EQ(s.routes.issuedTokens().size(), 1u);
  expectStored(s, {std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  expectNoBearerOutsideTheRecord(s, {failure});
}

}  // namespace
}  // namespace zelvane
