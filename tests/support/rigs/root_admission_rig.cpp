/*
 * Runs a root state's window admission against a scripted native side and keeps what happened in
 * vectors and counters. Calls from the app reach `answerNatively`, which plays `stream` on
 * "connect", while `send` pushes later events the other way; both keep the newest event in `last`,
 * the reply to later calls. `startAdmission` and `send` run the virtual scheduler until idle, so
 * their effects can be read on return.
 */
#include "tests/support/rigs/root_admission_rig.h"

#include <algorithm>
#include <utility>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"

namespace zelvane::test {

namespace {

// A coroutine that may still be suspended after the handler returned, so it takes the method name
// by value.
QCoro::Task<QVariant> answerNatively(RootAdmissionRig* rig, QString method) {
  if (method == "connect") {
    for (const auto& sent : rig->stream) {
      // Set before delivery, so a call the app makes while handling this event is answered with
      // this same event.
      rig->last = sent.toMap();
      co_await rig->channel.callApp("event", rig->last);
    }
    if (rig->connectDelay > Duration(0)) co_await rig->base.scheduler.sleepFor(rig->connectDelay);
  }
  // Read after the delay: an event sent meanwhile becomes the reply. With nothing sent, the reply
  // is an empty variant.
  QVariant reply = rig->last;
  co_return reply;
}

QCoro::Task<void> note(std::vector<std::string>* log, std::string text, bool fails) {
  // Logged before the throw, so a failing purge still leaves its entry.
  log->push_back(std::move(text));
  if (fails) throw StateError("purge broke");
  co_return;
}

QCoro::Task<void> countBootstrap(int* bootstraps) {
  ++*bootstraps;
  co_return;
}

}  // namespace

WindowsPairingSecuritySnapshot admissionEvent(std::int64_t sequence, std::string kind, std::int64_t epoch,
                                              std::int64_t systemLoss) {
  WindowsPairingSecuritySnapshot snapshot;
  snapshot.root = "root-1";
  snapshot.sequence = sequence;
  snapshot.epoch = epoch;
  snapshot.systemLoss = systemLoss;
  snapshot.kind = std::move(kind);
  snapshot.foreground = true;
  snapshot.visible = true;
  snapshot.coverage = true;
  return snapshot;
}

RootAdmissionRig::RootAdmissionRig() {
  RootAdmissionRig* self = this;
  channel.setAsyncNativeHandler([self](QString method, QVariant) { return answerNatively(self, std::move(method)); });
  random.pushRepeated(0xab, 16);
  std::vector<std::string>* log = &lifecycleLog;
  orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [log] { return note(log, "revoked", false); }, [log] { return note(log, "hosted signed out", false); },
      [log] { return note(log, "local cleared", false); }, std::chrono::seconds(60), base.scheduler);
  ZelvaneSessionLifecycleCallbacks callbacks;
  callbacks.readLeaseExpiry = [] { return std::optional<UtcInstant>(); };
  callbacks.renewLease = [log](ZelvaneHumanActivityEvent) { return note(log, "renew", false); };
  callbacks.synchronizeFromPeer = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
  // `purgeFails` is read when the purge runs, so a test can set it after construction.
  callbacks.purgeRuntimeSecrets = [self, log] { return note(log, "purge", self->purgeFails); };
  callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
  callbacks.onLogoutStarted = [log](ZelvaneCurrentAppLogoutReason) { log->push_back("logout started"); };
  callbacks.onLogoutCompleted = [log](const ZelvaneCurrentAppLogoutOutcome&) { log->push_back("logout completed"); };
  callbacks.onPreAuthExpired = [log] { log->push_back("pre-auth expired"); };
  lifecycle = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
      orchestrator, std::move(callbacks), native, base.scheduler.clock(), base.scheduler, random);
  base.root->context().services.sessionLifecycle = lifecycle.get();
}

RootAdmissionRig::~RootAdmissionRig() {
  // The root goes first, because its services hold a plain pointer to `lifecycle`. Each run until
  // idle lets work left behind by the object just destroyed finish.
  base.root.reset();
  base.scheduler.runUntilIdle();
  lifecycle.reset();
  base.scheduler.runUntilIdle();
}

void RootAdmissionRig::countBootstraps() {
  int* counter = &bootstraps;
  root().pairingAdmission().setUnlockedSessionBootstrap([counter] { return countBootstrap(counter); });
}

void RootAdmissionRig::startAdmission() {
  // Installed before the admission starts, so a bootstrap during the first run is counted.
  countBootstraps();
  std::vector<Progress>* log = &progress;
  root().pairingAdmission().startWindowsPairingAdmission(
      channel,
      [log](std::uint32_t checkpoint, std::uint32_t controller, std::uint32_t attempt, std::uint64_t sequence,
            std::uint32_t flags) { log->emplace_back(checkpoint, controller, attempt, sequence, flags); },
      3);
  base.scheduler.runUntilIdle();
}

void RootAdmissionRig::send(const WindowsPairingSecuritySnapshot& event) {
  // Stored first, for the same reason as in `answerNatively`: a call made during delivery gets
  // this event as its answer.
  last = event.toMap();
  observe(channel.callApp("event", last));
  base.scheduler.runUntilIdle();
}

bool RootAdmissionRig::progressRecorded(std::uint32_t checkpoint) const {
  return std::any_of(progress.begin(), progress.end(),
                     [checkpoint](const Progress& entry) { return std::get<0>(entry) == checkpoint; });
}

}  // namespace zelvane::test
