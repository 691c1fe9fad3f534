// Mounting the Key Authority for one piece of protected work: the checks that
// the account, the server runtime and the device key allow Key Authority
// work at all, then one runtime (owning one native bridge), two Key
// Authority clients over their own transports, and the callbacks over them.
// The handle owns a share of the runtime; the caller disposes it exactly once
// after the work, on success and on failure.
//
// The receipt key the app server names is trusted only when its RFC 7638
// thumbprint is pinned for its version in this build
// (ZELVANE_KEY_AUTHORITY_RECEIPT_PINS): receipts exist to check the Key
// Authority independently of the app server, so the server must not choose
// the key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_transport.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

inline constexpr char kZ7KeyAuthorityRuntimeNotReady[] = "Z7 Key Authority runtime is not ready.";
inline constexpr char kZ7ReceiptPinUnavailable[] = "Z7 receipt verification pin is unavailable.";
inline constexpr char kZ7SessionBoundKeyRequired[] = "Z7 requires the active session-bound Z2 signing key.";
inline constexpr char kZ7KeyAuthorityEndpointUnavailable[] = "Z7 Key Authority endpoint is unavailable.";
inline constexpr char kZ7KeyAuthorityEndpointPath[] = "/functions/v1/key-authority";

// The receipt keys a build trusts: thumbprints by key version.
class Z7ReceiptVerificationPins {
 public:
  Z7ReceiptVerificationPins() = default;

  // Comma-separated "version:thumbprint" entries: a version from 1 written
  // without leading zeros, a thumbprint of 43 characters of canonical
  // unpadded base64url (32 bytes); blanks around an entry are ignored. An
  // empty text gives no pins, and so does a text with any malformed entry.
  static Z7ReceiptVerificationPins parse(std::string_view text);
  // The pins of this build's setting, parsed on first use.
  static const Z7ReceiptVerificationPins& fromBuildSetting();

  bool contains(std::int64_t version, const std::string& thumbprint) const;
  bool empty() const { return pins_.empty(); }
  std::size_t size() const;

 private:
  std::map<std::int64_t, std::set<std::string>> pins_;
};

// The Key Authority endpoint of an origin: the trimmed origin without a
// trailing "/" followed by "/functions/v1/key-authority"; empty for an empty origin.
std::string z7KeyAuthorityEndpointForOrigin(std::string_view origin);
// The endpoint of this build's ZELVANE_KEY_AUTHORITY_ORIGIN.
std::string z7KeyAuthorityEndpointFromBuildSetting();

// What the precondition checks found.
struct Z7KeyAuthorityMountPreconditions {
  DeviceSigningKeyMetadata signingKey;
  Json receiptVerificationPublicJwk;
  std::int64_t receiptVerificationKeyVersion = 0;
  std::string endpoint;
};

// ZelvaneApiConfigurationException "Z7 Key Authority runtime is not ready."
// unless protocol_ready, runtime state READY and an account state other than
// PRE_CUTOVER and SAFETY_HOLD.
void requireZ7KeyAuthorityRuntimeReady(const ZelvaneZ7RuntimeReadback& readback);

// The checks every Key Authority mount makes, in this order, each failing
// with ZelvaneApiConfigurationException:
//  - the readback names a receipt key and version, and the key's thumbprint
//    is pinned for that version ("Z7 receipt verification pin is unavailable.");
//  - the session's user has a device key with an install id, bound to the
//    session's device, generation and session ("Z7 requires the active
//    session-bound Z2 signing key.");
//  - the endpoint (trimmed) parses with a scheme and an authority, no user
//    info, query or fragment ("Z7 Key Authority endpoint is unavailable.").
QCoro::Task<Z7KeyAuthorityMountPreconditions> requireZ7KeyAuthorityMountPreconditions(
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session,
    std::shared_ptr<DeviceSigningKeyStore> signingKeyStore, Z7ReceiptVerificationPins pins, std::string endpoint);

// A new transport over a new platform HTTP client, which it owns.
std::shared_ptr<KeyAuthorityTransport> createHttpKeyAuthorityTransport(Scheduler& scheduler);

// The services a mount is built from; the root gives them (tests, fakes).
struct Z7KeyAuthorityMountServices {
  std::shared_ptr<Z7KeyAuthorityAppServer> appServer;
  std::shared_ptr<DeviceSigningKeyStore> signingKeyStore;
  // Shared by every mount; it keeps its state in the preferences store.
  std::shared_ptr<const DeviceEnrollmentJournal> deviceEnrollmentJournal;
  // A new native bridge for each mount.
  std::function<std::unique_ptr<KeyAuthorityBridge>()> bridgeFactory;
  // A new transport (over a new HTTP client) at each call.
  std::function<std::shared_ptr<KeyAuthorityTransport>()> transportFactory;
  Z7ReceiptVerificationPins receiptPins;
  std::string keyAuthorityEndpoint;
  // These three must outlive every mount and its work.
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  SecureRandom* random = nullptr;
};

// The Key Authority runtime of one mount: this device's installation for the
// session, with the receipt key the preconditions found.
std::shared_ptr<KeyAuthorityRuntime> createZ7MountedKeyAuthorityRuntime(const Z7KeyAuthorityMountServices& services,
                                                                        const Z7KeyAuthorityMountPreconditions& found,
                                                                        const ZelvaneRuntimeSession& session);

class MountedZ7KeyAuthorityCallbacks {
 public:
  MountedZ7KeyAuthorityCallbacks(std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks, std::int64_t currentGeneration,
                                 std::shared_ptr<KeyAuthorityRuntime> runtime)
      : callbacks_(std::move(callbacks)), currentGeneration_(currentGeneration), runtime_(std::move(runtime)) {}

  const std::shared_ptr<Z7KeyAuthorityCallbacks>& callbacks() const { return callbacks_; }
  std::int64_t currentGeneration() const { return currentGeneration_; }
  const std::shared_ptr<KeyAuthorityRuntime>& runtime() const { return runtime_; }

  // Disposes the runtime (a second call does nothing more).
  void dispose() { runtime_->dispose(); }

  // Signs, on this authorizing device, the ticket the server prepared for a
  // new installation that answered `sourceChallenge`.
  QCoro::Task<DeviceEnrollmentTicket> signDeviceEnrollmentAuthorization(
      std::string candidateRequestId, DeviceEnrollmentContext context, std::int64_t expectedHistoricalGeneration,
      ZelvaneDeviceAuthorizationChallenge sourceChallenge, std::string candidatePublicKey) const;

  QCoro::Task<void> stageDeviceEnrollmentTicket(DeviceEnrollmentTicket ticket,
                                                Z7RequireCurrentSession requireCurrentSession) const;

 private:
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks_;
  std::int64_t currentGeneration_;
  std::shared_ptr<KeyAuthorityRuntime> runtime_;
};

// The mount. The readback is the one just read from the app server; the
// session the current device-bound session. A failure after the runtime
// exists disposes it before it passes on.
QCoro::Task<std::shared_ptr<MountedZ7KeyAuthorityCallbacks>> mountZ7KeyAuthorityCallbacks(
    Z7KeyAuthorityMountServices services,
    std::shared_ptr<Z7HeartbeatRunCredentialsResolver> heartbeatRunCredentialsResolver,
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session);

}  // namespace zelvane
