/*
 * Holds the user's vault in memory: assets, beneficiaries, devices, heartbeat, profile, identity
 * verification and sync counts. Changes come in through methods that check their input, write the
 * fields and then call notify(), so listeners on the changed signal see a finished update. Checks
 * that throw run before the first write, and many setters stay silent when nothing changes. Assets
 * are matched by reference where both sides have one, otherwise by title or digest. The getters
 * compute their answers from the held lists on each call, and clearAuthenticatedState() returns
 * the account's data to an empty state.
 */
#include "app/root/zelvane_app_state.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/errors.h"
#include "app/records/record_text.h"

namespace zelvane {

namespace {

// The 64-bit type carries into the products below: 30 days gives 2,592,000 seconds.
constexpr qint64 kSecondsPerDay = 24 * 60 * 60;

// A closed list, not a range: 30 passes, 45 does not.
bool isAllowedFrequency(int days) { return days == 15 || days == 30 || days == 60 || days == 90; }

// Callers run this before they write anything, so a refused frequency leaves the state as it was.
void checkFrequency(int days) {
  if (!isAllowedFrequency(days)) {
    throw ArgumentError("days", ZelvaneAppState::kFrequencyMessage, std::to_string(days));
  }
}

// Valid generations start at 1. The 0 left by clearAuthenticatedState() therefore stands for none
// and cannot be passed back in.
void checkGeneration(std::int64_t generation) {
  if (generation < 1) {
    throw ArgumentError("generation", ZelvaneAppState::kGenerationMessage, std::to_string(generation));
  }
}

// Midnight on the local clock of the calendar day the value carries on its own
// clock (a UTC value by its UTC date).
QDateTime calendarDateOf(const QDateTime& value) { return QDateTime(value.date(), QTime(0, 0), Qt::LocalTime); }

// Absent text and text that is blank after trimming both become nullopt, so callers have one empty
// case to compare.
std::optional<std::string> normalizedText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// A missing reference and a blank one both give the empty string, which the code below reads as no
// reference.
std::string trimmedRef(const VaultAsset& asset) { return asset.assetRef ? trimText(*asset.assetRef) : std::string(); }

bool hasStableRef(const VaultAsset& asset) { return !trimmedRef(asset).empty(); }

// The prefixes keep the kinds apart, so a title "A1" does not match a reference "A1". Titles
// ignore case, while references and digests keep it. An asset titled " Casa " with reference "A1"
// gives "title:casa" and "assetRef:A1".
std::set<std::string> mergeKeys(const VaultAsset& asset) {
  std::set<std::string> keys;
  keys.insert("title:" + lowerCaseText(trimText(asset.title)));
  if (const std::string ref = trimmedRef(asset); !ref.empty()) keys.insert("assetRef:" + ref);
  if (asset.attachmentDigest) {
    if (const std::string digest = trimText(*asset.attachmentDigest); !digest.empty()) keys.insert("digest:" + digest);
  }
  return keys;
}

// One common key is enough, so two assets with different titles still match on an equal digest.
bool shareKeys(const VaultAsset& a, const VaultAsset& b) {
  const std::set<std::string> keysOfA = mergeKeys(a);
  for (const std::string& key : mergeKeys(b)) {
    if (keysOfA.count(key) != 0) return true;
  }
  return false;
}

// The position of an incoming asset among the current ones for a merge.
std::optional<std::size_t> mergePosition(const std::vector<VaultAsset>& current, const VaultAsset& incoming) {
  // An incoming reference may match the same reference or an asset that has none, but not one with
  // a different reference. With a current "Casa" under B and a second "Casa" without a reference,
  // an incoming "Casa" under A takes the second position.
  if (hasStableRef(incoming)) {
    const std::string ref = trimmedRef(incoming);
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (trimmedRef(current[i]) == ref) return i;
    }
    // A separate pass, so an equal reference anywhere in the list wins over an earlier match by
    // title or digest.
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (!hasStableRef(current[i]) && shareKeys(current[i], incoming)) return i;
    }
    return std::nullopt;
  }
  // Without an incoming reference, the first asset sharing a key is taken, whether or not it has a
  // reference.
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (shareKeys(current[i], incoming)) return i;
  }
  return std::nullopt;
}

