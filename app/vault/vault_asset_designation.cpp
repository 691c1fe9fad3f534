/*
 * Finds who an asset goes to by matching its lower-cased ref against the beneficiaries' allocation
 * keys. The index constructor joins the names per key, of() looks the ref up, and designationOf
 * turns a hit or a miss into the label and status. The single-asset function builds a temporary
 * index, so both routes follow one rule.
 */
#include "app/vault/vault_asset_designation.h"

#include <unordered_set>

#include "app/api/packages/zelvane_asset_ref.h"
#include "app/records/record_text.h"

namespace zelvane {

std::string vaultAssetRefFor(const VaultAsset& asset) {
  // A missing ref and a blank one such as "  " both end up empty and fall back to the title.
  std::string ref = trimText(asset.assetRef.value_or(std::string()));
  if (!ref.empty()) return ref;
  return zelvaneAssetRefFromTitle(asset.title);
}

namespace {

// Null names means that nobody is assigned.
VaultAssetDesignation designationOf(const VaultAsset& asset, const std::string* names, const std::string& unassigned) {
  if (names) return {*names, asset.status == VaultAssetStatus::draft ? VaultAssetStatus::ready : asset.status, true};
  return {unassigned, asset.status == VaultAssetStatus::ready ? VaultAssetStatus::draft : asset.status, false};
}

}  // namespace

VaultAssetDesignationIndex::VaultAssetDesignationIndex(const std::vector<Beneficiary>& beneficiaries,
                                                       std::string unassignedLabel)
    : unassignedLabel_(std::move(unassignedLabel)) {
  for (const Beneficiary& beneficiary : beneficiaries) {
    std::unordered_set<std::string> named;
    for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
      std::string key = allocation.normalizedAssetKey();
      // This check needs the key intact, so it comes before the move below.
      if (!named.insert(key).second) continue;  // each beneficiary once per asset
      // For a key already present, try_emplace changes nothing, and the name is appended: "Ada"
      // becomes "Ada, Cleo".
      auto [slot, inserted] = namesByKey_.try_emplace(std::move(key), beneficiary.name);
      if (!inserted) slot->second.append(", ").append(beneficiary.name);
    }
  }
}

VaultAssetDesignation VaultAssetDesignationIndex::of(const VaultAsset& asset) const {
  const auto found = namesByKey_.find(lowerCaseText(vaultAssetRefFor(asset)));
  return designationOf(asset, found == namesByKey_.end() ? nullptr : &found->second, unassignedLabel_);
}

VaultAssetDesignation vaultAssetDesignation(const VaultAsset& asset, const std::vector<Beneficiary>& beneficiaries,
                                            const std::string& unassignedLabel) {
  return VaultAssetDesignationIndex(beneficiaries, unassignedLabel).of(asset);
}

}  // namespace zelvane
