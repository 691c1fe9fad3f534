// The vault screen's values as tables: visible and filtered assets, the empty
// vault, the category counts, the recent rows and the table rows (the last
// first), the status pills, the overview by designation, the row texts
// (lock label, detail with the date, value) and the copy by language.
#include "app/vault/screen_view/vault_screen_presentation.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

#include <string>
#include <vector>

#include "app/l10n/zelvane_localizations.h"
#include "app/records/vault_asset_catalog.h"
#include "app/vault/screen_view/vault_copy.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// An empty reference becomes no reference at all rather than an empty string, so an asset made
// without one has nothing stored for an allocation to match.
VaultAsset asset(std::string title, VaultCatalogCategory category, VaultAssetStatus status = VaultAssetStatus::draft,
                 std::string ref = {}) {
  VaultAsset a;
  a.title = std::move(title);
  a.catalogCategory = category;
  a.status = status;
  a.assetRef = ref.empty() ? std::optional<std::string>() : std::optional<std::string>(ref);
  return a;
}

// The asset is taken by value, so the flag is set on a copy and the caller's asset stays as it
// was.
VaultAsset deleted(VaultAsset a) {
  a.isDeleted = true;
  return a;
}

Beneficiary naming(std::string name, std::vector<std::string> refs) {
  Beneficiary b;
  b.name = std::move(name);
  for (std::string& ref : refs) {
    // Each text serves as both the name and the reference of its allocation, so it is copied twice
    // and not moved.
    BeneficiaryAssetAllocation allocation;
    allocation.assetName = ref;
    allocation.assetRef = ref;
    allocation.percent = 50;
    b.allocations.push_back(allocation);
  }
  return b;
}

// The dates are left empty, so every row shows "—" unless a test fills updatedAt itself. The euro
// formatter writes plain digits without grouping, which keeps the expected values free of locale
// rules: 1200 becomes "EUR 1200".
VaultScreenPresentationInputs inputsOf(std::vector<VaultAsset> assets, std::vector<Beneficiary> people = {},
                                       std::optional<VaultCatalogCategory> selected = std::nullopt,
                                       QString language = QStringLiteral("en")) {
  VaultScreenPresentationInputs in;
  in.assets = std::move(assets);
  in.beneficiaries = std::move(people);
  in.selectedCategory = selected;
  in.languageCode = std::move(language);
  in.unassignedText = QStringLiteral("Unassigned");
  in.addElementText = QStringLiteral("New asset");
  in.formatDate = [](const QDateTime& at) { return ZelvaneLocalizations(ZelvaneLocale("en")).formatDate(at); };
  in.formatEuro = [](std::int64_t euros) { return QStringLiteral("EUR ") + QString::number(euros); };
  return in;
}

// assetIndex is the place in the full input list, deleted assets included, so comparing these
// numbers checks the filter and the order together. A missing key would read as 0.
std::vector<int> indexesOf(const QVariantList& rows) {
  std::vector<int> out;
  for (const QVariant& row : rows) out.push_back(row.toMap().value(QStringLiteral("assetIndex")).toInt());
  return out;
}

std::vector<int> metricCounts(const QVariantList& metrics) {
  std::vector<int> out;
  for (const QVariant& m : metrics) out.push_back(m.toMap().value(QStringLiteral("count")).toInt());
  return out;
}

std::vector<QString> metricLabels(const QVariantList& metrics) {
  std::vector<QString> out;
  for (const QVariant& m : metrics) out.push_back(m.toMap().value(QStringLiteral("label")).toString());
  return out;
}

// These stand for the enum members in the tables below. The tests rely on their numbers as well: D
// is expected at 2 and O at 9 among the category rows.
constexpr auto W = VaultCatalogCategory::digitalWallets;
constexpr auto D = VaultCatalogCategory::documents;
constexpr auto P = VaultCatalogCategory::properties;
constexpr auto O = VaultCatalogCategory::personalWishes;

