// Throughput and peak memory of sealing and opening a vault package that
// carries a 25 MiB attachment (inside the cleartext JSON as base64). Not part
// of CTest; run build/bin/vault_opaque_package_benchmark. "peak_rss_growth_MiB"
// is the rise of the process's peak resident set during the measured
// iterations (the peak is reset first through /proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/core/async/run_to_completion.h"
#include "app/core/clock.h"
#include "app/core/secure_random.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane {
namespace {

constexpr std::size_t kAttachmentBytes = 25 * 1024 * 1024;

// A kibibyte count from /proc/self/status ("VmHWM" peak, "VmRSS" current).
double statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
  SystemSecureRandom random;
  SystemClock clock;
  Bytes attachment = random.bytes(kAttachmentBytes);
  Bytes keyBytes = random.bytes(32);
  VaultLocalPackageKey key = VaultLocalPackageKey::fromBytes(keyBytes, z7PackageKeyIdOf(keyBytes));
  VaultOpaquePackageContent content() const {
    return {.attachmentBytes = attachment, .attachmentName = "scan.pdf", .notesValue = "notes", .secretValue = "s"};
  }
};

void createPackageWith25MiBAttachment(benchmark::State& state) {
  Fixture fixture;
  resetPeak();
  const double before = statusKib("VmRSS");
  for (auto _ : state) {
    auto package =
        runToCompletion(createZ7VaultOpaquePackage(fixture.key, fixture.content(), fixture.random, fixture.clock));
    benchmark::DoNotOptimize(package);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
  state.counters["peak_rss_growth_MiB"] = (statusKib("VmHWM") - before) / 1024;
}
BENCHMARK(createPackageWith25MiBAttachment)->Unit(benchmark::kMillisecond);

void openPackageWith25MiBAttachment(benchmark::State& state) {
  Fixture fixture;
  auto package =
      runToCompletion(createZ7VaultOpaquePackage(fixture.key, fixture.content(), fixture.random, fixture.clock));
  resetPeak();
  const double before = statusKib("VmRSS");
  for (auto _ : state) {
    auto opened = runToCompletion(openVaultOpaquePackage(package.payload, fixture.key));
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
  state.counters["peak_rss_growth_MiB"] = (statusKib("VmHWM") - before) / 1024;
}
BENCHMARK(openPackageWith25MiBAttachment)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvane
BENCHMARK_MAIN();
