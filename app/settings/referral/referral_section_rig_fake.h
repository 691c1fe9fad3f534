// The referral section over the real device-bound runtime of the lease rig,
// the real API client (its transport answers with the test's literal lines)
// and the real pending-code store, with a fake clipboard and share sheet; on
// the rig's virtual time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/sharing/clipboard_fake.h"
#include "app/platform/sharing/share_sheet_fake.h"
#include "app/settings/referral/referral_section.h"
#include "tests/support/rigs/root_lease_rig.h"
#include "tests/support/scripted_api_client.h"

namespace zelvane::test {

using namespace std::chrono_literals;

inline const std::string kUser = "11111111-1111-4111-8111-111111111111";
// These strings are built at start-up in the order they are defined, so kUser has to stay above
// this line, and this line above the three request lines that extend it.
inline const std::string kReferralPath = "/v1/users/" + kUser + "/referral";
inline const std::string kGet = "GET " + kReferralPath;
inline const std::string kPut = "PUT " + kReferralPath + "/attribution";
inline const std::string kPost = "POST " + kReferralPath + "/code";
inline const char* kNoInvite = R"({"retail":false,"invited_count":0})";
inline const char* kOwnInvite = R"({"retail":true,"code":"WXYZ2345","invited_count":3})";
// An attribution that is not locked leaves the code form on offer, while the locked one below
// replaces it with the applied code.
inline const char* kAppliedOpen =
    R"({"retail":false,"invited_count":0,"attribution":{"code":"ABCD2345","locked":false}})";
inline const char* kAppliedLocked =
    R"({"retail":true,"invited_count":0,"attribution":{"code":"ABCD2345","locked":true}})";

struct ReferralSectionRig {
  ReferralSectionInputs inputs(bool onboarding = false) {
    ReferralSectionInputs made;
    made.apiClient = client.api.get();
    made.runtime = rig.runtime.get();
    made.authenticationGeneration = generation;
    // The getter reads the rig's field at each call, while the line above copies its value once.
    // Raising generation therefore makes a built section stale until setInputs hands it a fresh
    // inputs().
    made.currentAuthenticationGeneration = [this] { return generation; };
    made.pendingCodes = &codes;
    made.clipboard = &clipboard;
    made.shareSheet = &sheet;
    made.scheduler = &rig.base.scheduler;
    made.publicAppAddress = "https://app.zelvane.example/auth/callback";
    made.onboarding = onboarding;
    return made;
  }
  // Opens the section on the first state the server gives.
  void open(const char* state, bool onboarding = false) {
    // The answer is queued first because the section's constructor starts loading at once.
    server->answer(200, state);
    section = std::make_unique<ReferralSection>(inputs(onboarding));
    settle();
  }
  // One virtual second finishes undelayed answers but leaves one delayed by 5s in flight, which
  // the busy tests rely on.
  void settle(Duration span = 1s) { rig.base.scheduler.advanceBy(span); }
  std::vector<std::string> requests() const {
    std::vector<std::string> paths;
    // The query is cut off so that entries compare equal to kGet, kPut and kPost. Without a '?'
    // find gives npos and the whole request is kept.
    for (const std::string& request : server->requests()) paths.push_back(request.substr(0, request.find('?')));
    return paths;
  }
  std::optional<PendingReferralCode> pending() {
    auto outcome = observe(codes.readPending());
    settle(0s);
    // A read that has not finished after the due work ran gives none, just like an empty store.
    return outcome->done ? *outcome->value : std::nullopt;
  }
  void pend(const std::string& code) {
    observe(codes.save(code, [] { return true; }));
    settle(0s);
  }
  void apply(const QString& typed) {
    section->setCodeText(typed);
    section->applyCode();
    settle();
  }

  // Members are built in this order: the client needs the rig's scheduler, and the store its
  // preferences. The section comes last, so it is destroyed first, while the objects its inputs
  // point to still exist.
  RootLeaseRig rig;
  ScriptedApiClient client{rig.base.scheduler};
  std::shared_ptr<ScriptedHostedAuthService> server = client.server;
  ReferralPendingCodeStore codes{rig.preferences};
  FakeClipboard clipboard;
  FakeShareSheet sheet;
  std::int64_t generation = 1;
  std::unique_ptr<ReferralSection> section;
};

}  // namespace zelvane::test
