// The bootstrap's, step-up refresh's and local unlock's own refusals, over
// scripted server steps and in-memory stores.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

// Sessions made by tokenFor fit a key bound to this device; the cases that need a mismatch replace
// the id in the token or in the binding.
constexpr char kDevice[] = "33333333-3333-4333-8333-333333333333";
constexpr char kFamily[] = "22222222-2222-4222-8222-222222222222";

// What the scripted server answers; a step left empty fails the test.
struct Script {
  // Gets the running instance, so that a script can bind the key as part of the registration, as
  // the runtime expects to find it afterwards.
  std::function<std::optional<ZelvaneUserSessionToken>(SessionRuntimeInstance&)> registerDevice;
  std::function<ZelvaneUserSessionToken()> issueSession;
  std::function<ZelvaneUserSessionToken()> continueLocalUnlock;
  // Counts every step that is reached, the reconciling one included, so 0 means that the runtime
  // refused before it asked the server anything.
  int calls = 0;
  std::optional<ZelvaneLocalContinuationStepRequest> lastContinuation;
};

// The steps look up their answers in the shared script when they are called, so a test can change
// an answer after the runtime is built. The instance comes as a pointer to a pointer because the
// steps have to exist before the instance that is constructed from them.
ZelvaneDeviceBoundSessionSteps scriptedSteps(std::shared_ptr<Script> script,
                                             std::shared_ptr<SessionRuntimeInstance*> instance) {
  ZelvaneDeviceBoundSessionSteps steps;
  steps.reconcileRegistration =
      [script](ZelvaneRegistrationReconcileStepRequest) -> QCoro::Task<std::optional<ZelvaneUserSessionToken>> {
    ++script->calls;
    // Reconciling never finds a session, so a bootstrap with an unbound key goes on to register
    // the device.
    co_return std::nullopt;
  };
  steps.registerDevice =
      [script, instance](ZelvaneDeviceRegistrationStepRequest) -> QCoro::Task<std::optional<ZelvaneUserSessionToken>> {
    ++script->calls;
    co_return script->registerDevice(**instance);
  };
  steps.issueSession = [script](ZelvaneSessionIssueStepRequest) -> QCoro::Task<ZelvaneUserSessionToken> {
    ++script->calls;
    co_return script->issueSession();
  };
  // A copy of the step above, so an issue after a registration draws on the same scripted answer
  // and the same count.
  steps.issueSessionAfterRegistration = steps.issueSession;
  steps.continueLocalUnlock =
      [script](ZelvaneLocalContinuationStepRequest request) -> QCoro::Task<ZelvaneUserSessionToken> {
    ++script->calls;
    // Kept before the answer is asked for, so the request can be checked even when the scripted
    // answer throws.
    script->lastContinuation = request;
    co_return script->continueLocalUnlock();
  };
  return steps;
}

struct ScriptedRuntime {
  // Fills in the pointer that the steps follow. It is null while the members are being built, so
  // no step that uses it may run before this point.
  ScriptedRuntime() { *self = &instance; }
  // Binds the installation key of account A to kDevice with kFamily.
  void bindKey() {
    runToCompletion(instance.runtime->resolveClientDeviceIdentityForUser(std::string(kUserA)));
    // Device first, then family: the family binding below names the same device and the same
    // generation, 1.
    runToCompletion(instance.keyStore->bindDevice(kDevice, 1, std::string(kUserA)));
    runToCompletion(instance.keyStore->bindSession(kDevice, 1, kFamily, std::string(kUserA)));
  }
  // The order of these members matters: the script, the pointer and the stores are all used to
  // build the instance, so they must come before it.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<SessionRuntimeInstance*> self = std::make_shared<SessionRuntimeInstance*>(nullptr);
  SessionStores stores;
  SessionRuntimeInstance instance{stores, scriptedSteps(script, self)};
};

// What the failure text starts with when the runtime itself refuses, as opposed to an error thrown
// by a step.
const std::string kConfiguration = "ZelvaneDeviceSessionConfigurationException: ";

