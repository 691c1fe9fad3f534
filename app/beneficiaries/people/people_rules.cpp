/*
 * Turns the view model's beneficiaries and vault assets into rows, then derives the counts, bar,
 * particle weights and page sections from those rows. peopleRows comes first, and the functions
 * after it work on its result without going back to the model. Indexes handed out are positions in
 * that same vector, so they stop being valid once the rows are rebuilt. Names, titles and
 * references are matched through peopleComparisonKey, which keeps grouping and counting in
 * agreement. Nothing is stored between calls.
 */
#include "app/beneficiaries/people/people_rules.h"

#include <QString>

#include <unordered_set>

#include "app/beneficiaries/beneficiary_screen_model.h"
#include "app/beneficiaries/people/people_copy.h"

namespace zelvane {

namespace {

std::string percentText(int percent) { return std::to_string(percent) + "%"; }

}  // namespace

std::string peopleComparisonKey(std::string_view text) {
  // Decoding to QString first makes trimming and lower-casing work on characters instead of UTF-8
  // bytes: " Élan " becomes "élan". The size is passed because a string_view need not end in a
  // null. The key is for comparing, not for display.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

std::string peopleAssetTitleForAllocation(const BeneficiaryAssetAllocation& allocation,
                                          const std::vector<VaultAsset>& assets) {
  // A missing reference and a blank one both become an empty key, which the loop's check keeps
  // from matching assets whose reference is blank.
  const std::string ref = allocation.assetRef ? peopleComparisonKey(*allocation.assetRef) : std::string();
  const std::string name = peopleComparisonKey(allocation.assetName);
  for (const VaultAsset& asset : assets) {
    const bool sameRef = !ref.empty() && asset.assetRef && peopleComparisonKey(*asset.assetRef) == ref;
    // The first asset matching in either way wins, so an earlier title match beats a later
    // reference match. The vault's own spelling of the title is returned.
    if (sameRef || peopleComparisonKey(asset.title) == name) return asset.title;
  }
  return allocation.assetName;
}

std::vector<std::string> peopleAssetLinesFor(const Beneficiary& beneficiary, const std::vector<VaultAsset>& assets) {
  std::vector<std::string> lines;
  // A single allocation is enough for the names on the vault assets to be ignored for this
  // beneficiary.
  if (!beneficiary.allocations.empty()) {
    for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
      lines.push_back(peopleAssetTitleForAllocation(allocation, assets) + " " + percentText(allocation.percent));
    }
    return lines;
  }
  const std::string name = peopleComparisonKey(beneficiary.name);
  for (const VaultAsset& asset : assets) {
    const std::string assigned = peopleComparisonKey(asset.beneficiaryName);
    // Without the check for an empty key, a beneficiary with a blank name would collect every
    // unassigned asset.
    if (!assigned.empty() && assigned == name) lines.push_back(asset.title);
  }
  return lines;
}

std::vector<std::string> peopleConditionLinesFor(std::string_view languageCode) {
  return {std::string(PeopleInlineTexts::of(languageCode).releaseConditions)};
}

std::vector<PeopleRow> peopleRows(const BeneficiaryScreenModel& model, std::string_view languageCode) {
  const std::vector<VaultAsset> assets = model.vaultAssets();
  std::vector<PeopleRow> rows;
  for (const Beneficiary& beneficiary : model.beneficiaries()) {
    const int percent = model.beneficiaryVaultAllocationPercent(beneficiary);
    // A beneficiary at 0% with an allocation stays listed, and so counts as a person, but adds no
    // bar segment or particle weight.
    if (percent < 1 && beneficiary.allocations.empty()) continue;
    PeopleRow row;
    row.name = beneficiary.name;
    row.relationship = beneficiary.relationship;
    row.percent = percent;
    row.assetLines = peopleAssetLinesFor(beneficiary, assets);
    row.conditionLines = peopleConditionLinesFor(languageCode);
    row.source = beneficiary;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::size_t> peopleFeaturedIndex(const std::vector<PeopleRow>& rows) {
  if (rows.empty()) return std::nullopt;
  return 0;
}

std::vector<std::size_t> peopleDesktopIndexes(const std::vector<PeopleRow>& rows) {
  const std::optional<std::size_t> featured = peopleFeaturedIndex(rows);
  if (!featured) return {};
  // Starting with the featured name leaves out the featured row and its namesakes: for Ann, Ben, "
  // ann ", Ben the result is {1}.
  std::unordered_set<std::string> seen{peopleComparisonKey(rows[*featured].name)};
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (seen.insert(peopleComparisonKey(rows[i].name)).second) indexes.push_back(i);
  }
  return indexes;
}

int peoplePeopleCount(const std::vector<PeopleRow>& rows) {
  std::unordered_set<std::string> names;
  for (const PeopleRow& row : rows) names.insert(peopleComparisonKey(row.name));
  // Can be lower than the number of rows: "Ann" and "ann" count as one person, while both percents
  // go into the total.
  return static_cast<int>(names.size());
}

int peopleTotalAllocationPercent(const std::vector<PeopleRow>& rows) {
  int total = 0;
  for (const PeopleRow& row : rows) total += row.percent;
  return total;
}

int peopleReviewCount(const std::vector<PeopleRow>&) { return 0; }

std::vector<double> peopleParticleWeights(const std::vector<PeopleRow>& rows) {
  std::vector<int> positive;
  long long sum = 0;
  for (const PeopleRow& row : rows) {
    if (row.percent <= 0) continue;
    positive.push_back(row.percent);
    sum += row.percent;
  }
  // Shares of 50 and 30 give 0.5 and 0.3, leaving 0.2 unused; 90 and 60 give 0.6 and 0.4. The
  // weights thus add up to at most about 1, and the divisor is never zero.
  const double divisor = sum > 100 ? static_cast<double>(sum) : 100.0;
  std::vector<double> weights;
  for (const int percent : positive) weights.push_back(percent / divisor);
  if (weights.size() > 5) {
    double rest = 0;
    // The tail must be summed before the resize drops it. Shares 30, 20, 15, 15, 10, 10 end as
    // 0.30, 0.20, 0.15, 0.15, 0.20; exactly five weights stay as they are.
    for (std::size_t i = 4; i < weights.size(); ++i) rest += weights[i];
    weights.resize(4);
    weights.push_back(rest);
  }
  return weights;
}

PeopleAllocationSummary peopleAllocationSummary(const std::vector<PeopleRow>& rows, int total, int reviewCount) {
  PeopleAllocationSummary summary;
  summary.complete = total == 100 && reviewCount == 0;
  summary.over = total > 100;
  // Complete and over exclude each other. Warning covers a total below 100 and also exactly 100
  // with something in review.
  summary.pillTone = summary.complete ? ZdsTone::success : (summary.over ? ZdsTone::critical : ZdsTone::warning);
  summary.urgency = summary.over ? ZdsUrgency::alert : ZdsUrgency::normal;
  constexpr std::size_t kColours = sizeof(kPeopleBarColours) / sizeof(kPeopleBarColours[0]);
  bool anyPositive = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].percent <= 0) continue;
    anyPositive = true;
    // The colour follows the row's index, not the segment's: shares 40, 0, 60 use the first and
    // third colours. The sixth row starts again at the first.
    summary.segments.push_back({rows[i].percent, kPeopleBarColours[i % kColours]});
  }
  // Segments are not scaled down: a total of 70 leaves 30 empty, while 120 leaves 0 and the
  // segments themselves add up to more than 100.
  summary.emptyStretch = total < 100 ? 100 - total : 0;
  summary.strength = anyPositive ? 1.0 : 0.4;
  summary.weights = peopleParticleWeights(rows);
  return summary;
}

