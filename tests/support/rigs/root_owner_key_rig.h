// The root state over an owner key that exists for real: a fresh onboarding
// runs first over the fake Key Authority with the real owner-key wrap and
// Argon2id (the onboarding flow), and its app server then serves the CURRENT
// owner-key material it committed. The root sits over the same fake Key
// Authority with a real device-bound session runtime holding the owner's
// stored session and the real mount (its runtime over the fake native bridge,
// which answers the live factor the Key Authority sealed to this
// installation); the owner-key store is the root's own, empty until the root
// writes it. The root starts at the time the onboarding ended and the flow's
// clock follows the root's, so the Key Authority judges the root's proofs by
// the root's time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/secure_store_fake.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/onboarding/z7_onboarding_flow.h"
#include "tests/support/rigs/root_state_rig.h"
#include "tests/support/rigs/root_terminal_rig.h"

namespace zelvane::test {

// The onboarding's app server, which also dates its Key Authority challenges
// for the root's later virtual time, can ask for an e-mail code with them,
// and keeps the e-mail code each factor-lease authorization carried.
class RootOwnerKeyFlowServer final : public Z7OnboardingFlowServer {
 public:
  explicit RootOwnerKeyFlowServer(const KeyAuthorityHarness& h) : Z7OnboardingFlowServer(h) {}

  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
      std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
      std::optional<Json> sealingPublicJwk, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override;

  bool emailConfirmationRequired = false;
  // The last challenge started.
  std::optional<ZelvaneDeviceAuthorizationChallenge> lastChallenge;
  // The e-mail code of each factor-lease authorization, in order.
  std::vector<std::optional<std::string>> factorLeaseCodes;
  // The session token and the step-up token of each factor-lease
  // authorization, in order.
  std::vector<std::string> factorLeaseSessionTokens;
  std::vector<std::optional<std::string>> factorLeaseStepUpTokens;
};

class RootOwnerKeyRig : public RootStoredSessionRuntime {
 public:
  static constexpr char kBearer[] = "z1.b3duZXI.c2ln";
  static constexpr char kSessionId[] = "7a000000-0000-4000-8000-0000000000e1";

  // Runs the onboarding (a failure leaves `onboarded` false) and builds the root.
  RootOwnerKeyRig();
  ~RootOwnerKeyRig();

  Z7OnboardingFlow flow{[](const KeyAuthorityHarness& h) { return std::make_shared<RootOwnerKeyFlowServer>(h); }};
  std::shared_ptr<RootOwnerKeyFlowServer> server = std::static_pointer_cast<RootOwnerKeyFlowServer>(flow.server);
  // The onboarding's outcome ("ok" or its failure).
  std::string onboarded;
  // The committed CURRENT owner key (generation 1) and its authority id.
  std::optional<Bytes> committedKey;
  std::string authorityOwnerKeyId;

  RootStateRig base;
  ZelvaneAppRootState& root() { return *base.root; }
  VirtualScheduler& scheduler() { return base.scheduler; }

  // The mount's side.
  std::shared_ptr<FakeDeviceSigningKeyStore> mountKeys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  int bridgesMade = 0;
  ZelvaneZ7RuntimeReadback readback;
  std::vector<std::string> readbackReads;  // "<token> <user>"
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys;
  FakeTimeLockShareProvider timeLock;

  // Remembers an unexpired hosted-auth session of the owner for the current
  // attempt; its access token is the step-up token the Key Authority accepts.
  void rememberHostedSession();
  std::string stepUpToken() const;
  // Another hosted-auth session of the owner at aal2 (an onboarding
  // recovery's), its access token accepted by the Key Authority too.
  ZelvaneSupabaseAuthSession recoverySession() const;

  // The root's stored CURRENT owner key of generation 1, when it holds one.
  std::optional<Bytes> storedCurrentKey();

  // Starts `task` and drives both virtual clocks in small steps, letting the
  // real event loop deliver the key derivation's worker results in between,
  // until the task ended or `pause` answers true (at most 240 s of virtual
  // time per call).
  template <typename T>
  std::shared_ptr<const TaskOutcome<T>> start(QCoro::Task<T> task, const std::function<bool()>& pause = {}) {
    auto outcome = observe(std::move(task));
    driveUntil([outcome] { return outcome->done; }, pause);
    return outcome;
  }
  // Drives on until `done` or `pause` answers true.
  void driveUntil(const std::function<bool()>& done, const std::function<bool()>& pause = {});

 private:
  void followRootClock();
};

}  // namespace zelvane::test
