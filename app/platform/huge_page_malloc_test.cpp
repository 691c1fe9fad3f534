// Huge pages for the allocator's large blocks: the tunables the program
// starts again with, the environment it puts back, and a process started
// again whose large block is in huge pages while this one's is not.
#include "app/platform/huge_page_malloc.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace zelvane {
namespace {

constexpr char kProbeVariable[] = "ZELVANE_HUGE_PAGE_MALLOC_PROBE";
constexpr char kProbeTest[] = "HugePageMallocRestarted.ItsLargeBlocksAreInHugePagesAndItsEnvironmentAsGiven";
constexpr char kGivenTunables[] = "glibc.malloc.perturb=0";
constexpr std::size_t kBlockBytes = 64u << 20;

std::string transparentHugePageMode() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(file, mode);
  return mode;
}

// This process's anonymous memory in transparent huge pages, in KiB.
long anonymousHugeKiB() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("AnonHugePages:")) return std::atol(line.c_str() + std::strlen("AnonHugePages:"));
  }
  return -1;
}

// How much of a fresh large block, once written, is in huge pages (KiB).
long hugeKiBOfALargeBlock() {
  const long before = anonymousHugeKiB();
  auto block = std::make_unique<char[]>(kBlockBytes);
  std::memset(block.get(), 0x5a, kBlockBytes);
  // The block is written for real: not left out as a store nobody reads.
  asm volatile("" : : "r"(block.get()) : "memory");
  return anonymousHugeKiB() - before;
}

TEST(HugePageMalloc, StartsAgainOnlyWhenHugePagesComeOnRequestAndTheTunableIsNotSet) {
  struct Case {
    const char* name;
    std::optional<std::string> current;
    const char* mode;
    std::optional<std::string> tunables;
  };
  const Case cases[] = {
      {"unset, madvise", std::nullopt, "always [madvise] never", "glibc.malloc.hugetlb=1"},
      {"empty, madvise", "", "always [madvise] never", "glibc.malloc.hugetlb=1"},
      {"others kept", "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", "always [madvise] never",
       "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1"},
      {"set to 0 by the user", "glibc.malloc.hugetlb=0", "always [madvise] never", std::nullopt},
      {"set among others", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", "always [madvise] never", std::nullopt},
      {"a longer name is another", "glibc.malloc.hugetlbx=1", "always [madvise] never",
       "glibc.malloc.hugetlbx=1:glibc.malloc.hugetlb=1"},
      {"always", std::nullopt, "[always] madvise never", std::nullopt},
      {"never", std::nullopt, "always madvise [never]", std::nullopt},
      {"unreadable mode", std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hugePageMallocTunables(c.current, c.mode), c.tunables);
  }
}

TEST(HugePageMalloc, TheEnvironmentBeforeTheNewStartReadsBackAsItWas) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("a=1:b=2")}) {
    EXPECT_EQ(tunablesFromBeforeText(tunablesBeforeText(value)), value);
  }
  EXPECT_EQ(tunablesBeforeText(std::nullopt), "-");
  EXPECT_EQ(tunablesBeforeText("a=1"), "=a=1");
}

// A child of this test starts this test program again through
// adoptHugePageMalloc, to run only the probe below.
TEST(HugePageMalloc, AProgramStartedAgainGetsHugePagesForItsLargeBlocks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
  if (transparentHugePageMode().find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "this kernel does not give huge pages on request";
  }
  // Without the tunable, the allocator's large block is in small pages.
  EXPECT_LT(hugeKiBOfALargeBlock(), 2048);

  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string filter = std::string("--gtest_filter=") + kProbeTest;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kProbeVariable, "1", 1);
    setenv(kGlibcTunablesVariable, kGivenTunables, 1);
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    adoptHugePageMalloc(argv);
    _exit(97);  // not started again
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "97: not started again; 1: the probe failed";
}

// Runs only as the program started again by the test above.
TEST(HugePageMallocRestarted, ItsLargeBlocksAreInHugePagesAndItsEnvironmentAsGiven) {
  if (std::getenv(kProbeVariable) == nullptr) GTEST_SKIP() << "runs only when started again by its test";
  ASSERT_NE(std::getenv(kTunablesBeforeVariable), nullptr);
  adoptHugePageMalloc(nullptr);
  const char* tunables = std::getenv(kGlibcTunablesVariable);
  EXPECT_STREQ(tunables, kGivenTunables);
  EXPECT_EQ(std::getenv(kTunablesBeforeVariable), nullptr);
  EXPECT_GE(hugeKiBOfALargeBlock(), 32768);
}

}  // namespace
}  // namespace zelvane
