#include "app/root/session/hydration/root_hydration_view.h"

#include <cstdio>

#include <QDateTime>

#include "app/records/record_text.h"
#include "app/root/zelvane_app_state.h"

namespace zelvane {

namespace {

std::string lastSyncText(const UtcInstant& at, const QTimeZone& zone) {
  const std::int64_t micros = at.microsecondsSinceEpoch();
  std::int64_t fraction = micros % 1'000'000;
  std::int64_t seconds = micros / 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, zone);
  std::string text =
      std::string(kAuthorizedDeviceLastSyncLead) + local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  char digits[8];
  if (fraction % 1000 == 0) {
    std::snprintf(digits, sizeof digits, ".%03d", static_cast<int>(fraction / 1000));
  } else {
    std::snprintf(digits, sizeof digits, ".%06d", static_cast<int>(fraction));
  }
  return text + digits;
}

}  // namespace

AuthorizedDevice authorizedDeviceFromApi(const ZelvaneDevice& device, const std::string& currentDeviceId,
                                         const QTimeZone& zone) {
  AuthorizedDevice entry;
  entry.id = device.deviceId;
  entry.name = device.label;
  entry.platformLabel = std::string(kAuthorizedDeviceClientKind);
  entry.activityLabel =
      device.lastHeartbeatAt ? lastSyncText(*device.lastHeartbeatAt, zone) : std::string(kAuthorizedDeviceNeverSynced);
  const bool current = device.deviceId == currentDeviceId;
  entry.role = current ? AuthorizedDeviceRole::primary : AuthorizedDeviceRole::secondary;
  entry.status = device.active ? AuthorizedDeviceStatus::active : AuthorizedDeviceStatus::revoked;
  entry.isCurrent = current;
  return entry;
}

void completeOnboardingIfReady(ZelvaneAppState& state) {
  if (state.isKycComplete()) state.completeOnboarding();
}

VaultAsset reviewDemoVaultItem(std::string beneficiaryName) {
  VaultAsset item;
  item.title = kReviewDemoVaultItemTitle;
  item.category = VaultAssetCategory::document;
  item.catalogCategory = VaultCatalogCategory::documents;
  item.status = VaultAssetStatus::ready;
  item.beneficiaryName = std::move(beneficiaryName);
  item.estimatedValueEur = 1000;
  item.attachmentDigest = std::string(kReviewDemoAttachmentDigest);
  item.isDeleted = false;
  item.availability = VaultAssetAvailability::available;
  return item;
}

void addReviewDemoAssetFallbackIfReady(ZelvaneAppState& state) {
  if (!state.isReviewDemoKyc() || !state.vaultReleaseMaterialsConfirmed() || !state.heartbeatCompleted()) return;
  std::string name = kUnassignedBeneficiaryName;
  for (const auto& beneficiary : state.beneficiaries()) {
    const std::string trimmed = trimText(beneficiary.name);
    if (!trimmed.empty()) {
      name = trimmed;
      break;
    }
  }
  if (!state.hasFirstAsset()) {
    state.mergeVaultAssets({reviewDemoVaultItem(name)});
    return;
  }
  if (name == kUnassignedBeneficiaryName) return;
  for (const auto& asset : state.vaultAssets()) {
    if (asset.title == kReviewDemoVaultItemTitle && asset.attachmentDigest == kReviewDemoAttachmentDigest &&
        trimText(asset.beneficiaryName) == kUnassignedBeneficiaryName) {
      VaultAsset relabelled = asset;
      relabelled.beneficiaryName = name;
      state.replaceVaultAsset(asset, relabelled);
      return;
    }
  }
}

}  // namespace zelvane
