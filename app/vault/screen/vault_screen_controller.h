// The vault screen's state behind its view: the selected catalog category,
// the notices above the content and the work their buttons start.
//
// The outbox actions (discard or retry the changes the server rejected,
// unlock and replay the uploads waiting for an owner-key escrow) each run on
// an offline sync service restored for the signed-in user inside the sync
// service's serial section of the offline store, one at a time from this
// screen; the vault unlock goes through the home shell's password prompt. The
// screen also counts the queued uploads of this user that wait for an
// owner-key escrow, again whenever the process-wide register of such waits
// changes; of overlapping counts only the latest one publishes.
//
// The export control runs the home shell's export step (the password
// confirmation, the save dialog, the archive written and checked) one at a
// time: a press while an export runs does nothing. While it runs the screen
// shows its share done; when it ends, one snack bar says what was exported,
// withheld or refused (vault_screen_export.h), and where items were locked on
// this device the bar's action unlocks the vault keys and exports again.
// Nothing shows when the owner cancelled or the screen went meanwhile.
//
// Nothing here raises to the view: a failure of an outbox action, of the
// unlock, of the count or of the export writes one debug line naming its
// type only ("Zelvane outbox action failure type=StateError"), and the busy
// flags always end. Work still running when the controller is destroyed (the
// screen went) finishes its outbox and view-model writes but touches the
// controller no more.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records/vault_export_artifact.h"
#include "app/vault/screen/vault_notices.h"
#include "app/vault/screen/vault_screen_export.h"

#ifndef Q_MOC_RUN
#include "app/auth/session/zelvane_runtime_session.h"
#endif

