#include "app/root/routes/vault_export_root_inputs.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/routes/vault_export_folders.h"
#include "app/root/routes/vault_write_root_inputs.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/vault/export/vault_export_archive.h"
#include "app/vault/export/vault_export_saver.h"
#include "app/vault/export/vault_export_service.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {

namespace {

constexpr std::string_view kExportClockUnavailable = "The clock of the vault export is not available.";
constexpr std::string_view kExportModelUnavailable = "The view model of the vault export is not available.";
constexpr std::string_view kExportNotWritten = "The vault export was not written.";

// Free functions: the shell's inputs a running export came from may be
// replaced by the next build while it runs.
bool generationHolds(const QPointer<ZelvaneAppRootState>& root, std::int64_t generation) {
  return root && root->authenticationGeneration() == generation;
}

void requireGeneration(const QPointer<ZelvaneAppRootState>& root, std::int64_t generation) {
  if (!generationHolds(root, generation)) throw ZelvaneAuthenticationAttemptInvalidatedException();
}

// The runtime's current session when it is of the same family as `session`
// (a renewal may have rotated its token while the dialogs showed), else
// `session` itself.
ZelvaneRuntimeSession currentSuccessorOf(const RootServices& services, const ZelvaneRuntimeSession& session) {
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = services.sessionRuntime) {
    if (const auto current = runtime->currentSession(); current && current->sameSessionFamily(session)) {
      return *current;
    }
  }
  return session;
}

// The last segment of a saved path (the whole text when it has no "/").
std::string lastPathSegment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What one save shares between its write and its read-back: the shell
// build's generation, the confirmed session, the export's time (the file
// name's and the archive's) and, once written, the build's counts and the
// summary the read-back checks.
struct VaultExportRun {
  std::int64_t generation = 0;
  ZelvaneRuntimeSession session;
  UtcInstant exportTime;
  std::function<void(double)> progress;
  std::optional<VaultExportBuild> build;
};

QCoro::Task<bool> verifyForExportOn(QPointer<ZelvaneAppRootState> root, std::int64_t generation,
                                    ZelvaneRuntimeSession session, std::string password) {
  if (!generationHolds(root, generation)) co_return false;
  const bool verified =
      co_await root->vaultUnlock().verifyVaultPasswordOnlyForExport(std::move(session), std::move(password));
  co_return verified;
}

// Builds the archive into `fd` with a writer of its own; the build's result
// is kept for the read-back.
QCoro::Task<void> buildArchiveInto(VaultExportServiceInputs serviceInputs, std::shared_ptr<VaultWriteModel> model,
                                   ZelvaneRuntimeSession session, std::shared_ptr<VaultExportRun> run, int fd,
                                   std::string folder) {
  VaultExportArchiveWriter writer(fd, std::move(folder), run->exportTime);
  VaultExportService service(serviceInputs);
  VaultExportBuild build =
      co_await service.buildDecryptedVaultZip(*model, session.sessionToken(), session.userId(), writer, run->progress);
  run->build = std::move(build);
}

// The saver's write: nothing is decrypted for a root that moved on while
// the save dialog showed. The session's token stays fixed (no activity
// rotation) while the archive is built, so that both listings and every
// download go out with the same token.
QCoro::Task<void> writeArchiveOn(QPointer<ZelvaneAppRootState> root, std::shared_ptr<VaultExportRun> run, int fd,
                                 std::string folder) {
  requireGeneration(root, run->generation);
  const RootServices& services = root->context().services;
  std::shared_ptr<VaultWriteModel> model = vaultWriteModelOf(*root);
  if (!model) throw StateError(std::string(kExportModelUnavailable));
  VaultExportServiceInputs serviceInputs;
  serviceInputs.apiClient = services.apiClient;
  serviceInputs.offlineStore = services.offlineStore;
  // One vault key store serves the legacy key and the Z7 package keys.
  serviceInputs.legacyKeys = services.vaultKeys;
  serviceInputs.z7Keys = services.vaultKeys;
  serviceInputs.clock = services.clock;
  serviceInputs.unassignedLabel =
      ZelvaneLocalizations::lookup(root->locale().activeLocale()).unassigned().toStdString();
  const ZelvaneRuntimeSession session = currentSuccessorOf(services, run->session);
  auto build = [serviceInputs, model, session, run, fd, folder]() {
    return buildArchiveInto(serviceInputs, model, session, run, fd, folder);
  };
  co_await root->leaseRenewal().withActivityRotationDeferred(session, build);
}

QCoro::Task<std::optional<VaultExportArtifact>> saveVaultExportOn(QPointer<ZelvaneAppRootState> root,
                                                                  std::int64_t generation,
                                                                  ZelvaneRuntimeSession session,
                                                                  std::function<void(double)> progress) {
  requireGeneration(root, generation);
  const RootServices& services = root->context().services;
  FileSaveDialog* dialog = services.fileSaveDialog;
  if (dialog == nullptr) throw StateError(std::string(kVaultExportSaveDialogUnavailable));
  if (services.clock == nullptr) throw StateError(std::string(kExportClockUnavailable));
  const UtcInstant now = services.clock->now();
  auto run =
      std::make_shared<VaultExportRun>(VaultExportRun{generation, std::move(session), now, std::move(progress), {}});

  VaultExportFileWrite write;
  write.write = [root, run](int fd, std::string folder) { return writeArchiveOn(root, run, fd, std::move(folder)); };
  write.verify = [run](int fd, const std::string& path) {
    if (!run->build) throw StateError(std::string(kExportNotWritten));
    verifyStoredZipFile(fd, run->build->summary, path);
  };
  write.folders = vaultExportFolderRecordOver(
      [root]() -> PreferencesStore* { return root ? root->context().services.preferences : nullptr; });
  const std::string suggestedName = vaultExportFileName(now);
  const std::optional<VaultExportSaveOutcome> saved = co_await saveVaultExport(*dialog, suggestedName, write);
  if (!saved) co_return std::nullopt;
  if (!run->build) throw StateError(std::string(kExportNotWritten));
  VaultExportArtifact artifact = run->build->artifact;
  artifact.path = saved->path;
  artifact.fileName = lastPathSegment(saved->path);
  co_return artifact;
}

}  // namespace

void setVaultExportRootInputs(ZelvaneAppRootState& root, std::int64_t generation, HomeShellInputs& inputs) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  inputs.verifyVaultPasswordOnlyForExport = [guarded, generation](ZelvaneRuntimeSession session, std::string password) {
    return verifyForExportOn(guarded, generation, std::move(session), std::move(password));
  };
  inputs.saveVaultExport = [guarded, generation](ZelvaneRuntimeSession session, std::function<void(double)> progress) {
    return saveVaultExportOn(guarded, generation, std::move(session), std::move(progress));
  };
}

}  // namespace zelvane
