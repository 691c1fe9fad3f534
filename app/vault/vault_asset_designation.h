// Who an asset goes to, as the vault screen shows it: the names of the
// beneficiaries whose allocations name the asset, and the status the asset
// reads as once that is known (an assigned draft reads as ready, an
// unassigned ready asset as a draft; a sealed asset stays sealed).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"

namespace zelvane {

struct VaultAssetDesignation {
  std::string label;  // the names joined by ", ", else the unassigned label
  VaultAssetStatus status = VaultAssetStatus::draft;
  bool designated = false;

  bool operator==(const VaultAssetDesignation&) const = default;
};

// The asset's ref as allocations name it: its trimmed assetRef, else the ref
// of its title (zelvaneAssetRefFromTitle).
std::string vaultAssetRefFor(const VaultAsset& asset);

// Matches allocations by normalised asset key against the lower-cased ref, in
// the order of the beneficiaries list.
VaultAssetDesignation vaultAssetDesignation(const VaultAsset& asset, const std::vector<Beneficiary>& beneficiaries,
                                            const std::string& unassignedLabel);

// The same rule for many assets: the beneficiaries' allocations are indexed
// once, so each asset costs one lookup.
class VaultAssetDesignationIndex {
 public:
  VaultAssetDesignationIndex(const std::vector<Beneficiary>& beneficiaries, std::string unassignedLabel);
  VaultAssetDesignation of(const VaultAsset& asset) const;

 private:
  std::unordered_map<std::string, std::string> namesByKey_;
  std::string unassignedLabel_;
};

}  // namespace zelvane