namespace zelvane {

// Not included: their headers reach records that moc cannot read.
class OfflineStore;
class VaultScreenModel;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneOfflineSyncService;
class ZelvaneOwnerKeyEscrowResolver;

// Where the screen gets what it works with; the home shell fills it at every
// build of the vault page.
struct VaultScreenInputs {
  // The signed-in account's view model (seal, counts, change listeners).
  std::shared_ptr<VaultScreenModel> model;
  // Its current session (without a bootstrap) is whose uploads are counted;
  // may be null.
  const ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  // The device-bound session for a user action, or none; bound to the
  // generation below.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureDeviceBoundSessionForUserAction;
  // The root's authentication generation the ensure callback is bound to. A
  // callback cannot be compared, so a new value stands for a new callback.
  std::int64_t authenticationGeneration = 0;
  const ZelvaneApiClient* apiClient = nullptr;
  // The platform offline store; outlives the screen.
  OfflineStore* offlineStore = nullptr;
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver;
  // Asks the owner for the vault password and unlocks the vault keys (the
  // home shell's; it shows its own failure messages).
  std::function<QCoro::Task<void>()> promptAndUnlockVaultKeys;
  // The home shell's export step: the password confirmation, the save
  // dialog, the archive written and checked. None when the owner cancelled;
  // its failures are the export's (vault_export_artifact.h). `progress`
  // hears the share done, 0 to 1. Empty: the screen offers no export.
  std::function<QCoro::Task<std::optional<VaultExportArtifact>>(std::function<void(double)> progress)> exportVault;
  // The active localizations' language code.
  QString languageCode = QStringLiteral("en");
};

class VaultScreenController final : public QObject {
  Q_OBJECT
  // -1: every category; else a VaultCatalogCategory index.
  Q_PROPERTY(int selectedCategory READ selectedCategory NOTIFY changed)
  Q_PROPERTY(bool vaultUnlockBusy READ vaultUnlockBusy NOTIFY changed)
  Q_PROPERTY(bool outboxBusy READ outboxBusy NOTIFY changed)
  Q_PROPERTY(int pendingEscrowUploadCount READ pendingEscrowUploadCount NOTIFY changed)
  // One map per notice (see vaultNoticesVariant).
  Q_PROPERTY(QVariantList notices READ notices NOTIFY changed)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY changed)
  // The screen offers the export (its input is set).
  Q_PROPERTY(bool exportAvailable READ exportAvailable NOTIFY changed)
  // An export runs, and the share of it done (0 to 1).
  Q_PROPERTY(bool exportBusy READ exportBusy NOTIFY exportChanged)
  Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportChanged)

 public:
  static inline constexpr char kOutboxFailureLine[] = "Zelvane outbox action failure type=";
  static inline constexpr char kUnlockFailureLine[] = "Zelvane vault unlock failure type=";
  static inline constexpr char kEscrowCountFailureLine[] = "Zelvane pending escrow upload check failure type=";
  static inline constexpr char kExportFailureLine[] = "Zelvane vault export failure type=";

  // Where the export run shows its snack bar: the bar, and what its action
  // starts when the bar offers one (else empty).
  using ExportSnackBarShow = std::function<void(const VaultExportSnackBar& bar, std::function<void()> onAction)>;

  // Starts listening to the view model and the escrow waits, and counts the
  // waiting uploads.
  explicit VaultScreenController(VaultScreenInputs inputs, QObject* parent = nullptr);
  // Removes both listeners; running work writes nothing here any more.
  ~VaultScreenController() override;
  VaultScreenController(const VaultScreenController&) = delete;
  VaultScreenController& operator=(const VaultScreenController&) = delete;

  // A new build of the screen: counts again when the session runtime or the
  // ensure callback's generation changed, moves the view-model listener when
  // the view model changed.
  void setInputs(VaultScreenInputs inputs);
  const VaultScreenInputs& inputs() const { return inputs_; }

  int selectedCategory() const { return selectedCategory_; }
  bool vaultUnlockBusy() const { return vaultUnlockBusy_; }
  bool outboxBusy() const { return outboxBusy_; }
  int pendingEscrowUploadCount() const { return static_cast<int>(pendingEscrowUploadCount_); }
  // Rises by one at every recount.
  std::uint64_t escrowRefreshGeneration() const { return escrowRefreshGeneration_; }
  QString languageCode() const { return inputs_.languageCode; }
  bool exportAvailable() const { return static_cast<bool>(inputs_.exportVault); }
  bool exportBusy() const { return exportBusy_; }
  double exportProgress() const { return exportProgress_; }
  // The listener registered with the escrow waits (tests watch its release).
  std::weak_ptr<const std::function<void()>> escrowWaitsListener() const { return escrowListener_; }
  QVariantList notices() const;
  std::vector<VaultNotice> noticeList() const;

  // Sets the selection (-1 or a category index; anything else is -1).
  Q_INVOKABLE void selectCategory(int category);
  // A tap on a category row: none when it is the selected one, else it.
  Q_INVOKABLE void toggleCategory(int category);
  // Starts the named notice action ("unlockVaultKeys", "unlockAndReplay",
  // "retryParked", "discardParked"); any other name does nothing.
  Q_INVOKABLE void runNoticeAction(const QString& action);

  // The steps as tasks, for the callers that await them (the sheets, the
  // open-asset rule, tests). None of them fails.
  QCoro::Task<void> unlockVaultKeys();
  QCoro::Task<void> unlockVaultKeysAndReplayOutbox();
  QCoro::Task<void> retryParkedOperations();
  QCoro::Task<void> discardParkedOperations();
  QCoro::Task<void> refreshEscrowWaitingUploads();
  // One export and its snack bar through `show`; nothing when one runs.
  QCoro::Task<void> runExport(ExportSnackBarShow show);
  // The snack bar's action: the vault unlock, then (whether it unlocked or
  // not) the export again while the screen is still here.
  QCoro::Task<void> unlockAndExport(ExportSnackBarShow show);

 signals:
  void changed();
  // The export's busy flag or progress moved.
  void exportChanged();

 private:
  // Runs on the restored service of the session's user; may note on the model.
  using OutboxAction = std::function<QCoro::Task<void>(ZelvaneOfflineSyncService&, VaultScreenModel*)>;

  QCoro::Task<void> runOutboxAction(OutboxAction action);
  void listenToModel();
  void stopListeningToModel();
  void handleModelChanged();
  void handleEscrowWaitsChanged();
  void startRecount();
  void setOutboxBusy(bool busy);
  void setVaultUnlockBusy(bool busy);
  void setExportBusy(bool busy);
  void setExportProgress(double share);
  std::function<void()> unlockAndExportAction(ExportSnackBarShow show);

  VaultScreenInputs inputs_;
  std::shared_ptr<VaultScreenModel> listenedModel_;
  std::uint64_t modelListenerId_ = 0;
  std::shared_ptr<const std::function<void()>> escrowListener_;
  int selectedCategory_ = -1;
  bool vaultUnlockBusy_ = false;
  bool outboxBusy_ = false;
  bool exportBusy_ = false;
  double exportProgress_ = 0;
  std::int64_t pendingEscrowUploadCount_ = 0;
  std::uint64_t escrowRefreshGeneration_ = 0;
};

}  // namespace zelvane
