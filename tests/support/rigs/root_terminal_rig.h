// The root state with what its terminal onboarding work runs over: a real
// device-bound session runtime holding the account's stored session, the
// real terminal completion mount (its Key Authority runtime over the fake
// native bridge, its Key Authority client over the fake Key Authority, which
// knows this installation and holds the candidate prepared), the real stores
// and journals in memory, a scripted runtime readback, and a scripted app
// server that answers the held onboarding's resume, the fresh authorization
// and the finalize from its own literal fixtures. Everything runs on the
// root rig's virtual scheduler and clock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/crypto/p256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/onboarding/z7_expired_onboarding_journal.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/secure_z7_owner_key_operation_journal.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/key_authority/fake_key_authority.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/onboarding/z7_onboarding_resume_fixtures.h"
#include "tests/support/onboarding/z7_saga_test_server.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

// The app server of the held onboarding: the resume answers the pending hold
// of `hold` until a receipt was finalized, then the receipt attached (its
// members copied from what was finalized); the Key Authority challenge, its
// signature and the fresh lifecycle context name the hold body's operation,
// device and generations. Each call appends its name to `calls`.
class TerminalHoldAppServer final : public UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override;
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                            std::string userId) override;
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string sessionToken,
                                                                           std::optional<std::string> stepUpAccessToken,
                                                                           std::string userId) override;
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
      std::string userId) override;
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId, bool includeFinalAdvance) override;

  z7_resume_fixtures::PendingCase hold;
  // When set, the resume answers this instead (a hold from RESERVED).
  std::optional<Json> resumeAnswer;
  // The challenge asks for an e-mail code; the first `rejectedCodes` context
  // requests are refused with 403 "email_confirmation_rejected".
  bool emailConfirmationRequired = false;
  int rejectedCodes = 0;
  // The e-mail code of each context request.
  std::vector<std::optional<std::string>> contextCodes;
  std::vector<std::string> calls;
  // The session token of every call that carries one, in order.
  std::vector<std::string> sessionTokens;
  std::vector<std::optional<std::string>> terminalChallenges;
  // The receipt the finalize was given (payload as sent), once finalized.
  std::optional<Json> finalizedReceipt;
};

// The app server's side of an expired-onboarding completion: it authorizes
// the completion of the hold from RESERVED at revision 1 with the shared
// fixture's binding and a complete_expired_onboarding request of its own,
// commits the receipt it is handed, and reads that completion back.
class ScriptedExpiredOnboardingServer final : public Z7ExpiredOnboardingServer {
 public:
  QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                               std::optional<std::string> emailOtp, std::int64_t expectedRevision,
                                               std::string operationId, std::string sessionToken,
                                               std::optional<std::string> stepUpAccessToken,
                                               std::string userId) override;
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                              std::string sessionToken, std::optional<std::string> stepUpAccessToken,
                                              std::string userId) override;
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                    std::optional<std::string> stepUpAccessToken,
                                                    std::string userId) override;

  // The twelve-member binding and the Key Authority body it authorizes.
  Json binding() const;
  std::string keyAuthorityBody() const;

  std::vector<std::string> calls;
  std::optional<Json> committed;
};

// A real device-bound session runtime over in-memory stores, for the root
// rigs: the account's stored session is written as the active user's and the
// runtime bootstrapped from it.
struct RootStoredSessionRuntime {
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  InMemorySecureStore secureStore{secureBacking};
  InMemoryPreferencesStore preferences{preferenceBacking};
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{secureStore, native};
  SystemSecureRandom random;
  std::shared_ptr<SecureDeviceSigningKeyStore> runtimeKeys;
  std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> runtime;
  // The session the bootstrap answered.
  std::optional<ZelvaneRuntimeSession> initial;

  // Stores the session of `token` (issued now, with the owner's e-mail) and
  // bootstraps the runtime on `scheduler`.
  void bootstrap(const ZelvaneUserSessionToken& token, VirtualScheduler& scheduler);
};

// The mount's services over the fake native bridge `bridge` (each bridge
// made counted in `bridgesMade`) and the fake Key Authority `ka`, whose
// receipt key the pins name, on `scheduler` and its clock.
std::shared_ptr<Z7KeyAuthorityMountServices> fakeKeyAuthorityMountServices(
    std::shared_ptr<Z7KeyAuthorityAppServer> appServer, std::shared_ptr<FakeDeviceSigningKeyStore> signingKeys,
    std::shared_ptr<FakeKeyAuthorityBridgeState> bridge, int& bridgesMade, FakeKeyAuthority& ka,
    VirtualScheduler& scheduler, SecureRandom& random);

class RootTerminalRig : public RootStoredSessionRuntime {
 public:
  static constexpr char kBearer[] = "z1.aGVhZA.c2ln";
  static constexpr char kStepUp[] = "terminal-step-up";

  RootTerminalRig();
  ~RootTerminalRig();

  RootStateRig base;
  ZelvaneAppRootState& root() { return *base.root; }
  VirtualScheduler& scheduler() { return base.scheduler; }

  // The Key Authority side of the mount.
  FakeKeyAuthority ka{base.scheduler.clock(), base.scheduler};
  Bytes deviceSeed = Bytes(32, 0x4d);
  std::shared_ptr<FakeDeviceSigningKeyStore> mountKeys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<FakeKeyAuthorityBridgeState> bridge = std::make_shared<FakeKeyAuthorityBridgeState>();
  int bridgesMade = 0;

  // The app server, the readback and the local state.
  std::shared_ptr<TerminalHoldAppServer> server = std::make_shared<TerminalHoldAppServer>();
  std::shared_ptr<ScriptedExpiredOnboardingServer> expiredServer = std::make_shared<ScriptedExpiredOnboardingServer>();
  ZelvaneZ7RuntimeReadback readback;
  std::vector<std::string> readbackReads;  // "<token> <user>"
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys;
  std::shared_ptr<SecureZ7OwnerKeyOperationJournal> journal;
  std::shared_ptr<SecureZ7ExpiredOnboardingJournal> expiredJournal;

  // The held operation's candidate staged and its journal record written.
  void stageHeldOnboarding();
  // A hold from RESERVED (at revision 1) answered with `serverNow`, its
  // candidate staged and its journal record written; the Key Authority's
  // terminal receipt is given the members the completion record carries.
  void stageReservedHold(const std::string& serverNow);
  bool expiredJournaled();
  bool staged();
  bool journaled();

  template <typename T>
  T run(QCoro::Task<T> task) {
    return base.scheduler.runTaskUntilIdle(std::move(task));
  }
};

}  // namespace zelvane::test
