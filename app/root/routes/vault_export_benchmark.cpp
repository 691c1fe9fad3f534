// The decrypted export of a vault of N assets, each with an M MiB document
// (by default 20 of 25), as the owner's export runs once the password is
// confirmed: the save dialog's path, both listings of the packages over
// loopback HTTP through the real API client, every package opened on the
// device and streamed into the archive, the read-back check and the rename.
// The assets are first saved through the asset form (not timed). Reports the
// archive's size and rate, the time of each phase, the largest resident
// memory while the export runs and the longest stall of the event loop (a 5
// ms timer's longest gap). The fake app server runs in this process but,
// while the export is timed, on a thread of its own, as a server in another
// process would: the client waits for its answers, but its work does not
// stall the event loop. Its memory counts.
//
//   vault_export_benchmark [assets] [MiB]   (ZELVANE_TLOCK_LIBRARY names the library)
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroAsyncGenerator>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/api/zelvane_api_client.h"
#include "app/platform/dialogs/file_save_dialog_fake.h"
#include "app/platform/huge_page_malloc.h"
#include "app/root/routes/vault_write_root_inputs.h"
#include "app/vault/attachment/document_attachment_picker.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"
#include "app/vault_crypto/vault_text.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/file_offline_store_harness.h"
#include "tests/support/rigs/home_shell_root_rig.h"

using zelvane::test::HomeShellRootRig;
using zelvane::test::RootCheckInRig;

namespace {

using Clock = std::chrono::steady_clock;

double msOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's resident memory now, in KiB (VmRSS).
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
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
  const long assets = argc > 1 ? std::atol(argv[1]) : 20;
  const long mib = argc > 2 ? std::atol(argv[2]) : 25;
  RootCheckInRig::Options options;
  options.onboarded = true;
  options.beneficiaries = 0;
  HomeShellRootRig world(options);
  // The fake server's records keep no copies of the uploads' bodies.
  world.rig.api->server.http().keepRequestBodies(false);
  // The offline store over the real encrypted secure-store file and
  // preferences file, as the app has it: the export caches each listed
  // package there as a draft.
  zelvane::testing_support::FileOfflineStoreHarness offline;
  zelvane::Z7ServerPackageKeySnapshot snapshot;
  zelvane::FakeFileSaveDialog saveDialog;
  world.rig.root().context().services.offlineStore = &offline.store();
  world.rig.root().context().services.z7ServerPackageKeySnapshot = &snapshot;
  world.rig.root().context().services.fileSaveDialog = &saveDialog;
  // The key-protocol readback the export reads first: a CURRENT account.
  world.rig.api->server.route(
      "GET", "/v1/users/([0-9a-f-]{36})/key-authority/runtime", zelvane::FakeAppServer::Access::session,
      [](const zelvane::FakeAppServerRequest&) {
        return zelvane::FakeAppServer::json(
            200, zelvane::Json::parse(zelvane::test::FakeRootHydrationRoutes::readbackText("CURRENT")));
      });