// Each case must fail with its exact text. A step called with an empty script would throw a
// different error, so the text also shows how far the bootstrap got.
TEST(ZelvaneDeviceBoundSessionBootstrap, Refusals) {
  struct Case {
    const char* name;
    // With a bound key the bootstrap goes straight to issuing a session; without one it has to
    // register the device first.
    bool boundKey;
    // Null for the blank inputs, which have to be refused before any scripted answer is needed.
    std::function<void(Script&)> script;
    std::string email;
    std::string accessToken;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"blank e-mail", true, nullptr, " ", "access",
       kConfiguration + "Supabase identity and access token are required"},
      {"blank access token", true, nullptr, "owner@example.com", "  ",
       kConfiguration + "Supabase identity and access token are required"},
      {"registration left the key unbound", false,
       [](Script& s) { s.registerDevice = [](SessionRuntimeInstance&) { return std::nullopt; }; }, "owner@example.com",
       "access", kConfiguration + "Initial Z2 device registration did not bind the signing key"},
      {"registered session of another device", false,
       [](Script& s) {
         s.registerDevice = [](SessionRuntimeInstance& instance) {
           // The key is bound properly here, so the only thing wrong is the device named in the
           // answered token.
           runToCompletion(instance.keyStore->bindDevice(kDevice, 1, std::string(kUserA)));
           ZelvaneUserSessionToken token = tokenFor(kUserA);
           token.deviceId = "66666666-6666-4666-8666-666666666666";
           return std::optional<ZelvaneUserSessionToken>(token);
         };
       },
       "owner@example.com", "access", kConfiguration + "Registered Z2 session does not match the bound signing key"},
      {"issued session of another user", true, [](Script& s) { s.issueSession = [] { return tokenFor(kUserB); }; },
       "owner@example.com", "access", kConfiguration + "Issued Z2 session belongs to another user"},
  };
  for (const Case& c : cases) {
    ScriptedRuntime r;
    if (c.boundKey) r.bindKey();
    if (c.script) c.script(*r.script);
    EXPECT_EQ(taskFailureText(
                  r.instance.runtime->bootstrapWithSupabaseAccessToken(c.email, c.accessToken, std::string(kUserA))),
              c.expected)
        << c.name;
    // A refused bootstrap leaves nothing behind: no session in memory, no stored record and no
    // gate.
    EXPECT_EQ(r.instance.runtime->currentSession(), std::nullopt) << c.name;
    EXPECT_TRUE(r.stores.secure->entries.count(kRecordKeyA) == 0) << c.name;
    EXPECT_FALSE(r.instance.runtime->vaultLocked()) << c.name;
  }
}

TEST(ZelvaneDeviceBoundSessionBootstrap, ARegistrationAnswerWithASessionIsActivatedWithoutAnIssue) {
  ScriptedRuntime r;
  r.script->registerDevice = [](SessionRuntimeInstance& instance) {
    // Without this binding the registration would be refused as one that left the key unbound,
    // even though it answers with a session.
    runToCompletion(instance.keyStore->bindDevice(kDevice, 1, std::string(kUserA)));
    return std::optional<ZelvaneUserSessionToken>(tokenFor(kUserA));
  };
  const ZelvaneRuntimeSession session = runToCompletion(
      r.instance.runtime->bootstrapWithSupabaseAccessToken("owner@example.com", "access", std::string(kUserA)));
  EXPECT_EQ(session, ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), r.stores.clock.now()));
  EXPECT_EQ(r.script->calls, 2);  // reconcile and register, no issue
  EXPECT_EQ(r.instance.runtime->currentSession(), session);
}

TEST(ZelvaneDeviceBoundSessionBootstrap, AGatedBootstrapSetsTheGateOnAReusedSession) {
  ScriptedRuntime r;
  // Puts a record in the stores that the bootstrap below can pick up, so there is a session to
  // reuse.
  const ZelvaneRuntimeSession session = storeUngatedRecordOfA(r.stores, "owner@example.com");
  ASSERT_EQ(runToCompletion(r.instance.runtime->ensureBootstrapped()), session);
  // The e-mail differs from the stored one only in its capitals and still counts as the same
  // account.
  EXPECT_EQ(runToCompletion(r.instance.runtime->bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
                "OWNER@example.com", nullptr, "access", std::string(kUserA))),
            session);
  // Reusing the session takes no server step at all, not even reconciling.
  EXPECT_EQ(r.script->calls, 0);
  EXPECT_TRUE(r.instance.runtime->vaultLocked());
  // The gate is also stored, not just held in memory, so it is there for the next start.
  EXPECT_EQ(r.stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
}

