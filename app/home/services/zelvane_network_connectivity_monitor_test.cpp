/*
 * Tests the probing monitor on virtual time with a resolver that answers only when told, then the
 * fixed monitor, then the system resolver on a real event loop. In the monitor tests a lookup is
 * started by the constructor, a tick or checkNow, answered by the test, and settle() lets the
 * coroutines finish before status and events are compared. Lookups are identified by ids counted
 * from 1.
 */
#include "app/home/services/zelvane_network_connectivity_monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"

#include <QTest>

namespace zelvane {
namespace {

// Lookups wait until the test answers them.
class ScriptedResolver final : public HostNameResolver {
 public:
  int start(const QString& hostName, Done done) override {
    hosts.push_back(hostName);
    const int id = nextId_++;
    pending_[id] = std::move(done);
    return id;
  }
  // The id is recorded even when nothing is pending under it, so the tests see each abort the
  // monitor asks for; erasing the entry keeps answer() from delivering it.
  void abort(int id) override {
    aborted.insert(id);
    pending_.erase(id);
  }
  // Answers the oldest pending lookup.
  void answer(bool succeeded, int addressCount = 1) {
    // On failure this returns from the helper, so begin() is not read on an empty map.
    ASSERT_FALSE(pending_.empty());
    // Taken out of the map before it runs, because the callback resumes monitor code that may
    // start or abort lookups and so change the map.
    auto done = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    Result result{succeeded, {}};
    for (int i = 0; i < addressCount; ++i) result.addresses.emplace_back(QHostAddress::LocalHost);
    done(std::move(result));
  }
  std::size_t pendingCount() const { return pending_.size(); }

  std::vector<QString> hosts;
  std::set<int> aborted;

 private:
  int nextId_ = 1;
  std::map<int, Done> pending_;
};

class ConnectivityMonitorTest : public ::testing::Test {
 protected:
  // The constructor has already started the first check, but its lookup waits for answer(), so
  // connecting afterwards misses no event.
  std::unique_ptr<IoZelvaneNetworkConnectivityMonitor> makeMonitor() {
    auto monitor = std::make_unique<IoZelvaneNetworkConnectivityMonitor>("api.example.com", resolver_, scheduler_);
    QObject::connect(monitor.get(), &ZelvaneNetworkConnectivityMonitor::statusChanged,
                     [this](ZelvaneNetworkStatus status) { events_.push_back(status); });
    return monitor;
  }