// Returns the first position where either test holds. Full equality is tried first for each entry,
// and nullopt means no match.
std::optional<std::size_t> recordPosition(const std::vector<VaultAsset>& assets, const VaultAsset& asset) {
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (assets[i] == asset || vaultAssetsReferToSameRecord(assets[i], asset)) return i;
  }
  return std::nullopt;
}

bool isKycDone(ZelvaneKycOperationalStatus status) {
  return status == ZelvaneKycOperationalStatus::verified || status == ZelvaneKycOperationalStatus::complete;
}

}  // namespace

// Two references settle the matter alone, whatever the titles say. The relation does not chain:
// "Casa" under A and "Casa" under B are different records, yet a "Casa" without a reference
// matches both.
bool vaultAssetsReferToSameRecord(const VaultAsset& a, const VaultAsset& b) {
  if (hasStableRef(a) && hasStableRef(b)) return trimmedRef(a) == trimmedRef(b);
  return shareKeys(a, b);
}

ZelvaneAppState::ZelvaneAppState(const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), authorizedDevices_{seedDevice()} {}

std::unique_ptr<ZelvaneAppState> ZelvaneAppState::seeded(const Clock& clock) {
  return std::make_unique<ZelvaneAppState>(clock);
}

// The entry a new state starts with, so the device list is not empty before the first
// replaceAuthorizedDevices(). Being marked current, it is refused by revokeAuthorizedDevice().
AuthorizedDevice ZelvaneAppState::seedDevice() {
  AuthorizedDevice device;
  device.id = "current-device";
  device.name = "Questo dispositivo";
  device.platformLabel = "Windows/PWA";
  device.activityLabel = "Attivo ora";
  device.role = AuthorizedDeviceRole::primary;
  device.status = AuthorizedDeviceStatus::active;
  device.isCurrent = true;
  return device;
}

// Takes the time from the injected clock, not the system, so due dates follow the clock given to
// the constructor. QDateTime compares instants, so this UTC value can be compared with local
// dates.
QDateTime ZelvaneAppState::now() const {
  return QDateTime::fromMSecsSinceEpoch(clock_.now().millisecondsSinceEpoch(), Qt::UTC);
}

// --- Getters ---

int ZelvaneAppState::protectedAssetCount() const {
  return static_cast<int>(std::count_if(vaultAssets_.begin(), vaultAssets_.end(),
                                        [](const VaultAsset& a) { return a.status != VaultAssetStatus::draft; }));
}

int ZelvaneAppState::lockedVaultAssetCount() const {
  return static_cast<int>(std::count_if(vaultAssets_.begin(), vaultAssets_.end(), [](const VaultAsset& a) {
    return a.availability == VaultAssetAvailability::keyUnavailable;
  }));
}

qint64 ZelvaneAppState::totalEstimatedValueEur() const {
  qint64 total = 0;
  // An asset without an estimate adds 0: values of 1000, none and 500 give 1500.
  for (const VaultAsset& asset : vaultAssets_) total += asset.estimatedValueEur.value_or(0);
  return total;
}

// Counts whatever is not revoked, so a status other than active is included too.
int ZelvaneAppState::activeAuthorizedDeviceCount() const {
  return static_cast<int>(std::count_if(authorizedDevices_.begin(), authorizedDevices_.end(),
                                        [](const auto& d) { return d.status != AuthorizedDeviceStatus::revoked; }));
}

// All three conditions must hold. A check-in still queued offline counts as completed, but a
// missed state does not, even with a check-in on record.
bool isHeartbeatCompleted(const HeartbeatStatus& status, HeartbeatSyncStatus syncStatus) {
  return status.lastCheckIn.has_value() && status.state == HeartbeatState::active &&
         (syncStatus == HeartbeatSyncStatus::synced || syncStatus == HeartbeatSyncStatus::queuedOffline);
}

