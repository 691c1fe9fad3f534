#include "app/core/parallel_pieces.h"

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
  std::size_t minPiece;
  std::size_t alignment;
  std::size_t pieces;
};

// The ranges cover every item once, in the order of their places, each but
// the last ending on the alignment and none shorter than asked (when there
// is more than one), on as many threads as ranges.
TEST(ForEachPiece, SplitsIntoAlignedRangesThatCoverEveryItemOnce) {
  const Split splits[] = {{0, 10, 1, 1},  {5, 10, 1, 1},     {19, 10, 1, 1}, {20, 10, 1, 2},
                          {45, 10, 4, 4}, {1000, 10, 64, 4}, {41, 10, 8, 3}, {(16u << 20) + 3, 8u << 20, 1, 2},
                          {30, 0, 0, 4}};
  for (const Split& split : splits) {
    std::mutex lock;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> ranges;
    std::set<std::thread::id> threads;
    forEachPiece(split.count, split.minPiece, split.alignment,
                 [&](std::size_t piece, std::size_t begin, std::size_t end) {
                   const std::lock_guard<std::mutex> held(lock);
                   ranges.emplace_back(piece, begin, end);
                   threads.insert(std::this_thread::get_id());
                 });
    std::sort(ranges.begin(), ranges.end());
    ASSERT_EQ(ranges.size(), split.pieces) << split.count;
    EXPECT_EQ(threads.size(), split.pieces) << split.count;
    std::size_t next = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto [piece, begin, end] = ranges[i];
      EXPECT_EQ(piece, i);
      EXPECT_EQ(begin, next) << split.count;
      if (i + 1 < ranges.size()) {
        EXPECT_EQ(end % std::max<std::size_t>(split.alignment, 1), 0u) << split.count;
        EXPECT_GE(end - begin, split.minPiece) << split.count;
      }
      next = end;
    }
    EXPECT_EQ(next, split.count);
  }
}

// Every range runs although another fails, and the first range's failure is
// the one thrown.
TEST(ForEachPiece, ThrowsARangesFailureOnceAllRanEndedFirstOneFirst) {
  std::mutex lock;
  std::set<std::size_t> ran;
  try {
    forEachPiece(400, 100, 1, [&](std::size_t piece, std::size_t, std::size_t) {
      {
        const std::lock_guard<std::mutex> held(lock);
        ran.insert(piece);
      }
      if (piece == 0 || piece == 2) throw std::runtime_error("piece " + std::to_string(piece));
    });
    FAIL() << "no failure thrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "piece 0");
  }
  EXPECT_EQ(ran, (std::set<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace zelvane
