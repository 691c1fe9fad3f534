#include "app/vault/vault_asset_designation.h"

#include "app/api/packages/zelvane_asset_ref.h"
#include "app/records/record_text.h"

namespace zelvane {

std::string vaultAssetRefFor(const VaultAsset& asset) {
  std::string ref = trimText(asset.assetRef.value_or(std::string()));
  if (!ref.empty()) return ref;
  return zelvaneAssetRefFromTitle(asset.title);
}

VaultAssetDesignation vaultAssetDesignation(const VaultAsset& asset, const std::vector<Beneficiary>& beneficiaries,
                                            const std::string& unassignedLabel) {
  const std::string key = lowerCaseText(vaultAssetRefFor(asset));
  std::string names;
  bool designated = false;
  for (const Beneficiary& beneficiary : beneficiaries) {
    for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
      if (allocation.normalizedAssetKey() != key) continue;
      if (designated) names += ", ";
      names += beneficiary.name;
      designated = true;
      break;
    }
  }
  if (designated) {
    return {names, asset.status == VaultAssetStatus::draft ? VaultAssetStatus::ready : asset.status, true};
  }
  return {unassignedLabel, asset.status == VaultAssetStatus::ready ? VaultAssetStatus::draft : asset.status, false};
}

}  // namespace zelvane