bool ZelvaneAppState::heartbeatCompleted() const {
  return isHeartbeatCompleted(heartbeatStatus_, heartbeatSyncStatus_);
}

bool ZelvaneAppState::isKycComplete() const { return isKycDone(kycProfileState_.status); }

bool ZelvaneAppState::isReviewDemoKyc() const {
  return isKycComplete() && kycProfileState_.source && trimText(*kycProfileState_.source) == kReviewDemoKycSource;
}

// Falls back in steps: the held name, then the part of the email before the first '@', then a
// fixed text. An email without '@' is used whole, and one with nothing before it gives the second
// fixed text.
std::string ZelvaneAppState::profileDisplayName() const {
  if (profileName_) return *profileName_;
  if (!profileEmail_) return "reviewer";
  const std::string& email = *profileEmail_;
  const std::size_t at = email.find('@');
  const std::string local = trimText(at == std::string::npos ? email : email.substr(0, at));
  return local.empty() ? "Zelvane reviewer" : local;
}

// Without allocations the beneficiary's own percentage is returned unchanged. Otherwise the result
// is the mean of the allocation percentages weighted by asset value: 50% of an asset worth 100,000
// and 100% of one worth 300,000 give 35,000,000 / 400,000 = 87.5, rounded to 88.
int ZelvaneAppState::beneficiaryVaultAllocationPercent(const Beneficiary& beneficiary) const {
  if (beneficiary.allocations.empty()) return beneficiary.allocationPercent;
  // Each asset is reachable by title and by reference, both in lower case. The pointers refer into
  // vaultAssets_, which does not change during this call. On equal keys the later asset replaces
  // the earlier one.
  std::map<std::string, const VaultAsset*> index;
  for (const VaultAsset& asset : vaultAssets_) {
    index[lowerCaseText(trimText(asset.title))] = &asset;
    if (const std::string ref = trimmedRef(asset); !ref.empty()) index[lowerCaseText(ref)] = &asset;
  }
  double weights = 0;
  double weighted = 0;
  for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
    const auto found = index.find(allocation.normalizedAssetKey());
    // An unknown asset or one without an estimate weighs 1, so when none has a value the result is
    // the plain mean: 20 and 40 give 30. An estimate of 0 does weigh 0.
    double weight = 1;
    if (found != index.end() && found->second->estimatedValueEur) {
      weight = static_cast<double>(*found->second->estimatedValueEur);
    }
    weights += weight;
    weighted += static_cast<double>(allocation.percent) * weight;
  }
  // Reached when every matched estimate is 0, and prevents a division by zero.
  if (weights <= 0) return 0;
  const double mean = std::round(weighted / weights);  // halves away from zero
  return static_cast<int>(std::clamp(mean, 0.0, 100.0));
}

// --- Vault assets ---

void ZelvaneAppState::addVaultAsset(const VaultAsset& asset) {
  // A deletion marker is never stored as a new asset. There is no search for an existing record
  // here; mergeVaultAssets() is the method that matches.
  if (asset.isDeleted) return;
  vaultAssets_.push_back(asset);
  notify();
}

bool ZelvaneAppState::replaceVaultAsset(const VaultAsset& existing, const VaultAsset& replacement) {
  const auto position = recordPosition(vaultAssets_, existing);
  if (!position) return false;
  // A replacement marked deleted removes the held record, so the list does not keep deletion
  // markers. The result is still true, because the record was found.
  if (replacement.isDeleted) {
    vaultAssets_.erase(vaultAssets_.begin() + static_cast<std::ptrdiff_t>(*position));
  } else {
    vaultAssets_[*position] = replacement;
  }
  notify();
  return true;
}

bool ZelvaneAppState::removeVaultAsset(const VaultAsset& asset) {
  const auto position = recordPosition(vaultAssets_, asset);
  if (!position) return false;
  vaultAssets_.erase(vaultAssets_.begin() + static_cast<std::ptrdiff_t>(*position));
  notify();
  return true;
}

