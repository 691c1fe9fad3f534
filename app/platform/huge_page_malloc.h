// Large blocks of memory backed by huge pages. A vault package runs to tens
// of megabytes, and the program allocates, fills and frees several blocks of
// that size per package; in 4 KiB pages each block costs thousands of page
// faults when it is first written and as many unmappings when it is freed,
// which took a quarter of an export's time. glibc's allocator asks the kernel
// for transparent huge pages on its large blocks when its tunable
// "glibc.malloc.hugetlb=1" is set, but it reads its tunables only when a
// process starts: the program therefore starts itself once more with the
// tunable set, and puts the environment back as it found it once it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// Called first thing in main(), before any thread or library has started.
// Starts the program again (the same executable and `argv`) with the tunable
// set when this kernel gives huge pages on request (transparent huge pages in
// "madvise" mode) and the environment does not set the tunable yet; returns
// without doing anything otherwise, also when the new start fails. In the
// program started again, restores the environment and returns.
void adoptHugePageMalloc(char** argv);

// The environment variables adoptHugePageMalloc uses: glibc's, and the one
// that tells the program started again what GLIBC_TUNABLES held before.
inline constexpr char kGlibcTunablesVariable[] = "GLIBC_TUNABLES";
inline constexpr char kTunablesBeforeVariable[] = "ZELVANE_GLIBC_TUNABLES_BEFORE";

// The GLIBC_TUNABLES text to start again with, given its current value and
// the kernel's /sys/kernel/mm/transparent_hugepage/enabled text (e.g.
// "always [madvise] never"); none when no new start is needed: huge pages
// are given always or never, the mode cannot be read, or the value already
// sets glibc.malloc.hugetlb (to whatever value: the user's choice holds).
std::optional<std::string> hugePageMallocTunables(const std::optional<std::string>& current,
                                                  std::string_view transparentHugePageMode);

// What kTunablesBeforeVariable holds for a GLIBC_TUNABLES value (none: the
// variable was not set), and back.
std::string tunablesBeforeText(const std::optional<std::string>& current);
std::optional<std::string> tunablesFromBeforeText(std::string_view before);

}  // namespace zelvane
