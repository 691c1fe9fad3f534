/*
 * Runs the check-in recovery against scripted steps that log their names, then compares both the
 * result and the exact order of the log. A Script says how each step ends, stepsOf turns it into
 * the step functions, and outcomeOf runs them to completion and writes the answer or exception as
 * one line of text. The log lives in a shared ScriptedRun, so it can still be read after a run
 * that threw. Each table row uses a fresh one, because its counters decide which answer a step
 * gives.
 */
#include "app/root/owner_key/root_check_in_recovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {
namespace {

// executorFailure is the one ending that can lead to a read of the missing keys; otherFailure has
// to pass through untouched.
enum class ExecuteEnds { answers, executorFailure, otherFailure };

// The table fills this by position, so the field order is part of every row. In {false, ok, ok,
// false, ExecuteEnds::answers, {}, 2} the last value is staleAtCheck, and the {} before it is the
// empty set of missing refs.
struct Script {
  bool snapshotFails = false;
  Z7PackageKeyRestoreReport firstReport;
  Z7PackageKeyRestoreReport secondReport;
  bool password = false;
  ExecuteEnds execute = ExecuteEnds::answers;
  std::set<std::string> missing;
  // The currentness check that fails (1-based), or none.
  std::optional<int> staleAtCheck;
};

// checks and restoreCalls read 1 during their first step, since each is raised before it is
// compared.
struct ScriptedRun {
  std::vector<std::string> steps;
  int checks = 0;
  int restoreCalls = 0;
};

// The closures copy the script and share the run, so the returned steps do not depend on the
// caller's Script staying alive.
Z7CheckInRecoverySteps stepsOf(const Script& script, const std::shared_ptr<ScriptedRun>& run) {
  Z7CheckInRecoverySteps steps;
  steps.requireCurrent = [script, run] {
    ++run->checks;
    // Logged before the throw, so a run stopped by staleness ends its log with "current".
    run->steps.push_back("current");
    if (script.staleAtCheck && run->checks == *script.staleAtCheck) {
      throw ZelvaneAuthenticationAttemptInvalidatedException();
    }
  };
  steps.readSnapshot = [script, run]() -> QCoro::Task<std::vector<EncryptedPackageReceipt>> {
    run->steps.push_back("snapshot");
    if (script.snapshotFails) throw StateError("snapshot unreadable");
    EncryptedPackageReceipt receipt;
    receipt.packageId = "pkg-1";
    co_return std::vector<EncryptedPackageReceipt>{receipt};
  };
  steps.restoreWithStoredOwnerKey =
      [script, run](std::vector<EncryptedPackageReceipt> packages) -> QCoro::Task<Z7PackageKeyRestoreReport> {
    ++run->restoreCalls;
    run->steps.push_back("stored-restore:" + (packages.empty() ? std::string() : packages.front().packageId));
    // Only the first call gets firstReport; the call inside the password step is the second and
    // gets secondReport.
    co_return run->restoreCalls == 1 ? script.firstReport : script.secondReport;
  };
  // Left unset without a password; that absence is what makes the recovery fail when the first
  // report lacks the owner key.
  if (script.password) {
    steps.restoreThroughOwnerKeyService = [run]() -> QCoro::Task<void> {
      run->steps.push_back("service-restore");
      co_return;
    };
  }
  steps.passwordStep = [run](std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
    run->steps.push_back("step-begin");
    co_await action();
    // Reached only when the action returns: a check that fails inside it leaves step-begin without
    // a step-end.
    run->steps.push_back("step-end");
  };
  steps.execute = [script, run]() -> QCoro::Task<Z7HeartbeatExecutionResult> {
    run->steps.push_back("execute");
    if (script.execute == ExecuteEnds::executorFailure) throw Z7HeartbeatExecutorException("plan check failed");
    if (script.execute == ExecuteEnds::otherFailure) throw StateError("transport down");
    Z7HeartbeatExecutionResult result;
    // Comes back as answer:8, which shows that the executor's result is handed on.
    result.finalReadback.ownerReleaseGeneration = 8;
    co_return result;
  };
  steps.missingAssignedAssetRefs = [script, run]() -> QCoro::Task<std::set<std::string>> {
    run->steps.push_back("missing");
    co_return script.missing;
  };
  return steps;
}

// Puts the kind of exception in the prefix, so two failures with the same message still differ. A
// type not caught here leaves the function and fails the test.
std::string outcomeOf(const Script& script, const std::shared_ptr<ScriptedRun>& run) {
  try {
    Z7HeartbeatExecutionResult result = runToCompletion(runZ7HeartbeatWithPackageKeyRecovery(stepsOf(script, run)));
    return "answer:" + std::to_string(result.finalReadback.ownerReleaseGeneration);
  } catch (const Z7PackageKeysUnavailableException& e) {
    std::string refs;
    for (const std::string& ref : e.assetRefs()) refs += ref + ",";
    return "keys-unavailable:" + refs;
  } catch (const Z7StoredOwnerKeyUnavailableException& e) {
    return std::string("owner-key-unavailable:") + e.what();
  } catch (const Z7HeartbeatExecutorException& e) {
    return "executor:" + e.message();
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "invalidated";
  } catch (const StateError& e) {
    return "state:" + e.message();
  }
}

TEST(RootCheckInRecovery, RestoresTheKeysFirstAndExplainsALocalFailureByTheMissingOnes) {
  struct Case {
    std::string name;
    Script script;
    std::string outcome;
    std::vector<std::string> steps;
  };
  const Z7PackageKeyRestoreReport ok;
  // The first flag stands for unavailable assignments, the second for the unavailable owner key;
  // ok has neither set.
  const Z7PackageKeyRestoreReport noOwnerKey{false, true};
  const Z7PackageKeyRestoreReport noAssignments{true, false};
  // Checks are counted through the whole run. Without a password, check 1 opens the run, 2 follows
  // the snapshot, 3 the restore, and 4 the executor's failure. With a password restore, 4 falls
  // inside the step, after service-restore, which is why two rows use 4 and stop at different
  // places.
  const std::vector<Case> cases = {
      {"stored key restores, executor answers",
       {false, ok, ok, false, ExecuteEnds::answers, {}, {}},
       "answer:8",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "execute"}},
      {"no stored key and no password fails before the executor",
       {false, noOwnerKey, ok, false, ExecuteEnds::answers, {}, {}},
       "owner-key-unavailable:Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized "
       "device.",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current"}},
      {"no stored key, the password restores it first",
       {false, noOwnerKey, ok, true, ExecuteEnds::answers, {}, {}},
       "answer:8",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "step-begin", "service-restore", "current",
        "stored-restore:pkg-1", "current", "step-end", "current", "execute"}},
      {"executor failure with missing keys names them",
       {false, ok, ok, false, ExecuteEnds::executorFailure, {"asset-a", "asset-b"}, {}},
       "keys-unavailable:asset-a,asset-b,",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "execute", "current", "missing",
        "current"}},
      {"executor failure with every key present passes unchanged",
       {false, ok, ok, false, ExecuteEnds::executorFailure, {}, {}},
       "executor:plan check failed",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "execute", "current", "missing",
        "current"}},
      {"another failure of the executor never reads the missing keys",
       {false, ok, ok, false, ExecuteEnds::otherFailure, {"asset-a"}, {}},
       "state:transport down",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "execute"}},
      {"a failed snapshot read runs without restore and without the report",
       {true, ok, ok, false, ExecuteEnds::executorFailure, {"asset-a"}, {}},
       "executor:plan check failed",
       {"current", "snapshot", "current", "execute"}},
      {"unavailable assignments give no report",
       {false, noAssignments, ok, false, ExecuteEnds::executorFailure, {"asset-a"}, {}},
       "executor:plan check failed",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "execute"}},
      {"a password restore that still finds no stored key gives no report",
       {false, noOwnerKey, noOwnerKey, true, ExecuteEnds::executorFailure, {"asset-a"}, {}},
       "executor:plan check failed",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "step-begin", "service-restore", "current",
        "stored-restore:pkg-1", "current", "step-end", "current", "execute"}},
      {"stale after the snapshot read stops before the restore",
       {false, ok, ok, false, ExecuteEnds::answers, {}, 2},
       "invalidated",
       {"current", "snapshot", "current"}},
      {"stale after the restore stops before the executor",
       {false, ok, ok, false, ExecuteEnds::answers, {}, 3},
       "invalidated",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current"}},
      {"stale inside the password step stops the second restore",
       {false, noOwnerKey, ok, true, ExecuteEnds::answers, {}, 4},
       "invalidated",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "step-begin", "service-restore",
        "current"}},
      {"stale before the missing-key read passes the staleness",
       {false, ok, ok, false, ExecuteEnds::executorFailure, {"asset-a"}, 4},
       "invalidated",
       {"current", "snapshot", "current", "stored-restore:pkg-1", "current", "execute", "current"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = std::make_shared<ScriptedRun>();
    // outcomeOf has to come first, as it fills the log compared on the next line.
    EXPECT_EQ(outcomeOf(c.script, run), c.outcome);
    EXPECT_EQ(run->steps, c.steps);
  }
}

}  // namespace
}  // namespace zelvane
