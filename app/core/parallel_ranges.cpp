/*
 * Cuts a count of items into at most four ranges, starts a thread for each one after the first,
 * and runs the first, plus those that got no thread, on the calling thread. Each call leaves its
 * exception in its own range's slot, so the slots need no lock.
 */
#include "app/core/parallel_ranges.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace zelvane {

void forEachRange(std::size_t count, std::size_t minRangeCount, std::size_t alignment,
                  const std::function<void(std::size_t index, std::size_t begin, std::size_t end)>& work) {
  constexpr std::size_t kMaxRanges = kMaxParallelRanges;
  const std::size_t floor = std::max<std::size_t>(minRangeCount, 1);
  const std::size_t step = std::max<std::size_t>(alignment, 1);
  const std::size_t rangeCount = std::clamp<std::size_t>(count / floor, 1, kMaxRanges);
  // Ranges of about equal length, their ends on the alignment.
  std::size_t length = (count / rangeCount + step - 1) / step * step;
  // Rounding up may leave fewer ranges: 41 items, minimum 10, alignment 8 give length 16 and three
  // ranges, ending at 16, 32 and 41.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // A count of 0 still yields one empty range, so `work` runs once and the size() - 1 below cannot
  // wrap.
  for (std::size_t begin = 0; begin < count || ranges.empty(); begin += length) {
    const std::size_t end = ranges.size() + 1 == rangeCount ? count : std::min(count, begin + length);
    ranges.emplace_back(begin, end);
    if (end == count) break;
  }
  std::array<std::exception_ptr, kMaxRanges> failures{};
  std::vector<std::thread> threads;
  threads.reserve(ranges.size() - 1);
  std::size_t started = 1;
  for (; started < ranges.size(); ++started) {
    try {
      threads.emplace_back([&work, &failures, &ranges, index = started] {
        try {
          work(index, ranges[index].first, ranges[index].second);
        } catch (...) {
          failures[index] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest run here
    }
  }
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    if (index != 0 && index < started) continue;
    try {
      work(index, ranges[index].first, ranges[index].second);
    } catch (...) {
      failures[index] = std::current_exception();
    }
  }
  // The threads use this function's locals by reference, so they must end before anything is
  // rethrown.
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace zelvane
