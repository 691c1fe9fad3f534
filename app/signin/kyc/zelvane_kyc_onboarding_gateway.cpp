/*
 * Links the identity-verification screen to the device-bound session runtime and the API client.
 * The gateway wraps the runtime's own continuation in one that also holds a client. Both server
 * calls take the same path: check the session, copy its user id and token, then let the client run
 * the request inside its own continuation wrapper. The session is looked up afresh rather than
 * kept, so a sign-out or a vault lock shows at the next lookup. A caller bootstraps first, begins
 * a continuation with that session, makes its calls and closes it.
 */
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway.h"

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

class RuntimeContinuation final : public ZelvaneKycSessionContinuation {
 public:
  RuntimeContinuation(std::shared_ptr<ZelvaneInitializationSessionContinuation> inner, ZelvaneApiClient apiClient)
      : inner_(std::move(inner)), apiClient_(std::move(apiClient)) {}

  std::optional<ZelvaneRuntimeSession> currentSession() const override {
    // A vault-locked session is left out here, so callers need one check for signed out, replaced
    // and locked alike.
    return inner_->resolveCurrentSession(/*includeVaultLocked=*/false);
  }
  void close() override { inner_->close(); }

  QCoro::Task<KycProviderSession> kycStart(std::string idempotencyKey, std::string localeTag) override {
    const ZelvaneRuntimeSession session = requireSession();
    const std::string userId = session.userId();
    const std::string token = session.sessionToken();
    // Captures copies, so the request owns its key, locale and credentials while the coroutine is
    // suspended. User id and token come from one snapshot and belong together.
    auto operation = [idempotencyKey, localeTag, token, userId](ZelvaneApiClient scoped) {
      return scoped.kycStart(idempotencyKey, localeTag, KycPurpose::onboarding, token, userId);
    };
    co_return co_await apiClient_.withInitializationSessionContinuation(userId, token, resolver(), operation);
  }

  QCoro::Task<KycProfile> getKycProfile() override {
    const ZelvaneRuntimeSession session = requireSession();
    const std::string userId = session.userId();
    const std::string token = session.sessionToken();
    auto operation = [token, userId](ZelvaneApiClient scoped) { return scoped.getKycProfile(token, userId); };
    co_return co_await apiClient_.withInitializationSessionContinuation(userId, token, resolver(), operation);
  }

 private:
  // Throws before the client is reached, so nothing is sent without a session.
  ZelvaneRuntimeSession requireSession() const {
    std::optional<ZelvaneRuntimeSession> session = currentSession();
    if (!session) throw StateError("Identity verification session was superseded.");
    return *session;
  }
  // The token of the current session at each request; a superseded session fails the request.
  std::function<std::string()> resolver() const {
    // Captures the inner continuation instead of `this`, so the returned function can outlive this
    // object.
    std::shared_ptr<const ZelvaneInitializationSessionContinuation> inner = inner_;
    return [inner] {
      std::optional<ZelvaneRuntimeSession> session = inner->resolveCurrentSession(/*includeVaultLocked=*/false);
      if (!session) throw StateError("Identity verification session was superseded.");
      return session->sessionToken();
    };
  }

  std::shared_ptr<ZelvaneInitializationSessionContinuation> inner_;
  ZelvaneApiClient apiClient_;
};

}  // namespace

RuntimeZelvaneKycOnboardingGateway::RuntimeZelvaneKycOnboardingGateway(ZelvaneDeviceBoundSessionRuntime& runtime,
                                                                       ZelvaneApiClient apiClient)
    : runtime_(runtime), apiClient_(std::move(apiClient)) {}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> RuntimeZelvaneKycOnboardingGateway::ensureBootstrapped() {
  return runtime_.ensureBootstrapped();
}

std::shared_ptr<ZelvaneKycSessionContinuation> RuntimeZelvaneKycOnboardingGateway::beginContinuation(
    const ZelvaneRuntimeSession& session) {
  std::shared_ptr<ZelvaneInitializationSessionContinuation> inner = runtime_.beginInitializationContinuation(session);
  // Null is passed on unwrapped: callers test the pointer, and a wrapper around null would fail at
  // its first use.
  if (!inner) return nullptr;
  return std::make_shared<RuntimeContinuation>(std::move(inner), apiClient_);
}

}  // namespace zelvane
