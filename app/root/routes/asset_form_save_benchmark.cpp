// One new asset with a 25 MiB document saved through the asset form, as the
// owner's "Save item" runs it: the document read from its file off the UI
// thread, the Z7 package made on the device (its key, its encryption), the
// staging of its material, the encrypted draft, the outbox's store and its
// flush to the app server over loopback HTTP through the real API client.
// Reports the time of each part, the process's peak memory and the longest
// stall of the event loop (a 5 ms timer's longest gap). The fake app server
// runs in this process but, while the save is timed, on a thread of its own,
// as a server in another process would: its reading and parsing of the
// upload count in the time (the client waits for its answers) and in the
// memory, but not in the event loop's stalls.
//
//   asset_form_save_benchmark [MiB]   (ZELVANE_TLOCK_LIBRARY names the library)
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/platform/huge_page_malloc.h"
#include "app/root/routes/vault_write_root_inputs.h"
#include "app/vault/attachment/document_attachment_picker.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault/form/asset_form_failure_type.h"
#include "app/vault/write/vault_encrypted_package_store.h"
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"
#include "app/vault_crypto/vault_text.h"
#include "tests/support/file_offline_store_harness.h"
#include "tests/support/rigs/home_shell_root_rig.h"

using zelvane::AssetFormController;
using zelvane::AssetFormInputs;
using zelvane::AssetFormSubmitResult;
using zelvane::VaultAssetDraftPayload;
using zelvane::VaultDocumentAttachmentDraft;
using zelvane::Z7PreparedVaultPackage;
using zelvane::Z7VaultPackageSource;
using zelvane::test::HomeShellRootRig;
using zelvane::test::RootCheckInRig;

