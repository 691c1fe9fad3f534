/*
 * Tests the silent seal at three depths: the presence rule as a pure function, the precondition
 * chain with scripted steps, and the root's own wiring on a rig. The scripted tests turn a Script
 * into steps that write each call to a shared Record, then compare both the outcome and the exact
 * order of calls. The order matters because many different stops give the same none. The rig test
 * tells them apart by counting readbacks and runs instead.
 */
#include "app/root/owner_key/root_silent_release_seal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

// Each row starts from inputs that count as present and changes what its name says, so a failing
// row points at one condition.
TEST(RootSilentReleaseSeal, OwnerPresenceNeedsEveryConditionInItsOrder) {
  struct Case {
    std::string name;
    Z7OwnerPresenceInputs inputs;
    bool present;
  };
  using S = AppLifecycleState;
  // Filled by position, so it depends on the member order of Z7OwnerPresenceInputs: mounted, lock
  // initialised, not locked, native security inactive and not allowing, no lifecycle state. A
  // default-constructed value would not do, as it is unmounted and locked.
  const Z7OwnerPresenceInputs here{true, true, false, false, false, std::nullopt};
  auto with = [&](auto change) {
    Z7OwnerPresenceInputs copy = here;
    change(copy);
    return copy;
  };
  const std::vector<Case> cases = {
      {"mounted, unlocked, no native security, nothing reported yet", here, true},
      {"not mounted", with([](auto& i) { i.mounted = false; }), false},
      {"app lock not initialised", with([](auto& i) { i.appLockInitialized = false; }), false},
      {"app lock locked", with([](auto& i) { i.appLockLocked = true; }), false},
      {"native security refusing", with([](auto& i) { i.nativeSecurityActive = true; }), false},
      {"native security allowing", with([](auto& i) {
         // Both flags are needed here. Setting only the first gives the refusing row above,
         // because the baseline's nativeSecurityAllows is false.
         i.nativeSecurityActive = true;
         i.nativeSecurityAllows = true;
       }),
       true},
      {"a snapshot without active native security is not read", with([](auto& i) { i.nativeSecurityAllows = false; }),
       true},
      {"resumed", with([](auto& i) { i.lifecycleState = S::resumed; }), true},
      {"inactive", with([](auto& i) { i.lifecycleState = S::inactive; }), true},
      {"hidden", with([](auto& i) { i.lifecycleState = S::hidden; }), false},
      {"paused", with([](auto& i) { i.lifecycleState = S::paused; }), false},
      {"detached", with([](auto& i) { i.lifecycleState = S::detached; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(z7OwnerPresent(c.inputs), c.present);
  }
}

// Keeps an ordinary no apart from an exception, so the tests can show that the chain treats the
// two alike for its checks.
enum class Check { holds, fails, throws };
// The two unavailable endings are the exceptions the chain turns into none; otherFailure stands
// for those it lets through.
enum class RunEnds { answers, storedKeyUnavailable, accessChainUnavailable, otherFailure };

// The defaults describe a run that succeeds at aal2, so a case sets only the field that breaks or
// varies it.
struct Script {
  // The currentness test that answers false (1-based), or none.
  std::optional<int> staleAtTest;
  Check runtime = Check::holds;
  Check storedKey = Check::holds;
  // None, throws, or the pair.
  Check stepUp = Check::holds;
  bool aal2 = true;
  std::string accessToken = "access-token-1";
  RunEnds run = RunEnds::answers;
};

// Held by shared_ptr because the closures are copied into std::function objects and moved into the
// chain, yet must all write to the one record the test reads afterwards.
struct Record {
  std::vector<std::string> steps;
  int tests = 0;
};

// Builds the chain's five steps from the script. Each one notes its name before it acts, so the
// record shows what was attempted and not only what succeeded.
Z7SilentReleaseSealSteps stepsOf(const Script& script, const std::shared_ptr<Record>& record) {
  // The name is a reference to a temporary made by the caller. That holds because a QCoro task
  // starts at once and this body never suspends; an await placed before the last use of name would
  // leave it referring to a destroyed string.
  auto checked = [record](const std::string& name, Check check) -> QCoro::Task<bool> {
    // Written before the throw, so a failing runtime readback still leaves the trace current,
    // runtime.
    record->steps.push_back(name);
    if (check == Check::throws) throw StateError(name + " unreachable");
    co_return check == Check::holds;
  };
  Z7SilentReleaseSealSteps steps;
  steps.isCurrent = [script, record] {
    // Counted before the comparison, which makes staleAtTest 1-based: with 2, the first test
    // passes and the one after the runtime check answers false.
    ++record->tests;
    record->steps.push_back("current");
    return !(script.staleAtTest && *script.staleAtTest == record->tests);
  };
  // The closure holds its own copy of checked, since the coroutine it starts reads its captures
  // from there and the local one ends with stepsOf.
  steps.runtimeReady = [checked, script] { return checked("runtime", script.runtime); };
  steps.storedOwnerKeyVerified = [checked, script] { return checked("stored-key", script.storedKey); };
  steps.stepUp = [script, record]() -> QCoro::Task<std::optional<Z7SilentSealStepUp>> {
    record->steps.push_back("step-up");
    if (script.stepUp == Check::throws) throw StateError("refresh failed");
    if (script.stepUp == Check::fails) co_return std::nullopt;
    co_return Z7SilentSealStepUp{script.aal2, script.accessToken};
  };
  steps.run = [script, record](std::string accessToken,
                               std::optional<ZelvaneAccessChainMode> mode) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    // Packs both arguments into the entry, so comparing traces also checks the token and the mode:
    // aal1 gives run:access-token-1:require, aal2 gives run:access-token-1:none.
    record->steps.push_back("run:" + accessToken + ":" + (mode ? std::string(wireValue(*mode)) : "none"));
    switch (script.run) {
      case RunEnds::answers:
        break;
      case RunEnds::storedKeyUnavailable:
        throw Z7StoredOwnerKeyUnavailableException();
      case RunEnds::accessChainUnavailable:
        throw ZelvaneAccessChainUnavailableException();
      case RunEnds::otherFailure:
        throw KeyAuthorityBridgeException("authority refused");
    }
    Z7HeartbeatExecutionResult result;
    // An arbitrary marker that outcomeOf prints as sealed:5, which proves that the run's own
    // result came back through the chain.
    result.finalReadback.ownerReleaseGeneration = 5;
    co_return result;
  };
  return steps;
}

// Reduces the three possible endings to one comparable string: sealed with the generation, none,
// or failed with the message. Only the bridge exception is caught, so an unexpected exception of
// another kind fails the test.
std::string outcomeOf(const Script& script, const std::shared_ptr<Record>& record) {
  try {
    std::optional<Z7HeartbeatExecutionResult> result = runToCompletion(runZ7SilentReleaseSeal(stepsOf(script, record)));
    return result ? "sealed:" + std::to_string(result->finalReadback.ownerReleaseGeneration) : "none";
  } catch (const KeyAuthorityBridgeException& e) {
    return "failed:" + e.message();
  }
}

// Checks for each stopping point that no later step was called, as well as that the answer is
// none.
TEST(RootSilentReleaseSeal, ThePreconditionChainStopsWithNoneAtItsFirstMissingLink) {
  struct Case {
    std::string name;
    Script script;
    std::string outcome;
    std::vector<std::string> steps;
  };
  auto with = [](auto change) {
    Script s;
    change(s);
    return s;
  };
  // The longest trace without a run: four currentness tests around three steps. A seal that goes
  // stale at the fourth test leaves exactly this, while an empty token stops one entry earlier, at
  // step-up.
  const std::vector<std::string> full = {"current", "runtime", "current", "stored-key",
                                         "current", "step-up", "current"};
  // Appends to a copy, so the shared prefix stays unchanged for the other rows.
  auto fullThen = [&](const std::string& last) {
    std::vector<std::string> steps = full;
    steps.push_back(last);
    return steps;
  };
  const std::vector<Case> cases = {
      {"aal2 runs with no access-chain mode", Script{}, "sealed:5", fullThen("run:access-token-1:none")},
      {"aal1 runs with access chain require", with([](Script& s) { s.aal2 = false; }), "sealed:5",
       fullThen("run:access-token-1:require")},
      {"stale at the first test", with([](Script& s) { s.staleAtTest = 1; }), "none", {"current"}},
      {"runtime not ready", with([](Script& s) { s.runtime = Check::fails; }), "none", {"current", "runtime"}},
      {"runtime readback failing", with([](Script& s) { s.runtime = Check::throws; }), "none", {"current", "runtime"}},
      {"stale after the runtime check",
       with([](Script& s) { s.staleAtTest = 2; }),
       "none",
       {"current", "runtime", "current"}},
      {"stored key not verified",
       with([](Script& s) { s.storedKey = Check::fails; }),
       "none",
       {"current", "runtime", "current", "stored-key"}},
      {"stored key check failing",
       with([](Script& s) { s.storedKey = Check::throws; }),
       "none",
       {"current", "runtime", "current", "stored-key"}},
      {"stale after the stored key",
       with([](Script& s) { s.staleAtTest = 3; }),
       "none",
       {"current", "runtime", "current", "stored-key", "current"}},
      {"no step-up",
       with([](Script& s) { s.stepUp = Check::fails; }),
       "none",
       {"current", "runtime", "current", "stored-key", "current", "step-up"}},
      {"step-up failing",
       with([](Script& s) { s.stepUp = Check::throws; }),
       "none",
       {"current", "runtime", "current", "stored-key", "current", "step-up"}},
      {"step-up with an empty token",
       with([](Script& s) { s.accessToken.clear(); }),
       "none",
       {"current", "runtime", "current", "stored-key", "current", "step-up"}},
      {"stale right before the run", with([](Script& s) { s.staleAtTest = 4; }), "none", full},
      {"no stored key inside the run", with([](Script& s) { s.run = RunEnds::storedKeyUnavailable; }), "none",
       fullThen("run:access-token-1:none")},
      {"no access chain inside the run", with([](Script& s) { s.run = RunEnds::accessChainUnavailable; }), "none",
       fullThen("run:access-token-1:none")},
      {"a Key Authority failure propagates", with([](Script& s) { s.run = RunEnds::otherFailure; }),
       "failed:authority refused", fullThen("run:access-token-1:none")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each case, because both the trace and the test counter that staleAtTest is
    // compared with accumulate.
    auto record = std::make_shared<Record>();
    // Has to come before the trace comparison, since running the chain is what fills the record.
    EXPECT_EQ(outcomeOf(c.script, record), c.outcome);
    EXPECT_EQ(record->steps, c.steps);
  }
}

// Runs the real closures of the root rather than scripted ones. No row ends in a seal; what
// differs is how far the attempt gets.
TEST(RootSilentReleaseSeal, TheRootsSealAnswersNoneBeforeAnyRequestWithoutItsPreconditions) {
  enum class Setup { none, generationZero, otherToken, otherUser, hidden, paused, inactive, unmounted };
  struct Case {
    std::string name;
    Setup setup;
    // Tells a refusal at the synchronous gate (0) from a chain that started and stopped later (1),
    // as both answer none.
    int readbacks;
  };
  const std::vector<Case> cases = {
      {"the expected generation 0", Setup::generationZero, 0},
      {"a token other than the runtime's", Setup::otherToken, 0},
      {"another user", Setup::otherUser, 0},
      {"in the background (hidden)", Setup::hidden, 0},
      {"in the background (paused)", Setup::paused, 0},
      {"not mounted", Setup::unmounted, 0},
      // The chain then stops at the stored-key check: the rig stores none.
      {"only inactive: the chain runs", Setup::inactive, 1},
      {"every precondition holds: the chain runs", Setup::none, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, because the setups change the root's lifecycle state or mounted
    // flag and would otherwise leak into the next case.
    test::RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    RootContext& context = rig.root().context();
    int readbacks = 0;
    // Reports all three values the runtime step asks for, so a chain that gets this far passes
    // that link and goes on to the stored key.
    context.services.readZ7RuntimeReadback = [&readbacks](std::string,
                                                          std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      ++readbacks;
      ZelvaneZ7RuntimeReadback readback;
      readback.runtimeState = ZelvaneZ7RuntimeState::ready;
      readback.protocolReady = true;
      readback.accountState = ZelvaneZ7AccountState::current;
      co_return readback;
    };
    int runs = 0;
    // A runner is installed so that a count of 0 means the chain did not reach it, not that there
    // was none to call.
    rig.root().checkIn().setRunMountedZ7Heartbeat(
        [&runs](RootMountedHeartbeatRequest) -> QCoro::Task<Z7HeartbeatExecutionResult> {
          ++runs;
          co_return Z7HeartbeatExecutionResult{};
        });
    // The request fits the rig's own session as it stands. The row where every precondition holds
    // relies on this: with another user or token the gate would refuse and the readback count
    // would be 0, not 1.
    Z7SilentReleaseSealRequest request;
    request.authenticationGeneration = rig.root().authenticationGeneration();
    request.userId = "11111111-1111-4111-8111-111111111111";
    request.sessionToken = "z1.aGVhZA.c2ln";
    request.operationId = "op-1";
    request.idempotencyKey = "idem-1";
    // Any positive value passes the gate; the generationZero row replaces it with the nearest
    // value that does not.
    request.expectedGeneration = 4;
    request.frequencyDays = 30;
    // Comes after the request is filled in, so that each setup overrides one value, either in the
    // request or in the root's context.
    switch (c.setup) {
      case Setup::none:
        break;
      case Setup::generationZero:
        request.expectedGeneration = 0;
        break;
      case Setup::otherToken:
        request.sessionToken = "z1.cm90YXRlZA.c2ln";
        break;
      case Setup::otherUser:
        request.userId = "44444444-4444-4444-8444-444444444444";
        break;
      case Setup::hidden:
        context.appLifecycleState = AppLifecycleState::hidden;
        break;
      case Setup::paused:
        context.appLifecycleState = AppLifecycleState::paused;
        break;
      case Setup::inactive:
        context.appLifecycleState = AppLifecycleState::inactive;
        break;
      case Setup::unmounted:
        context.mounted = false;
        break;
    }
    // The seal is started and then the rig's clock is advanced by zero, so the attempt has to
    // finish without waiting for any time to pass.
    auto sealed = observe(rig.root().silentReleaseSeal().executeSilentReleaseSeal(request));
    rig.base.scheduler.advanceBy(Duration(0));
    ASSERT_TRUE(sealed->done);
    // A missing precondition must come back as an empty value and not as an error.
    ASSERT_FALSE(sealed->error);
    EXPECT_FALSE(sealed->value->has_value());
    EXPECT_EQ(readbacks, c.readbacks);
    // Zero holds for the two rows that start the chain as well, because they stop at the stored
    // key before the check-in.
    EXPECT_EQ(runs, 0);
  }
}

}  // namespace
}  // namespace zelvane
