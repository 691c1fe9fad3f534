// The application root's state over fakes on virtual time: a VirtualScheduler
// (its clock is the root's clock), an in-memory secure store, and the real
// hosted-auth client over a scripted hosted-auth service whose answers are
// the test's own literal texts, each after a chosen virtual delay.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/lifecycle/account_closure_markers.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/screen_kit/frame_scheduler_fake.h"

namespace zelvane::test {

// The hosted-auth service as the rig's client sees it: each request takes
// the next scripted answer, given after its delay; with none left the
// request fails as a refused connection.
class ScriptedHostedAuthService final : public HttpClient {
 public:
  struct Answer {
    Duration delay{0};
    int statusCode = 200;
    std::string body;
    bool networkFailure = false;
  };

  explicit ScriptedHostedAuthService(Scheduler& scheduler) : scheduler_(scheduler) {}

  void answer(int statusCode, std::string body, Duration delay = Duration(0)) {
    answers_.push_back(Answer{delay, statusCode, std::move(body), false});
  }
  void failNetwork(Duration delay = Duration(0)) { answers_.push_back(Answer{delay, 0, {}, true}); }

  // Method and path with query of every request, in order.
  const std::vector<std::string>& requests() const { return requests_; }
  const std::vector<std::string>& requestBodies() const { return requestBodies_; }

  QCoro::Task<HttpResponse> send(HttpRequest request) override;

 private:
  Scheduler& scheduler_;
  std::deque<Answer> answers_;
  std::vector<std::string> requests_;
  std::vector<std::string> requestBodies_;
};

// The stores a closed account's purge reaches, as records of what was asked:
// each call appends "<boundary> <account>" to `calls` (the installation key
// adds "<device id>/<generation>/<client install id>"); a boundary named in
// `failing` fails; every boundary first waits `delay` of virtual time.
class RecordingClosedAccountStores {
 public:
  explicit RecordingClosedAccountStores(Scheduler& scheduler) : scheduler_(scheduler) {}

  std::vector<std::string> calls;
  std::set<std::string> failing;
  Duration delay{0};
  std::set<std::string> runtimeHeldAccounts;
  std::optional<ZelvaneRuntimeSession> currentSession;
  std::map<std::string, DeviceSigningKeyMetadata> signingKeyMetadata;
  std::optional<PendingProfileLocale> pendingProfileLocale;

  ClosedAccountPurgeBoundaries boundaries();

 private:
  QCoro::Task<void> step(std::string name, std::string detail);
  QCoro::Task<std::optional<DeviceSigningKeyMetadata>> readMetadata(std::string account);
  QCoro::Task<std::optional<PendingProfileLocale>> readPendingLocale();
  QCoro::Task<bool> replacePendingLocale(PendingProfileLocale expected,
                                         std::optional<PendingProfileLocale> replacement);

  Scheduler& scheduler_;
};

class RootStateRig {
 public:
  // 2027-01-15T08:00:00Z
  static constexpr std::int64_t kStartSeconds = 1'768'464'000;

  RootStateRig();
  ~RootStateRig();

  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStartSeconds)};
  std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
  std::shared_ptr<ScriptedHostedAuthService> hostedAuth = std::make_shared<ScriptedHostedAuthService>(scheduler);
  std::shared_ptr<ZelvaneSupabaseAuthClient> supabaseAuth;
  SteppedFrameScheduler frames;
  RecordingClosedAccountStores closedAccountStores{scheduler};
  // The closure markers over plain preferences; the server answers each
  // query with `closureRecorded` after `closureQueryDelay`, or fails when
  // `closureQueryFails`.
  InMemoryPreferencesStore preferences;
  ScriptedSecureRandom random;
  bool closureRecorded = true;
  bool closureQueryFails = false;
  Duration closureQueryDelay{0};
  int closureQueries = 0;
  std::unique_ptr<AccountClosureMarkers> closureMarkers;
  ZdsSnackBarMessenger messenger;
  bool admissionPresentable = true;
  std::unique_ptr<ZelvaneAppRootState> root;
  int rootChanges = 0;

  UtcInstant now() const { return scheduler.clock().now(); }
  // The stored entries of the secure store, read directly.
  const std::map<std::string, std::string>& storedEntries() const { return secureStore->backing()->entries; }
  std::optional<std::string> storedHostedAuthSession() const;
  void storeHostedAuthSession(const std::string& text);

 private:
  QCoro::Task<bool> answerClosureQuery();
};

// A JWT-shaped access token with the given payload JSON text (unsigned: the
// root reads it without verifying).
std::string accessTokenWithPayload(const std::string& payloadJson);

}  // namespace zelvane::test
