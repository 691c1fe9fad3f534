#include "app/core/parallel_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace zelvane {
namespace {

struct Split {
  std::size_t count;
  std::size_t minRangeCount;
  std::size_t alignment;
  std::size_t rangeCount;
};

// The ranges cover every item once, in the order of their places, each but
// the last ending on the alignment and none shorter than asked (when there
// is more than one), on as many threads as ranges.
TEST(ForEachRange, SplitsIntoAlignedRangesThatCoverEveryItemOnce) {
  const Split splits[] = {{0, 10, 1, 1},  {5, 10, 1, 1},     {19, 10, 1, 1}, {20, 10, 1, 2},
                          {45, 10, 4, 4}, {1000, 10, 64, 4}, {41, 10, 8, 3}, {(16u << 20) + 3, 8u << 20, 1, 2},
                          {30, 0, 0, 4}};
  for (const Split& split : splits) {
    std::mutex lock;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> ranges;
    std::set<std::thread::id> threads;
    forEachRange(split.count, split.minRangeCount, split.alignment,
                 [&](std::size_t index, std::size_t begin, std::size_t end) {
                   const std::lock_guard<std::mutex> held(lock);
                   ranges.emplace_back(index, begin, end);
                   threads.insert(std::this_thread::get_id());
                 });
    std::sort(ranges.begin(), ranges.end());
    ASSERT_EQ(ranges.size(), split.rangeCount) << split.count;
    EXPECT_EQ(threads.size(), split.rangeCount) << split.count;
    std::size_t next = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto [index, begin, end] = ranges[i];
      EXPECT_EQ(index, i);
      EXPECT_EQ(begin, next) << split.count;
      if (i + 1 < ranges.size()) {
        EXPECT_EQ(end % std::max<std::size_t>(split.alignment, 1), 0u) << split.count;
        EXPECT_GE(end - begin, split.minRangeCount) << split.count;
      }
      next = end;
    }
    EXPECT_EQ(next, split.count);
  }
}

// Every range runs although another fails, and the first range's failure is
// the one thrown.
TEST(ForEachRange, ThrowsARangesFailureOnceAllRanEndedFirstOneFirst) {
  std::mutex lock;
  std::set<std::size_t> ran;
  try {
    forEachRange(400, 100, 1, [&](std::size_t index, std::size_t, std::size_t) {
      {
        const std::lock_guard<std::mutex> held(lock);
        ran.insert(index);
      }
      if (index == 0 || index == 2) throw std::runtime_error("range " + std::to_string(index));
    });
    FAIL() << "no failure thrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "range 0");
  }
  EXPECT_EQ(ran, (std::set<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace zelvane