// A step-up needs agreement on the device twice: between the held session and the bound key, and
// between the held session and the token the server answers.
TEST(ZelvaneDeviceBoundSessionBootstrap, StepUpRefusals) {
  {
    ScriptedRuntime r;
    r.bindKey();
    r.script->issueSession = [] { return tokenFor(kUserA); };
    runToCompletion(
        r.instance.runtime->bootstrapWithSupabaseAccessToken("owner@example.com", "access", std::string(kUserA)));
    // The key was bound to another device meanwhile.
    runToCompletion(r.instance.keyStore->bindDevice("66666666-6666-4666-8666-666666666666", 1, std::string(kUserA)));
    EXPECT_EQ(taskFailureText(r.instance.runtime->refreshWithSupabaseStepUp("owner@example.com", nullptr, "access",
                                                                            std::string(kUserA))),
              kConfiguration + "The active session does not match the bound device signing key");
  }
  {
    ScriptedRuntime r;
    r.bindKey();
    r.script->issueSession = [] { return tokenFor(kUserA); };
    const ZelvaneRuntimeSession held = runToCompletion(
        r.instance.runtime->bootstrapWithSupabaseAccessToken("owner@example.com", "access", std::string(kUserA)));
    // Replaced only after the first session is held. The new token has the right user and device
    // but generation 2, while the key was bound with generation 1.
    r.script->issueSession = [] {
      ZelvaneUserSessionToken token = tokenFor(kUserA, "z1.b3RoZXI.ZGV2aWNl");
      token.deviceGeneration = 2;
      return token;
    };
    EXPECT_EQ(taskFailureText(r.instance.runtime->refreshWithSupabaseStepUp("owner@example.com", nullptr, "access",
                                                                            std::string(kUserA))),
              kConfiguration + "Refreshed Z2 session does not match the active device");
    // The refused token does not displace the session that was held before.
    EXPECT_EQ(r.instance.runtime->currentSession(), held);
  }
}

