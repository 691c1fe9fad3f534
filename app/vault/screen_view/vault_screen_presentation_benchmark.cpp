// One update of the vault screen's presentation as the screen runs it at a
// change of the view model: 1,000 assets over the ten categories (a tenth
// deleted, some locked, dates and values), 50 beneficiaries of 20
// allocations each, English and the documents filter. Reports the mean, the
// best and the worst of the runs; the screen's budget is one frame (16 ms).
//
//   vault_screen_presentation_benchmark [runs]
#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/l10n/zelvane_localizations.h"
#include "app/vault/screen_view/vault_screen_presentation.h"

using zelvane::Beneficiary;
using zelvane::BeneficiaryAssetAllocation;
using zelvane::VaultAsset;
using zelvane::VaultScreenPresentation;
using zelvane::VaultScreenPresentationInputs;

namespace {

// Everything is derived from the loop counters, with no random values, so separate runs measure
// the same data.
VaultScreenPresentationInputs inputs(std::optional<zelvane::VaultCatalogCategory> selected) {
  VaultScreenPresentationInputs in;
  for (int i = 0; i < 1000; ++i) {
    VaultAsset asset;
    asset.title = "Asset number " + std::to_string(i);
    asset.assetRef = "ref-" + std::to_string(i);
    // Category and deletion both depend on i % 10, so the deleted hundred all fall in the category
    // at place 7. That leaves 900 rows without a filter; the documents lose none and give 100.
    asset.catalogCategory = zelvane::kVaultCatalogCategories[static_cast<std::size_t>(i % 10)];
    asset.status = zelvane::kVaultAssetStatuses[static_cast<std::size_t>(i % 3)];
    asset.isDeleted = i % 10 == 7;
    if (i % 4 == 0) asset.estimatedValueEur = 1000 + i;
    if (i % 25 == 0) asset.availability = zelvane::VaultAssetAvailability::keyUnavailable;
    in.assets.push_back(asset);
    // An entry is added even for an asset without a date, because the dates are matched to the
    // assets by position. Days stay within 1 to 28, so every month accepts them: i = 13 gives 14
    // February.
    in.updatedAt.push_back(i % 5 == 0 ? std::nullopt
                                      : std::optional<QDateTime>(QDateTime(QDate(2026, 1 + i % 12, 1 + i % 28),
                                                                           QTime(12, 0), QTimeZone::utc())));
  }
  for (int b = 0; b < 50; ++b) {
    Beneficiary beneficiary;
    beneficiary.name = "Beneficiary " + std::to_string(b);
    for (int a = 0; a < 20; ++a) {
      BeneficiaryAssetAllocation allocation;
      // The references are written in capitals while the assets use "ref-", so matching must
      // ignore case. The steps of 11 reach at most 209, so the twenty references of one
      // beneficiary are all different.
      allocation.assetRef = "REF-" + std::to_string((b * 37 + a * 11) % 1000);
      allocation.assetName = *allocation.assetRef;
      allocation.percent = 5;
      beneficiary.allocations.push_back(allocation);
    }
    in.beneficiaries.push_back(beneficiary);
  }
  in.selectedCategory = selected;
  in.languageCode = QStringLiteral("en");
  in.unassignedText = QStringLiteral("Unassigned");
  in.addElementText = QStringLiteral("New asset");
  // The localizations are built anew at every call, so that cost is part of the measured time.
  in.formatDate = [](const QDateTime& at) {
    return zelvane::ZelvaneLocalizations(zelvane::ZelvaneLocale(QStringLiteral("en"))).formatDate(at);
  };
  const QLocale euros(QLocale::English);
  in.formatEuro = [euros](std::int64_t value) { return QStringLiteral("€") + euros.toString(value); };
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // atoi() gives 0 for text that is not a number. Raising it to 1 keeps the division and the reads
  // of the first and last time valid.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  // One object serves all runs, so only the first measured update, which changes the language from
  // empty to "en", builds the texts; the later ones reuse them.
  VaultScreenPresentation presentation;
  for (const auto selected : {std::optional<zelvane::VaultCatalogCategory>(),
                              std::optional<zelvane::VaultCatalogCategory>(zelvane::VaultCatalogCategory::documents)}) {
    const VaultScreenPresentationInputs prepared = inputs(selected);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      VaultScreenPresentationInputs copy = prepared;  // the screen hands over a fresh copy each time
      // The clock starts after the copy is made, so only update() itself is measured.
      const auto started = std::chrono::steady_clock::now();
      presentation.update(std::move(copy));
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    double sum = 0;
    for (const double t : times) sum += t;
    // Sorting puts the best time at the front and the worst at the back.
    std::sort(times.begin(), times.end());
    std::printf("update (%s): %d runs, mean %.2f ms, best %.2f ms, worst %.2f ms; %lld table rows\n",
                selected ? "documents" : "all", runs, sum / runs, times.front(), times.back(),
                static_cast<long long>(presentation.tableRows().size()));
  }
  return 0;
}
