// Flushing 1,000 queued uploads and deletes against the fake app server on
// 127.0.0.1 (real HTTP, request proofs verified, every freeze and completion
// written through the offline store's compare-and-swap). Reports the time of
// one flush and the process's peak resident memory. Not part of CTest; run
// build/bin/offline_sync_benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <chrono>

#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

constexpr int kOperations = 1000;

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

void flushThousandQueuedOperations(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto harness = std::make_unique<sync_test::SyncHarness>();
    // Queued in one write: 900 uploads of distinct assets (Z7 keys, so each
    // needs its escrow) and 100 deletes.
    std::vector<std::string> items;
    for (int i = 0; i < kOperations; ++i) {
      const std::string asset = "asset-" + std::to_string(i);
      ZelvaneSyncOperation operation =
          i % 10 == 9
              ? ZelvaneSyncOperation::deleteEncryptedPackage(sync_test::kUser, asset, EncryptedPackageBase::absent())
              : ZelvaneSyncOperation::storeEncryptedPackage(sync_test::kUser, "ref-" + std::to_string(i),
                                                            sync_test::testEnvelope(), asset,
                                                            EncryptedPackageBase::absent());
      items.push_back(operation.toStorageItem());
    }
    harness->writeOutbox(items);
    auto service = harness->restore();
    state.ResumeTiming();

    ZelvaneSyncFlushReport report = runToCompletion(service->flush(), std::chrono::minutes(30));

    state.PauseTiming();
    if (report.completed.size() != static_cast<std::size_t>(kOperations) || service->pendingCount() != 0) {
      state.SkipWithError("the flush did not complete every operation");
    }
    service.reset();
    harness.reset();
    state.ResumeTiming();
  }
  state.counters["operations"] = kOperations;
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(flushThousandQueuedOperations)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
