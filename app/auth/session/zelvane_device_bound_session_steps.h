// The five server exchanges the device-bound session runtime is built with,
// as function values with named parameters. `fromEnvironment` builds them
// from the API client; tests may give their own. Each answers an issued
// session token or, where stated, none.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/auth/zelvane_client_device_identity.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"

namespace zelvane {

class ZelvaneApiClient;
class Z7OnboardingRestartIntent;
class Clock;

// The initial registration of an unbound installation key.
struct ZelvaneDeviceRegistrationStepRequest {
  std::string userId;
  ZelvaneClientDeviceIdentity identity;
  std::string supabaseAccessToken;
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver;
};

// The resumption of a registration left between signing and confirmation.
struct ZelvaneRegistrationReconcileStepRequest {
  std::string userId;
  std::string supabaseAccessToken;
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver;
};

// A session for a device that is already bound.
struct ZelvaneSessionIssueStepRequest {
  std::string userId;
  std::string deviceId;
  std::string supabaseAccessToken;
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver;
};

// A new token of a session family after a local unlock.
struct ZelvaneLocalContinuationStepRequest {
  std::string userId;
  std::string deviceId;
  std::string familyId;
  std::string supabaseAccessToken;
};

struct ZelvaneDeviceBoundSessionSteps {
  // The token issued with the registration, or none.
  std::function<QCoro::Task<std::optional<ZelvaneUserSessionToken>>(ZelvaneDeviceRegistrationStepRequest)>
      registerDevice;
  // The token of a resumed registration, or none.
  std::function<QCoro::Task<std::optional<ZelvaneUserSessionToken>>(ZelvaneRegistrationReconcileStepRequest)>
      reconcileRegistration;
  std::function<QCoro::Task<ZelvaneUserSessionToken>(ZelvaneSessionIssueStepRequest)> issueSession;
  std::function<QCoro::Task<ZelvaneUserSessionToken>(ZelvaneSessionIssueStepRequest)> issueSessionAfterRegistration;
  std::function<QCoro::Task<ZelvaneUserSessionToken>(ZelvaneLocalContinuationStepRequest)> continueLocalUnlock;
};

// The steps over the server's endpoints:
// - issue: a session challenge (with the access chain "prefer" right after a
//   registration), signed by the bound key, completed with the owner's e-mail
//   code when the challenge asks for one;
// - registration: a "register_initial" challenge for the identity's key
//   (flagged as an onboarding restart when `restartIntent` is armed for the
//   account), signed as a candidate and completed with the e-mail code; the
//   session the answer may carry is the result;
// - reconcile: the server's reconciliation, whose e-mail codes come from the
//   resolver (counting its prompts from 1; no answer is a cancellation);
// - local continuation: the continuation of a family for a local unlock.
// The client, the clock and the intent (may be null) must outlive the steps.
ZelvaneDeviceBoundSessionSteps zelvaneDeviceBoundSessionStepsFor(const ZelvaneApiClient& apiClient, const Clock& clock,
                                                                 Z7OnboardingRestartIntent* restartIntent);

}  // namespace zelvane
