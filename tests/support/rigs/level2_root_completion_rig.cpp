#include "tests/support/rigs/level2_root_completion_rig.h"

#include <memory>
#include <utility>

#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_level2_completion.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane::test {

Level2RootCompletion::Level2RootCompletion(Level2Installation& installation)
    : installation_(installation),
      storage_(installation.secureStore, lifecycle_),
      bridge_(std::make_shared<FakeKeyAuthorityBridgeState>(), installation.scheduler) {
  RootServices& services = root.root->context().services;
  // The completion's own needs; the scripted mount reaches none of them.
  auto mountServices = std::make_shared<Z7KeyAuthorityMountServices>();
  mountServices->appServer = std::make_shared<UnusedZ7AppServer>();
  mountServices->random = &installation.random;
  services.keyAuthorityMount = mountServices;
  services.z7AuthorizedOwnerKeyStore = createZ7AuthorizedOwnerKeyStore(storage_);
  services.z7OwnerRecoveryTimeLockProvider = &timeLock_;
  services.z7Level2KeyAuthorityBridge = &bridge_;

  RootLevel2CompletionMounts scripted;
  scripted.withMountedZ7KeyAuthority = [this](RootLevel2CompletionMounts::KeyAuthorityAction,
                                              std::function<void()> check, std::string token, std::string user,
                                              bool allowVaultLocked) -> QCoro::Task<void> {
    check();
    const bool open = installation_.process().runtime->defersHumanActivityRotation();
    mounts.push_back(token + " " + user + " " + (allowVaultLocked ? "vault-locked" : "unlocked-only") + " " +
                     (open ? "continuation-open" : "continuation-closed"));
    // As the root's mount does, the session is checked again inside.
    if (insideMount) std::exchange(insideMount, {})();
    check();
    if (failingMounts > 0) {
      --failingMounts;
      throw StateError("Key Authority unreachable");
    }
    // The Key Authority's commit of the candidate: a durable step of the
    // installation's run, which a process death may cut before it acts or
    // after it acted, its answer lost.
    installation_.cut.enter(kKeyAuthorityCommitStep);
    ++commits;
    installation_.cut.leave(kKeyAuthorityCommitStep);
    co_return;
  };
  root.root->level2Completion().setMounts(std::move(scripted));
  installation.completeOwnerKey = root.root->level2Completion().level2CompletionCallback();
  follow();
}

void Level2RootCompletion::restart() {
  installation_.restart();
  follow();
}

std::string Level2RootCompletion::mountLine(const std::string& sessionToken, const std::string& userId) {
  return sessionToken + " " + userId + " vault-locked continuation-open";
}

void Level2RootCompletion::follow() {
  RootServices& services = root.root->context().services;
  Level2Installation::Process& p = installation_.process();
  services.sessionRuntime = p.runtime.get();
  services.apiClient = p.client.get();
  services.z7Level2RecoveryJournal =
      std::shared_ptr<Z7Level2ContinuationJournal>(std::shared_ptr<void>(), p.journal.get());
}

}  // namespace zelvane::test
