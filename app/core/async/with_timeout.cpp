/*
 * Builds the time-out exception and words its message.
 */
#include "app/core/async/with_timeout.h"

namespace zelvane {

namespace {

std::string describeLimit(Duration limit) {
  const auto microseconds = limit.count();
  // Zero divides evenly and reads "0 ms"; 1500 keeps "us", as dividing would drop the half
  // millisecond.
  if (microseconds % 1000 == 0) return std::to_string(microseconds / 1000) + " ms";
  return std::to_string(microseconds) + " us";
}

}  // namespace

AsyncTimeoutException::AsyncTimeoutException(Duration limit)
    : ZelvaneException("Timed out after " + describeLimit(limit) + "."), limit_(limit) {}

}  // namespace zelvane
