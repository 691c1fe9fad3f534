// Enqueueing one at a time, then flushing, 125, 250, 500, 1,000 and 2,000 operations
// (nine uploads with escrow for every delete) against the fake app server on 127.0.0.1: real
// HTTP, request proofs verified, every freeze and completion written through
// the offline store's compare-and-swap. Each size runs twice: on the
// in-memory platform stores, and on the real file stores (the encrypted
// secure-store file with a key file, and the preferences file, in a temporary
// folder).
//
// Each run is a child process of its own, so its peak resident memory is its
// own. For every run it prints the wall time of the enqueues (each one
// persisted and its acquisition marked invalid, as the screens do it) and its
// ratio to the run of half the size, the time of a restore of the full queue,
// the wall time and CPU time of the flush, the ratio to the run of half the size, the fsync calls per operation, the
// longest single step of the event loop during the flush (the longest event
// dispatch, and the synchronous start of the flush before its first
// suspension) and the peak memory. With --repeat N each run is made N times
// and the fastest enqueue and the fastest flush are reported (the others
// only add the noise of a shared machine). Not part of CTest; run
// build/bin/offline_sync_benchmark [--stores memory,file] [--sizes 125,250,500,1000,2000] [--repeat 1].
// The enqueue is linear when each doubling of the size about doubles its time
// (the target: under 2.2 from 500 to 1,000).
#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/atomic_file.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The application whose event dispatches are timed: every step of a
// coroutine after a suspension runs inside one of them.
class SteppedApplication final : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;

  bool measuring = false;
  double longestStepMs = 0;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!measuring || depth_ > 0) return QCoreApplication::notify(receiver, event);
    ++depth_;
    const Steady::time_point start = Steady::now();
    bool handled = false;
    try {
      handled = QCoreApplication::notify(receiver, event);
    } catch (...) {
      --depth_;
      throw;
    }
    --depth_;
    longestStepMs = std::max(longestStepMs, secondsSince(start) * 1000.0);
    return handled;
  }

 private:
  int depth_ = 0;
};

struct Run {
  std::string stores;
  int operations = 0;
  double enqueueSeconds = 0;
  double loadSeconds = 0;
  double flushSeconds = 0;
  double cpuSeconds = 0;
  double fsyncsPerOperation = 0;
  double longestStepMs = 0;
  double peakMiB = 0;
};

// One run in this process; the result on one line of stdout.
int runOne(SteppedApplication& application, const std::string& stores, int operations) {
  auto harness = std::make_unique<sync_test::SyncHarness>();
  if (stores == "file") harness->useFileStores();
  // Queued one at a time, as the screens queue them: an upload of its own
  // asset (a Z7 key, so each needs its escrow) for nine operations in ten,
  // and a delete for the tenth.
  Run run;
  {
    auto enqueuing = harness->restore();
    const Steady::time_point enqueueStart = Steady::now();
    for (int i = 0; i < operations; ++i) {
      const std::string asset = "asset-" + std::to_string(i);
      if (i % 10 == 9) {
        runToCompletion(enqueuing->enqueueDeleteEncryptedPackage(sync_test::kUser, asset));
      } else {
        ZelvaneOfflineSyncService::EnqueueStoreOptions options;
        options.assetRef = asset;
        runToCompletion(enqueuing->enqueueStoreEncryptedPackage(sync_test::kUser, "ref-" + std::to_string(i),
                                                                sync_test::testEnvelope(), std::move(options)));
      }
    }
    run.enqueueSeconds = secondsSince(enqueueStart);
  }

  const Steady::time_point loadStart = Steady::now();
  auto service = harness->restore();
  run.loadSeconds = secondsSince(loadStart);

  const std::uint64_t syncsBefore = atomicFileSyncCount();
  const double cpuBefore = processCpuSeconds();
  const Steady::time_point start = Steady::now();
  // The task runs until its first suspension here: that is a step too.
  QCoro::Task<ZelvaneSyncFlushReport> flushing = service->flush();
  const double firstStepMs = secondsSince(start) * 1000.0;
  application.measuring = true;
  ZelvaneSyncFlushReport report = runToCompletion(std::move(flushing), std::chrono::hours(2));
  application.measuring = false;
  run.flushSeconds = secondsSince(start);
  run.cpuSeconds = processCpuSeconds() - cpuBefore;
  run.fsyncsPerOperation = static_cast<double>(atomicFileSyncCount() - syncsBefore) / operations;
  run.longestStepMs = std::max(firstStepMs, application.longestStepMs);

  // Every operation reached the server exactly once and left the outbox.
  using Kind = FakeEncryptedPackageRoutes::Kind;
  const int sent = harness->packages.requestCount(Kind::store) + harness->packages.requestCount(Kind::remove);
  std::vector<std::string> left = harness->outbox();
  const bool drained = left.size() == 1 && isZelvaneSyncMetadataItem(left[0]);
  if (report.completed.size() != static_cast<std::size_t>(operations) || service->pendingCount() != 0 ||
      sent != operations || harness->packages.appliedOperationCount(sync_test::kUser) != std::size_t(operations) ||
      !drained) {
    std::cerr << "the flush did not complete every operation exactly once\n";
    return 1;
  }
  service.reset();
  harness.reset();
  run.peakMiB = peakResidentMiB();
  std::printf("RESULT %s %d %.6f %.6f %.6f %.6f %.4f %.3f %.1f\n", stores.c_str(), operations, run.enqueueSeconds,
              run.loadSeconds, run.flushSeconds, run.cpuSeconds, run.fsyncsPerOperation, run.longestStepMs,
              run.peakMiB);
  return 0;
}

