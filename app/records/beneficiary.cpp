/*
 * Sums what beneficiaries are given of each asset and reports the assets that pass 100 per cent.
 * Allocations are matched by a normalised key, so spelling differences in case or outer blanks do
 * not split a total. validateBeneficiaryAssetAllocations feeds the existing beneficiaries and then
 * the candidate into one TotalsBuilder, whose entries become both maps of the result.
 */
#include "app/records/beneficiary.h"

#include "app/records/record_text.h"

namespace zelvane {
namespace {

constexpr std::string_view kCurrentPackageReferencePrefix = "z7.vaultpkg.v1.";
constexpr std::size_t kPackageReferenceHexDigits = 64;

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string normalizedName(std::string_view text) { return lowerCaseText(trimText(text)); }

// Totals kept in first-met order, as the validation result reports them.
class TotalsBuilder {
 public:
  void add(const std::string& key, int percent) {
    for (auto& [existing, total] : entries_) {
      // Keys are compared exactly, so callers must pass them already normalised, as addAll does.
      if (existing == key) {
        total += percent;
        return;
      }
    }
    entries_.emplace_back(key, percent);
  }
  void addAll(const std::vector<BeneficiaryAssetAllocation>& allocations) {
    for (const auto& allocation : allocations) add(allocation.normalizedAssetKey(), allocation.percent);
  }
  const std::vector<BeneficiaryAssetTotals::Entry>& entries() const { return entries_; }

 private:
  std::vector<BeneficiaryAssetTotals::Entry> entries_;
};

}  // namespace

std::string BeneficiaryAssetAllocation::normalizedAssetKey() const {
  std::string key = assetRef ? trimText(*assetRef) : std::string();
  // A blank reference counts as absent: assetRef "  " with assetName " House " gives "house".
  if (key.empty()) key = trimText(assetName);
  return lowerCaseText(key);
}

Beneficiary Beneficiary::copyWith(const BeneficiaryChanges& changes) const {
  Beneficiary copy = *this;
  // A present but empty value still replaces the old one, so an empty list clears the allocations.
  if (changes.allocations) copy.allocations = *changes.allocations;
  if (changes.beneficiaryId) copy.beneficiaryId = *changes.beneficiaryId;
  if (changes.personalMessageEncrypted) copy.personalMessageEncrypted = *changes.personalMessageEncrypted;
  return copy;
}

int Beneficiary::allocationForAsset(std::string_view assetKey) const {
  const std::string key = normalizedName(assetKey);
  for (const auto& allocation : allocations) {
    // The name is tried too because the key hides it when a reference exists: with assetRef "A1"
    // and assetName "House", both "a1" and "house" match. Only the first match counts; later ones
    // are not added.
    if (allocation.normalizedAssetKey() == key || normalizedName(allocation.assetName) == key) {
      return allocation.percent;
    }
  }
  return 0;
}

bool Beneficiary::hasRecoverableMessageReference() const {
  std::string_view reference = personalMessageEncrypted;
  if (!reference.starts_with(kCurrentPackageReferencePrefix)) return false;
  // The prefix check above guarantees that this start position lies within the reference.
  std::string_view digits = reference.substr(kCurrentPackageReferencePrefix.size());
  if (digits.size() != kPackageReferenceHexDigits) return false;
  for (char c : digits) {
    if (!isLowerHexDigit(c)) return false;
  }
  return true;
}

std::optional<std::int64_t> BeneficiaryAssetTotals::find(std::string_view key) const {
  for (const auto& [existing, total] : entries_) {
    if (existing == key) return total;
  }
  return std::nullopt;
}

Beneficiary candidateBeneficiaryForValidation(std::vector<BeneficiaryAssetAllocation> allocations, std::string name) {
  Beneficiary candidate;
  candidate.name = std::move(name);
  candidate.allocations = std::move(allocations);
  return candidate;
}

BeneficiaryAllocationValidationResult validateBeneficiaryAssetAllocations(
    const Beneficiary& candidate, const std::vector<Beneficiary>& existingBeneficiaries,
    const std::optional<std::string>& replacingBeneficiaryName) {
  // The default result is valid, even if the existing beneficiaries alone exceed 100 for some
  // asset.
  if (candidate.allocations.empty()) return {};
  std::optional<std::string> replacedName;
  if (replacingBeneficiaryName) replacedName = normalizedName(*replacingBeneficiaryName);

  TotalsBuilder totals;
  for (const auto& existing : existingBeneficiaries) {
    if (existing.allocations.empty()) continue;
    // Keeps an edited beneficiary from counting twice: raising a share from 60 to 70 adds 70, not
    // 130.
    if (replacedName && normalizedName(existing.name) == *replacedName) continue;
    totals.addAll(existing.allocations);
  }
  totals.addAll(candidate.allocations);

  std::vector<BeneficiaryAssetTotals::Entry> overAllocated;
  for (const auto& entry : totals.entries()) {
    // Exactly 100 passes: 60 and 40 are accepted, while 60 and 41 are reported with the total 101.
    if (entry.second > 100) overAllocated.push_back(entry);
  }
  BeneficiaryAllocationValidationResult result;
  result.isValid = overAllocated.empty();
  result.overAllocatedAssets = BeneficiaryAssetTotals(std::move(overAllocated));
  result.assetTotals = BeneficiaryAssetTotals(totals.entries());
  return result;
}

}  // namespace zelvane
