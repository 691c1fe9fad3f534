// What the identity-verification onboarding screen asks of the device-bound
// session and the app's server, behind one seam: the session for a step, a
// continuation pinned to it, and the two server calls made inside that
// continuation. The app's implementation runs on the session runtime and the
// API client; tests script their own.
#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

#include "app/api/account/kyc_profile.h"
#include "app/api/account/kyc_provider_session.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_runtime_session.h"

namespace zelvane {

class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneInitializationSessionContinuation;

// One session pinned for one step. Once it is no longer the runtime's
// current session (a sign-out, a session change) `currentSession` gives
// none and the calls fail.
class ZelvaneKycSessionContinuation {
 public:
  virtual ~ZelvaneKycSessionContinuation() = default;
  // The session to use now (a vault-locked one does not count), or none.
  virtual std::optional<ZelvaneRuntimeSession> currentSession() const = 0;
  virtual void close() = 0;
  // POST .../kyc/start for the purpose ONBOARDING with the current session's token.
  virtual QCoro::Task<KycProviderSession> kycStart(std::string idempotencyKey, std::string localeTag) = 0;
  // GET .../kyc-profile with the current session's token.
  virtual QCoro::Task<KycProfile> getKycProfile() = 0;
};

class ZelvaneKycOnboardingGateway {
 public:
  virtual ~ZelvaneKycOnboardingGateway() = default;
  // The live session, or the one restored from the record; none without one.
  virtual QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrapped() = 0;
  // A continuation pinned to `session`, or null when it is not the runtime's session.
  virtual std::shared_ptr<ZelvaneKycSessionContinuation> beginContinuation(const ZelvaneRuntimeSession& session) = 0;
};

// Over the session runtime and the API client: each call runs inside the
// client's initialization-session continuation with the user id and token of
// the continuation's current session, and a token source that asks for the
// current session again at every request. The runtime must outlive this.
class RuntimeZelvaneKycOnboardingGateway final : public ZelvaneKycOnboardingGateway {
 public:
  RuntimeZelvaneKycOnboardingGateway(ZelvaneDeviceBoundSessionRuntime& runtime, ZelvaneApiClient apiClient);

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrapped() override;
  std::shared_ptr<ZelvaneKycSessionContinuation> beginContinuation(const ZelvaneRuntimeSession& session) override;

 private:
  ZelvaneDeviceBoundSessionRuntime& runtime_;
  ZelvaneApiClient apiClient_;
};

}  // namespace zelvane
