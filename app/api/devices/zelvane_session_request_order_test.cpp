/*
 * Drives the turn order under a virtual scheduler and records which turns were handed over, so
 * that each step can compare a list of names and the counters. A holder coroutine parks its turn
 * in a shared slot, and resetting that slot drops the turn and lets the next waiters go. Waiting
 * turns come from the event loop, so the scheduler must run until idle before a newly freed turn
 * can be seen. The token test needs no scheduler, because recording and looking up rotations
 * involves no turns.
 */
#include "app/api/devices/zelvane_session_request_order.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"

namespace zelvane {
namespace {

using Turn = ZelvaneSessionRequestOrder::Turn;
using TurnKind = ZelvaneSessionRequestOrder::TurnKind;

// Takes a turn, notes its name when it is given, keeps it until `release`
// says so.
QCoro::Task<void> holdTurn(ZelvaneSessionRequestOrder* order, TurnKind kind, std::string name,
                           std::vector<std::string>* given, std::shared_ptr<std::shared_ptr<Turn>> kept) {
  std::shared_ptr<Turn> turn;
  if (kind == TurnKind::request) {
    turn = co_await order->enterRequest();
  } else {
    turn = co_await order->enterRotation();
  }
  // The name is noted and the turn parked without a suspension in between, so a test that sees the
  // name can also reset the slot.
  given->push_back(name);
  *kept = std::move(turn);
}

TEST(ZelvaneSessionRequestOrder, TurnsAreGivenInTheOrderAskedARotationAloneAndRequestsTogether) {
  VirtualScheduler scheduler;
  ZelvaneSessionRequestOrder order;
  std::vector<std::string> given;
  auto first = std::make_shared<std::shared_ptr<Turn>>();
  auto second = std::make_shared<std::shared_ptr<Turn>>();
  auto rotation = std::make_shared<std::shared_ptr<Turn>>();
  auto later = std::make_shared<std::shared_ptr<Turn>>();
  auto nextRotation = std::make_shared<std::shared_ptr<Turn>>();

  // Free turns are given inside the call.
  auto a = holdTurn(&order, TurnKind::request, "request 1", &given, first);
  auto b = holdTurn(&order, TurnKind::request, "request 2", &given, second);
  EXPECT_EQ(given, (std::vector<std::string>{"request 1", "request 2"}));
  EXPECT_EQ(order.requestsInFlight(), 2);

  // A rotation waits for both; a request asked for after it waits for it.
  auto c = holdTurn(&order, TurnKind::rotation, "rotation", &given, rotation);
  auto d = holdTurn(&order, TurnKind::request, "request 3", &given, later);
  auto e = holdTurn(&order, TurnKind::rotation, "rotation 2", &given, nextRotation);
  // One of the two requests is still in flight, so the rotation keeps waiting, and a waiting
  // rotation does not count as running.
  first->reset();
  scheduler.runUntilIdle();
  EXPECT_EQ(given.size(), 2u);
  EXPECT_FALSE(order.rotating());
  second->reset();
  scheduler.runUntilIdle();
  EXPECT_EQ(given, (std::vector<std::string>{"request 1", "request 2", "rotation"}));
  EXPECT_TRUE(order.rotating());

  // Once it ends, the request goes; the second rotation waits for that one.
  rotation->reset();
  scheduler.runUntilIdle();
  EXPECT_EQ(given, (std::vector<std::string>{"request 1", "request 2", "rotation", "request 3"}));
  EXPECT_FALSE(order.rotating());
  later->reset();
  scheduler.runUntilIdle();
  EXPECT_EQ(given.back(), "rotation 2");
  EXPECT_TRUE(order.rotating());
  // No scheduler run is needed here: dropping the turn ends the rotation at once, and nobody is
  // left in the queue to be handed a turn.
  nextRotation->reset();
  EXPECT_FALSE(order.rotating());
  EXPECT_EQ(order.requestsInFlight(), 0);
}

TEST(ZelvaneSessionRequestOrder, AWaitForEarlierRotationsEndsWithThemAndHoldsNothing) {
  VirtualScheduler scheduler;
  ZelvaneSessionRequestOrder order;
  // Nothing to wait for: done inside the call.
  auto free = observe(order.awaitEarlierRotations());
  EXPECT_TRUE(free->done);

  std::vector<std::string> given;
  auto rotation = std::make_shared<std::shared_ptr<Turn>>();
  auto r = holdTurn(&order, TurnKind::rotation, "rotation", &given, rotation);
  auto waited = observe(order.awaitEarlierRotations());
  scheduler.runUntilIdle();
  EXPECT_FALSE(waited->done);
  rotation->reset();
  scheduler.runUntilIdle();
  EXPECT_TRUE(waited->done);
  // The finished wait took no request turn, so it leaves nothing behind that could hold up a later
  // rotation.
  EXPECT_EQ(order.requestsInFlight(), 0);
}

TEST(ZelvaneSessionRequestOrder, ATokenBecomesTheNewestOfTheRotationsFromIt) {
  ZelvaneSessionRequestOrder order;
  order.recordRotation("z1.a", "z1.b");
  order.recordRotation("z1.b", "z1.c");
  order.recordRotation("z1.x", "z1.y");
  EXPECT_EQ(order.currentTokenOf("z1.a"), "z1.c");
  EXPECT_EQ(order.currentTokenOf("z1.b"), "z1.c");
  EXPECT_EQ(order.currentTokenOf("z1.c"), "z1.c");
  EXPECT_EQ(order.currentTokenOf("z1.x"), "z1.y");
  EXPECT_EQ(order.currentTokenOf("z1.other"), "z1.other");
  // Empty and unchanged rotations are no rotations.
  order.recordRotation("z1.c", "z1.c");
  // If these were recorded, the empty token would become z1.d, and z1.a would end as an empty text
  // by way of z1.c.
  order.recordRotation("", "z1.d");
  order.recordRotation("z1.c", "");
  EXPECT_EQ(order.currentTokenOf("z1.a"), "z1.c");
  EXPECT_EQ(order.currentTokenOf(""), "");
  // Only the last eight rotations are kept.
  for (int i = 0; i < 8; ++i) order.recordRotation("z1.n" + std::to_string(i), "z1.n" + std::to_string(i + 1));
  // The steps n0 to n1 up to n7 to n8 fill all eight places and push out the older ones, so z1.a
  // stands for itself again while z1.n0 still leads to z1.n8.
  EXPECT_EQ(order.currentTokenOf("z1.a"), "z1.a");
  EXPECT_EQ(order.currentTokenOf("z1.n0"), "z1.n8");
}

}  // namespace
}  // namespace zelvane
