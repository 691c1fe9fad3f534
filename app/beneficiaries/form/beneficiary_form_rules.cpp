/*
 * Works out the form's figures and strings with free functions that keep no state and leave their
 * arguments unchanged. Assets and allocations are reduced to a key, and that key then finds the
 * title, the reference and the shares of the other rows. For a share, control runs from the
 * replacing name to the others' sum, then to what is left, then to the slider's value. Text is
 * decoded from UTF-8 into QString for trimming, splitting and ordering, so white space and case
 * follow Unicode.
 */
#include "app/beneficiaries/form/beneficiary_form_rules.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "app/beneficiaries/form/beneficiary_form_texts.h"
#include "app/records/vault_asset_catalog.h"

namespace zelvane {
namespace {

// The length is passed along because a string_view need not end in a null character.
std::string trimmed(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::string lowerTrimmed(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

// The key must already be trimmed, as it is compared exactly. Two assets without a reference and
// with the same title share a key, and the first one wins. The pointer leads into the caller's
// vector, so it holds only while that vector is unchanged.
const VaultAsset* assetWithKey(const std::vector<VaultAsset>& assets, std::string_view key) {
  for (const VaultAsset& asset : assets) {
    if (beneficiaryFormAssetKey(asset) == key) return &asset;
  }
  return nullptr;
}

}  // namespace

std::string_view beneficiaryFormStepLabel(std::string_view languageCode, BeneficiaryFormStep step) {
  switch (step) {
    case BeneficiaryFormStep::identity:
      return beneficiaryFormText(languageCode, BeneficiaryFormText::stepIdentity);
    case BeneficiaryFormStep::assets:
      return beneficiaryFormText(languageCode, BeneficiaryFormText::stepAssets);
    case BeneficiaryFormStep::allocations:
      return beneficiaryFormText(languageCode, BeneficiaryFormText::stepAllocations);
    case BeneficiaryFormStep::message:
      return beneficiaryFormText(languageCode, BeneficiaryFormText::stepMessage);
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // step is left out of the switch.
  return {};
}

std::string beneficiaryFormAssetKey(const VaultAsset& asset) {
  const std::string ref = trimmed(asset.assetRef.value_or(std::string()));
  return ref.empty() ? trimmed(asset.title) : ref;
}

// Has to follow the same rule as the asset key, or an existing allocation would no longer match
// its asset.
std::string beneficiaryFormAllocationKey(const BeneficiaryAssetAllocation& allocation) {
  const std::string ref = trimmed(allocation.assetRef.value_or(std::string()));
  return ref.empty() ? trimmed(allocation.assetName) : ref;
}

VaultCatalogCategory beneficiaryFormCatalogCategory(const VaultAsset& asset) {
  return asset.catalogCategory ? *asset.catalogCategory : VaultAssetPresentation::categoryOfKind(asset.category);
}

BeneficiaryNameParts splitBeneficiaryName(std::string_view name) {
  const QString whole = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  // simplified(): trimmed, every inner run of white space one blank.
  QStringList words = whole.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.size() < 2) return {std::string(name), {}};
  // Taking the first word out leaves the surname in the list: "Anna", "Maria", "Rossi" becomes
  // "Anna" and "Maria Rossi".
  const QString first = words.takeFirst();
  return {first.toStdString(), words.join(QLatin1Char(' ')).toStdString()};
}

std::string joinBeneficiaryName(std::string_view firstName, std::string_view surname) {
  const std::string first = trimmed(firstName);
  const std::string last = trimmed(surname);
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

bool isBeneficiaryEmailAddress(std::string_view email) {
  const QString address = QString::fromUtf8(email.data(), static_cast<qsizetype>(email.size())).trimmed();
  if (address.isEmpty() || std::any_of(address.begin(), address.end(), [](QChar c) { return c.isSpace(); })) {
    return false;
  }
  // split() keeps empty parts, which the checks below rely on: "marco@@example.org" gives three
  // sides, "@example.org" an empty first side, and "example." a last label that is empty.
  const QStringList sides = address.split(QLatin1Char('@'));
  if (sides.size() != 2 || sides[0].isEmpty()) return false;
  const QStringList labels = sides[1].split(QLatin1Char('.'));
  return labels.size() >= 2 && std::none_of(labels.begin(), labels.end(), [](const QString& l) { return l.isEmpty(); });
}

std::string beneficiaryFormAssetTitle(const std::vector<VaultAsset>& assets, std::string_view key) {
  const VaultAsset* asset = assetWithKey(assets, key);
  return asset ? asset->title : std::string(key);
}

std::optional<std::string> beneficiaryFormAssetRef(const std::vector<VaultAsset>& assets, std::string_view key) {
  // A found asset settles the answer: without a reference it gives none, even if its title begins
  // with "z1.asset.".
  if (const VaultAsset* asset = assetWithKey(assets, key)) {
    const std::string ref = trimmed(asset->assetRef.value_or(std::string()));
    if (ref.empty()) return std::nullopt;
    return ref;
  }
  // The asset has left the vault, so the key is all that remains; the prefix tells a reference
  // from a title.
  if (key.starts_with("z1.asset.")) return std::string(key);
  return std::nullopt;
}

std::optional<std::string> beneficiaryFormReplacingName(const std::vector<Beneficiary>& beneficiaries,
                                                        const std::optional<Beneficiary>& initial) {
  if (!initial) return std::nullopt;
  const std::string id = trimmed(initial->beneficiaryId.value_or(std::string()));
  // An empty id is not searched for, so a beneficiary without one goes by its own name. The stored
  // row's name matters because shares are left out by name: with "Anna" edited to "Anna R.", it is
  // "Anna" that must not count.
  if (!id.empty()) {
    for (const Beneficiary& row : beneficiaries) {
      if (row.beneficiaryId && trimmed(*row.beneficiaryId) == id) return row.name;
    }
  }
  return initial->name;
}

int beneficiaryFormAllocatedByOthers(const std::vector<Beneficiary>& beneficiaries, std::string_view key,
                                     const std::optional<std::string>& replacingName) {
  const std::optional<std::string> replaced =
      replacingName ? std::optional<std::string>(lowerTrimmed(*replacingName)) : std::nullopt;
  long long sum = 0;
  for (const Beneficiary& row : beneficiaries) {
    if (replaced && lowerTrimmed(row.name) == *replaced) continue;
    sum += row.allocationForAsset(key);
  }
  // Summed in long long and clamped before the cast, so large shares cannot overflow the int and a
  // negative sum becomes 0.
  return static_cast<int>(std::clamp<long long>(sum, 0, 1'000'000));
}

int beneficiaryFormAvailableAllocation(int allocatedByOthers) { return std::max(0, 100 - allocatedByOthers); }

double beneficiaryFormSliderValue(double share, int available) {
  const double clamped = std::clamp(share, 0.0, 100.0);
  return std::min(clamped, static_cast<double>(available));
}

int roundShare(double value) { return static_cast<int>(std::lround(value)); }

// Allocations of 0 per cent count in the divisor: 1, 1 and 0 give 2 / 3, so 0. The count is cast
// to a signed type because an unsigned one would turn a negative sum into a huge number.
int beneficiaryFormAveragePercent(const std::vector<BeneficiaryAssetAllocation>& allocations) {
  if (allocations.empty()) return 0;
  long long sum = 0;
  for (const BeneficiaryAssetAllocation& allocation : allocations) sum += allocation.percent;
  // Integer division rounds toward zero.
  return static_cast<int>(sum / static_cast<long long>(allocations.size()));
}

// Searches for the smallest key instead of relying on the order of the entries. A result marked
// valid gives none whatever entries it has, and so does an invalid one without entries.
std::optional<BeneficiaryOverAllocation> firstOverAllocation(const BeneficiaryAllocationValidationResult& result) {
  if (result.isValid || result.overAllocatedAssets.empty()) return std::nullopt;
  const BeneficiaryAssetTotals::Entry* first = nullptr;
  for (const BeneficiaryAssetTotals::Entry& entry : result.overAllocatedAssets) {
    // Plain comparison of the UTF-16 code units, as the keys are compared elsewhere.
    if (first == nullptr || QString::fromStdString(entry.first) < QString::fromStdString(first->first)) {
      first = &entry;
    }
  }
  return BeneficiaryOverAllocation{first->first, first->second};
}

}  // namespace zelvane