void ZelvaneAppState::mergeVaultAssets(const std::vector<VaultAsset>& incoming) {
  bool applied = false;
  for (const VaultAsset& asset : incoming) {
    // Searched again for each entry, against the list as the earlier entries left it. If two
    // incoming assets are the same record, the second replaces the first instead of being added
    // twice.
    const auto position = mergePosition(vaultAssets_, asset);
    if (position) {
      if (asset.isDeleted) {
        vaultAssets_.erase(vaultAssets_.begin() + static_cast<std::ptrdiff_t>(*position));
      } else {
        vaultAssets_[*position] = asset;
      }
      applied = true;
    } else if (!asset.isDeleted) {
      // Only live records are appended. A deletion for a record not held has nothing to remove and
      // is dropped.
      vaultAssets_.push_back(asset);
      applied = true;
    }
  }
  // One notification for the whole batch, and none if it was empty or held only deletions of
  // unknown records.
  if (applied) notify();
}

int ZelvaneAppState::removeVaultAssetsByRef(const std::set<std::string>& assetRefs) {
  std::set<std::string> refs;
  for (const std::string& ref : assetRefs) {
    // Blank references must be left out: an asset without a reference also yields the empty
    // string, so a blank entry in the set would remove all such assets.
    if (std::string trimmed = trimText(ref); !trimmed.empty()) refs.insert(std::move(trimmed));
  }
  if (refs.empty()) return 0;
  const std::size_t before = vaultAssets_.size();
  std::erase_if(vaultAssets_,
                [&refs](const VaultAsset& asset) { return !asset.isDeleted && refs.count(trimmedRef(asset)) != 0; });
  const int removed = static_cast<int>(before - vaultAssets_.size());
  if (removed > 0) notify();
  return removed;
}

void ZelvaneAppState::clearVaultState() {
  // Compares every field reset below with its empty value, so clearing an empty vault does not
  // wake the listeners. A field added to the reset must be added here too.
  if (!vaultReleaseMaterialsConfirmed_ && vaultAssets_.empty() && vaultAssetUpdatedAt_.empty() && !releaseSeal_ &&
      parkedSyncOperationCount_ == 0) {
    return;
  }
  vaultReleaseMaterialsConfirmed_ = false;
  vaultAssets_.clear();
  vaultAssetUpdatedAt_.clear();
  releaseSeal_.reset();
  parkedSyncOperationCount_ = 0;
  notify();
}

// Stores without notifying and reports whether anything changed, so the batch caller can notify
// once. A blank reference or an invalid time is refused.
bool ZelvaneAppState::storeVaultAssetUpdatedAt(const std::string& assetRef, const QDateTime& at) {
  const std::string ref = trimText(assetRef);
  if (ref.empty() || !at.isValid()) return false;
  // Inserts or finds in one lookup. When the reference is already there, slot points to the old
  // time and the new one is not stored yet.
  auto [slot, inserted] = vaultAssetUpdatedAt_.try_emplace(ref, at);
  if (!inserted) {
    if (slot->second == at) return false;
    // The last time noted wins, even if it is earlier than the one held.
    slot->second = at;
  }
  return true;
}

void ZelvaneAppState::noteVaultAssetUpdatedAt(const std::string& assetRef, const QDateTime& at) {
  if (storeVaultAssetUpdatedAt(assetRef, at)) notify();
}

void ZelvaneAppState::noteVaultAssetsUpdatedAt(const std::map<std::string, UtcInstant>& times) {
  bool changed = false;
  for (const auto& [ref, at] : times) {
    // The call stands to the left of ||, so it runs for every entry. With changed first,
    // short-circuiting would skip all entries after the first change.
    changed =
        storeVaultAssetUpdatedAt(ref, QDateTime::fromMSecsSinceEpoch(at.millisecondsSinceEpoch(), Qt::UTC)) || changed;
  }
  if (changed) notify();
}

// An asset without a reference looks up the empty string, which storeVaultAssetUpdatedAt() never
// stores, so it gets nullopt.
std::optional<QDateTime> ZelvaneAppState::vaultAssetUpdatedAt(const VaultAsset& asset) const {
  const auto found = vaultAssetUpdatedAt_.find(trimmedRef(asset));
  if (found == vaultAssetUpdatedAt_.end()) return std::nullopt;
  return found->second;
}

