/*
 * Starts the program once more with one extra glibc tunable and then hides the traces. The first
 * run reads the kernel's mode, works out the new tunables, saves the old value in a marker
 * variable and replaces itself through execv. The second run finds the marker, puts the old value
 * back and removes it. The marker also ends the cycle: a run that sees it never reaches execv.
 */
#include "app/platform/huge_page_malloc.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zelvane {

namespace {

constexpr std::string_view kHugePageTunable = "glibc.malloc.hugetlb";
constexpr char kTransparentHugePageMode[] = "/sys/kernel/mm/transparent_hugepage/enabled";

// Whether the colon-separated tunables of `value` name `name`.
bool namesTunable(std::string_view value, std::string_view name) {
  while (!value.empty()) {
    const std::size_t end = value.find(':');
    const std::string_view entry = value.substr(0, end);
    // The whole name is compared, so "glibc.malloc.hugetlbx=1" does not match; an entry without
    // '=' is taken as a name.
    if (entry.substr(0, entry.find('=')) == name) return true;
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return false;
}

void setTunables(const std::optional<std::string>& value) {
  if (value) {
    setenv(kGlibcTunablesVariable, value->c_str(), 1);
  } else {
    unsetenv(kGlibcTunablesVariable);
  }
}

}  // namespace

std::optional<std::string> hugePageMallocTunables(const std::optional<std::string>& current,
                                                  std::string_view transparentHugePageMode) {
  if (transparentHugePageMode.find("[madvise]") == std::string_view::npos) return std::nullopt;
  if (current && namesTunable(*current, kHugePageTunable)) return std::nullopt;
  // "a=1" becomes "a=1:glibc.malloc.hugetlb=1"; an unset or empty value gets no leading colon.
  std::string tunables = current && !current->empty() ? *current + ":" : std::string();
  tunables += std::string(kHugePageTunable) + "=1";
  return tunables;
}

std::string tunablesBeforeText(const std::optional<std::string>& current) {
  // The '=' keeps an empty value ("=") apart from an unset one ("-").
  return current ? "=" + *current : std::string("-");
}

std::optional<std::string> tunablesFromBeforeText(std::string_view before) {
  if (!before.starts_with('=')) return std::nullopt;
  return std::string(before.substr(1));
}

void adoptHugePageMalloc(char** argv) {
  if (const char* before = std::getenv(kTunablesBeforeVariable)) {
    // Started again: glibc has read its tunables. The environment is put
    // back, so that the programs this one starts get it as it was given.
    setTunables(tunablesFromBeforeText(before));
    unsetenv(kTunablesBeforeVariable);
    return;
  }
  if (argv == nullptr || argv[0] == nullptr) return;
  std::string mode;
  std::ifstream modeFile(kTransparentHugePageMode);
  if (!modeFile || !std::getline(modeFile, mode)) return;
  const char* value = std::getenv(kGlibcTunablesVariable);
  // Copied, since the setenv calls below may invalidate what getenv returned.
  const std::optional<std::string> current = value ? std::optional<std::string>(value) : std::nullopt;
  const std::optional<std::string> tunables = hugePageMallocTunables(current, mode);
  if (!tunables) return;
  // Both variables must be set before execv, which hands on the environment as it stands and
  // returns only on failure.
  setenv(kTunablesBeforeVariable, tunablesBeforeText(current).c_str(), 1);
  setenv(kGlibcTunablesVariable, tunables->c_str(), 1);
  execv("/proc/self/exe", argv);
  // Not started again: this process goes on, with the environment as it was.
  setTunables(current);
  unsetenv(kTunablesBeforeVariable);
}

}  // namespace zelvane