  // The scheduler and resolver belong to the fixture, while each monitor is a local of its test,
  // so they outlive it as its constructor demands.
  VirtualScheduler scheduler_;
  ScriptedResolver resolver_;
  std::vector<ZelvaneNetworkStatus> events_;
};

TEST_F(ConnectivityMonitorTest, StartsOnlineAndProbesTheApiHostAtOnce) {
  auto monitor = makeMonitor();
  EXPECT_EQ(monitor->currentStatus(), ZelvaneNetworkStatus::online);
  ASSERT_EQ(resolver_.hosts.size(), 1u);
  EXPECT_EQ(resolver_.hosts[0], "api.example.com");
}

TEST_F(ConnectivityMonitorTest, AHangingLookupKeepsTheStatusAfter60Seconds) {
  auto monitor = makeMonitor();
  scheduler_.advanceBy(std::chrono::seconds(31));
  EXPECT_EQ(resolver_.hosts.size(), 1u);           // the tick at 30 s joined the running check
  scheduler_.advanceBy(std::chrono::seconds(29));  // 60 s: the lookup is given up
  EXPECT_EQ(monitor->currentStatus(), ZelvaneNetworkStatus::online);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(resolver_.aborted, std::set<int>({1}));
  // The tick at 60 s, right after the time limit, starts a new lookup.
  EXPECT_EQ(resolver_.hosts.size(), 2u);
  EXPECT_EQ(resolver_.pendingCount(), 1u);
  // Lookup 1 was aborted and erased, so the oldest pending one is lookup 2. Its failure is the
  // first change from the initial online status.
  resolver_.answer(false);
  scheduler_.settle();
  EXPECT_EQ(events_, std::vector<ZelvaneNetworkStatus>({ZelvaneNetworkStatus::offline}));
}

TEST_F(ConnectivityMonitorTest, GoingOfflineGivesOneEventAndFailingAgainNone) {
  auto monitor = makeMonitor();
  resolver_.answer(false);
  scheduler_.settle();
  EXPECT_EQ(monitor->currentStatus(), ZelvaneNetworkStatus::offline);
  EXPECT_EQ(events_, std::vector<ZelvaneNetworkStatus>({ZelvaneNetworkStatus::offline}));
  // The first check has ended, so this starts a second lookup instead of joining. Its result
  // equals the stored status, hence still one event.
  auto again = observe(monitor->checkNow());
  resolver_.answer(true, 0);  // no address counts as offline too
  scheduler_.settle();
  ASSERT_TRUE(again->done);
  EXPECT_EQ(*again->value, ZelvaneNetworkStatus::offline);
  EXPECT_EQ(events_.size(), 1u);
  auto back = observe(monitor->checkNow());
  resolver_.answer(true, 2);
  scheduler_.settle();
  EXPECT_EQ(*back->value, ZelvaneNetworkStatus::online);
  EXPECT_EQ(events_, std::vector<ZelvaneNetworkStatus>({ZelvaneNetworkStatus::offline, ZelvaneNetworkStatus::online}));
}

// Both calls join the check the constructor started, so three users share lookup 1. The third call
// comes after it ended and gets lookup 2, which stays unanswered until the monitor's destructor
// aborts it.
TEST_F(ConnectivityMonitorTest, TwoChecksShareOneLookup) {
  auto monitor = makeMonitor();
  auto first = observe(monitor->checkNow());
  auto second = observe(monitor->checkNow());
  EXPECT_EQ(resolver_.hosts.size(), 1u);
  resolver_.answer(false);
  scheduler_.settle();
  ASSERT_TRUE(first->done && second->done);
  EXPECT_EQ(*first->value, ZelvaneNetworkStatus::offline);
  EXPECT_EQ(*second->value, ZelvaneNetworkStatus::offline);
  auto third = observe(monitor->checkNow());  // after the check ended, a new lookup
  EXPECT_EQ(resolver_.hosts.size(), 2u);
}

TEST_F(ConnectivityMonitorTest, NothingAfterDispose) {
  auto monitor = makeMonitor();
  auto running = observe(monitor->checkNow());
  monitor->dispose();
  resolver_.answer(false);
  scheduler_.settle();
  ASSERT_TRUE(running->done);  // a running check still completes for its callers
  EXPECT_EQ(*running->value, ZelvaneNetworkStatus::offline);
  EXPECT_TRUE(events_.empty());
  // Five minutes would hold ten ticks of 30 s; the host count staying at 1 shows that none fired,
  // and the empty scheduler that no timer or time limit was left behind.
  scheduler_.advanceBy(std::chrono::minutes(5));
  EXPECT_EQ(resolver_.hosts.size(), 1u);
  EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(ConnectivityMonitorTest, DestroyingTheMonitorDropsItsLookup) {
  auto monitor = makeMonitor();
  monitor.reset();
  EXPECT_EQ(resolver_.aborted, std::set<int>({1}));
  // A tick sets the next one each time, so the scheduler can run idle only because the destructor
  // cancelled the timer. The time limit left over finds the alive flag false.
  scheduler_.runUntilIdle();  // the time limit of the dropped lookup passes harmlessly
  EXPECT_TRUE(events_.empty());
}

TEST(FixedConnectivityMonitorTest, AlwaysOnline) {
  FixedZelvaneNetworkConnectivityMonitor monitor;
  EXPECT_EQ(monitor.currentStatus(), ZelvaneNetworkStatus::online);
  EXPECT_EQ(runToCompletion(monitor.checkNow()), ZelvaneNetworkStatus::online);
  monitor.dispose();
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(SystemHostNameResolverTest, ResolvesLocalhostAndDropsAnAbortedLookup) {
  SystemHostNameResolver resolver;
  std::optional<HostNameResolver::Result> result;
  resolver.start("localhost", [&result](HostNameResolver::Result r) { result = std::move(r); });
  // The lookup is answered through the event loop, so the test must keep it running: up to 10 s
  // here, returning as soon as the result is there.
  ASSERT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 10000));
  EXPECT_TRUE(result->succeeded);
  EXPECT_FALSE(result->addresses.empty());

  bool delivered = false;
  const int id = resolver.start("localhost", [&delivered](HostNameResolver::Result) { delivered = true; });
  resolver.abort(id);
  // Events run for 200 ms to give a wrongly kept delivery the chance to show up.
  QTest::qWait(200);
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace zelvane
