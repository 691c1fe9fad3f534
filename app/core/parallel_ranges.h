// Work over a large buffer split into ranges run side by side: this thread
// takes the first range and up to three helper threads the others.
#pragma once

#include <cstddef>
#include <functional>

namespace zelvane {

inline constexpr std::size_t kMaxParallelRanges = 4;

// Splits [0, count) into at most kMaxParallelRanges ranges of at least `minRangeCount`
// items each (one range when `count` is smaller than twice that), every range
// but the last a multiple of `alignment` long, and calls `work(index, begin, end)`
// for each (`index` its place, from 0): the first on this thread, the others on threads of their own,
// all ended before this returns. Where no thread can be had, this thread
// runs the range itself. What a call throws is thrown here once all ended
// (the first range's failure before the others').
void forEachRange(std::size_t count, std::size_t minRangeCount, std::size_t alignment,
                  const std::function<void(std::size_t index, std::size_t begin, std::size_t end)>& work);

}  // namespace zelvane