// Once set, the flag stays until one of the two clear methods resets it. While it is set,
// setHeartbeatFrequencyDays() does not move the due date earlier.
void ZelvaneAppState::confirmVaultReleaseMaterials() {
  if (vaultReleaseMaterialsConfirmed_) return;
  vaultReleaseMaterialsConfirmed_ = true;
  notify();
}

// Every change raises the total, and only the owner's own changes raise the second counter, so the
// second can never exceed the first.
void ZelvaneAppState::noteOwnerVaultChange(bool ownerInitiated) {
  ++ownerVaultChangeCount_;
  if (ownerInitiated) ++ownerInitiatedVaultChangeCount_;
  notify();
}

// --- Offline sync ---

void ZelvaneAppState::setParkedSyncOperationCount(qint64 count) {
  // A negative count is taken as 0, so -1 while 0 is held changes nothing and does not notify.
  const std::int64_t value = std::max<qint64>(count, 0);
  if (value == parkedSyncOperationCount_) return;
  parkedSyncOperationCount_ = value;
  notify();
}

void ZelvaneAppState::updatePackageSyncObservation(const PackageSyncObservation& observation, qint64 parkedCount,
                                                   qint64 pendingCount, const std::string& userId, bool readFailed) {
  // An observation made for another user is replaced by an empty one, so it does not show up under
  // this account. The counts and the read flag are stored as given.
  packageSyncObservation_ = observation.userId == userId ? observation : PackageSyncObservation{};
  queuedParkedOperationCount_ = parkedCount;
  pendingOfflineSyncOperationCount_ = pendingCount;
  syncCountsReadFailed_ = readFailed;
  notify();
}

// Takes no count: it only sets the pending number to 0. Other values arrive through
// updatePackageSyncObservation().
void ZelvaneAppState::updatePendingOfflineSyncOperations() {
  if (pendingOfflineSyncOperationCount_ == 0) return;
  pendingOfflineSyncOperationCount_ = 0;
  notify();
}

// --- Release seal ---

void ZelvaneAppState::setReleaseSeal(ZelvaneZ7ReleaseSeal seal) {
  if (releaseSeal_ && *releaseSeal_ == seal) return;
  releaseSeal_ = std::move(seal);
  notify();
}

// A direct connection runs the listener inside the emit, before the changing method returns, so a
// listener that changes the state re-enters it. Qt drops the connection when the context object is
// destroyed.
QMetaObject::Connection ZelvaneAppState::connectChanged(QObject* context, std::function<void()> listener) {
  return connect(this, &ZelvaneAppState::changed, context, std::move(listener), Qt::DirectConnection);
}

// The id is raised before use and not handed out again, so an old id cannot remove a newer
// listener. With the state itself as context, the connection lasts until it is removed or the
// state is destroyed.
std::uint64_t ZelvaneAppState::addChangeListener(std::function<void()> listener) {
  const std::uint64_t id = ++lastChangeListenerId_;
  changeListeners_[id] = connectChanged(this, std::move(listener));
  return id;
}

// An unknown id, or one already removed, is ignored.
void ZelvaneAppState::removeChangeListener(std::uint64_t id) {
  const auto found = changeListeners_.find(id);
  if (found == changeListeners_.end()) return;
  disconnect(found->second);
  changeListeners_.erase(found);
}

// --- Beneficiaries ---

void ZelvaneAppState::checkAllocation(const Beneficiary& beneficiary,
                                      const std::optional<std::string>& replacingName) const {
  // Checks the candidate against the whole held list and throws before the caller touches it.
  // replacingName is the name of the held entry about to be replaced, or nullopt for an addition.
  if (!validateBeneficiaryAssetAllocations(beneficiary, beneficiaries_, replacingName).isValid) {
    throw StateError(kAllocationMessage);
  }
}