TEST(VaultScreenPresentation, DeletedAssetsAreNotShownAndTheFilterKeepsTheSelectedCategory) {
  // Places 1 and 4 are deleted, which leaves 0, 2, 3 and 5. None of the four is sealed or
  // assigned, so the overview counts no protected asset and four drafts.
  const std::vector<VaultAsset> assets = {asset("a0", W), deleted(asset("a1", W)), asset("a2", D),
                                          asset("a3", W), deleted(asset("a4", D)), asset("a5", P)};
  struct Case {
    std::optional<VaultCatalogCategory> selected;
    std::vector<int> table;
  };
  // The table lists the last asset first: W matches places 0 and 3 and gives 3, 0. O matches
  // nothing, which leaves the table empty in a vault that is not.
  const Case cases[] = {
      {std::nullopt, {5, 3, 2, 0}}, {W, {3, 0}}, {D, {2}}, {P, {5}}, {O, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected ? static_cast<int>(*c.selected) : -1);
    VaultScreenPresentation presentation;
    presentation.update(inputsOf(assets, {}, c.selected));
    // The visible list keeps the input order and ignores the filter; only the table is filtered
    // and reversed.
    EXPECT_EQ(presentation.rows().visible, (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(indexesOf(presentation.tableRows()), c.table);
    // The empty state depends on the visible assets, not on the filtered ones. Otherwise choosing
    // a category without assets would tell the owner that the vault is empty.
    EXPECT_FALSE(presentation.isEmpty());
    EXPECT_EQ(presentation.selectedCategory(), c.selected ? static_cast<int>(*c.selected) : -1);
    // The overview and the category counts are over every visible asset, whatever the filter.
    EXPECT_EQ(metricCounts(presentation.compactMetrics()), (std::vector<int>{0, 4}));
    // Places 0 and 3 are counted; the deleted one at place 1 is not, and the count stays 2 when
    // another category is selected.
    EXPECT_EQ(presentation.rows().categoryCounts[static_cast<int>(W)], 2);
  }
}

TEST(VaultScreenPresentation, AnEmptyVaultOrOneOfDeletedAssetsShowsTheEmptyState) {
  // The second vault still holds two records, but both are deleted, so it must look exactly like
  // the one with none.
  const std::vector<std::vector<VaultAsset>> vaults = {{}, {deleted(asset("x", W)), deleted(asset("y", D))}};
  for (const std::vector<VaultAsset>& vault : vaults) {
    SCOPED_TRACE(vault.size());
    VaultScreenPresentation presentation;
    // Ada's allocation names the deleted "x". It must not raise the assigned count, which is taken
    // over visible assets only.
    presentation.update(inputsOf(vault, {naming("Ada", {"x"})}));
    EXPECT_TRUE(presentation.isEmpty());
    EXPECT_DOUBLE_EQ(presentation.particleIntensity(), 0.4);
    EXPECT_EQ(metricCounts(presentation.compactMetrics()), (std::vector<int>{0, 0}));
    EXPECT_EQ(metricCounts(presentation.desktopMetrics()), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(presentation.tableRows().isEmpty());
    EXPECT_TRUE(presentation.recentRows().isEmpty());
    ASSERT_EQ(presentation.categoryRows().size(), 10);
    for (const QVariant& row : presentation.categoryRows()) EXPECT_EQ(row.toMap().value("count").toInt(), 0);
  }
  VaultScreenPresentation one;
  // A single visible asset is enough to leave the empty state and to raise the intensity from 0.4
  // to 1.
  one.update(inputsOf({asset("x", W)}));
  EXPECT_FALSE(one.isEmpty());
  EXPECT_DOUBLE_EQ(one.particleIntensity(), 1.0);
}

TEST(VaultScreenPresentation, CategoryRowsAreAllTenInOrderWithTheirCountsZeroIncluded) {
  VaultScreenPresentation presentation;
  // The filter is set to a category that has no assets, so the counts can be seen to ignore it
  // while the lists below come out empty.
  presentation.update(inputsOf({asset("a", D), asset("b", D), deleted(asset("c", D)), asset("d", O)}, {}, P));
  const QVariantList rows = presentation.categoryRows();
  // The loop reads by index, so a shorter list has to stop the test here instead of being read
  // past its end.
  ASSERT_EQ(rows.size(), 10);
  const char* glyphs[] = {"wallet", "key", "file", "safe", "gem", "frame", "building", "chart", "globe", "scroll"};
  // Two documents remain out of three because one is deleted, and the one wish is at place 9. The
  // eight others must still appear, with 0.
  const int counts[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const QVariantMap row = rows[i].toMap();
    // The place in the list equals the category number, which is what lets the view use either
    // one.
    EXPECT_EQ(row.value("category").toInt(), i);
    EXPECT_EQ(row.value("glyph").toString(), QString::fromLatin1(glyphs[i]));
    EXPECT_EQ(row.value("count").toInt(), counts[i]);
    // The selected category is marked although its count is 0.
    EXPECT_EQ(row.value("selected").toBool(), i == static_cast<int>(P));
    EXPECT_FALSE(row.value("fullLabel").toString().isEmpty());
    EXPECT_FALSE(row.value("description").toString().isEmpty());
  }
  // The label is compared with the catalog's own text, so a change of wording there does not need
  // a change here.
  EXPECT_EQ(rows[2].toMap().value("fullLabel").toString(),
            QString::fromStdString(VaultCatalogCategoryCopy::fullLabel(D, "en")));
  // The selected category without assets: no row in the recent list or the table.
  EXPECT_TRUE(presentation.recentRows().isEmpty());
  EXPECT_TRUE(presentation.tableRows().isEmpty());
}

TEST(VaultScreenPresentation, RecentRowsAreTheLastThreeAndTheTableEveryFilteredAssetTheLastFirst) {
  struct Case {
    int assets;
    std::vector<int> recent;
    std::vector<int> table;
  };
  // Three assets are the limit at which both lists are still equal. From the next one on, the
  // recent list stays at three and drops the oldest places: with 5 assets it keeps 4, 3 and 2.
  const Case cases[] = {
      {0, {}, {}},
      {1, {0}, {0}},
      {3, {2, 1, 0}, {2, 1, 0}},
      {5, {4, 3, 2}, {4, 3, 2, 1, 0}},
      {6, {5, 4, 3}, {5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assets);
    std::vector<VaultAsset> assets;
    for (int i = 0; i < c.assets; ++i) assets.push_back(asset("asset " + std::to_string(i), W));
    VaultScreenPresentation presentation;
    presentation.update(inputsOf(assets));
    EXPECT_EQ(indexesOf(presentation.recentRows()), c.recent);
    EXPECT_EQ(indexesOf(presentation.tableRows()), c.table);
  }
}

TEST(VaultScreenPresentation, TheStatusPillFollowsTheDesignation) {
  struct Case {
    VaultAssetStatus stored;
    bool assigned;
    const char* status;
    const char* label;
    int tone;
    bool plain;
  };
  // The shown status is not the stored one. For draft and ready assets only the assignment
  // decides: a ready asset without a beneficiary shows as a draft, and a draft with one shows as
  // protected. A sealed asset keeps its status either way.
  const Case cases[] = {
      {VaultAssetStatus::draft, false, "draft", "Draft", 3, false},
      {VaultAssetStatus::draft, true, "ready", "Protected", 2, true},
      {VaultAssetStatus::ready, false, "draft", "Draft", 3, false},
      {VaultAssetStatus::ready, true, "ready", "Protected", 2, true},
      {VaultAssetStatus::sealed, false, "sealed", "Encrypted", 2, true},
      {VaultAssetStatus::sealed, true, "sealed", "Encrypted", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(memberName(c.stored)) + (c.assigned ? " assigned" : ""));
    VaultScreenPresentation presentation;
    // "REF-1" has to match the stored "ref-1", so references are compared without regard to case.
    // "x" matches neither the reference nor the title, which leaves the asset unassigned.
    presentation.update(inputsOf({asset("Item", D, c.stored, "ref-1")}, {naming("Ada", {c.assigned ? "REF-1" : "x"})}));
    // value(0) gives an empty variant when there is no row, so a missing row fails the checks
    // below instead of ending the run.
    const QVariantMap row = presentation.tableRows().value(0).toMap();
    EXPECT_EQ(row.value("status").toString(), QString::fromLatin1(c.status));
    EXPECT_EQ(row.value("statusLabel").toString(), QString::fromLatin1(c.label));
    // Ready and sealed share the same tone and plain flag and are told apart by the label; only
    // the draft differs in all three.
    EXPECT_EQ(row.value("statusTone").toInt(), c.tone);
    EXPECT_EQ(row.value("statusPlain").toBool(), c.plain);
    EXPECT_EQ(row.value("designationLabel").toString(),
              c.assigned ? QStringLiteral("Ada") : QStringLiteral("Unassigned"));
  }
  // The pill takes the catalog's word for the status in another language as well.
  EXPECT_EQ(vaultStatusPill(VaultAssetStatus::draft, "it").label,
            VaultAssetStatusCopy::label(VaultAssetStatus::draft, "it"));
}

TEST(VaultScreenPresentation, TheOverviewCountsByDesignation) {
  // An assigned draft is protected, an unassigned ready asset a draft, a sealed one protected either way.
  const std::vector<VaultAsset> assets = {
      asset("assigned draft", W, VaultAssetStatus::draft, "r1"),
      asset("unassigned ready", W, VaultAssetStatus::ready, "r2"),
      asset("sealed alone", D, VaultAssetStatus::sealed, "r3"),
      asset("sealed assigned", D, VaultAssetStatus::sealed, "r4"),
      asset("draft alone", P, VaultAssetStatus::draft, "r5"),
      deleted(asset("deleted assigned", P, VaultAssetStatus::sealed, "r6")),
  };
  VaultScreenPresentation presentation;
  // Protected are r1, r3 and r4, drafts are r2 and r5. Assigned are r1 and r4, and r4 counts once
  // although two people are named for it. r2, r3 and r5 are unassigned. r6 is deleted and appears
  // nowhere, and the documents filter changes none of these figures.
  presentation.update(inputsOf(assets, {naming("Ada", {"r1", "r4"}), naming("Ben", {"r4", "r6"})}, D));
  EXPECT_EQ(metricLabels(presentation.compactMetrics()),
            (std::vector<QString>{QStringLiteral("Protected"), QStringLiteral("Drafts")}));
  EXPECT_EQ(metricCounts(presentation.compactMetrics()), (std::vector<int>{3, 2}));
  EXPECT_EQ(metricLabels(presentation.desktopMetrics()),
            (std::vector<QString>{QStringLiteral("Protected"), QStringLiteral("Drafts"), QStringLiteral("Assigned"),
                                  QStringLiteral("Unassigned")}));
  // Each pair adds up to the five visible assets: 3 and 2, then 2 and 3. The sealed r3 is both
  // protected and unassigned, so the two pairs are separate splits of the same assets.
  EXPECT_EQ(metricCounts(presentation.desktopMetrics()), (std::vector<int>{3, 2, 2, 3}));
  // The filter leaves places 3 and 2, so the first row is the asset with two beneficiaries. Their
  // names are joined in the order in which the beneficiaries were given.
  EXPECT_EQ(presentation.tableRows().value(0).toMap().value("designationLabel").toString(), QStringLiteral("Ada, Ben"));
}

TEST(VaultScreenPresentation, RowTextsLockLabelDetailWithTheDateAndValue) {
  // The date is shown in local time, so the zone is fixed. In a zone eleven hours behind UTC,
  // 10:00 on 9 March would be shown as 8 March.
  ScopedTimeZone zone("UTC");
  VaultAsset open = asset("Ledger Nano", W);
  open.estimatedValueEur = 1200;
  VaultAsset keyless = asset("Policy", D);
  // An asset without its key and an unreadable one both show the lock and count as locked; only
  // the label tells them apart.
  keyless.availability = VaultAssetAvailability::keyUnavailable;
  VaultAsset unreadable = asset("Deed", P);
  unreadable.availability = VaultAssetAvailability::unreadable;
  VaultScreenPresentationInputs in = inputsOf({open, keyless, unreadable});
  // Three assets get two entries: a date, an empty one and none at all. The last two must both
  // show "—", so a list that is too short has to be accepted without reading past its end.
  in.updatedAt = {QDateTime(QDate(2026, 3, 9), QTime(10, 0), QTimeZone::utc()), std::nullopt};  // shorter: unknown
  VaultScreenPresentation presentation;
  presentation.update(std::move(in));
  const QVariantList rows = presentation.tableRows();
  // The rows are read by index below, so the test must stop here if one is missing.
  ASSERT_EQ(rows.size(), 3);
  struct Expected {
    int index;
    const char* glyph;
    const char* lockLabel;
    bool locked;
    const char* updated;
    const char* value;
  };
  // The rows come in reverse order of the input, so the unreadable asset is first. Only the open
  // one has its category's glyph, a date and a value; an asset without a value gives an empty text
  // and not a zero.
  const Expected expected[] = {
      {2, "lock", "Item not readable on this device", true, "—", ""},
      {1, "lock", "Unlock to open", true, "—", ""},
      {0, "wallet", "", false, "2026-03-09", "EUR 1200"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const QVariantMap row = rows[i].toMap();
    const Expected& e = expected[i];
    EXPECT_EQ(row.value("assetIndex").toInt(), e.index);
    EXPECT_EQ(row.value("glyph").toString(), QString::fromUtf8(e.glyph));
    EXPECT_EQ(row.value("lockLabel").toString(), QString::fromUtf8(e.lockLabel));
    EXPECT_EQ(row.value("locked").toBool(), e.locked);
    const QString compact = row.value("categoryLabel").toString();
    // The detail line joins the compact category label and the date text, and it keeps the
    // separator and the dash when the date is unknown.
    EXPECT_EQ(row.value("detail").toString(), compact + QStringLiteral(" · ") + QString::fromUtf8(e.updated));
    EXPECT_EQ(row.value("updatedText").toString(), QString::fromUtf8(e.updated));
    EXPECT_EQ(row.value("valueText").toString(), QString::fromUtf8(e.value));
  }
  // The hint is the category's compact label whatever the title says.
  EXPECT_EQ(rows[2].toMap().value("categoryLabel").toString(),
            QString::fromStdString(VaultCatalogCategoryCopy::compactLabel(W, "en")));
  EXPECT_EQ(rows[1].toMap().value("categoryLabel").toString(),
            QString::fromStdString(VaultCatalogCategoryCopy::compactLabel(D, "en")));
  EXPECT_EQ(rows[2].toMap().value("title").toString(), QStringLiteral("Ledger Nano"));
}

// The app's one way of writing a date, as the home and heartbeat screens
// show theirs: Latin digits in every language, no locale short format.
TEST(VaultScreenPresentation, UpdatedTextIsTheAppsDateInLocalTimeInEveryLanguage) {
  // Rome is one hour ahead of UTC in winter, so 23:30 on 31 December is 00:30 on 1 January there.
  // Day, month and year all change, and a date left in UTC would be noticed at once.
  ScopedTimeZone zone("Europe/Rome");
  const QDateTime lateUtc(QDate(2026, 12, 31), QTime(23, 30), QTimeZone::utc());  // 1 January in Rome
  // The languages include one written from right to left and one with its own script, where a
  // locale's own date format could look different.
  for (const char* language : {"en", "de", "ar", "ja"}) {
    const ZelvaneLocalizations texts{ZelvaneLocale(language)};
    const VaultDateFormatter formatDate = [texts](const QDateTime& at) { return texts.formatDate(at); };
    // The expected side passes the Rome clock time directly, so vaultUpdatedText() has to reach
    // the same date by converting lateUtc.
    EXPECT_EQ(vaultUpdatedText(lateUtc, formatDate),
              texts.formatDate(QDateTime(QDate(2027, 1, 1), QTime(0, 30), QTimeZone::utc())))
        << language;
    // The literal date is checked too, because the comparison above would also hold if both sides
    // were wrong in the same way.
    EXPECT_TRUE(vaultUpdatedText(lateUtc, formatDate).endsWith(QStringLiteral("2027-01-01"))) << language;
    EXPECT_EQ(vaultUpdatedText(std::nullopt, formatDate), QStringLiteral("—"));
    // A date that is present but invalid is treated like a missing one, so it never reaches the
    // view as an odd or empty text.
    EXPECT_EQ(vaultUpdatedText(QDateTime(), formatDate), QStringLiteral("—"));
  }
  // Without a formatter even a known date gives the dash, so inputs whose formatter was never set
  // can still be shown.
  EXPECT_EQ(vaultUpdatedText(lateUtc, VaultDateFormatter()), QStringLiteral("—"));
}

TEST(VaultScreenPresentation, ChipsAreAllAndTheTenCategoriesWithOneSelected) {
  for (const std::optional<VaultCatalogCategory> selected :
       {std::optional<VaultCatalogCategory>(), std::optional<VaultCatalogCategory>(D),
        std::optional<VaultCatalogCategory>(O)}) {
    VaultScreenPresentation presentation;
    presentation.update(inputsOf({asset("a", W)}, {}, selected));
    const QVariantList chips = presentation.chips();
    // Eleven are the ten categories and the All chip. The loop reads by index and needs exactly
    // that many.
    ASSERT_EQ(chips.size(), 11);
    EXPECT_EQ(chips[0].toMap().value("label").toString(), QStringLiteral("All"));
    int selectedCount = 0;
    for (int i = 0; i < 11; ++i) {
      const QVariantMap chip = chips[i].toMap();
      EXPECT_EQ(chip.value("category").toInt(), i - 1);
      // The chip at place i stands for category i - 1. Without a selection only place 0 is on;
      // with D, which is 2, only place 3 is.
      const bool on = selected ? i - 1 == static_cast<int>(*selected) : i == 0;
      EXPECT_EQ(chip.value("selected").toBool(), on) << i;
      selectedCount += chip.value("selected").toBool();
    }
    // Exactly one chip is on in every case, so All must go off as soon as a category is chosen.
    EXPECT_EQ(selectedCount, 1);
    EXPECT_EQ(chips[3].toMap().value("label").toString(),
              QString::fromStdString(VaultCatalogCategoryCopy::compactLabel(D, "en")));
  }
}

TEST(VaultScreenPresentation, CopyByLanguageWithTheInlineTexts) {
  struct Case {
    QString code;
    const char* title;
    const char* categories;
    const char* moreActions;
  };
  // "nl" and the empty code must give the English texts in every part at once: headings, inline
  // texts, metric labels and status labels. A part with its own fallback would show up here as a
  // mixture.
  const Case cases[] = {
      {QStringLiteral("en"), "Assets", "Categories", "More actions"},
      {QStringLiteral("nl"), "Assets", "Categories", "More actions"},
      {QString(), "Assets", "Categories", "More actions"},
      {QStringLiteral("pt"), "Ativos", "Categorias", "Mais ações"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.toStdString());
    VaultScreenPresentation presentation;
    // The vault holds one draft so that there is a row whose status label can be compared.
    presentation.update(inputsOf({asset("a", W, VaultAssetStatus::draft)}, {}, std::nullopt, c.code));
    const QVariantMap copy = presentation.copy();
    // 26 are the twenty texts of VaultCopy and the six others. A key written twice would overwrite
    // its first value and lower the number.
    EXPECT_EQ(copy.size(), 26);
    EXPECT_EQ(copy.value("headingTitle").toString(), QString::fromUtf8(c.title));
    EXPECT_EQ(copy.value("headingEyebrow").toString(), QString::fromUtf8(c.title));
    EXPECT_EQ(copy.value("categoriesTitle").toString(), QString::fromUtf8(c.categories));
    EXPECT_EQ(copy.value("moreActions").toString(), QString::fromUtf8(c.moreActions));
    // A label that is given is used as it is, even in Portuguese, where the copy has its own text
    // for it.
    EXPECT_EQ(copy.value("addElement").toString(), QStringLiteral("New asset"));
    const std::string code = c.code.toStdString();
    EXPECT_EQ(copy.value("exportReadyTemplate").toString(),
              QString::fromUtf8(VaultCopy::fromLanguage(code).exportReadyTemplate.data()));
    EXPECT_EQ(metricLabels(presentation.compactMetrics())[0],
              QString::fromUtf8(VaultCopy::fromLanguage(code).protectedLabel.data()));
    EXPECT_EQ(presentation.tableRows().value(0).toMap().value("statusLabel").toString(),
              QString::fromStdString(VaultAssetStatusCopy::label(VaultAssetStatus::draft, code)));
    EXPECT_FALSE(presentation.rightToLeft());
  }
  VaultScreenPresentation arabic;
  // The direction follows from the language alone, so an empty vault is enough to check it.
  arabic.update(inputsOf({}, {}, std::nullopt, QStringLiteral("ar")));
  EXPECT_TRUE(arabic.rightToLeft());
  VaultScreenPresentationInputs noAddElement = inputsOf({}, {}, std::nullopt, QStringLiteral("pt"));
  // With no label given, the copy's own text for a new asset takes its place.
  noAddElement.addElementText.clear();
  // The same object goes from Arabic to Portuguese, so the kept texts and the direction must both
  // be replaced; a stale copy would still give the Arabic label.
  arabic.update(std::move(noAddElement));
  EXPECT_EQ(arabic.copy().value("addElement").toString(), QStringLiteral("Novo ativo"));
  EXPECT_FALSE(arabic.rightToLeft());
}

TEST(VaultScreenPresentation, LayoutBreaksAndOneNotificationPerUpdate) {
  // Each break belongs to the wider layout: 760 is already desktop and no longer stacks the
  // toolbar, and the header stops stacking at 980. The table never gets narrower than 880, so a
  // width of 800 gives 880 and 1200 stays 1200.
  EXPECT_FALSE(vaultScreenIsDesktop(759));
  EXPECT_TRUE(vaultScreenIsDesktop(760));
  EXPECT_TRUE(vaultHeaderIsStacked(979));
  EXPECT_FALSE(vaultHeaderIsStacked(980));
  EXPECT_TRUE(vaultToolbarIsStacked(759));
  EXPECT_FALSE(vaultToolbarIsStacked(760));
  EXPECT_DOUBLE_EQ(vaultTableWidth(800), 880);
  EXPECT_DOUBLE_EQ(vaultTableWidth(880), 880);
  EXPECT_DOUBLE_EQ(vaultTableWidth(1200), 1200);
  VaultScreenPresentation presentation;
  // The spy is connected after construction, so the signal from the constructor's own update is
  // not counted. Two updates give two signals, however many properties each one changes.
  QSignalSpy spy(&presentation, &VaultScreenPresentation::changed);
  presentation.update(inputsOf({asset("a", W)}));
  presentation.update(inputsOf({asset("a", W)}, {}, D));
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(presentation.selectedCategory(), static_cast<int>(D));
}

}  // namespace
}  // namespace zelvane
