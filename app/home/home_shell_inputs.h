// What the root builds the home shell with, and what the shell's own
// operations (the check-in, the silent seal, the owner changes, the vault-key
// unlock) share with it. The root cannot be reached from here (it builds the
// shell), so the view model is read and written through HomeShellModel and
// the root's operations come in as callbacks.
#pragma once

#include <QDateTime>
#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/heartbeat/zelvane_heartbeat_state.h"
#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/heartbeat/z7_silent_release_seal_request.h"
#include "app/home/dashboard/home_dashboard_screen.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/shell_chrome_status.h"
#include "app/key_authority/heartbeat/z7_release_seal_coordinator.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"
#include "app/records/vault_export_artifact.h"
#include "app/screen_kit/readable_messages.h"
#include "app/screen_kit/zelvane_dialog_context.h"
#include "app/vault_crypto/beneficiary_message_service.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"

namespace zelvane {

class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneSupabaseAuthSession;
class ZdsSnackBarMessenger;
class Clock;
class Scheduler;
class SecureVaultKeyStore;
class Z7HeartbeatRestoreLatch;

// The part of the signed-in account's view model the shell reads and writes.
// HomeShellAppStateModel below adapts the app's view model.
class HomeShellModel {
 public:
  virtual ~HomeShellModel() = default;
  // The view model object itself: another object at a rebuild restarts the
  // release-seal coordinator.
  virtual const void* identity() const = 0;
  virtual std::int64_t ownerReleaseGeneration() const = 0;
  virtual int heartbeatFrequencyDays() const = 0;
  virtual void hydrateHeartbeat(int frequencyDays, const std::optional<QDateTime>& lastCheckIn,
                                const std::optional<QDateTime>& nextCheckIn, std::int64_t ownerReleaseGeneration) = 0;
  virtual void setHeartbeatFrequencyDays(int days) = 0;
  virtual std::vector<VaultAsset> vaultAssets() const = 0;
  virtual std::vector<Beneficiary> beneficiaries() const = 0;
  virtual void removeBeneficiary(const Beneficiary& beneficiary) = 0;
  virtual void noteOwnerVaultChange(bool ownerInitiated) = 0;
  // What the chrome shows, read afresh at every build.
  virtual ShellChromeInputs chromeInputs() const = 0;
  // The models the coordinator and the pages work on, over the same view model.
  virtual std::shared_ptr<Z7ReleaseSealViewModel> releaseSealModel() const = 0;
  virtual std::shared_ptr<HeartbeatScreenModel> heartbeatScreenModel() const = 0;
  virtual std::shared_ptr<HomeDashboardModel> dashboardModel() const = 0;
};

// The inputs of one build of the shell. The root builds the shell once and
// hands it new inputs (same services, fresh values) at every change of the
// view model and of its own state.
struct HomeShellInputs {
  std::shared_ptr<HomeShellModel> appState;
  ZelvaneLocale locale{QStringLiteral("it")};
  std::function<void(ZelvaneLocale)> onLocaleChanged;
  // The root's generation when this build was made, and the root's now.
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;

  const ZelvaneApiClient* apiClient = nullptr;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  // The remembered hosted-auth session (its access token is the check-in's
  // step-up token), or none.
  std::shared_ptr<const ZelvaneSupabaseAuthSession> supabaseAuthSession;

