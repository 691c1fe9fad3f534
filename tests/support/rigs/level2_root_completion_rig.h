// The root's own level-2 owner-key completion as the owner-key step of a
// `Level2Installation`: `RootLevel2Completion::completeLevel2OwnerKey` of a
// root state whose services point at the installation's current process (its
// session runtime, API client and level-2 journal), with the completion's Key
// Authority mount scripted. Each mount records
// "<session token> <user> <vault-locked|unlocked-only> <continuation-open|continuation-closed>";
// `insideMount` runs once inside the next mount, before the mount checks the
// session again, and the first `failingMounts` mounts fail as an unreachable
// Key Authority would ("Key Authority unreachable"). A mount that gets
// through takes the Key Authority's commit, a durable step of the
// installation's cut (kKeyAuthorityCommitStep), and counts it in `commits`
// once it acted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/rigs/level2_drive_rig.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

class Level2RootCompletion {
 public:
  static constexpr char kKeyAuthorityCommitStep[] = "key authority commit";

  // Becomes the installation's owner-key completion; the installation must
  // outlive this and be started.
  explicit Level2RootCompletion(Level2Installation& installation);
  Level2RootCompletion(const Level2RootCompletion&) = delete;
  Level2RootCompletion& operator=(const Level2RootCompletion&) = delete;

  // A new start of the installation's program, the root following it.
  void restart();
  // The mount line of a session token of `userId`, as mounted with the
  // continuation open and vault-locked sessions allowed.
  static std::string mountLine(const std::string& sessionToken, const std::string& userId);

  RootStateRig root;
  std::vector<std::string> mounts;
  int failingMounts = 0;
  // Mounts whose Key Authority commit acted.
  int commits = 0;
  std::function<void()> insideMount;

 private:
  // Points the root's services at the installation's current process.
  void follow();

  Level2Installation& installation_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  ZelvaneSecureStorage storage_;
  FakeKeyAuthorityBridge bridge_;
  FakeTimeLockShareProvider timeLock_;
};

}  // namespace zelvane::test
