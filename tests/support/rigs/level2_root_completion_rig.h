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
// once it acted. `Level2RootOwnerKey` (below) runs the same completion over
// the root's real Key Authority mount instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/app_server/fake_z7_level2_routes.h"
#include "tests/support/app_server/level2/fake_level2_candidate_routes.h"
#include "tests/support/app_server/level2/fake_level2_owner_key_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/rigs/level2_drive_rig.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

// A Key Authority transport with each post a durable step of a cut
// ("key authority <action>", the body's action).
class CutKeyAuthorityTransport final : public KeyAuthorityTransport {
 public:
  CutKeyAuthorityTransport(KeyAuthorityTransport& inner, DurableStepCut& cut);
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override;

 private:
  KeyAuthorityTransport& inner_;
  DurableStepCut& cut_;
};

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

// The root's own level-2 owner-key completion of a `Level2DriveRig` over the
// real Key Authority mount: the root's mount family (RootKeyAuthorityMount)
// builds the Key Authority callbacks for the drive's device-bound session,
// their Key Authority client reaching the fake Key Authority on the drive's
// clock (the owner at generation 1, holding Share B) and signing with the
// installation's device key, the installation's recipient key in the real
// native bridge. The drive's fake app server serves, over HTTP, the share
// release, the CURRENT material (the owner key both shares make, then what
// the commit made), the operation and candidate routes, the heartbeat and
// the new Share A; Share A opens through a scripted time lock. When the
// drive hands over, the recovering device is enrolled at the Key Authority
// with its signing and recipient keys, the binding of the release follows
// the record, and the Key Authority takes the fresh access token. Each Key
// Authority post is a durable step of the installation's cut
// ("key authority <action>"), as each write of its secure store is.
class Level2RootOwnerKey {
 public:
  // The shares and the owner key they make (Share A ^ Share B).
  static const Bytes& shareA();
  static const Bytes& shareB();
  static const Bytes& ownerKey();

  // Becomes the rig's owner-key completion; the rig must outlive this.
  explicit Level2RootOwnerKey(Level2DriveRig& rig);
  Level2RootOwnerKey(const Level2RootOwnerKey&) = delete;
  Level2RootOwnerKey& operator=(const Level2RootOwnerKey&) = delete;

  // A new start of the installation's program, the root following it.
  void restart();
  // The CURRENT key the installation stores for the authority and
  // generation, read through the owner-key store.
  std::optional<Bytes> storedCurrent(const std::string& authorityOwnerKeyId, std::int64_t generation);
  // The actions the Key Authority was posted, in order.
  std::vector<std::string> keyAuthorityActions() const;

  RootStateRig root;
  FakeKeyAuthority ka;
  FakeZ7Level2Routes routes;
  FakeLevel2OwnerKeyRoutes ownerKeyRoutes;
  FakeLevel2CandidateRoutes candidateRoutes;
  // The CURRENT material before the recovery: generation 1 of `ownerKey()`.
  ZelvaneZ7CurrentOwnerKeyMaterial before;
  int completions = 0;

 private:
  void follow();
  QCoro::Task<void> complete(Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string token,
                             std::string password);
  std::unique_ptr<NativeKeyAuthorityBridge> newBridge();

  Level2DriveRig& rig_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  ZelvaneSecureStorage storage_;
  // The recipient key's own store (the platform keeps it apart).
  InMemorySecureStore recipientMemory_;
  ZelvaneSecureStorage recipientStorage_;
  FakeMethodChannel channel_{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native_;
  FakeTimeLockShareProvider timeLock_;
  std::unique_ptr<NativeKeyAuthorityBridge> level2Bridge_;
  std::shared_ptr<Z7KeyAuthorityMountServices> mount_;
  std::function<QCoro::Task<void>(Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string)>
      rootCompletion_;
};

}  // namespace zelvane::test