  QTemporaryDir folder;
  const std::string documentPath = folder.filePath(QStringLiteral("scan.pdf")).toStdString();
  {
    std::ofstream file(documentPath, std::ios::binary);
    std::string chunk(1024 * 1024, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (long i = 0; i < mib; ++i) file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }

  // The vault: each asset saved as the form saves it.
  for (long n = 1; n <= assets; ++n) {
    zelvane::AssetFormController form(
        zelvane::assetFormInputsOf(world.rig.root(), world.inputs(), zelvane::VaultPackageWriteProtocol::z7));
    zelvane::VaultAssetDraftPayload payload;
    payload.title = "Deed " + std::to_string(n);
    payload.secretValue = std::make_shared<zelvane::SensitiveBytes>(zelvane::bytesView("A-77"));
    payload.notesValue = std::make_shared<zelvane::SensitiveBytes>(zelvane::bytesView("Notary copy."));
    std::optional<zelvane::AssetFormSubmitResult> result;
    auto saving = [&]() -> QCoro::Task<void> {
      payload.attachment = co_await zelvane::readDocumentAttachmentFile(documentPath, "scan.pdf");
      result = co_await form.submit(zelvane::VaultCatalogCategory::documents, std::move(payload));
    };
    auto saveTask = saving();
    if (!world.runUntil([&] { return result.has_value(); }, 300000) || !result->submission ||
        result->submission->pendingUploadMessage) {
      std::fprintf(stderr, "asset %ld was not saved\n", n);
      return 1;
    }
  }

  const zelvane::HomeShellInputs inputs = world.inputs();
  std::optional<zelvane::ZelvaneRuntimeSession> session;
  bool resolved = false;
  auto resolving = [&]() -> QCoro::Task<void> {
    session = co_await inputs.ensureDeviceBoundSessionForUserAction();
    resolved = true;
  };
  auto resolveTask = resolving();
  if (!world.runUntil([&] { return resolved; }) || !session) {
    std::fprintf(stderr, "no device-bound session\n");
    return 1;
  }
  // The packages are listed once before the export (not timed): the fake
  // server writes each package's text at its first listing and keeps it, as
  // a real server has it stored from the start.
  bool warmed = false;
  auto warming = [&]() -> QCoro::Task<void> {
    QCoro::AsyncGenerator<zelvane::EncryptedPackagePage> pages =
        world.rig.root().context().services.apiClient->listEncryptedPackages(session->sessionToken(),
                                                                             session->userId());
    for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) {
    }
    warmed = true;
  };
  auto warmTask = warming();
  if (!world.runUntil([&] { return warmed; }, 300000)) {
    std::fprintf(stderr, "the packages could not be listed\n");
    return 1;
  }
  const std::string exportPath = folder.filePath(QStringLiteral("vault.zip")).toStdString();
  saveDialog.answers.push_back(exportPath);

  // The event loop's longest stall and the largest resident memory while the
  // export runs.
  const long residentBeforeKiB = residentKiB();
  long residentPeakKiB = residentBeforeKiB;
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, sinceTick.restart());
    residentPeakKiB = std::max(residentPeakKiB, residentKiB());
  });
  sinceTick.start();
  ticker.start();
  zelvane::LoopbackHttpServer& server = world.rig.api->server.http();
  server.serveOnOwnThread();

  // Told on the error stream, so a profiler can be attached for the export alone.
  std::fprintf(stderr, "export starts\n");
  std::fflush(stderr);
  const auto started = Clock::now();
  std::optional<Clock::time_point> firstProgress;
  std::optional<Clock::time_point> allProcessed;
  std::optional<std::optional<zelvane::VaultExportArtifact>> artifact;
  std::string failure;
  auto exporting = [&]() -> QCoro::Task<void> {
    try {
      artifact = co_await inputs.saveVaultExport(*session, [&](double share) {
        if (!firstProgress) firstProgress = Clock::now();
        if (share >= 1.0 && !allProcessed) allProcessed = Clock::now();
      });
    } catch (const std::exception& e) {
      failure = e.what();
      artifact = std::optional<zelvane::VaultExportArtifact>();
    }
  };
  auto exportTask = exporting();
  if (!world.runUntil([&] { return artifact.has_value(); }, 600000)) {
    std::fprintf(stderr, "the export did not end\n");
    return 1;
  }
  const auto ended = Clock::now();
  ticker.stop();
  server.serveHere();
  if (!artifact->has_value()) {
    std::fprintf(stderr, "the export failed: %s\n", failure.empty() ? "(cancelled)" : failure.c_str());
    return 1;
  }
  const double bytes = static_cast<double>(QFile(QString::fromStdString(exportPath)).size());
  const double seconds = msOf(ended - started) / 1000.0;
  const Clock::time_point listed = firstProgress.value_or(ended);
  const Clock::time_point processed = allProcessed.value_or(ended);
  std::printf(
      "%ld assets of %ld MiB: %lld exported, archive %.1f MB in %.2f s = %.0f MB/s; first listing and acquisition "
      "%.0f ms, opening and streaming %.0f ms, manifest, copy, read-back and rename %.0f ms; resident memory %.1f "
      "MiB before, %.1f MiB at most during the export; longest event-loop stall %lld ms\n",
      assets, mib, static_cast<long long>((*artifact)->exportedCount), bytes / 1e6, seconds, bytes / 1e6 / seconds,
      msOf(listed - started), msOf(processed - listed), msOf(ended - processed), residentBeforeKiB / 1024.0,
      residentPeakKiB / 1024.0, static_cast<long long>(longestGap));
  return 0;
}