// Looks by id first and then by name, ignoring case and outer blanks. An id that matches nothing
// still falls through to the name, so an entry saved without an id is found when it comes back
// with one. Returns -1 if neither matches.
int ZelvaneAppState::beneficiaryPosition(const Beneficiary& beneficiary) const {
  const std::string id = beneficiary.beneficiaryId ? trimText(*beneficiary.beneficiaryId) : std::string();
  if (!id.empty()) {
    for (std::size_t i = 0; i < beneficiaries_.size(); ++i) {
      const auto& other = beneficiaries_[i].beneficiaryId;
      if (other && trimText(*other) == id) return static_cast<int>(i);
    }
  }
  const std::string name = lowerCaseText(trimText(beneficiary.name));
  for (std::size_t i = 0; i < beneficiaries_.size(); ++i) {
    if (lowerCaseText(trimText(beneficiaries_[i].name)) == name) return static_cast<int>(i);
  }
  return -1;
}

void ZelvaneAppState::replaceBeneficiaries(const std::vector<Beneficiary>& beneficiaries) {
  beneficiaries_ = beneficiaries;
  notify();
}

void ZelvaneAppState::addBeneficiary(const Beneficiary& beneficiary) {
  // Throws before the push, so a refused beneficiary leaves the list unchanged and no one is
  // notified.
  checkAllocation(beneficiary, std::nullopt);
  beneficiaries_.push_back(beneficiary);
  notify();
}

// Acts as an insert when no entry matches, with the same allocation check as a plain addition.
void ZelvaneAppState::updateBeneficiary(const Beneficiary& beneficiary) {
  const int position = beneficiaryPosition(beneficiary);
  if (position < 0) {
    addBeneficiary(beneficiary);
    return;
  }
  // Passes the held entry's name, not the incoming one: after a match by id the two can differ,
  // and the check has to know which held entry is being replaced.
  checkAllocation(beneficiary, beneficiaries_[static_cast<std::size_t>(position)].name);
  beneficiaries_[static_cast<std::size_t>(position)] = beneficiary;
  notify();
}

void ZelvaneAppState::removeBeneficiary(const Beneficiary& beneficiary) {
  const int position = beneficiaryPosition(beneficiary);
  if (position < 0) return;
  beneficiaries_.erase(beneficiaries_.begin() + position);
  notify();
}

// --- Devices ---

void ZelvaneAppState::replaceAuthorizedDevices(const std::vector<AuthorizedDevice>& devices) {
  authorizedDevices_ = devices;
  notify();
}

bool ZelvaneAppState::addAuthorizedDevice(const AuthorizedDevice& device) {
  authorizedDevices_.push_back(device);
  notify();
  return true;
}

// Only the first device with this id is renamed. A blank name or an unknown id returns false
// without notifying.
bool ZelvaneAppState::renameAuthorizedDevice(const std::string& deviceId, const std::string& name) {
  const std::string trimmed = trimText(name);
  if (trimmed.empty()) return false;
  for (AuthorizedDevice& device : authorizedDevices_) {
    if (device.id != deviceId) continue;
    device = device.copyWith({.name = trimmed});
    notify();
    return true;
  }
  return false;
}

bool ZelvaneAppState::revokeAuthorizedDevice(const std::string& deviceId) {
  for (AuthorizedDevice& device : authorizedDevices_) {
    if (device.id != deviceId) continue;
    // The current device cannot be revoked here, and a second revocation reports false. A revoked
    // device stays in the list and only drops out of activeAuthorizedDeviceCount().
    if (device.isCurrent || device.status == AuthorizedDeviceStatus::revoked) return false;
    device = device.copyWith({.status = AuthorizedDeviceStatus::revoked});
    notify();
    return true;
  }
  return false;
}

// --- Heartbeat ---

