// The identity-verification return screen over the real session runtime on
// in-memory stores and the real API client whose transport answers with the
// test's literal profiles, on virtual time; the view model, the recovery
// callbacks and the route changes are recorded. For the screen's tests.
#pragma once

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store_fake.h"
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "tests/support/scripted_api_client.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::test {

using session_test::kUserA;

// Where virtual time begins. kReconciled2 lies 20 seconds after it, between the polls at 15 s and
// 30 s, and kReconciled1 about a month before it.
inline const UtcInstant kKycStart = *parseIso8601("2029-12-31T12:00:00Z");
// fetches() compares whole request lines with this, so the method and the path must both match;
// the id is the one profileJson writes as user_id.
inline const std::string kProfilePath = "GET /v1/users/11111111-1111-4111-8111-111111111111/kyc-profile";
// Version 1 is both the default of profileJson and the baseline storeIntent writes, so a default
// answer does not count as advanced.
inline constexpr char kVersion1[] = "aaaaaaaa-aaaa-4aaa-8aaa-000000000001";
inline constexpr char kVersion2[] = "aaaaaaaa-aaaa-4aaa-8aaa-000000000002";
// Two keys tell a stored intent from its replacement, the comparison pollKycProfile makes before
// it clears one.
inline constexpr char kIntentKey[] = "cccccccc-cccc-4ccc-8ccc-000000000001";
inline constexpr char kNewerIntentKey[] = "cccccccc-cccc-4ccc-8ccc-000000000002";
inline constexpr char kReconciled1[] = "2029-12-01T09:00:00Z";
inline constexpr char kReconciled2[] = "2029-12-31T12:00:20Z";

// The server's profile of account A, as the server writes it: the status,
// the current identity's version and reconciliation time, and optionally an
// identity update under way for `pendingPurpose`.
inline std::string profileJson(const std::string& status, const std::string& versionId = kVersion1,
                               const std::string& reconciledAt = kReconciled1, const std::string& pendingPurpose = "") {
  // Unquoted, so that without a purpose the field is a JSON null and not a string.
  std::string pending = "null";
  if (!pendingPurpose.empty()) {
    pending = R"({"purpose":")" + pendingPurpose +
              R"(","generation":2,"intent_state":"PROCESSING","version_state":"IN_REVIEW",)"
              R"("archive_sync_state":"PENDING","updated_at":"2029-12-31T11:59:00Z"})";
  }
  // The arguments go in unescaped, so they must not contain quotes or backslashes. Passing
  // kVersion2 with kReconciled2 gives an identity that has advanced past storeIntent's baseline.
  return R"({"user_id":"11111111-1111-4111-8111-111111111111","status":")" + status +
         R"(","provider":"stripe_identity","source":"stripe_identity","assurance_level":"high",)"
         R"("verification_country":"IT","document_type":"passport","verification_check_document":true,)"
         R"("verification_check_id_number":true,"verification_check_selfie":true,)"
         R"("verified_at":"2029-12-01T08:00:00Z","expires_at":null,"updated_at":"2029-12-31T11:00:00Z",)"
         R"("routing_country":"IT","current_identity":{"state":"CURRENT","archive_sync_state":"SYNCED",)"
         R"("version_id":")" +
         versionId + R"(","generation":1,"archive_reconciled_at":")" + reconciledAt +
         R"(","verified_at":"2029-12-01T08:00:00Z","document_expires_at":"2034-01-01T00:00:00Z",)"
         R"("fields":[{"name":"first_name","value":"Anna","provenance":"verified"}]},"pending_identity":)" +
         pending + "}";
}

// The view model's part: it keeps every profile it is given.
struct FakeViewModel {
  ZelvaneKycProfileState profile = ZelvaneKycProfileState::pending();
  bool onboarded = false;
  int completions = 0;
  int updates = 0;
  // Runs after each adopted profile with its count.
  std::function<void(int)> afterUpdate;

  // The callbacks capture `this`, so the fake must stay in place and outlive the screen that uses
  // them.
  KycCallbackViewModel bind() {
    KycCallbackViewModel model;
    model.kycProfile = [this] { return profile; };
    model.updateKycProfile = [this](const ZelvaneKycProfileState& next) {
      profile = next;
      ++updates;
      // Called once the profile is stored but before the poll reads it back, so a test can step in
      // at an exact poll: a count of 2 is the second fetch.
      if (afterUpdate) afterUpdate(updates);
    };
    model.onboardingComplete = [this] { return onboarded; };
    model.completeOnboarding = [this] {
      ++completions;
      // Later runs then find onboarding done, so a second success adds no completion.
      onboarded = true;
    };
    return model;
  }
};

