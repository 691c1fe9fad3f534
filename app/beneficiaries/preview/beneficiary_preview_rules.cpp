/*
 * Derives what the preview shows from a beneficiary and the vault's assets: a masked address,
 * labels for assigned assets and attachments, readable sizes and the state of the personal
 * message. A beneficiary with allocations is matched to assets through them, by reference or
 * title; one without is matched by the beneficiary name on the asset. Comparisons of names, titles
 * and references go through QString, which trims them and ignores case. The functions keep no
 * state and return new values.
 */
#include "app/beneficiaries/preview/beneficiary_preview_rules.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace zelvane {
namespace {

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// Two blank texts count as equal, so callers that compare optional references test for blanks
// themselves.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return QString::compare(trimmed(a), trimmed(b), Qt::CaseInsensitive) == 0;
}

// Sorted by UTF-16 code units (QString's own order).
void sortTexts(std::vector<std::string>& texts) {
  std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a) < QString::fromStdString(b);
  });
}

std::string oneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

bool belongsByName(const Beneficiary& beneficiary, const VaultAsset& asset) {
  return sameIgnoringCase(asset.beneficiaryName, beneficiary.name);
}

// The vault asset an allocation names: by its reference (the allocation's
// own, else its name, which the server's list fills with the reference),
// else by its title.
const VaultAsset* allocatedAsset(const BeneficiaryAssetAllocation& allocation, const std::vector<VaultAsset>& assets) {
  const QString allocationRef = trimmed(allocation.assetRef.value_or(std::string()));
  const QString wanted = allocationRef.isEmpty() ? trimmed(allocation.assetName) : allocationRef;
  // References are tried against all the assets before any title, so a title match early in the
  // list cannot win over a reference match further down.
  for (const VaultAsset& asset : assets) {
    const QString ref = trimmed(asset.assetRef.value_or(std::string()));
    // Without the blank check, an allocation with neither reference nor name would match the first
    // asset that has no reference.
    if (!ref.isEmpty() && QString::compare(wanted, ref, Qt::CaseInsensitive) == 0) return &asset;
  }
  for (const VaultAsset& asset : assets) {
    if (sameIgnoringCase(allocation.assetName, asset.title)) return &asset;
  }
  return nullptr;
}

bool belongsByAllocation(const Beneficiary& beneficiary, const VaultAsset& asset) {
  const QString ref = trimmed(asset.assetRef.value_or(std::string()));
  for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
    const QString allocationRef = trimmed(allocation.assetRef.value_or(std::string()));
    if (!allocationRef.isEmpty() && QString::compare(allocationRef, ref, Qt::CaseInsensitive) == 0) return true;
    if (sameIgnoringCase(allocation.assetName, asset.title)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> maskedEmail(const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  const QString address = trimmed(*email);
  const qsizetype at = address.indexOf(QLatin1Char('@'));
  if (at < 0) return std::nullopt;
  // Counts whole code points, so the cut below cannot split a surrogate pair.
  const QList<uint> local = address.left(at).toUcs4();
  const QString domain = address.mid(at + 1);
  if (local.isEmpty() || domain.isEmpty()) return std::nullopt;
  const qsizetype kept = local.size() > 2 ? 2 : 1;
  const QString shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(local.constData()), kept);
  return (shown + QStringLiteral("***@") + domain).toStdString();
}

// Uses steps of 1024: 1023 gives "1023 bytes", 1536 gives "1.5 KB" and 1572864 gives "1.5 MB".
std::string formatBytes(std::int64_t bytes) {
  if (bytes >= 1048576) return oneDecimal(static_cast<double>(bytes) / 1048576.0) + " MB";
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  return oneDecimal(static_cast<double>(bytes) / 1024.0) + " KB";
}

std::vector<std::string> assignedAssetLabels(const Beneficiary& beneficiary, const std::vector<VaultAsset>& assets) {
  std::vector<std::string> labels;
  if (!beneficiary.allocations.empty()) {
    std::vector<std::pair<std::string, int>> named;
    for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
      const VaultAsset* asset = allocatedAsset(allocation, assets);
      // An allocation whose asset is not found still gets a label, under its own name.
      named.emplace_back(asset ? asset->title : allocation.assetName, allocation.percent);
    }
    // Sorts by name before the percentage is appended, so the number does not affect the order;
    // equal names keep the order of the allocations.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
      return QString::fromStdString(a.first) < QString::fromStdString(b.first);
    });
    for (const auto& [name, percent] : named) labels.push_back(name + " (" + std::to_string(percent) + "%)");
    return labels;
  }
  for (const VaultAsset& asset : assets) {
    if (belongsByName(beneficiary, asset)) labels.push_back(asset.title);
  }
  sortTexts(labels);
  return labels;
}

std::vector<VaultAsset> assignedAssetsWithAttachments(const Beneficiary& beneficiary,
                                                      const std::vector<VaultAsset>& assets) {
  std::vector<VaultAsset> found;
  for (const VaultAsset& asset : assets) {
    // Drops assets with an absent or blank attachment name; assignedAttachmentLabels() relies on
    // this when it dereferences the name.
    if (trimmed(asset.attachmentName.value_or(std::string())).isEmpty()) continue;
    const bool belongs =
        beneficiary.allocations.empty() ? belongsByName(beneficiary, asset) : belongsByAllocation(beneficiary, asset);
    if (belongs) found.push_back(asset);
  }
  return found;
}

std::vector<std::string> assignedAttachmentLabels(const Beneficiary& beneficiary,
                                                  const std::vector<VaultAsset>& assets) {
  std::vector<std::string> labels;
  for (const VaultAsset& asset : assignedAssetsWithAttachments(beneficiary, assets)) {
    const std::string& name = *asset.attachmentName;
    // The size is optional: with 1536 bytes the label is "will.pdf · 1.5 KB", without a size just
    // the name.
    labels.push_back(asset.attachmentSizeBytes ? name + " · " + formatBytes(*asset.attachmentSizeBytes) : name);
  }
  sortTexts(labels);
  return labels;
}

BeneficiaryPreviewMessageState beneficiaryPreviewMessageState(const Beneficiary& beneficiary) {
  // Tested first, so a beneficiary that has both a recoverable reference and stored encrypted text
  // counts as protected, not unavailable.
  if (beneficiary.hasRecoverableMessageReference()) return BeneficiaryPreviewMessageState::protectedMessage;
  if (!trimmed(beneficiary.personalMessageEncrypted).isEmpty()) return BeneficiaryPreviewMessageState::unavailable;
  return BeneficiaryPreviewMessageState::none;
}

}  // namespace zelvane
