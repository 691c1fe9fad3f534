// The read-ahead over a scripted listing whose pages arrive only when the
// test opens their gate: what the listing was asked for after each step.
#include "app/vault/export/vault_export_page_reader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"

namespace zelvane {
namespace {

// Suspends whoever awaits it until the test opens it. Awaited through
// wait(), which refers to the gate (an awaited object may be a copy).
struct Gate {
  std::coroutine_handle<> waiting;
  bool opened = false;
  struct Wait {
    Gate* gate;
    bool await_ready() const noexcept { return gate->opened; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { gate->waiting = handle; }
    void await_resume() const noexcept {}
  };
  Wait wait() { return Wait{this}; }
  // Resumes the waiter and runs what that posts.
  void open() {
    opened = true;
    if (std::coroutine_handle<> handle = std::exchange(waiting, {})) handle.resume();
    QCoreApplication::processEvents();
  }
};

struct Listing {
  std::vector<Gate> gates;
  std::vector<std::string> log;
  int failAt = -1;
  explicit Listing(int pages) : gates(static_cast<std::size_t>(pages)) {}
};

// Notes in the log when its frame goes, so a test sees the listing end.
struct FrameNote {
  std::vector<std::string>* log;
  ~FrameNote() { log->push_back("gone"); }
};

// Page k is asked for, waits for gate k and is yielded (or fails at failAt).
QCoro::AsyncGenerator<int> pagesOf(std::shared_ptr<Listing> listing) {
  FrameNote note{&listing->log};
  for (int k = 0; k < static_cast<int>(listing->gates.size()); ++k) {
    listing->log.push_back("ask " + std::to_string(k));
    co_await listing->gates[static_cast<std::size_t>(k)].wait();
    if (k == listing->failAt) throw std::runtime_error("page " + std::to_string(k) + " failed");
    co_yield k;
  }
}

using Log = std::vector<std::string>;

TEST(VaultExportPageReaderTest, AsksForOnePageAheadOfTheOneTaken) {
  auto listing = std::make_shared<Listing>(3);
  VaultExportPageReader<int> reader(pagesOf(listing));
  EXPECT_EQ(listing->log, Log{});  // nothing asked before the first next()

  auto first = observe(reader.next());
  EXPECT_EQ(listing->log, (Log{"ask 0"}));
  EXPECT_FALSE(first->done);
  listing->gates[0].open();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(**first->value, 0);
  // The next page is asked for at once, the one after it not yet.
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1"}));

  listing->gates[1].open();  // arrives while the caller works on page 0
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1"}));
  auto second = observe(reader.next());
  ASSERT_TRUE(second->done);
  EXPECT_EQ(**second->value, 1);
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1", "ask 2"}));

  auto third = observe(reader.next());
  EXPECT_FALSE(third->done);
  listing->gates[2].open();
  ASSERT_TRUE(third->done);
  EXPECT_EQ(**third->value, 2);

  auto end = observe(reader.next());
  ASSERT_TRUE(end->done);
  EXPECT_FALSE(end->value->has_value());
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1", "ask 2", "gone"}));
  auto after = observe(reader.next());
  ASSERT_TRUE(after->done);
  EXPECT_FALSE(after->value->has_value());
}

TEST(VaultExportPageReaderTest, AFailurePassesAtItsPageAndEndsTheListing) {
  auto listing = std::make_shared<Listing>(3);
  listing->failAt = 1;
  VaultExportPageReader<int> reader(pagesOf(listing));
  auto first = observe(reader.next());
  listing->gates[0].open();
  listing->gates[1].open();  // page 1 fails while page 0 is in hand
  ASSERT_TRUE(first->done);
  EXPECT_EQ(**first->value, 0);
  EXPECT_FALSE(first->error);

  auto second = observe(reader.next());
  ASSERT_TRUE(second->done);
  ASSERT_TRUE(second->error);
  EXPECT_THROW(std::rethrow_exception(second->error), std::runtime_error);
  auto after = observe(reader.next());
  ASSERT_TRUE(after->done);
  EXPECT_FALSE(after->value->has_value());
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1", "gone"}));
}

TEST(VaultExportPageReaderTest, SettleWaitsForThePageInFlightAndEndsTheListing) {
  auto listing = std::make_shared<Listing>(3);
  listing->failAt = 1;
  {
    VaultExportPageReader<int> reader(pagesOf(listing));
    auto first = observe(reader.next());
    listing->gates[0].open();
    ASSERT_TRUE(first->done);

    auto settled = observe(reader.settle());
    EXPECT_FALSE(settled->done);  // page 1 is still on its way
    listing->gates[1].open();     // and fails: dropped
    ASSERT_TRUE(settled->done);
    EXPECT_FALSE(settled->error);
    auto after = observe(reader.next());
    ASSERT_TRUE(after->done);
    EXPECT_FALSE(after->value->has_value());
    EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1", "gone"}));
  }
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1", "gone"}));
}

TEST(VaultExportPageReaderTest, AReaderGoneWithAPageInFlightLeavesTheListingUntilThePageArrives) {
  auto listing = std::make_shared<Listing>(3);
  {
    VaultExportPageReader<int> reader(pagesOf(listing));
    auto first = observe(reader.next());
    listing->gates[0].open();
    ASSERT_TRUE(first->done);
  }
  // Page 1 was asked for: its fetch still holds the listing.
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1"}));
  listing->gates[1].open();
  EXPECT_EQ(listing->log, (Log{"ask 0", "ask 1", "gone"}));
}

}  // namespace
}  // namespace zelvane
