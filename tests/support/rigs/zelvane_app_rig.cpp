/*
 * Runs a whole app in a test process against two fake servers, with virtual time for the app and
 * the real Qt event loop for the HTTP traffic. Its environment hands the app pointers into the
 * rig's own members, so the app has to end before they do. Stored state is seeded from outside by
 * writing to the rig's backings, then the app is built and driven by alternating the scheduler's
 * due calls with event processing. Calls the app makes on a channel go through a wrapper to a
 * coroutine that plays the native side, and a shared flag tells that coroutine whether the channel
 * still exists.
 */
#include "tests/support/rigs/zelvane_app_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <coroutine>
#include <cstdlib>
#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/http_client.h"
#include "app/storage/device_signing_key_store.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/earlier_process_start.h"
#include "tests/support/rigs/root_admission_rig.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

namespace {

constexpr char kClientHeader[] = "windows/0.1.0+920";

// A channel as the app owns it: the fake the tests reach through `channels`,
// and a flag that its end clears, since the answer to a call may still be on
// its way when the app and its channels are gone.
class RigChannel final : public MethodChannel {
 public:
  explicit RigChannel(QString name) : fake(std::move(name)) {}
  ~RigChannel() override { *alive = false; }
  QString name() const override { return fake.name(); }
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override {
    return fake.invokeMethod(std::move(method), std::move(arguments));
  }
  void setMethodCallHandler(Handler handler) override { fake.setMethodCallHandler(std::move(handler)); }

