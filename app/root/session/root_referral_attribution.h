// The invite code a person arrived with: kept pending on the device through
// sign-up and identity verification, and attributed to the account at the
// server as soon as a signed-in session exists. A pending attribution is
// retried after every authentication and bootstrap hydration and just before
// identity verification starts. Codes the server refuses for good are
// dropped; for the three "not accepted" reasons the person is told once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootReferralAttribution {
 public:
  static constexpr Duration kServerCallLimit = std::chrono::seconds(120);

  explicit RootReferralAttribution(RootContext& context);
  RootReferralAttribution(const RootReferralAttribution&) = delete;
  RootReferralAttribution& operator=(const RootReferralAttribution&) = delete;

  // Keeps the code of a "/register?ref=..." route: pending while signed out
  // (never replacing a pending code), submitted at once while signed in.
  void captureReferralRoute(const std::string& routeName);
  // Ends when the submission has ended; never fails. A failure that is not
  // a refusal for good leaves the code pending for the next attempt.
  QCoro::Task<void> submitPendingReferralAttribution(ZelvaneRuntimeSession session, std::int64_t generation,
                                                     std::optional<std::string> linkCode = std::nullopt);
  // Before identity verification: the submission for the current session,
  // waited for at most 120 s (it goes on by itself after that).
  QCoro::Task<void> retryPendingReferralBeforeKyc();

 private:
  QCoro::Task<void> submit(ZelvaneRuntimeSession session, std::int64_t generation, std::optional<std::string> linkCode);

  RootContext& context_;
};

}  // namespace zelvane
