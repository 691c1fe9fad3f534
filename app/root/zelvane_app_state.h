// The one view model of the signed-in account: the vault assets shown, the
// beneficiaries and their allocations, the authorized devices, the heartbeat,
// the identity-verification profile, the profile texts, the offline-sync
// counters, the release seal and the account's flags. It holds plain values
// only; the root's flows write it and every screen reads it.
//
// Every notifying operation emits `changed()` once, after all new values are
// in place; listeners connected directly have run when the operation returns.
// Getters hand out copies. Everything runs on the UI thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/clock.h"
#include "app/core/utc_instant.h"
#include "app/key_authority/heartbeat/z7_release_seal_coordinator.h"
#include "app/records/beneficiary.h"
#include "app/records/devices/authorized_device.h"
#include "app/records/heartbeat_status.h"
// moc cannot parse what this header pulls in (the offline store); it needs
// none of it.
#ifndef Q_MOC_RUN
#include "app/records/offline/package_sync_metadata.h"
#endif
#include "app/records/vault_asset.h"
#include "app/records/zelvane_kyc_profile_state.h"
#include "app/records/zelvane_z7_release_seal.h"

namespace zelvane {

// A check-in is completed while the heartbeat is active after a last
// check-in that the server knows or that waits in the offline queue.
bool isHeartbeatCompleted(const HeartbeatStatus& status, HeartbeatSyncStatus syncStatus);

// The named arguments of ZelvaneAppState::setCurrentUserProfile.
struct ZelvaneUserProfileUpdate {
  std::optional<std::string> displayName{};
  std::optional<std::string> legalName{};
  std::optional<std::string> residence{};
  bool residenceProvided = false;
  std::optional<std::string> taxCode{};
  bool taxCodeProvided = false;
};

class ZelvaneAppState final : public QObject, public Z7ReleaseSealViewModel {
  Q_OBJECT
  Q_PROPERTY(bool hasFirstAsset READ hasFirstAsset NOTIFY changed)
  Q_PROPERTY(bool hasBeneficiary READ hasBeneficiary NOTIFY changed)
  Q_PROPERTY(int protectedAssetCount READ protectedAssetCount NOTIFY changed)
  Q_PROPERTY(int lockedVaultAssetCount READ lockedVaultAssetCount NOTIFY changed)
  Q_PROPERTY(qint64 totalEstimatedValueEur READ totalEstimatedValueEur NOTIFY changed)
  Q_PROPERTY(int activeAuthorizedDeviceCount READ activeAuthorizedDeviceCount NOTIFY changed)
  Q_PROPERTY(bool heartbeatCompleted READ heartbeatCompleted NOTIFY changed)
  Q_PROPERTY(int heartbeatFrequencyDays READ heartbeatFrequencyDays NOTIFY changed)
  Q_PROPERTY(qint64 ownerReleaseGeneration READ ownerReleaseGeneration NOTIFY changed)
  Q_PROPERTY(bool isKycComplete READ isKycComplete NOTIFY changed)
  Q_PROPERTY(QString profileDisplayName READ profileDisplayNameText NOTIFY changed)
  Q_PROPERTY(bool onboardingComplete READ onboardingComplete NOTIFY changed)
  Q_PROPERTY(bool biometricLockEnabled READ biometricLockEnabled NOTIFY changed)
  Q_PROPERTY(bool isOffline READ isOffline NOTIFY changed)
  Q_PROPERTY(bool vaultReleaseMaterialsConfirmed READ vaultReleaseMaterialsConfirmed NOTIFY changed)
  Q_PROPERTY(qint64 pendingOfflineSyncOperationCount READ pendingOfflineSyncOperationCount NOTIFY changed)
  Q_PROPERTY(qint64 queuedParkedOperationCount READ queuedParkedOperationCount NOTIFY changed)
  Q_PROPERTY(qint64 parkedSyncOperationCount READ parkedSyncOperationCount NOTIFY changed)
  Q_PROPERTY(bool syncCountsReadFailed READ syncCountsReadFailed NOTIFY changed)

 public:
  static constexpr const char* kFrequencyMessage = "Heartbeat frequency must be one of 15, 30, 60, or 90 days.";
  static constexpr const char* kGenerationMessage = "Owner release generation must be positive.";
  static constexpr const char* kAllocationMessage = "Beneficiary allocation exceeds 100% for one or more assets.";
  static constexpr const char* kReviewDemoKycSource = "review_demo_access_v2";

  // A model with the seeded values: no assets or beneficiaries, the seed
  // device, frequency 30, generation 0, a pending identity verification. The
  // clock answers "now" for the missed-heartbeat state; it must outlive the model.
  explicit ZelvaneAppState(const Clock& clock, QObject* parent = nullptr);
  static std::unique_ptr<ZelvaneAppState> seeded(const Clock& clock);

