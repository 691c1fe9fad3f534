// A base for scripted app servers of the owner-key saga's tests: every call
// of the Key Authority callbacks' server port fails with StateError
// "unused"; a test overrides the calls its scenario makes.
#pragma once

#include <optional>
#include <string>

#include "app/core/errors.h"
#include "app/key_authority/z7_key_authority_app_server.h"

namespace zelvane::test {

// Stops a scenario at the first server call it did not script, instead of letting it go on with a
// made-up answer. None of the bodies holds a co_await or co_return, so they are ordinary functions
// and not coroutines: the error leaves the call itself, before a task exists. The class keeps no
// state and its methods do not use one another, so a derived class can override one of them alone.
class UnusedZ7AppServer : public Z7KeyAuthorityAppServer {
 public:
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain>, std::string, std::optional<std::string>, std::string) override {
    // A caller that awaits the call in the same expression meets the error just as it would meet a
    // failed task's. Code that first stores the task and awaits it later fails already at the
    // call.
    throw StateError("unused");
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string, std::string, std::string, std::optional<DeviceEnrollmentTicket>, std::optional<std::string>,
      std::string, std::string, std::optional<std::string>, std::optional<Json>, std::string,
      std::optional<std::string>, std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string, std::string, std::string,
                                                                        std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt, std::string, std::optional<std::string>,
                                                  DeviceEnrollmentTicket, std::string) override {
    // An acknowledgement answers no value that a test could check, so the throw is what makes an
    // unexpected one show.
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest,
                                                                           std::string, std::optional<std::string>,
                                                                           std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest,
                                                                              std::string, std::optional<std::string>,
                                                                              std::string) override {
    throw StateError("unused");
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(std::string, ZelvaneZ7LifecycleReceiptEnvelope,
                                                                    std::string, std::optional<std::string>,
                                                                    std::optional<std::string>, std::string) override {
    throw StateError("unused");
  }
};

}  // namespace zelvane::test
