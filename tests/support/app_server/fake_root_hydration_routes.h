// The reads of the root's hydration on the fake app server, beside the user,
// preferences and devices routes it has: the identity-verification profile,
// the heartbeat, the beneficiaries and the key-protocol runtime readback of
// each user, as literal JSON texts the test sets (a user without one gets
// 404). `beforeAnswer`, when set, runs with the route's name ("kyc-profile",
// "heartbeat", "beneficiaries", "runtime") before the answer is built, so a
// test can act in the middle of a run (sign out, rotate, let time pass).
//
// Errors and unusual statuses come from FakeAppServer::enqueueAnswer.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/support/app_server/fake_app_server.h"

namespace zelvane::test {

class FakeRootHydrationRoutes {
 public:
  // Installs the four routes; they capture this object, which must outlive
  // every request the server answers.
  explicit FakeRootHydrationRoutes(FakeAppServer& server);

  std::map<std::string, std::string> kycProfiles;    // user id -> JSON text
  std::map<std::string, std::string> heartbeats;     // user id -> JSON text
  std::map<std::string, std::string> beneficiaries;  // user id -> JSON array text
  std::map<std::string, std::string> readbacks;      // user id -> JSON text
  std::function<void(const std::string& route)> beforeAnswer;

  // A verified profile (status and source as given) with a reconciled
  // current identity of `versionId`, reconciled at `reconciledAt`.
  static std::string kycProfileText(const std::string& userId, const std::string& status, const std::string& source,
                                    const std::string& versionId = "v1",
                                    const std::string& reconciledAt = "2026-01-10T09:00:00Z");
  // Last check-in 2026-01-14T08:00:00Z, next 2026-02-13T08:00:00Z.
  static std::string heartbeatText(const std::string& userId, int frequencyDays, int ownerReleaseGeneration);
  // One beneficiary per name, 25 per cent each, no allocations.
  static std::string beneficiariesText(const std::vector<std::string>& names);
  // A consistent readback of the account state ("CURRENT", "PRE_CUTOVER",
  // "ONBOARDING_REQUIRED", "LEGACY_CUTOVER_REQUIRED", "OPERATION_PENDING",
  // "SAFETY_HOLD"); before the cut-over `legacyReleaseMaterial` says whether
  // the server holds legacy release material.
  static std::string readbackText(const std::string& accountState, bool legacyReleaseMaterial = false);

 private:
  LoopbackHttpResponse answer(const std::string& route, const std::map<std::string, std::string>& texts,
                              const std::string& userId);
};

}  // namespace zelvane::test
