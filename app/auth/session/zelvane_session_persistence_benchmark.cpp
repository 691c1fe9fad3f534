// One activity rotation's persist (the record written, the active account
// named, the ten raw bearer keys removed) and one restore by a freshly started
// runtime, on the real Linux stores: the encrypted secure-store file and the
// JSON preferences file, in a temporary directory. Not part of CTest; run
// build/bin/zelvane_session_persistence_benchmark.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/iso8601.h"
#include "app/core/secure_random.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/secure_store_key_source.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {
namespace {

constexpr std::string_view kUser = "11111111-1111-4111-8111-111111111111";

// Holds what outlasts a single start: the directory with its key file, the random source, the
// locks and the clock. A Start refers to these, so it must be destroyed first. The process id in
// the directory name keeps parallel runs apart.
struct RealStores {
  RealStores()
      : directory(std::filesystem::temp_directory_path() / ("zelvane-session-bench-" + std::to_string(::getpid()))) {
    // A directory left by an earlier process with the same id would otherwise bring its old
    // records into this run.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::filesystem::path keyFile = directory / "master.key";
    {
      // The inner block closes the stream, which flushes the 32 key bytes to disk before the key
      // source is constructed on that file.
      std::ofstream out(keyFile, std::ios::binary);
      const Bytes key = random.bytes(32);
      out.write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
    }
    ::chmod(keyFile.c_str(), 0600);
    keySource = std::make_unique<KeyFileSecureStoreKeySource>(keyFile);
  }
  ~RealStores() { std::filesystem::remove_all(directory); }

  std::filesystem::path directory;
  SystemSecureRandom random;
  // Held by pointer because it is constructed at the end of the constructor body, once the key
  // file exists.
  std::unique_ptr<KeyFileSecureStoreKeySource> keySource;
  std::shared_ptr<NamedLocks> locks = std::make_shared<NamedLocks>();
  SystemClock clock;
};

// One process start over the stores.
struct Start {
  explicit Start(RealStores& stores)
      : secureStore(stores.directory / "secure-store.json", *stores.keySource, stores.random),
        storage(secureStore, lifecycle),
        preferences(stores.directory / "preferences.json"),
        records(storage),
        persistence(records, preferences),
        keyStore(std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, lifecycle, stores.random)),
        runtime(keyStore, ZelvaneDeviceBoundSessionSteps{},
                ZelvaneDeviceBoundSessionEnvironment{storage, preferences, stores.clock, stores.random, stores.locks}) {
  }
  // Members are constructed in this order, not in that of the initializer list, and the later ones
  // are given the earlier ones. Moving one above something it uses would hand over an object that
  // is not yet constructed.
  FileSecureStore secureStore;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage;
  JsonFilePreferencesStore preferences;
  SecureZelvaneSessionRecordStore records;
  ZelvaneSessionPersistence persistence;
  std::shared_ptr<SecureDeviceSigningKeyStore> keyStore;
  ZelvaneDeviceBoundSessionRuntime runtime;
};

ZelvaneRuntimeSession sessionWithToken(std::string bearer) {
  // Both instants are counted from the present, 24 hours and 15 minutes ahead, so neither has
  // passed when a benchmark restores the record shortly afterwards.
  const UtcInstant now = SystemClock().now();
  return ZelvaneRuntimeSession(std::string(kUser), "22222222-2222-4222-8222-222222222222",
                               "33333333-3333-4333-8333-333333333333", 1, "zelvane-api", std::move(bearer),
                               now + std::chrono::hours(24), now + std::chrono::minutes(15));
}

void rotationPersist(benchmark::State& state) {
  RealStores stores;
  Start start(stores);
  // This untimed first persist creates the record, so the timed rounds measure replacing an
  // existing one.
  runToCompletion(
      start.persistence.persistRuntimeSession(sessionWithToken("z1.aGVhZA.c2ln"), "owner@example.com", std::nullopt));
  int rotation = 0;
  for (auto _ : state) {
    // The counter gives each round a different token, and the e-mail now arrives as the remembered
    // one, so the record keeps the same address.
    runToCompletion(start.persistence.persistRuntimeSession(
        sessionWithToken("z1.cm90YXRlZA.c2ln" + std::to_string(++rotation)), std::nullopt, "owner@example.com"));
  }
}
// The fixed count replaces the library's own choice of how many rounds to run.
BENCHMARK(rotationPersist)->Unit(benchmark::kMillisecond)->Iterations(20);

void restoreAfterStart(benchmark::State& state) {
  RealStores stores;
  {
    // The block destroys the writer before the first timed start, so the restore has to work from
    // what reached the files.
    Start writer(stores);
    runToCompletion(writer.persistence.persistRuntimeSession(sessionWithToken("z1.aGVhZA.c2ln"), "owner@example.com",
                                                             std::nullopt));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // On the heap, so that construction and the reset below both fall in paused stretches and only
    // the restore itself is timed.
    auto start = std::make_unique<Start>(stores);
    state.ResumeTiming();
    auto restored = runToCompletion(start->runtime.restorePersistedSessionForLifecycleAction());
    state.PauseTiming();
    if (!restored) state.SkipWithError("the record did not restore");
    start.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(restoreAfterStart)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; anything left over is reported and ends the run
  // before a benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