// A held session whose token the server no longer admits is continued in its
// own family for its own device: the new token is held and stored; a token of
// another family or generation, or the server's refusal, leaves the held one.
TEST(ZelvaneDeviceBoundSessionBootstrap, TheHeldFamilyIsContinuedUnderANewTokenOrNotAtAll) {
  const std::string continued = "z1.Y29udA.bmV3";
  struct Case {
    const char* name;
    std::function<ZelvaneUserSessionToken()> answer;
    std::string failure;  // empty: continued
  };
  const std::vector<Case> cases = {
      {"the same family under a new token", [&] { return tokenFor(kUserA, continued); }, ""},
      {"another family",
       [&] {
         ZelvaneUserSessionToken token = tokenFor(kUserA, continued);
         // Only the family differs; user, device and generation stay those of the held session, so
         // this alone causes the refusal.
         token.sessionId = "77777777-7777-4777-8777-777777777777";
         return token;
       },
       kConfiguration + "Refreshed Z2 session does not match the active device"},
      {"another device generation",
       [&] {
         ZelvaneUserSessionToken token = tokenFor(kUserA, continued);
         // Here the family is right and only the generation is off, which shows that the two are
         // checked independently.
         token.deviceGeneration = 2;
         return token;
       },
       kConfiguration + "Refreshed Z2 session does not match the active device"},
      {"the server refuses", []() -> ZelvaneUserSessionToken { throw StateError("active device not found"); },
       "Bad state: active device not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRuntime r;
    r.bindKey();
    r.script->issueSession = [] { return tokenFor(kUserA); };
    const ZelvaneRuntimeSession held = runToCompletion(
        r.instance.runtime->bootstrapWithSupabaseAccessToken("owner@example.com", "access", std::string(kUserA)));
    // Taken while the first token is stored, to prove later that a failed continuation did not
    // rewrite the record.
    const std::string recordBefore = r.stores.secure->entries.at(kRecordKeyA);
    // Set after the bootstrap, which itself uses only the issuing step since the key is already
    // bound.
    r.script->continueLocalUnlock = c.answer;
    if (c.failure.empty()) {
      // The access token has blanks around it in this branch, while the other branch passes it
      // bare; the request checked below must show the same text for both.
      const ZelvaneRuntimeSession session =
          runToCompletion(r.instance.runtime->continueHeldSessionFamily(" hosted-access ", std::string(kUserA)));
      EXPECT_EQ(session.sessionToken(), continued);
      // The token is new but the family is unchanged, so this is a continuation and not a new
      // session.
      EXPECT_TRUE(session.sameSessionFamily(held));
      EXPECT_EQ(r.instance.runtime->currentSession(), session);
      // The stored record has to carry the new token too, or a restart would come back with the
      // one the server no longer admits.
      EXPECT_NE(r.stores.secure->entries.at(kRecordKeyA).find(continued), std::string::npos);
      EXPECT_FALSE(r.instance.runtime->vaultLocked());
    } else {
      EXPECT_EQ(taskFailureText(r.instance.runtime->continueHeldSessionFamily("hosted-access", std::string(kUserA))),
                c.failure);
      // Holds for both kinds of failure, the server's refusal and an answer that does not fit.
      EXPECT_EQ(r.instance.runtime->currentSession(), held);
      EXPECT_EQ(r.stores.secure->entries.at(kRecordKeyA), recordBefore);
    }
    // Asked for the held family of the held device, with the trimmed token.
    ASSERT_TRUE(r.script->lastContinuation.has_value());
    EXPECT_EQ(r.script->lastContinuation->userId, std::string(kUserA));
    EXPECT_EQ(r.script->lastContinuation->deviceId, held.deviceId());
    EXPECT_EQ(r.script->lastContinuation->familyId, held.sessionId());
    EXPECT_EQ(r.script->lastContinuation->supabaseAccessToken, "hosted-access");
  }
  {
    SCOPED_TRACE("no held session");
    ScriptedRuntime r;
    // With no session held there is no family to ask for, so the refusal comes before any step and
    // the count stays 0.
    EXPECT_EQ(taskFailureText(r.instance.runtime->continueHeldSessionFamily("hosted-access", std::string(kUserA))),
              kConfiguration + "An active matching session and Supabase step-up are required");
    EXPECT_EQ(r.script->calls, 0);
  }
}

// Each case starts from a state prepared for an unlock, a bound key and a stored record of account
// A, and spoils one thing in it. No refusal may change the record or leave a session behind.
TEST(ZelvaneDeviceBoundSessionBootstrap, LocalUnlockRefusals) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRuntime&)> arrange;
    std::string expected;
    // Tells local refusals from late ones: 0 when the stored state already rules the unlock out, 1
    // when the server was asked and its answer did not fit.
    int serverCalls;
  };
  const std::string unavailable = "ZelvaneLocalUnlockUnavailableException: the persisted session cannot be continued";
  const std::vector<Case> cases = {
      {"no record", [](ScriptedRuntime& r) { r.stores.secure->entries.erase(kRecordKeyA); }, unavailable, 0},
      {"another account active",
       [](ScriptedRuntime& r) { r.stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserB); },
       unavailable, 0},
      {"record of another version",
       [](ScriptedRuntime& r) {
         std::string& record = r.stores.secure->entries.at(kRecordKeyA);
         // The 11 characters replaced are the quoted name, the colon and the digit, so only the
         // version number changes. It fails as a format error, not as an unavailable unlock.
         record.replace(record.find("\"version\":2"), 11, "\"version\":3");
       },
       "FormatException: Unsupported sealed session", 0},
      {"key bound to another family",
       [](ScriptedRuntime& r) {
         // Device and generation stay as they were; only the family no longer agrees with the one
         // in the record.
         runToCompletion(
             r.instance.keyStore->bindSession(kDevice, 1, "77777777-7777-4777-8777-777777777777", std::string(kUserA)));
       },
       unavailable, 0},
      {"expired without the flag", [](ScriptedRuntime& r) { r.stores.clock.set(at("2029-12-31T12:15:00Z")); },
       unavailable, 0},
      {"continuation of another family",
       [](ScriptedRuntime& r) {
         // The stored state is left intact in this case, so the unlock gets as far as the server
         // and is refused on the family in the answer.
         r.script->continueLocalUnlock = [] {
           ZelvaneUserSessionToken token = tokenFor(kUserA, "z1.Y29udA.b3RoZXI");
           token.sessionId = "77777777-7777-4777-8777-777777777777";
           return token;
         };
       },
       unavailable, 1},
  };
  for (const Case& c : cases) {
    ScriptedRuntime r;
    r.bindKey();
    storeUngatedRecordOfA(r.stores, "owner@example.com");
    c.arrange(r);
    // Empty when there is no record, so the comparison below also proves that a refusal does not
    // create one.
    const std::optional<std::string> record = r.stores.secure->entries.count(kRecordKeyA)
                                                  ? std::optional(r.stores.secure->entries.at(kRecordKeyA))
                                                  : std::nullopt;
    // The failure is compared as text, which keeps the unavailable unlock apart from the format
    // error of an unsupported record.
    EXPECT_EQ(
        taskFailureText(r.instance.runtime->restoreForLocalUnlock(false, std::nullopt, "access", std::string(kUserA))),
        c.expected)
        << c.name;
    EXPECT_EQ(r.script->calls, c.serverCalls) << c.name;
    const std::optional<std::string> after = r.stores.secure->entries.count(kRecordKeyA)
                                                 ? std::optional(r.stores.secure->entries.at(kRecordKeyA))
                                                 : std::nullopt;
    EXPECT_EQ(after, record) << c.name;
    // Matters most for the last case, where a token was received: it must not become the current
    // session.
    EXPECT_EQ(r.instance.runtime->currentSession(), std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace zelvane