  FakeMethodChannel fake;
  // Shared rather than a plain member, so a suspended answer can still read it after the channel
  // is destroyed.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The runner's side of one channel: the window admission sends its initial
// event when it connects and answers every call with the last event; the
// preferences channel and the others answer with no value. A call whose
// channel is gone by the time it would go on gets no answer: nothing of the
// app that made it runs again.
QCoro::Task<QVariant> answerChannel(ZelvaneAppRig* rig, FakeMethodChannel* channel, std::shared_ptr<const bool> alive,
                                    std::shared_ptr<QVariant> last, QString method) {
  // Copied before the first suspension, because `channel` may dangle after any later one. For the
  // same reason `alive` is tested again after each wait, before `channel` is touched.
  const QString name = channel->name();
  const std::suspend_always unanswered;
  // Recorded before any wait, so the list keeps the order of the calls and includes those that
  // never get an answer.
  rig->channelCalls.push_back(name.toStdString() + " " + method.toStdString());
  // As the host program's messenger: the call reaches the runner later, from the event loop.
  co_await rig->scheduler.sleepFor(Duration::zero());
  if (!*alive) co_await unanswered;
  if (name == QLatin1String(kWindowsPairingAdmissionChannel)) {
    if (method == "connect") {
      if (rig->admissionConnectDelay > Duration(0)) co_await rig->scheduler.sleepFor(rig->admissionConnectDelay);
      if (!*alive) co_await unanswered;
      *last = admissionEvent(1, "initial").toMap();
      co_await channel->callApp("event", *last);
      if (!*alive) co_await unanswered;
    }
    // Still an empty QVariant when no "connect" has got this far on this channel.
    QVariant reply = *last;
    co_return reply;
  }
  if (name == QLatin1String("zelvane/preferences") && rig->preferencesDelay > Duration(0)) {
    co_await rig->scheduler.sleepFor(rig->preferencesDelay);
    if (!*alive) co_await unanswered;
  }
  co_return QVariant();
}

}  // namespace

// Registers each hosted-auth token with the app server at the moment it is issued, so the app can
// use it there at once.
ZelvaneAppRig::ZelvaneAppRig() {
  FakeAppServer* app = &server;
  hostedAuth.onAccessTokenIssued = [app](const std::string& token, const std::string& user, const std::string& email) {
    app->addAccessToken(token, user, email);
  };
}

ZelvaneAppRig::~ZelvaneAppRig() { destroy(); }

ZelvaneAppEnvironment ZelvaneAppRig::environment() {
  ZelvaneAppEnvironment environment;
  environment.scheduler = &scheduler;
  environment.clock = &scheduler.clock();
  environment.random = &random;
  environment.secureStore = secureStore;
  environment.preferences = &preferences;
  environment.frames = &frames;
  environment.urlLauncher = &urlLauncher;
  environment.channels = [this](QString name) -> std::unique_ptr<MethodChannel> {
    auto channel = std::make_unique<RigChannel>(name);
    FakeMethodChannel* raw = &channel->fake;
    // A non-owning pointer: the app owns the channel. A second channel of the same name replaces
    // the first in the map.
    channels[name.toStdString()] = raw;
    auto last = std::make_shared<QVariant>();
    std::shared_ptr<const bool> alive = channel->alive;
    channel->fake.setAsyncNativeHandler([this, raw, alive, last](QString method, QVariant) {
      return answerChannel(this, raw, alive, last, std::move(method));
    });
    return channel;
  };
  VirtualScheduler* virtualScheduler = &scheduler;
  environment.httpClients = [virtualScheduler] { return std::make_shared<QtHttpClient>(*virtualScheduler); };
  environment.endpoints.apiBaseUrl = server.baseUrl() + "/";
  environment.endpoints.hostedAuthUrl = hostedAuth.baseUrl();
  environment.endpoints.hostedAuthPublishableKey = hostedAuth.publishableKey();
  // Nothing here asks the relay or the Key Authority.
  environment.endpoints.drandRelayUrl = "http://127.0.0.1:9";
  // getenv answers null for an unset variable, and a std::string must not be built from null, so
  // that case becomes an empty path.
  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  environment.endpoints.timeLockLibraryPath = library != nullptr ? std::string(library) : std::string();
  environment.endpoints.keyAuthorityOrigin = "http://127.0.0.1:9";
  environment.endpoints.keyAuthorityReceiptPins = "";
  environment.deviceSecurity = [] { return std::make_unique<ScriptedDeviceSecurity>(); };
  environment.clientHeaderValue = std::string(kClientHeader);
  environment.updateGate = &gate;
  environment.followApplicationLifecycle = false;
  return environment;
}

// Ends the previous app first, then builds over the same rig members, so a second call acts as a
// restart that keeps the stores.
ZelvaneApp& ZelvaneAppRig::build() {
  destroy();
  channels.clear();
  app_ = std::make_unique<ZelvaneApp>(settings, environment());
  return *app_;
}

// The first drain lets work ended by dispose() unwind while the app still exists. The pointers in
// `channels` are dropped right after the app that owned them, and the second drain lets late
// channel answers wake, see their flag cleared and stop. Without an app this does nothing, so the
// destructor may follow an explicit call.
void ZelvaneAppRig::destroy() {
  if (!app_) return;
  app_->dispose();
  drain(std::chrono::milliseconds(20));
  app_.reset();
  channels.clear();
  drain(std::chrono::milliseconds(20));
}

// `limit` is real time, while virtual time stands still: a two-second scheduler delay does not end
// here however long the limit, and needs advanceBy. The condition is tested before the limit, so
// even a limit of zero gets one round of due calls and one test.
bool ZelvaneAppRig::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (true) {
    scheduler.advanceBy(Duration::zero());
    scheduler.settle();
    if (done()) return true;
    if (elapsed.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

void ZelvaneAppRig::drain(std::chrono::milliseconds period) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < period.count()) {
    scheduler.advanceBy(Duration::zero());
    scheduler.settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  // Runs what the last batch of events made ready.
  scheduler.settle();
}

// Moves in steps of at most a second, so 2.5 s becomes 1, 1 and 0.5. The drain after each step
// gives real HTTP answers a chance to arrive before time moves on, which one large jump would not.
// Zero or a negative duration does nothing.
void ZelvaneAppRig::advanceBy(Duration duration) {
  while (duration > Duration::zero()) {
    const Duration step = std::min<Duration>(duration, std::chrono::seconds(1));
    scheduler.advanceBy(step);
    duration -= step;
    drain(std::chrono::milliseconds(5));
  }
}

// Plays an earlier run of the program over the rig's own backings, so the device key and its
// binding outlast `start`. The identity has to be resolved first, since the server is registered
// with its public key; the local key is then bound to the same device id.
void ZelvaneAppRig::bindDevice() {
  EarlierProcessStart start(secureBacking, preferenceBacking, scheduler, server.baseUrl(),
                            std::make_shared<NamedLocks>());
  const ZelvaneClientDeviceIdentity identity =
      runToCompletion(start.runtime->resolveClientDeviceIdentityForUser(kAppRigUser), std::chrono::milliseconds(15000));
  sessions.registerDevice(kAppRigUser, {kAppRigDevice, identity.publicKey, identity.clientInstallId, 1, true});
  runToCompletion(start.keyStore->bindDevice(kAppRigDevice, 1, kAppRigUser), std::chrono::milliseconds(15000));
}

// Replaces the stored hosted session and makes the app server accept its token. `aal` is pasted
// into the JSON unescaped, so it must hold no quotes or backslashes. The expiry counts from
// kStartSeconds, not from the scheduler's present time: once 600 s have passed since that start,
// 3000 s are left.
void ZelvaneAppRig::storeHostedSession(const std::string& aal) {
  const std::string token =
      accessTokenWithPayload(R"({"sub":")" + std::string(kAppRigUser) +
                             R"(","session_id":"77777777-7777-4777-8777-777777777777","aal":")" + aal + R"("})");
  server.addAccessToken(token, kAppRigUser, kAppRigEmail);
  secureBacking->entries["zelvane.supabase.session"] =
      R"({"access_token":")" + token + R"(","token_type":"bearer","refresh_token":"refresh-1","expires_at":)" +
      std::to_string(kStartSeconds + 3600) + R"(,"user":{"id":")" + kAppRigUser + R"(","email":")" + kAppRigEmail +
      R"("}})";
}

// Builds a fresh list on each call, so one taken earlier does not grow with later requests.
std::vector<std::string> ZelvaneAppRig::serverRequests() const {
  std::vector<std::string> requests;
  for (const FakeAppServerRecord& record : server.records()) {
    requests.push_back(record.request.method + " " + record.request.path());
  }
  return requests;
}

}  // namespace zelvane::test