std::optional<Run> runChild(const std::string& stores, int operations) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--one"), QString::fromStdString(stores), QString::number(operations)});
  if (!child.waitForFinished(-1) || child.exitCode() != 0) return std::nullopt;
  std::istringstream out(child.readAllStandardOutput().toStdString());
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream fields(line);
    std::string tag;
    Run run;
    fields >> tag >> run.stores >> run.operations >> run.enqueueSeconds >> run.loadSeconds >> run.flushSeconds >>
        run.cpuSeconds >> run.fsyncsPerOperation >> run.longestStepMs >> run.peakMiB;
    if (tag == "RESULT" && fields) return run;
  }
  return std::nullopt;
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

int runAll(const std::vector<std::string>& storeKinds, const std::vector<int>& sizes, int repeat) {
  std::printf("%-7s %6s %10s %7s %9s %9s %9s %7s %9s %13s %9s\n", "stores", "ops", "enqueue s", "ratio", "load s",
              "flush s", "cpu s", "ratio", "fsync/op", "longest step", "peak MiB");
  bool failed = false;
  for (const std::string& stores : storeKinds) {
    std::map<int, double> times;
    std::map<int, double> enqueueTimes;
    for (int size : sizes) {
      std::optional<Run> run;
      for (int i = 0; i < repeat; ++i) {
        std::optional<Run> next = runChild(stores, size);
        if (!next) {
          run.reset();
          break;
        }
        // The fastest enqueue and the fastest flush, each of its own run.
        const double fastestEnqueue = run ? std::min(run->enqueueSeconds, next->enqueueSeconds) : next->enqueueSeconds;
        if (!run || next->flushSeconds < run->flushSeconds) run = next;
        run->enqueueSeconds = fastestEnqueue;
      }
      if (!run) {
        std::printf("%-7s %6d failed\n", stores.c_str(), size);
        failed = true;
        continue;
      }
      times[size] = run->flushSeconds;
      enqueueTimes[size] = run->enqueueSeconds;
      auto ratioTo = [size](const std::map<int, double>& of, double now) {
        auto half = of.find(size / 2);
        char text[16] = "-";
        if (half != of.end()) std::snprintf(text, sizeof text, "%.2f", now / half->second);
        return std::string(text);
      };
      const std::string enqueueRatio = ratioTo(enqueueTimes, run->enqueueSeconds);
      const std::string ratio = ratioTo(times, run->flushSeconds);
      std::printf("%-7s %6d %10.3f %7s %9.3f %9.3f %9.3f %7s %9.2f %10.1f ms %9.1f\n", stores.c_str(), size,
                  run->enqueueSeconds, enqueueRatio.c_str(), run->loadSeconds, run->flushSeconds, run->cpuSeconds,
                  ratio.c_str(), run->fsyncsPerOperation, run->longestStepMs, run->peakMiB);
      std::fflush(stdout);
    }
  }
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  zelvane::SteppedApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() == 4 && arguments[1] == QLatin1String("--one")) {
    return zelvane::runOne(application, arguments[2].toStdString(), arguments[3].toInt());
  }
  std::vector<std::string> stores = {"memory", "file"};
  std::vector<int> sizes = {125, 250, 500, 1000, 2000};
  int repeat = 1;
  for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
    if (arguments[i] == QLatin1String("--stores")) {
      stores = zelvane::splitList(arguments[i + 1].toStdString());
    } else if (arguments[i] == QLatin1String("--sizes")) {
      sizes.clear();
      for (const std::string& size : zelvane::splitList(arguments[i + 1].toStdString()))
        sizes.push_back(std::stoi(size));
    } else if (arguments[i] == QLatin1String("--repeat")) {
      repeat = std::max(1, arguments[i + 1].toInt());
    } else {
      std::cerr
          << "usage: offline_sync_benchmark [--stores memory,file] [--sizes 125,250,500,1000,2000] [--repeat 1]\n";
      return 2;
    }
  }
  return zelvane::runAll(stores, sizes, repeat);
}