  // The device the seeded model lists: this installation.
  static AuthorizedDevice seedDevice();

  // --- Getters (none notifies) ---
  std::vector<VaultAsset> vaultAssets() const { return vaultAssets_; }
  std::vector<Beneficiary> beneficiaries() const { return beneficiaries_; }
  std::vector<AuthorizedDevice> authorizedDevices() const { return authorizedDevices_; }
  bool hasFirstAsset() const { return !vaultAssets_.empty(); }
  bool hasBeneficiary() const { return !beneficiaries_.empty(); }
  int protectedAssetCount() const;
  int lockedVaultAssetCount() const;
  qint64 totalEstimatedValueEur() const;
  int activeAuthorizedDeviceCount() const;
  bool heartbeatCompleted() const;
  bool isKycComplete() const;
  bool isReviewDemoKyc() const;
  std::string profileDisplayName() const;
  QString profileDisplayNameText() const { return QString::fromStdString(profileDisplayName()); }
  // The beneficiary's share of the vault in whole per cent, weighted by the
  // assets' estimated values.
  int beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const;

  bool vaultReleaseMaterialsConfirmed() const { return vaultReleaseMaterialsConfirmed_; }
  HeartbeatStatus heartbeatStatus() const { return heartbeatStatus_; }
  int heartbeatFrequencyDays() const { return heartbeatFrequencyDays_; }
  qint64 ownerReleaseGeneration() const { return ownerReleaseGeneration_; }
  HeartbeatSyncStatus heartbeatSyncStatus() const { return heartbeatSyncStatus_; }
  std::optional<std::string> profileEmail() const { return profileEmail_; }
  std::optional<std::string> profileName() const { return profileName_; }
  std::optional<std::string> profileResidence() const { return profileResidence_; }
  std::optional<std::string> profileTaxCode() const { return profileTaxCode_; }
  ZelvaneKycProfileState kycProfileState() const { return kycProfileState_; }
  std::int64_t ownerVaultChangeCount() const { return ownerVaultChangeCount_; }
  std::int64_t ownerInitiatedVaultChangeCount() const { return ownerInitiatedVaultChangeCount_; }
  std::int64_t ownerVaultChangeCounter() const override { return ownerVaultChangeCount_; }
  std::int64_t ownerInitiatedChangeCounter() const override { return ownerInitiatedVaultChangeCount_; }
  std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const override { return releaseSeal_; }
  qint64 parkedSyncOperationCount() const { return parkedSyncOperationCount_; }
  bool onboardingComplete() const { return onboardingComplete_; }
  bool biometricLockEnabled() const { return biometricLockEnabled_; }
  bool isOffline() const override { return isOffline_; }
  qint64 pendingOfflineSyncOperationCount() const { return pendingOfflineSyncOperationCount_; }
  qint64 queuedParkedOperationCount() const { return queuedParkedOperationCount_; }
  bool hasPendingDurabilityWork() const { return hasPendingDurabilityWork_; }
  PackageSyncObservation packageSyncObservation() const { return packageSyncObservation_; }
  bool syncCountsReadFailed() const { return syncCountsReadFailed_; }

  // --- Vault assets ---
  void addVaultAsset(const VaultAsset& asset);
  bool replaceVaultAsset(const VaultAsset& existing, const VaultAsset& replacement);
  bool removeVaultAsset(const VaultAsset& asset);
  void mergeVaultAssets(const std::vector<VaultAsset>& incoming);
  int removeVaultAssetsByRef(const std::set<std::string>& assetRefs);
  void clearVaultState();
  // When the asset's listed package was created on the server or a queued
  // change of it was saved here, by trimmed asset ref; kept outside the
  // encrypted manifest. Notifies only when the time changes; a blank ref is
  // ignored. Removing an asset keeps its time (a queued store may bring it back).
  void noteVaultAssetUpdatedAt(const std::string& assetRef, const QDateTime& at);
  std::optional<QDateTime> vaultAssetUpdatedAt(const VaultAsset& asset) const;
  // The same for many assets at once (a rehydration's); notifies once.
  void noteVaultAssetsUpdatedAt(const std::map<std::string, UtcInstant>& times);
  void confirmVaultReleaseMaterials();
  void noteOwnerVaultChange(bool ownerInitiated);

  // --- Offline sync ---
  void setParkedSyncOperationCount(qint64 count);
  void updatePackageSyncObservation(const PackageSyncObservation& observation, qint64 parkedCount, qint64 pendingCount,
                                    const std::string& userId, bool readFailed = false);
  void updatePendingOfflineSyncOperations();
  // Does not notify: the pending-work refresh sets it right before
  // updatePackageSyncObservation, which does.
  void setHasPendingDurabilityWork(bool pending) { hasPendingDurabilityWork_ = pending; }