  // The check-in executor with owner confirmation.
  std::function<QCoro::Task<VaultReleaseHeartbeatExecution>(VaultReleaseHeartbeatRequest)> heartbeatExecutor;
  // Whether a password typed for a check-in is the account's (the root's
  // vault password check); false for any failure. The check-in's password
  // dialog closes only once it accepted the text.
  std::function<QCoro::Task<bool>(std::string password)> verifyCheckInPassword;
  // A fresh UUID v4 (operation ids and idempotency keys).
  std::function<std::string()> generateIdempotencyKey;
  // The device-bound session for a user action, or none.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureDeviceBoundSessionForUserAction;
  // Both bound to the generation of this build.
  std::function<QCoro::Task<void>(std::string password)> unlockVaultKeys;
  std::function<QCoro::Task<void>(std::set<std::string> assetRefs)> deleteUnrecoverableVaultAssets;
  // The vault export's password check (true when the password is the
  // account's; Z7EmailChallengeExpiredException when an e-mail code it
  // needed expired), and the export itself once confirmed: the save dialog,
  // then the archive written into the chosen file and checked (none when the
  // owner cancelled the dialog). `progress` hears the share done, 0 to 1.
  std::function<QCoro::Task<bool>(ZelvaneRuntimeSession session, std::string password)>
      verifyVaultPasswordOnlyForExport;
  std::function<QCoro::Task<std::optional<VaultExportArtifact>>(ZelvaneRuntimeSession session,
                                                                std::function<void(double)> progress)>
      saveVaultExport;
  // None unless the owner is present and the request's session is current.
  std::function<QCoro::Task<std::optional<Z7VaultReleaseHeartbeatExecution>>(Z7SilentReleaseSealRequest)>
      executeSilentReleaseSeal;
  // The root's package work for the vault's writes, all three refused
  // (ZelvaneAuthenticationAttemptInvalidatedException) once the root's
  // generation moved past this build's: prepare a Z7 package (the source's
  // views must stay valid until the task ends), stage its material (records
  // the PENDING_HEARTBEAT durability mark), abort staged material.
  std::function<QCoro::Task<Z7PreparedVaultPackage>(Z7VaultPackageSource)> prepareZ7Package;
  std::function<QCoro::Task<void>(Z7PreparedVaultPackage)> stageZ7PackageMaterial;
  std::function<QCoro::Task<void>(std::string userId, Z7PreparedVaultPackage)> abortZ7PackageMaterial;
  // The owner-key escrow of uploads made by this build's generation.
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver;
  // The personal messages of beneficiaries (load, save), bound to this
  // build's generation; the shell only hands them to the people tab.
  BeneficiaryMessageActions beneficiaryMessageActions;
  // False while a paired-vault unlock is pending for the user.
  std::function<QCoro::Task<bool>(std::string userId)> releaseSealReadAllowed;
  // The root's flag after a level-2 recovery reset the password, and its reset.
  bool level2CheckInRecommended = false;
  std::function<void()> clearLevel2CheckInRecommended;
  // The chrome's sign-out controls.
  std::function<void()> onSignOut;
  // How many changes the signed-in account's outbox holds that the server has
  // not taken (queued and parked); and one flush of that outbox, answering
  // the count it left. Unset: nothing is counted and the sign-out asks nothing.
  std::function<QCoro::Task<std::int64_t>()> countQueuedChanges;
  std::function<QCoro::Task<std::int64_t>()> sendQueuedChanges;
  // Opens the devices page over the shell; unset: the dashboard's device
  // card opens the profile instead.
  std::function<void()> openDevices;
  // Puts the server's device list into the view model; the shell calls it
  // when Home or Profile (both show the devices) is shown. Unset: nothing.
  std::function<void()> refreshAuthorizedDevices;

  // Where dialogs open (the shell's route on the root navigator) and where
  // snack bars go; either may be gone. The host shows a dialog controller
  // with its view over the shell (none: no dialog can be shown).
  ZelvaneDialogContext dialogContext;
  OwnerAliveCheckDialogHost dialogHost;
  QPointer<ZdsSnackBarMessenger> messenger;
  // The shell's place for readable messages (its screens' snack bars).
  std::shared_ptr<const ReadableMessageContext> messages;
  // Where a legacy check-in stores the new vault key; the check-in restore
  // latch (null: the process-wide one). Both outlive the shell.
  SecureVaultKeyStore* vaultKeys = nullptr;
  Z7HeartbeatRestoreLatch* heartbeatRestoreLatch = nullptr;
  // Time and timers; both outlive the shell.
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  // The process-wide set of users whose startup seal prompt was shown.
  std::shared_ptr<std::set<std::string>> releaseSealStartupPromptedUserIds;
};

// What the shell's operations hold of the shell: the inputs of its latest
// build, whether it is still mounted, its level-2 prompt state and its hooks.
// The shell keeps it current; an operation holds it by shared pointer, so a
// step that resumes after the shell went finds it unmounted and stops.
class HomeShellShared {
 public:
  explicit HomeShellShared(HomeShellInputs inputs) : inputs_(std::move(inputs)) {}

  const HomeShellInputs& inputs() const { return inputs_; }
  void setInputs(HomeShellInputs inputs) { inputs_ = std::move(inputs); }
  bool mounted() const { return mounted_; }
  void unmount() { mounted_ = false; }

  // True only while the shell is mounted, `generation` is this build's and
  // the root's generation still is it.
  bool isCurrentAuthentication(std::int64_t generation) const;
  // Captures this build's generation; the test holds while the root's
  // generation still equals it (mounted or not).
  std::function<bool()> captureAuthentication() const;
  // The language code of the active localizations: the shell's inline texts
  // are chosen by it.
  QString languageCode() const;
  // The text of that language among the shell's inline texts; English for a
  // language they lack.
  QString localized(std::initializer_list<ZelvaneInlineText> texts) const;

  // The level-2 check-in prompt.
  bool showLevel2CheckInPrompt() const;
  void applyLevel2CheckInRecommended(bool value);
  void dismissLevel2CheckInPrompt();
  // A server readback: the level-2 flag, then the heartbeat into the view model.
  void hydrateHeartbeatReadback(const ZelvaneHeartbeatState& state);
  // After a committed check-in.
  void noteOwnerCheckInCommitted(const ZelvaneHeartbeatState& state);
  // The root's flag turned from unset to set: a dismissed prompt shows again.
  void resetLevel2Dismissal() { level2CheckInPromptDismissed_ = false; }
  bool level2CheckInRecommendedByServer() const { return level2CheckInRecommendedByServer_; }