void ZelvaneAppState::hydrateHeartbeat(int frequencyDays, const std::optional<QDateTime>& lastCheckIn,
                                       const std::optional<QDateTime>& nextCheckIn,
                                       std::int64_t ownerReleaseGeneration) {
  // Both checks come before the first write, so bad input throws with the old heartbeat intact.
  checkFrequency(frequencyDays);
  checkGeneration(ownerReleaseGeneration);
  std::optional<QDateTime> lastDate;
  if (lastCheckIn) lastDate = calendarDateOf(*lastCheckIn);
  // A missing due date counts as active. The comparison is strict: a due time equal to now is
  // still active, and one millisecond later it is missed.
  const HeartbeatState state =
      nextCheckIn && *nextCheckIn < now() ? HeartbeatState::missedHeartbeat : HeartbeatState::active;
  heartbeatFrequencyDays_ = frequencyDays;
  ownerReleaseGeneration_ = ownerReleaseGeneration;
  // A supplied check-in is taken as already synced; without one the heartbeat has not started.
  heartbeatSyncStatus_ = lastCheckIn ? HeartbeatSyncStatus::synced : HeartbeatSyncStatus::notStarted;
  heartbeatStatus_ = HeartbeatStatus{lastDate, nextCheckIn, state};
  notify();
}

void ZelvaneAppState::recordHeartbeat(const QDateTime& checkInTime, int frequencyDays,
                                      std::int64_t ownerReleaseGeneration) {
  checkFrequency(frequencyDays);
  checkGeneration(ownerReleaseGeneration);
  const QDateTime date = calendarDateOf(checkInTime);
  heartbeatFrequencyDays_ = frequencyDays;
  ownerReleaseGeneration_ = ownerReleaseGeneration;
  heartbeatSyncStatus_ = HeartbeatSyncStatus::synced;
  // The period runs from local midnight of the check-in day, not from the hour of the check-in: 5
  // May at 18:40 with 30 days is due on 4 June at 00:00.
  heartbeatStatus_ = HeartbeatStatus{date, date.addSecs(frequencyDays * kSecondsPerDay), HeartbeatState::active};
  notify();
}

void ZelvaneAppState::setHeartbeatFrequencyDays(int days) {
  checkFrequency(days);
  if (days == heartbeatFrequencyDays_) return;
  heartbeatFrequencyDays_ = days;
  // Without a check-in there is nothing to count from, so only the frequency is kept.
  if (heartbeatStatus_.lastCheckIn) {
    QDateTime due = heartbeatStatus_.lastCheckIn->addSecs(days * kSecondsPerDay);
    // With the release materials confirmed, a shorter frequency cannot bring the due date forward.
    // After a check-in on 5 May at 60 days, due 4 July, a change to 15 gives 20 May; the date
    // stays 4 July if confirmed and becomes 20 May if not.
    if (vaultReleaseMaterialsConfirmed_ && heartbeatStatus_.nextCheckIn && due < *heartbeatStatus_.nextCheckIn) {
      due = *heartbeatStatus_.nextCheckIn;
    }
    // Judged again against the new date, so a shorter frequency can turn the state to missed at
    // once: a due date of 20 May set on 25 May is already past.
    const HeartbeatState state = due < now() ? HeartbeatState::missedHeartbeat : HeartbeatState::active;
    heartbeatStatus_ = heartbeatStatus_.copyWith(due, state);
  }
  notify();
}

// --- Profile and identity verification ---

void ZelvaneAppState::setCurrentUserProfile(const std::optional<std::string>& email,
                                            const ZelvaneUserProfileUpdate& update) {
  const std::optional<std::string> newEmail = normalizedText(email);
  // True only for a new, non-blank email that differs from the held one. A missing email is not a
  // change of account here, though it does clear the held email below.
  const bool emailChanged = newEmail && newEmail != profileEmail_;
  std::optional<std::string> newName = normalizedText(update.displayName);
  // The legal name stands in for a blank display name. If both are blank the held name is cleared,
  // unlike residence and tax code, which can be kept.
  if (!newName) newName = normalizedText(update.legalName);
  // An update that leaves the residence out keeps the held one, but only while the email stays the
  // same. With a new email the held value is dropped, so it does not pass to another account. The
  // tax code follows the same rule.
  const std::optional<std::string> newResidence =
      update.residenceProvided || emailChanged ? normalizedText(update.residence) : profileResidence_;
  const std::optional<std::string> newTaxCode =
      update.taxCodeProvided || emailChanged ? normalizedText(update.taxCode) : profileTaxCode_;
  if (newEmail == profileEmail_ && newName == profileName_ && newResidence == profileResidence_ &&
      newTaxCode == profileTaxCode_) {
    return;
  }
  profileEmail_ = newEmail;
  profileName_ = newName;
  profileResidence_ = newResidence;
  profileTaxCode_ = newTaxCode;
  notify();
}

