// A beneficiary the owner names to receive assets, the per-asset allocations,
// and the check that no asset is given out more than 100 per cent across all
// beneficiaries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvane {

struct BeneficiaryAssetAllocation {
  std::string assetName{};  // the server list gives the asset reference here too
  int percent = 0;          // whole per cent of that asset
  std::optional<std::string> assetRef{};

  // The trimmed assetRef, or the trimmed assetName when the reference is
  // absent or blank; lower-cased. Allocations are compared and summed by it.
  std::string normalizedAssetKey() const;

  bool operator==(const BeneficiaryAssetAllocation&) const = default;
};

// The fields Beneficiary::copyWith may replace; an absent member keeps the old value.
struct BeneficiaryChanges {
  std::optional<std::vector<BeneficiaryAssetAllocation>> allocations{};
  std::optional<std::string> beneficiaryId{};
  std::optional<std::string> personalMessageEncrypted{};
};

struct Beneficiary {
  std::string name{};
  std::string relationship{};                  // empty when not given
  std::optional<std::string> beneficiaryId{};  // absent until the server has the beneficiary
  int allocationPercent = 0;                   // overall share in whole per cent
  std::optional<std::string> email{};
  std::optional<std::string> phone{};
  std::vector<BeneficiaryAssetAllocation> allocations{};  // in order
  // Package reference of the encrypted personal message; empty when there is none.
  std::string personalMessageEncrypted{};

  Beneficiary copyWith(const BeneficiaryChanges& changes) const;

  // The per cent this beneficiary gives to the asset, 0 when none: the first
  // allocation whose normalised key, or whose trimmed lower-cased asset name,
  // equals the trimmed lower-cased key.
  int allocationForAsset(std::string_view assetKey) const;

  // True when the message reference is a package reference of the current
  // package-key generation: "z7.vaultpkg.v1." and 64 lower-case hex digits.
  bool hasRecoverableMessageReference() const;

  bool operator==(const Beneficiary&) const = default;
};

// Per cent totals by normalised asset key, in the order the keys were first met.
class BeneficiaryAssetTotals {
 public:
  using Entry = std::pair<std::string, std::int64_t>;

  BeneficiaryAssetTotals() = default;
  explicit BeneficiaryAssetTotals(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key).has_value(); }
  std::optional<std::int64_t> find(std::string_view key) const;
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const BeneficiaryAssetTotals&) const = default;

 private:
  std::vector<Entry> entries_{};
};

struct BeneficiaryAllocationValidationResult {
  bool isValid = true;
  BeneficiaryAssetTotals overAllocatedAssets{};  // only the keys whose total exceeds 100
  BeneficiaryAssetTotals assetTotals{};          // every key met

  bool operator==(const BeneficiaryAllocationValidationResult&) const = default;
};

// A beneficiary with that name and those allocations and nothing else, only
// for running the check on a beneficiary not yet built.
Beneficiary candidateBeneficiaryForValidation(std::vector<BeneficiaryAssetAllocation> allocations, std::string name);

// Sums the allocations of the existing beneficiaries (leaving out every one
// whose trimmed lower-cased name equals the replaced name: exclusion is by
// name, not by id) and of the candidate per normalised asset key. A candidate
// without allocations is always valid, with both maps empty.
BeneficiaryAllocationValidationResult validateBeneficiaryAssetAllocations(
    const Beneficiary& candidate, const std::vector<Beneficiary>& existingBeneficiaries,
    const std::optional<std::string>& replacingBeneficiaryName = std::nullopt);

}  // namespace zelvane
