// A level-2 owner-key recovery against the local services' ports, from the
// account's first owner key to the committed one, over the app's real
// clients:
//   - `LocalFirstOwnerKey`: the account's first set-up on its first
//     installation, the real owner-key orchestration's fresh owner key (the
//     real wrap and Argon2id) over the app's API client to the app server
//     and the real Key Authority client to the Key Authority, with the
//     installation's recipient key opening the factors sealed to it; Share A
//     is locked with the real time-lock library to the round whose beacon
//     the drand relay serves (FixtureRoundShareALock), so it opens at once;
//   - `Level2LocalOwnerKey`: the root's own level-2 owner-key completion as
//     the owner-key step of a `Level2Installation`, over the root's real Key
//     Authority mount (RootKeyAuthorityMount) whose Key Authority client
//     reaches the Key Authority over HTTP and pins its receipt key, the
//     installation's recipient key in the real native bridge, and the app's
//     real time lock, which opens Share A with the drand relay's beacon.
//     Each Key Authority post is a durable step of the installation's cut
//     ("key authority <action>"), as each write of its secure store is. At
//     the hand-over the installation's recipient key for the target is made
//     in that bridge, as the program makes it when it prepares the target
//     (the drive's own bridge answers a fixed key).
// The Key Authority client of this build takes https endpoints only: it
// keeps the fake's https endpoint, and its posts are carried to the Key
// Authority's plain HTTP port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/native/native_key_authority_bridge.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/platform/http_client.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/drand/fixture_round_share_a_lock.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_recipient_native.h"
#include "tests/support/rigs/level2_drive_rig.h"
#include "tests/support/rigs/level2_root_completion_rig.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

// The Key Authority client's posts, carried over plain HTTP to
// "<keyAuthorityUrl>/functions/v1/key-authority".
class HttpPortKeyAuthorityTransport final : public KeyAuthorityTransport {
 public:
  HttpPortKeyAuthorityTransport(HttpClient& http, const std::string& keyAuthorityUrl);
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override;

 private:
  HttpKeyAuthorityTransport http_;
  std::string url_;
};

// One account's first owner key, made on its first installation.
class LocalFirstOwnerKey {
 public:
  struct Endpoints {
    std::string appServerUrl;     // "http://127.0.0.1:<port>"
    std::string keyAuthorityUrl;  // "http://127.0.0.1:<port>"
    std::string timeLockLibraryPath;
  };

  // The installation's device key is bound for `userId` as `deviceId` at
  // generation 1 of `clientInstallId`, for the session `sessionId`; the
  // server must learn it (`signingPublicKey`) and issue that session before
  // `setUp`. The scheduler and clock must outlive this.
  LocalFirstOwnerKey(Scheduler& scheduler, const Clock& clock, Endpoints endpoints, P256PublicKey receiptKey,
                     std::int64_t receiptKeyVersion, std::string userId, std::string deviceId,
                     std::string clientInstallId, std::string sessionId);

  // The device's Ed25519 public key, unpadded base64url.
  const std::string& signingPublicKey() const { return signingPublicKey_; }
  // The installation's recipient key (P-256), as a public JWK.
  Json recipientPublicJwk() const;

  // The first set-up with the password, under the session token and the
  // hosted authentication's access token (the step-up bearer): "ok" or the
  // failure's text.
  std::string setUp(const std::string& sessionToken, const std::string& stepUpToken, const std::string& password,
                    std::int64_t frequencyDays);
  // The CURRENT key this installation stored for the authority's owner key
  // id and generation, read through its owner-key store.
  std::optional<Bytes> storedCurrent(const std::string& authorityOwnerKeyId, std::int64_t generation);

  ZelvaneApiClient& client() { return *client_; }
  FixtureRoundShareALock& timeLock() { return timeLock_; }

 private:
  QCoro::Task<std::shared_ptr<KeyAuthorityFactorLease>> unseal(KeyAuthoritySealedFactorResponse response);

  Scheduler& scheduler_;
  const Clock& clock_;
  std::string userId_;
  std::string deviceId_;
  std::string clientInstallId_;
  SystemSecureRandom random_;
  Bytes seed_;
  std::string signingPublicKey_;
  P256PrivateKey recipient_;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys_ = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<QtHttpClient> http_;
  ZelvaneClientUpdateGate gate_;
  std::unique_ptr<ZelvaneApiClient> client_;
  HttpPortKeyAuthorityTransport transport_;
  PinnedKeyAuthorityReceiptKey receiptKey_;
  std::unique_ptr<KeyAuthorityDeviceProofSigner> signer_;
  std::shared_ptr<KeyAuthorityClient> keyAuthority_;
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks_;
  InMemorySecureStore memory_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  ZelvaneSecureStorage storage_{memory_, lifecycle_};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys_;
  FixtureRoundShareALock timeLock_;
};

// The root's level-2 completion of a `Level2Installation` that reaches the
// local services.
class Level2LocalOwnerKey {
 public:
  struct Endpoints {
    std::string keyAuthorityUrl;  // "http://127.0.0.1:<port>"
    std::string drandRelayUrl;    // "http://127.0.0.1:<port>"
    std::string receiptKeyPin;    // "<version>:<thumbprint>"
    std::string timeLockLibraryPath;
  };

  // Becomes the installation's owner-key completion; the installation must
  // outlive this and be started.
  Level2LocalOwnerKey(Level2Installation& installation, Endpoints endpoints);
  Level2LocalOwnerKey(const Level2LocalOwnerKey&) = delete;
  Level2LocalOwnerKey& operator=(const Level2LocalOwnerKey&) = delete;

  // A new start of the installation's program, the root following it.
  void restart();
  // The CURRENT key the installation stores for the user's authority owner
  // key id and generation, read through the root's owner-key store.
  std::optional<Bytes> storedCurrent(const std::string& userId, const std::string& authorityOwnerKeyId,
                                     std::int64_t generation);

  RootStateRig root;
  int completions = 0;
  // The text of each failure a completion ended with, in order.
  std::vector<std::string> failures;

 private:
  void follow();
  QCoro::Task<void> complete(Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string token,
                             std::string password);
  std::unique_ptr<NativeKeyAuthorityBridge> newBridge();

  Level2Installation& installation_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  ZelvaneSecureStorage storage_;
  // The recipient key's own store (the platform keeps it apart).
  InMemorySecureStore recipientMemory_;
  ZelvaneSecureStorage recipientStorage_;
  FakeMethodChannel channel_{kZ7KeyAuthorityRecipientChannelName};
  FakeKeyAuthorityRecipientNative native_;
  QtHttpClient http_;
  NativeLibraryVaultTimeLockProvider timeLock_;
  HttpPortKeyAuthorityTransport keyAuthorityHttp_;
  std::unique_ptr<NativeKeyAuthorityBridge> level2Bridge_;
  std::shared_ptr<Z7KeyAuthorityMountServices> mount_;
  std::function<QCoro::Task<void>(Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string)>
      rootCompletion_;
};

}  // namespace zelvane::test