// Keeps an older identity record from replacing a newer one for the same user. False means either
// refused or equal to what is held; in both cases nothing is written and no one is notified.
bool ZelvaneAppState::updateKycProfile(const ZelvaneKycProfileState& profile) {
  const auto& held = kycProfileState_;
  // An update without a user id counts as the same user, so it has to pass the version checks. A
  // different user skips them and replaces the profile.
  const bool sameUser = !profile.userId || profile.userId == held.userId;
  if (held.ownerIdentity.current && sameUser) {
    const OwnerIdentityCurrentState& heldVersion = *held.ownerIdentity.current;
    // Once a current version is held, an update that carries none cannot erase it.
    if (!profile.ownerIdentity.current) return false;
    const OwnerIdentityCurrentState& newVersion = *profile.ownerIdentity.current;
    // The same version id must bring identical version data, and its profile must not be older
    // than the held one or lack a time when one is held. A different id needs a strictly later
    // reconciliation: held at 10:00, another version at 10:00 is refused and one at 10:01
    // accepted.
    if (newVersion.versionId == heldVersion.versionId) {
      if (!(newVersion == heldVersion)) return false;
      if (held.updatedAt && (!profile.updatedAt || *profile.updatedAt < *held.updatedAt)) return false;
    } else if (!(newVersion.archiveReconciledAt > heldVersion.archiveReconciledAt)) {
      return false;
    }
  }
  if (profile == held) return false;
  kycProfileState_ = profile;
  notify();
  return true;
}

void ZelvaneAppState::completeOnboarding() {
  // Onboarding cannot finish before identity verification is done. The early call is ignored
  // without an error, so callers read the flag to learn the result.
  if (!isKycComplete()) return;
  onboardingComplete_ = true;
  notify();
}

// --- Flags ---

void ZelvaneAppState::setBiometricLockEnabled(bool enabled) {
  if (enabled == biometricLockEnabled_) return;
  biometricLockEnabled_ = enabled;
  notify();
}

void ZelvaneAppState::updateNetworkConnectivity(bool online) {
  // The field holds the opposite of the argument, so this is true when the state is already right:
  // online with isOffline_ false returns here.
  if (isOffline_ == !online) return;
  isOffline_ = !online;
  notify();
}

// Writes all fields first and notifies once, so no listener sees a half-cleared account. The
// biometric lock and the offline flag are left as they are.
void ZelvaneAppState::clearAuthenticatedState() {
  vaultAssets_.clear();
  beneficiaries_.clear();
  // Left empty, not reset to the seeded device, so the list stays empty until devices are added or
  // replaced.
  authorizedDevices_.clear();
  vaultReleaseMaterialsConfirmed_ = false;
  heartbeatStatus_ = HeartbeatStatus{};
  heartbeatFrequencyDays_ = 30;
  ownerReleaseGeneration_ = 0;
  heartbeatSyncStatus_ = HeartbeatSyncStatus::notStarted;
  profileEmail_.reset();
  profileName_.reset();
  profileResidence_.reset();
  profileTaxCode_.reset();
  kycProfileState_ = ZelvaneKycProfileState::pending();
  releaseSeal_.reset();
  parkedSyncOperationCount_ = 0;
  onboardingComplete_ = false;
  pendingOfflineSyncOperationCount_ = 0;
  queuedParkedOperationCount_ = 0;
  hasPendingDurabilityWork_ = false;
  packageSyncObservation_ = PackageSyncObservation{};
  syncCountsReadFailed_ = false;
  notify();
}

}  // namespace zelvane
