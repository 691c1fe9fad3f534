// The crash report of the test programs' entry point, in a child process
// (GoogleTest death tests, re-executed so that no thread is forked), with
// the time-lock library loaded as in the programs that crash: its Go runtime
// then takes SIGSEGV and forwards faults outside Go to the report.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tlock/tlock_library_loader.h"

namespace zelvane::test {

// Kept out of line and with external linkage, so the report can name them.
__attribute__((noinline)) void writeThroughABadAddress() {
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline)) int recurseWithoutEnd(int depth) {
  static volatile int limit = INT_MAX;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= limit) return frame[0];
  return recurseWithoutEnd(depth + 1) + frame[0];
}

namespace {

void loadTheTimeLockLibrary() {
  const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
  ASSERT_NE(path, nullptr) << "ZELVANE_TLOCK_LIBRARY is not set";
  ASSERT_NE(tlock_testing::tlockLibrary(path).version, nullptr);
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashReportTest, NamesTheFaultingFunctionWhenTheGoRuntimeForwardsTheSignal) {
  EXPECT_DEATH(
      {
        loadTheTimeLockLibrary();
        writeThroughABadAddress();
      },
      "crashed: signal 11, address 0x10\n\\*\\*\\* It crashed in:\n[^\n]*writeThroughABadAddress");
}

TEST_F(CrashReportTest, ReportsAStackOverflowOfTheMainThread) {
  EXPECT_DEATH(
      {
        loadTheTimeLockLibrary();
        recurseWithoutEnd(0);
      },
      "crashed: signal 11, address 0x[0-9a-f]+\n\\*\\*\\* It crashed in:\n[^\n]*recurseWithoutEnd");
}

}  // namespace
}  // namespace zelvane::test
