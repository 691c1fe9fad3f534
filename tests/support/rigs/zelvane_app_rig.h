// The composition root as the host program builds it, over the loopback
// fakes: a virtual scheduler (its clock is the root's), in-memory secure store
// and preferences that outlive each start (a later start of the same
// installation sees what an earlier one left), stepped frames, the fake app
// server with its session and hydration routes and the fake hosted-auth
// server on 127.0.0.1 (real HTTP), and the host program's channels as fakes
// answering the way the runner does (each call delivered later, from the
// event loop, as the messenger delivers it): the window admission sends one covered,
// visible "initial" event when it connects (after `admissionConnectDelay` of
// virtual time), the preferences channel answers every call with no value
// (after `preferencesDelay`), the other channels answer with no value.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_client_http_client.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/platform/method_channel_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/platform/url_launcher_fake.h"
#include "app/root/zelvane_app.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/app_server/fake_z2_session_routes.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

namespace zelvane::test {

inline constexpr char kAppRigUser[] = "11111111-1111-4111-8111-111111111111";
inline constexpr char kAppRigEmail[] = "owner@example.com";
inline constexpr char kAppRigDevice[] = "55555555-5555-4555-8555-555555555555";

class ZelvaneAppRig {
 public:
  // 2027-01-15T08:00:00Z
  static constexpr std::int64_t kStartSeconds = 1'768'464'000;

  ZelvaneAppRig();
  ~ZelvaneAppRig();
  ZelvaneAppRig(const ZelvaneAppRig&) = delete;
  ZelvaneAppRig& operator=(const ZelvaneAppRig&) = delete;

  VirtualScheduler scheduler{UtcInstant::fromSeconds(kStartSeconds)};
  SystemSecureRandom random;
  std::shared_ptr<InMemorySecureStore::Backing> secureBacking = std::make_shared<InMemorySecureStore::Backing>();
  std::shared_ptr<InMemoryPreferencesStore::Backing> preferenceBacking =
      std::make_shared<InMemoryPreferencesStore::Backing>();
  std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>(secureBacking);
  InMemoryPreferencesStore preferences{preferenceBacking};
  SteppedFrameScheduler frames;
  RecordingUrlLauncher urlLauncher;
  ZelvaneClientUpdateGate gate;

  FakeAppServer server{scheduler.clock()};
  FakeZ2SessionRoutes sessions{server, scheduler.clock()};
  FakeRootHydrationRoutes hydration{server};
  FakeHostedAuthServer hostedAuth{scheduler.clock()};

  Duration admissionConnectDelay{0};
  Duration preferencesDelay{0};
  // The channels the root asked for, by name (they live as long as the app).
  std::map<std::string, FakeMethodChannel*> channels;
  // "channel method" of every call the app made on a channel, in order.
  std::vector<std::string> channelCalls;

  // The settings and the environment `build` gives the root.
  ZelvaneAppSettings settings;
  ZelvaneAppEnvironment environment();
  // A new root over this installation (replacing the one before).
  ZelvaneApp& build();
  ZelvaneApp& app() { return *app_; }
  // Destroys the root and runs what it left to its end.
  void destroy();

  // Runs real I/O and the scheduler's due calls (virtual time standing)
  // until `done` holds; false when the real-time limit ran out first.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Runs real I/O and due calls for a short real time.
  void drain(std::chrono::milliseconds period = std::chrono::milliseconds(200));
  // Moves virtual time by `duration`, a second at a time, with real I/O in between.
  void advanceBy(Duration duration);

  // An earlier start of this installation registered its key for the
  // owner at kAppRigDevice (the server knows the device).
  void bindDevice();
  // The remembered hosted-auth session of the owner at `aal`, with an
  // access token the app server accepts.
  void storeHostedSession(const std::string& aal);

  std::vector<std::string> serverRequests() const;

 private:
  std::unique_ptr<ZelvaneApp> app_;
};

}  // namespace zelvane::test