namespace {

using Clock = std::chrono::steady_clock;

double msOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QCoro::Task<Z7PreparedVaultPackage> timedPrepare(
    std::function<QCoro::Task<Z7PreparedVaultPackage>(Z7VaultPackageSource)> prepare, Z7VaultPackageSource source,
    Clock::duration* spent) {
  const auto started = Clock::now();
  Z7PreparedVaultPackage prepared = co_await prepare(std::move(source));
  *spent += Clock::now() - started;
  co_return prepared;
}

long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: large blocks in huge pages (this may start the
  // benchmark again).
  zelvane::adoptHugePageMalloc(argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  if (std::getenv("ZELVANE_TLOCK_LIBRARY") == nullptr) {
    std::fprintf(stderr, "set ZELVANE_TLOCK_LIBRARY to the time-lock library\n");
    return 2;
  }
  const long mib = argc > 1 ? std::atol(argv[1]) : 25;
  RootCheckInRig::Options options;
  options.onboarded = true;
  options.beneficiaries = 0;
  HomeShellRootRig world(options);
  // The fake server's records keep no copies of the uploads' bodies.
  world.rig.api->server.http().keepRequestBodies(false);
  // The stores the check-in rig leaves out and the package staging reads:
  // the offline store over the real encrypted secure-store file and
  // preferences file, as the app has them.
  zelvane::testing_support::FileOfflineStoreHarness offline;
  zelvane::Z7ServerPackageKeySnapshot snapshot;
  world.rig.root().context().services.offlineStore = &offline.store();
  world.rig.root().context().services.z7ServerPackageKeySnapshot = &snapshot;

  QTemporaryDir folder;
  const std::string path = folder.filePath(QStringLiteral("scan.pdf")).toStdString();
  {
    std::ofstream file(path, std::ios::binary);
    std::string chunk(1024 * 1024, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (long i = 0; i < mib; ++i) file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const long baselineKiB = peakResidentKiB();

  Clock::duration inPrepare{};
  AssetFormInputs inputs =
      zelvane::assetFormInputsOf(world.rig.root(), world.inputs(), zelvane::VaultPackageWriteProtocol::z7);
  auto prepare = inputs.prepareZ7Package;
  Clock::duration* spent = &inPrepare;
  inputs.prepareZ7Package = [prepare, spent](Z7VaultPackageSource source) {
    return timedPrepare(prepare, std::move(source), spent);
  };
  inputs.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // A store failure's text and kind on standard error (the benchmark shows no snack bars).
  auto errorText = inputs.packageStore.errorText;
  inputs.packageStore.errorText = [errorText](const std::exception_ptr& failure, std::string_view language) {
    const std::string text = errorText(failure, language);
    std::string cause;
    try {
      std::rethrow_exception(failure);
    } catch (const zelvane::EncryptedPackageStoreFailure& store) {
      try {
        std::rethrow_exception(store.cause());
      } catch (const std::exception& e) {
        cause = e.what();
      }
    } catch (...) {
    }
    std::fprintf(stderr, "store failure: %s (%s: %s)\n", text.c_str(), zelvane::assetFormFailureType(failure).c_str(),
                 cause.c_str());
    return text;
  };
  AssetFormController form(inputs);

  // The event loop's longest stall while the save runs.
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
  sinceTick.start();
  ticker.start();
  zelvane::LoopbackHttpServer& server = world.rig.api->server.http();
  server.serveOnOwnThread();

  // Told on the error stream, so a profiler can be attached for the save alone.
  std::fprintf(stderr, "save starts\n");
  std::fflush(stderr);
  const auto started = Clock::now();
  const std::chrono::nanoseconds serverAtStart = server.busyTime();
  std::optional<VaultDocumentAttachmentDraft> document;
  bool read = false;
  auto reading = [&]() -> QCoro::Task<void> {
    document = co_await zelvane::readDocumentAttachmentFile(path, "scan.pdf");
    read = true;
  };
  auto readTask = reading();
  if (!world.runUntil([&] { return read; }, 120000)) {
    std::fprintf(stderr, "the document was not read\n");
    return 1;
  }
  const auto readDone = Clock::now();

  VaultAssetDraftPayload payload;
  payload.title = "Deed scan";
  payload.secretValue = std::make_shared<zelvane::SensitiveBytes>(zelvane::bytesView("A-77"));
  payload.notesValue = std::make_shared<zelvane::SensitiveBytes>(zelvane::bytesView("Notary copy."));
  payload.attachment = std::move(document);
  std::optional<AssetFormSubmitResult> result;
  auto saving = [&]() -> QCoro::Task<void> {
    result = co_await form.submit(zelvane::VaultCatalogCategory::documents, std::move(payload));
  };
  auto saveTask = saving();
  if (!world.runUntil([&] { return result.has_value(); }, 300000)) {
    std::fprintf(stderr, "the save did not end\n");
    return 1;
  }
  const auto saved = Clock::now();
  ticker.stop();
  server.serveHere();
  if (!result->submission || result->submission->pendingUploadMessage) {
    const auto& records = world.rig.api->server.records();
    for (std::size_t i = records.size() > 4 ? records.size() - 4 : 0; i < records.size(); ++i) {
      std::fprintf(stderr, "request %s %s (%s bytes) %s\n", records[i].request.method.c_str(),
                   records[i].request.path().c_str(),
                   records[i].request.header("Content-Length").value_or("no").c_str(),
                   records[i].refusal ? records[i].refusal->c_str() : "");
    }
    std::fprintf(stderr, "the save failed: %s\n",
                 result->message.value_or(QStringLiteral("(no message)")).toStdString().c_str());
    return 1;
  }
  std::printf(
      "%ld MiB document: read %.0f ms, package creation %.0f ms, the rest (staging, draft, store, flush) %.0f ms, "
      "total %.0f ms; peak memory %.1f MiB (%.1f MiB before the read); longest event-loop stall %lld ms; the fake "
      "server worked %.0f ms in all on its thread\n",
      mib, msOf(readDone - started), msOf(inPrepare), msOf(saved - readDone) - msOf(inPrepare), msOf(saved - started),
      peakResidentKiB() / 1024.0, baselineKiB / 1024.0, static_cast<long long>(longestGap),
      msOf(server.busyTime() - serverAtStart));
  return 0;
}