std::string peopleRelationshipLabel(std::string_view relationship) {
  // The separator takes several bytes in UTF-8; cutting at its first byte leaves the head intact,
  // so "Sister · Lyon" gives "Sister".
  const std::size_t dot = relationship.find("·");
  const std::string_view head = dot == std::string_view::npos ? relationship : relationship.substr(0, dot);
  return QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())).trimmed().toStdString();
}

PeopleFactLines peopleFactLines(const std::vector<std::string>& lines) {
  PeopleFactLines fact;
  // The minimum keeps the iterator range inside a shorter list. Five lines show three and "+2";
  // exactly three leave `more` empty.
  const std::size_t shown = std::min<std::size_t>(lines.size(), 3);
  fact.shown.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(shown));
  if (lines.size() > shown) fact.more = "+" + std::to_string(lines.size() - shown);
  return fact;
}

bool peopleIsWide(double width) { return width >= kPeopleWideWidth; }

double peopleSidePadding(double width) { return peopleIsWide(width) ? 28 : 20; }

int peopleGridColumns(double sectionWidth) { return sectionWidth >= kPeopleThreeColumnWidth ? 3 : 2; }

// Uses the same threshold as peopleGridColumns, so the card shape changes together with the column
// count.
double peopleGridAspect(double sectionWidth) { return sectionWidth >= kPeopleThreeColumnWidth ? 1.5 : 1.38; }

}  // namespace zelvane

namespace zelvane {

PeopleTabSections peopleTabSections(double width, const std::vector<PeopleRow>& rows) {
  PeopleTabSections sections;
  if (peopleIsWide(width)) {
    if (peopleFeaturedIndex(rows)) {
      sections.heroCard = true;
      // False when the featured row is alone or the other rows only repeat its name.
      sections.gridSection = !peopleDesktopIndexes(rows).empty();
    } else {
      sections.summaryCard = true;
      sections.gridSection = true;
      // The grid section shows the empty state itself when it has nothing to show.
      sections.emptyState = peoplePeopleCount(rows) == 0;
    }
    return sections;
  }
  // The narrow layout has no hero card, so the first row appears in the list like the others. The
  // list and the empty state exclude each other.
  sections.summaryCard = true;
  sections.listSection = !rows.empty();
  sections.emptyState = rows.empty();
  return sections;
}

}  // namespace zelvane
