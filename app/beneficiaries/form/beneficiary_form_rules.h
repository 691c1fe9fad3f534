// What the beneficiary form computes from its fields and the view model,
// without a view: the steps and their labels, the asset keys, the name split
// and join, each asset's share held by the other beneficiaries and what is
// left of it, the slider's value, the draft allocations, the overall percent
// and the allocation checks the allocations step and the save run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"

namespace zelvane {

enum class BeneficiaryFormStep { identity, assets, allocations, message };

// "1/4 Identity" ... "4/4 Message" in the language of the code.
std::string_view beneficiaryFormStepLabel(std::string_view languageCode, BeneficiaryFormStep step);

// The key under which the form selects a vault asset: its trimmed asset
// reference when that is not empty, else its trimmed title.
std::string beneficiaryFormAssetKey(const VaultAsset& asset);
// The same rule for an existing allocation: trimmed reference, else trimmed name.
std::string beneficiaryFormAllocationKey(const BeneficiaryAssetAllocation& allocation);

// The catalog category an asset row is subtitled with: the asset's own, else
// the one of its kind (crypto: digital wallets, documents: documents,
// identity: passwords and access, notes: personal wishes).
VaultCatalogCategory beneficiaryFormCatalogCategory(const VaultAsset& asset);

struct BeneficiaryNameParts {
  std::string firstName;
  std::string surname;
  bool operator==(const BeneficiaryNameParts&) const = default;
};
// The trimmed name split at runs of white space: with two words or more the
// first word is the first name and the rest, joined by single spaces, the
// surname; otherwise the whole name, as given, is the first name.
BeneficiaryNameParts splitBeneficiaryName(std::string_view name);
// The trimmed first name and surname, empty ones left out, joined by one space.
std::string joinBeneficiaryName(std::string_view firstName, std::string_view surname);

// Whether the trimmed text is an address the legacy can be delivered to:
// no white space, one "@" with a local part before it and after it a domain
// of two labels or more, joined by dots, none of them empty.
bool isBeneficiaryEmailAddress(std::string_view email);

// The title of the vault asset with that key, else the key itself.
std::string beneficiaryFormAssetTitle(const std::vector<VaultAsset>& assets, std::string_view key);
// The trimmed reference of the vault asset with that key (none when it has
// none); when no vault asset has the key, the key itself if it begins with
// "z1.asset.", else none.
std::optional<std::string> beneficiaryFormAssetRef(const std::vector<VaultAsset>& assets, std::string_view key);

// The name the allocation checks leave out: none when adding; when editing,
// the name of the view model's row whose trimmed server id equals the edited
// beneficiary's, else the edited beneficiary's own name.
std::optional<std::string> beneficiaryFormReplacingName(const std::vector<Beneficiary>& beneficiaries,
                                                        const std::optional<Beneficiary>& initial);

// The per cent of the asset the other beneficiaries hold (at least 0): the
// beneficiary being edited (the rows of the replacing name, as the check
// leaves them out) does not count.
int beneficiaryFormAllocatedByOthers(const std::vector<Beneficiary>& beneficiaries, std::string_view key,
                                     const std::optional<std::string>& replacingName);
// 100 minus the others' share, at least 0.
int beneficiaryFormAvailableAllocation(int allocatedByOthers);
// The stored share clamped to 0..100, then lowered to what is available.
double beneficiaryFormSliderValue(double share, int available);
// Half away from zero, as the form shows and saves shares.
int roundShare(double value);

// The whole per cent of the beneficiary: the sum of the allocations' per
// cent divided by their count, rounded toward zero; 0 without allocations.
int beneficiaryFormAveragePercent(const std::vector<BeneficiaryAssetAllocation>& allocations);

// The over-allocated key that sorts first and its total; none when the
// check passed.
struct BeneficiaryOverAllocation {
  std::string key;
  long long total = 0;
  bool operator==(const BeneficiaryOverAllocation&) const = default;
};
std::optional<BeneficiaryOverAllocation> firstOverAllocation(const BeneficiaryAllocationValidationResult& result);

}  // namespace zelvane
