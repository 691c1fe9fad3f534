// One owner check-in re-sealing 10 beneficiary packs of 2 packages each: the
// app server's check-in routes over loopback HTTP through the real API client,
// the fake Key Authority behind the Key Authority client (in process), the
// fake drand relay on loopback and the real time-lock library, in real time.
// The owner key is the stored CURRENT key: no Argon2id runs.
//
//   z7_heartbeat_checkin_benchmark <time-lock library> [check-ins]
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/heartbeat/z7_heartbeat_checkin_rig.h"

using zelvane::test::FakeZ7HeartbeatRoutes;
using zelvane::test::Z7HeartbeatCheckInRig;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* library = argc > 1 ? argv[1] : std::getenv("ZELVANE_TLOCK_LIBRARY");
  if (library == nullptr) {
    std::fprintf(stderr, "usage: %s <time-lock library> [check-ins]\n", argv[0]);
    return 2;
  }
  const int checkIns = argc > 2 ? std::atoi(argv[2]) : 5;
  Z7HeartbeatCheckInRig rig(library, 10, 2, false, true);
  using Route = FakeZ7HeartbeatRoutes::Route;
  const Route routes[] = {Route::challenge,       Route::prepare,    Route::intent,   Route::commit,
                          Route::shareB,          Route::safetyHold, Route::readback, Route::adoptionAuthorization,
                          Route::adoptionFinalize};
  int serverBefore = 0;
  std::size_t postsBefore = 0;
  std::size_t relayBefore = 0;
  for (int i = 1; i <= checkIns; ++i) {
    rig.timedTimeLock->shareALocks.clear();
    const auto started = std::chrono::steady_clock::now();
    const auto result = rig.checkIn(i);
    const auto total = std::chrono::steady_clock::now() - started;
    std::chrono::nanoseconds locks{0};
    for (const auto& lock : rig.timedTimeLock->shareALocks) locks += lock;
    int server = 0;
    for (Route route : routes) server += rig.routes->hits(route);
    const std::size_t posts = rig.h.fake.posts().size();
    const std::size_t relay = rig.relay.requestCount();
    std::printf(
        "check-in %d: G %lld -> %lld, total %.1f ms, Argon2id 0 ms, time-lock %.1f ms for %zu Share A (%.2f ms "
        "each), requests: app server %d, Key Authority %zu, drand relay %zu\n",
        i, static_cast<long long>(result.finalReadback.expectedReleaseGeneration),
        static_cast<long long>(result.finalReadback.ownerReleaseGeneration),
        std::chrono::duration<double, std::milli>(total).count(),
        std::chrono::duration<double, std::milli>(locks).count(), rig.timedTimeLock->shareALocks.size(),
        std::chrono::duration<double, std::milli>(locks).count() /
            static_cast<double>(rig.timedTimeLock->shareALocks.size()),
        server - serverBefore, posts - postsBefore, relay - relayBefore);
    serverBefore = server;
    postsBefore = posts;
    relayBefore = relay;
  }
  return 0;
}