  // Set by the shell: rebuild its view; ask the coordinator to refresh.
  std::function<void()> rebuild;
  std::function<void()> refreshReleaseSeal;
  // The release-seal session (the shell's resolver).
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> resolveReleaseSealSession;
  // A release-seal read was refused while a paired-vault unlock was pending:
  // the next update of the shell owes the coordinator a refresh.
  bool releaseSealRefreshDeferred = false;

 private:
  HomeShellInputs inputs_;
  bool mounted_ = true;
  bool level2CheckInRecommendedByServer_ = false;
  bool level2CheckInPromptDismissed_ = false;
};

// The home shell's model over a view model type with the members the
// interface names, `vaultAssets()`, `beneficiaries()` and a changed() signal;
// it also serves as the coordinator's, the heartbeat screen's and the
// dashboard's model. Once the view model is gone it reads empty values and
// writes nothing.
template <typename AppState>
class HomeShellAppStateModel final : public HomeShellModel {
 public:
  explicit HomeShellAppStateModel(AppState& state)
      : state_(&state),
        identity_(&state),
        heartbeat_(std::make_shared<HeartbeatScreenAppStateModel<AppState>>(state)),
        dashboard_(std::make_shared<HomeDashboardAppStateModel<AppState>>(state)),
        seal_(std::make_shared<SealModel>(state)) {}

  const void* identity() const override { return identity_; }
  std::int64_t ownerReleaseGeneration() const override { return state_ ? state_->ownerReleaseGeneration() : 0; }
  int heartbeatFrequencyDays() const override { return state_ ? state_->heartbeatFrequencyDays() : 30; }
  void hydrateHeartbeat(int frequencyDays, const std::optional<QDateTime>& lastCheckIn,
                        const std::optional<QDateTime>& nextCheckIn, std::int64_t generation) override {
    if (state_) state_->hydrateHeartbeat(frequencyDays, lastCheckIn, nextCheckIn, generation);
  }
  void setHeartbeatFrequencyDays(int days) override {
    if (state_) state_->setHeartbeatFrequencyDays(days);
  }
  std::vector<VaultAsset> vaultAssets() const override {
    return state_ ? state_->vaultAssets() : std::vector<VaultAsset>{};
  }
  std::vector<Beneficiary> beneficiaries() const override {
    return state_ ? state_->beneficiaries() : std::vector<Beneficiary>{};
  }
  void removeBeneficiary(const Beneficiary& beneficiary) override {
    if (state_) state_->removeBeneficiary(beneficiary);
  }
  void noteOwnerVaultChange(bool ownerInitiated) override {
    if (state_) state_->noteOwnerVaultChange(ownerInitiated);
  }
  ShellChromeInputs chromeInputs() const override {
    ShellChromeInputs inputs;
    if (!state_) return inputs;
    inputs.syncReadFailed = state_->syncCountsReadFailed();
    inputs.parkedOperationCount = state_->queuedParkedOperationCount();
    inputs.pendingOperationCount = state_->pendingOfflineSyncOperationCount();
    inputs.durabilityPending = state_->hasPendingDurabilityWork();
    inputs.heartbeatSyncStatus = state_->heartbeatSyncStatus();
    inputs.offline = state_->isOffline();
    inputs.observation = state_->packageSyncObservation();
    inputs.activeDeviceCount = state_->activeAuthorizedDeviceCount();
    inputs.displayName = state_->profileDisplayNameText();
    inputs.kycStatus = state_->kycProfileState().status;
    return inputs;
  }
  std::shared_ptr<Z7ReleaseSealViewModel> releaseSealModel() const override { return seal_; }
  std::shared_ptr<HeartbeatScreenModel> heartbeatScreenModel() const override { return heartbeat_; }
  std::shared_ptr<HomeDashboardModel> dashboardModel() const override { return dashboard_; }

 private:
  // The coordinator's model: forwards while the view model lives.
  class SealModel final : public Z7ReleaseSealViewModel {
   public:
    explicit SealModel(AppState& state) : state_(&state) {}
    std::int64_t ownerVaultChangeCounter() const override { return state_ ? state_->ownerVaultChangeCounter() : 0; }
    std::int64_t ownerInitiatedChangeCounter() const override {
      return state_ ? state_->ownerInitiatedChangeCounter() : 0;
    }
    bool isOffline() const override { return state_ ? state_->isOffline() : false; }
    std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const override {
      return state_ ? state_->releaseSeal() : std::nullopt;
    }
    void setReleaseSeal(ZelvaneZ7ReleaseSeal seal) override {
      if (state_) state_->setReleaseSeal(std::move(seal));
    }
    std::uint64_t addChangeListener(std::function<void()> listener) override {
      return state_ ? state_->addChangeListener(std::move(listener)) : 0;
    }
    void removeChangeListener(std::uint64_t id) override {
      if (state_) state_->removeChangeListener(id);
    }

   private:
    QPointer<AppState> state_;
  };

  QPointer<AppState> state_;
  const void* identity_;
  std::shared_ptr<HeartbeatScreenAppStateModel<AppState>> heartbeat_;
  std::shared_ptr<HomeDashboardAppStateModel<AppState>> dashboard_;
  std::shared_ptr<SealModel> seal_;
};

}  // namespace zelvane
