/*
 * Checks TestPortLock from outside by running the flock program on the same lock files, since a
 * second hold in this process is only counted.
 */
#include "tests/support/test_port_lock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <optional>

#include "app/core/errors.h"

namespace zelvane::test {
namespace {

using namespace std::chrono_literals;

// Ports no other test of the suite is given.
constexpr std::uint16_t kPort = 29470;

QString lockFileOf(std::uint16_t port) {
  return QDir::tempPath() + QStringLiteral("/zelvane-test-ports/%1.lock").arg(port);
}

// Whether another process could take the port's lock at once (flock(1) -n).
bool anotherProcessCouldTake(std::uint16_t port) {
  // A flock program that cannot be started gives a negative code, which reads as held.
  return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), lockFileOf(port), QStringLiteral("true")}) ==
         0;
}

TEST(TestPortLock, HoldsEachPortUntilItGoesAndCountsASecondHoldInTheSameProcess) {
  {
    TestPortLock first(kPort, 3);
    for (std::uint16_t port = kPort; port < kPort + 3; ++port) EXPECT_FALSE(anotherProcessCouldTake(port)) << port;
    EXPECT_TRUE(anotherProcessCouldTake(kPort + 3));
    {
      QElapsedTimer timer;
      timer.start();
      // Locking the file again would conflict even within this process and use up the 200 ms, so
      // finishing below 150 ms shows the hold was counted.
      TestPortLock again(kPort + 1, 1, 200ms);
      EXPECT_LT(timer.elapsed(), 150);
    }
    EXPECT_FALSE(anotherProcessCouldTake(kPort + 1));
  }
  for (std::uint16_t port = kPort; port < kPort + 3; ++port) EXPECT_TRUE(anotherProcessCouldTake(port)) << port;
}

TEST(TestPortLock, WaitsWhileAnotherProcessHoldsAPortAndGivesUpAfterItsWait) {
  // flock creates a missing lock file but not its folder.
  ASSERT_TRUE(QDir().mkpath(QDir::tempPath() + QStringLiteral("/zelvane-test-ports")));
  QProcess other;
  other.start(QStringLiteral("flock"), {lockFileOf(kPort + 5), QStringLiteral("sleep"), QStringLiteral("1.5")});
  ASSERT_TRUE(other.waitForStarted());
  QElapsedTimer held;
  held.start();
  // A started process need not have its lock yet, so this probes until the port is refused.
  while (anotherProcessCouldTake(kPort + 5) && held.elapsed() < 5000) {
  }

  // 29474 is free and taken first; 29475 is held, so the constructor throws after 300 ms and must
  // give 29474 back.
  EXPECT_THROW(TestPortLock(kPort + 4, 2, 300ms), StateError);
  EXPECT_TRUE(anotherProcessCouldTake(kPort + 4)) << "a failed hold lets go of what it took";

  QElapsedTimer timer;
  timer.start();
  std::optional<TestPortLock> ports;
  ports.emplace(kPort + 4, 2, 10s);
  EXPECT_GE(held.elapsed(), 1000) << "taken only once the other process let it go";
  EXPECT_FALSE(anotherProcessCouldTake(kPort + 5));
  ports.reset();
  EXPECT_TRUE(anotherProcessCouldTake(kPort + 5));
  other.waitForFinished();
}

}  // namespace
}  // namespace zelvane::test
