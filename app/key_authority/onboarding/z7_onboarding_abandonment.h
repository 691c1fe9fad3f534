// Throwing away an interrupted onboarding: the app server and the Key
// Authority both abandon the reserved candidate, and the app server records
// the Key Authority's receipt. Abandoning must work while the account is not
// ready for ordinary Key Authority work (its owner key was never committed),
// so it has its own narrow mount: it accepts exactly the interrupted
// onboarding states and builds one runtime, one Key Authority client and the
// abandonment callbacks over them. The receipt key must be pinned in this
// build, as for every mount. One handle serves one abandonment; the caller
// disposes it after the work, on success and on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/onboarding/zelvane_onboarding_records.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/scheduler.h"
#include "app/core/bytes.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/native/key_authority_runtime.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/key_authority/z7_key_authority_step_up.h"

namespace zelvane {

class ZelvaneApiClient;

inline constexpr char kZ7OnboardingAbandonmentUnavailable[] = "Z7 onboarding abandonment authority is unavailable.";
inline constexpr char kZ7OnboardingAbandonmentSessionKeyRequired[] =
    "Z7 onboarding abandonment requires the active session-bound Z2 signing key.";
inline constexpr char kZ7OnboardingAbandonmentDiffers[] =
    "Onboarding abandonment authorization differs from the interrupted operation.";
inline constexpr char kZ7OnboardingAbandonmentReceiptNotCommitted[] =
    "Zelvane did not commit the exact Key Authority abandonment receipt.";

// The app server's two abandonment calls; the port over the API client
// forwards them.
class Z7OnboardingAbandonmentApi {
 public:
  virtual ~Z7OnboardingAbandonmentApi() = default;
  virtual QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeZ7OnboardingAbandonment(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeZ7OnboardingAbandonment(
      std::string authorizationChallengeId, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) = 0;
};

// The port over the app's API client, which it shares.
std::shared_ptr<Z7OnboardingAbandonmentApi> createZ7OnboardingAbandonmentApi(
    std::shared_ptr<const ZelvaneApiClient> client);

// The app-server side of an abandonment: a signed challenge of the
// "onboarding-abandonment" chain with the e-mail step-up around the
// authorization post, and the finalize.
class Z7OnboardingAbandonmentBoundary {
 public:
  // The server, the API and the clock outlive every call.
  Z7OnboardingAbandonmentBoundary(std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                  std::shared_ptr<Z7OnboardingAbandonmentApi> api, const Clock& clock)
      : server_(std::move(server)), api_(std::move(api)), clock_(&clock) {}

  QCoro::Task<ZelvaneZ7OnboardingAbandonmentAuthorization> authorizeOnboardingAbandonment(
      std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver resolver, std::int64_t expectedRevision,
      std::string operationId, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

  QCoro::Task<ZelvaneZ7OnboardingAbandonment> finalizeOnboardingAbandonment(
      std::string authorizationChallengeId, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

 private:
  std::shared_ptr<Z7KeyAuthorityAppServer> server_;
  std::shared_ptr<Z7OnboardingAbandonmentApi> api_;
  const Clock* clock_;
};

class Z7OnboardingAbandonmentCallbacks : public std::enable_shared_from_this<Z7OnboardingAbandonmentCallbacks> {
 public:
  struct Options {
    // Shown the private copy of the Key Authority body once it has been
    // zeroed, before it is freed (tests read the bytes).
    std::function<void(ByteView)> bodyCopyInspector;
  };

  // The clock and the scheduler outlive the callbacks.
  static std::shared_ptr<Z7OnboardingAbandonmentCallbacks> create(std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                                                  std::shared_ptr<Z7OnboardingAbandonmentApi> api,
                                                                  std::shared_ptr<KeyAuthorityClient> keyAuthority,
                                                                  const Clock& clock, Scheduler& scheduler,
                                                                  Options options = {});

  // Authorizes at the app server, checks that the binding is the interrupted
  // operation's ("Onboarding abandonment authorization differs from the
  // interrupted operation."), posts the server-authored body to the Key
  // Authority and finalizes at the app server, each with the bounded retries
  // of the canonical posts within 480 s of the authorization. The app server
  // must hold the very receipt the Key Authority gave ("Zelvane did not
  // commit the exact Key Authority abandonment receipt."). The body copy is
  // zeroed however it ends; the session is checked before and after every
  // step.
  QCoro::Task<ZelvaneZ7OnboardingAbandonment> abandonInterruptedOnboarding(
      ZelvaneEmailOtpResolver emailOtpResolver, std::int64_t expectedRevision, std::string idempotencyKey,
      std::string operationId, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId);

  const std::shared_ptr<KeyAuthorityClient>& keyAuthorityClient() const { return keyAuthority_; }

 private:
  Z7OnboardingAbandonmentCallbacks(std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                   std::shared_ptr<Z7OnboardingAbandonmentApi> api,
                                   std::shared_ptr<KeyAuthorityClient> keyAuthority, const Clock& clock,
                                   Scheduler& scheduler, Options options)
      : boundary_(std::move(server), std::move(api), clock),
        keyAuthority_(std::move(keyAuthority)),
        clock_(clock),
        scheduler_(scheduler),
        options_(std::move(options)) {}

  Z7OnboardingAbandonmentBoundary boundary_;
  std::shared_ptr<KeyAuthorityClient> keyAuthority_;
  const Clock& clock_;
  Scheduler& scheduler_;
  Options options_;
};

class MountedZ7OnboardingAbandonmentAuthority {
 public:
  MountedZ7OnboardingAbandonmentAuthority(std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks,
                                          std::shared_ptr<KeyAuthorityRuntime> runtime)
      : callbacks_(std::move(callbacks)), runtime_(std::move(runtime)) {}

  const std::shared_ptr<Z7OnboardingAbandonmentCallbacks>& callbacks() const { return callbacks_; }
  const std::shared_ptr<KeyAuthorityRuntime>& runtime() const { return runtime_; }
  // Disposes the runtime (a second call does nothing more).
  void dispose() { runtime_->dispose(); }

 private:
  std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks_;
  std::shared_ptr<KeyAuthorityRuntime> runtime_;
};

// The states the mount accepts, in this order, each failing with
// ZelvaneApiConfigurationException:
//  1. runtime READY and protocol ready;
//  2. account OPERATION_PENDING or SAFETY_HOLD, no legacy material, the
//     account fresh (generation 0, no owner key) or the activated pair of
//     its onboarding candidate (generation 1, that owner key, the operation
//     HETZNER_ACTIVATED or SAFETY_HOLD), an active onboarding operation;
//  3. the operation not COMMITTED ("Z7 onboarding abandonment authority is
//     unavailable." for all three);
//  then the checks of every mount (requireZ7KeyAuthorityMountPreconditions:
//  the pinned receipt key, the session-bound device key with this
//  abandonment's own message, the endpoint). A failure after the runtime
//  exists disposes it before it passes on.
void requireZ7OnboardingAbandonmentState(const ZelvaneZ7RuntimeReadback& readback);

QCoro::Task<std::shared_ptr<MountedZ7OnboardingAbandonmentAuthority>> mountZ7OnboardingAbandonmentAuthority(
    Z7KeyAuthorityMountServices services, std::shared_ptr<Z7OnboardingAbandonmentApi> abandonmentApi,
    ZelvaneZ7RuntimeReadback readback, ZelvaneRuntimeSession session,
    Z7OnboardingAbandonmentCallbacks::Options options = {});

}  // namespace zelvane