// The inputs hold pointers to members and lambdas that capture `this`, so a rig must stay where it
// was built.
struct KycCallbackRig {
  struct Options {
    bool session = true;
    std::string route = "/kyc/callback";
    std::string language = "en";
  };

  // Delegates instead of using a default argument: the member initializers of the nested Options
  // cannot be used there until the enclosing class is complete.
  KycCallbackRig() : KycCallbackRig(Options{}) {}
  explicit KycCallbackRig(Options options) {
    // The record goes in before the runtime is built over the stores. Without it the screen finds
    // no session and turns to the recovery callbacks.
    if (options.session) session_test::storeUngatedRecordOfA(stores);
    runtime = std::make_unique<session_test::SessionRuntimeInstance>(stores);
    ZelvaneKycCallbackInputs inputs;
    inputs.apiClient = api.api.get();
    inputs.runtime = runtime->runtime.get();
    inputs.preferences = &intentPreferences;
    inputs.viewModel = model.bind();
    inputs.locale = ZelvaneLocale(QString::fromStdString(options.language));
    inputs.routeName = options.route;
    inputs.currentRecoveryWaits = [this]() -> QCoro::Task<bool> {
      asked.push_back("current recovery");
      // An empty optional makes the callback fail, which the screen must treat as a no. The
      // question is recorded first, so a failed one still shows in asked.
      if (!recoveryWaits) throw std::runtime_error("journal unreadable");
      co_return *recoveryWaits;
    };
    inputs.level2ResumeAvailable = [this]() -> QCoro::Task<bool> {
      asked.push_back("level 2");
      if (!level2Resumable) throw std::runtime_error("journal unreadable");
      co_return *level2Resumable;
    };
    // Kept with the virtual time elapsed, so a test can check the redirect delay: a success on an
    // instant first fetch is followed by "/" at 900 ms.
    inputs.replaceRoute = [this](const std::string& route) { routes.push_back({route, scheduler.elapsed()}); };
    inputs.scheduler = &scheduler;
    inputs.clock = &scheduler.clock();
    inputs.frames = &frames;
    screen = std::make_unique<ZelvaneKycCallbackScreen>(std::move(inputs));
    QObject::connect(screen.get(), &ZelvaneKycCallbackScreen::changed, [this] {
      const std::string name = screen->stateName().toStdString();
      // Repeats are folded, since the poll shows `processing` again after each fetch that settles
      // nothing: processing, processing, success is kept as two entries.
      if (states.empty() || states.back() != name) states.push_back(name);
    });
  }

  // Queues one answer per expected request; times covers several polls that see the same profile.
  void answer(const std::string& body, int times = 1) {
    for (int i = 0; i < times; ++i) api.server->answer(200, body);
  }
  // Starts the flow directly, without viewShown and its frame, and lets virtual time pass through
  // the waits.
  void run() { scheduler.runTaskUntilIdle(screen->completeCallback()); }
  std::size_t fetches() const {
    std::size_t count = 0;
    for (const std::string& request : api.server->requests()) count += request == kProfilePath ? 1 : 0;
    return count;
  }
  // Reads through a store of the rig's own over the same preferences the screen uses, so it sees
  // what the poll cleared or kept.
  std::optional<ProfileUpdateIntentState> storedIntent() {
    return scheduler.runTaskUntilIdle(intents.read(std::string(kUserA)));
  }
  // Starts writing an intent of account A with the baseline of version 1;
  // the write runs as far as it can at once.
  std::shared_ptr<const TaskOutcome<void>> storeIntent(const std::string& key) {
    return observe(
        intents.write(ProfileUpdateIntentState{key, kVersion1, *parseIso8601(kReconciled1)}, std::string(kUserA)));
  }

  // Declared first because the API client and the screen use it; members are destroyed in reverse
  // order, so it goes last.
  VirtualScheduler scheduler{kKycStart};
  SteppedFrameScheduler frames;
  test::ScriptedApiClient api{scheduler};
  session_test::SessionStores stores;
  std::unique_ptr<session_test::SessionRuntimeInstance> runtime;
  InMemoryPreferencesStore intentPreferences;
  SharedPreferencesProfileUpdateIntentStateStore intents{intentPreferences};
  FakeViewModel model;
  // Both default to no, so a run without a session ends in `needsSignIn`.
  std::optional<bool> recoveryWaits = false;
  std::optional<bool> level2Resumable = false;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, Duration>> routes;
  std::vector<std::string> states;
  // Declared last and so destroyed first, while the services it points to still exist.
  std::unique_ptr<ZelvaneKycCallbackScreen> screen;
};

}  // namespace zelvane::test