  // --- Release seal ---
  void setReleaseSeal(ZelvaneZ7ReleaseSeal seal) override;
  // Runs `listener` synchronously after every notifying change, once the new
  // values are in place, until disconnected or `context` is destroyed.
  QMetaObject::Connection connectChanged(QObject* context, std::function<void()> listener);
  std::uint64_t addChangeListener(std::function<void()> listener) override;
  void removeChangeListener(std::uint64_t id) override;

  // --- Beneficiaries (the allocation check raises StateError kAllocationMessage) ---
  void replaceBeneficiaries(const std::vector<Beneficiary>& beneficiaries);
  void addBeneficiary(const Beneficiary& beneficiary);
  void updateBeneficiary(const Beneficiary& beneficiary);
  void removeBeneficiary(const Beneficiary& beneficiary);

  // --- Devices ---
  void replaceAuthorizedDevices(const std::vector<AuthorizedDevice>& devices);
  bool addAuthorizedDevice(const AuthorizedDevice& device);
  bool renameAuthorizedDevice(const std::string& deviceId, const std::string& name);
  bool revokeAuthorizedDevice(const std::string& deviceId);

  // --- Heartbeat (ArgumentError on `days` kFrequencyMessage, on `generation`
  // kGenerationMessage; both are checked before anything is stored) ---
  void hydrateHeartbeat(int frequencyDays, const std::optional<QDateTime>& lastCheckIn,
                        const std::optional<QDateTime>& nextCheckIn, std::int64_t ownerReleaseGeneration);
  void recordHeartbeat(const QDateTime& checkInTime, int frequencyDays, std::int64_t ownerReleaseGeneration);
  void setHeartbeatFrequencyDays(int days);

  // --- Profile and identity verification ---
  void setCurrentUserProfile(const std::optional<std::string>& email, const ZelvaneUserProfileUpdate& update = {});
  bool updateKycProfile(const ZelvaneKycProfileState& profile);
  void completeOnboarding();

  // --- Flags ---
  void setBiometricLockEnabled(bool enabled);
  void updateNetworkConnectivity(bool online);
  void clearAuthenticatedState();

 signals:
  void changed();

 private:
  void notify() { emit changed(); }
  // Keeps the time; true when it changed.
  bool storeVaultAssetUpdatedAt(const std::string& assetRef, const QDateTime& at);
  QDateTime now() const;
  int beneficiaryPosition(const Beneficiary& beneficiary) const;
  void checkAllocation(const Beneficiary& beneficiary, const std::optional<std::string>& replacingName) const;

  const Clock& clock_;
  std::vector<VaultAsset> vaultAssets_;
  std::map<std::string, QDateTime> vaultAssetUpdatedAt_;
  std::vector<Beneficiary> beneficiaries_;
  std::vector<AuthorizedDevice> authorizedDevices_;
  bool vaultReleaseMaterialsConfirmed_ = false;
  HeartbeatStatus heartbeatStatus_;
  int heartbeatFrequencyDays_ = 30;
  std::int64_t ownerReleaseGeneration_ = 0;
  HeartbeatSyncStatus heartbeatSyncStatus_ = HeartbeatSyncStatus::notStarted;
  std::optional<std::string> profileEmail_;
  std::optional<std::string> profileName_;
  std::optional<std::string> profileResidence_;
  std::optional<std::string> profileTaxCode_;
  ZelvaneKycProfileState kycProfileState_ = ZelvaneKycProfileState::pending();
  std::int64_t ownerVaultChangeCount_ = 0;
  std::int64_t ownerInitiatedVaultChangeCount_ = 0;
  std::uint64_t lastChangeListenerId_ = 0;
  std::map<std::uint64_t, QMetaObject::Connection> changeListeners_;
  std::optional<ZelvaneZ7ReleaseSeal> releaseSeal_;
  std::int64_t parkedSyncOperationCount_ = 0;
  bool onboardingComplete_ = false;
  bool biometricLockEnabled_ = false;
  bool isOffline_ = false;
  std::int64_t pendingOfflineSyncOperationCount_ = 0;
  std::int64_t queuedParkedOperationCount_ = 0;
  bool hasPendingDurabilityWork_ = false;
  PackageSyncObservation packageSyncObservation_;
  bool syncCountsReadFailed_ = false;
};

// Whether the two assets stand for the same vault record: equal trimmed refs
// when both have one, else a shared merge key (title, ref or attachment digest).
bool vaultAssetsReferToSameRecord(const VaultAsset& a, const VaultAsset& b);

}  // namespace zelvane
