// The rows and figures of the people tab and the beneficiary detail, worked
// out afresh from the view model at every change: which beneficiaries are
// listed and what their lines say, the featured one, the wide layout's other
// rows, the counts, the allocation summary (its status, bar and particle
// weights), the relationship label, the fact blocks and the layout breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/design/zds_colors.h"
#include "app/design/zds_states.h"
#include "app/records/beneficiary.h"
#include "app/records/vault_asset.h"

namespace zelvane {

class BeneficiaryScreenModel;

// One listed beneficiary as the screens show it; every action acts on `source`.
struct PeopleRow {
  std::string name;
  std::string relationship;
  // The share of the whole vault, in whole per cent.
  int percent = 0;
  std::vector<std::string> assetLines;
  std::vector<std::string> conditionLines;
  Beneficiary source;
};

// Trimmed (Unicode white space) and lower-cased: how names, titles and
// references are compared here.
std::string peopleComparisonKey(std::string_view text);

// The title of the first vault asset whose trimmed lower-cased reference
// equals the allocation's (when the allocation has a non-empty reference) or
// whose trimmed lower-cased title equals the allocation's trimmed lower-cased
// asset name; else the allocation's asset name.
std::string peopleAssetTitleForAllocation(const BeneficiaryAssetAllocation& allocation,
                                          const std::vector<VaultAsset>& assets);

// With allocations: "<title> <percent>%" per allocation, in order. Without:
// the titles of the vault assets whose beneficiary name equals the
// beneficiary's (trimmed, ignoring case; an asset assigned to nobody never
// matches).
std::vector<std::string> peopleAssetLinesFor(const Beneficiary& beneficiary, const std::vector<VaultAsset>& assets);

// The release conditions: always the one line of the release safeguards.
std::vector<std::string> peopleConditionLinesFor(std::string_view languageCode);

// The view model's beneficiaries whose percent is at least 1 or that have an
// allocation, in list order.
std::vector<PeopleRow> peopleRows(const BeneficiaryScreenModel& model, std::string_view languageCode);

// The featured row: the first row; none without rows.
std::optional<std::size_t> peopleFeaturedIndex(const std::vector<PeopleRow>& rows);

// The indexes of the rows the wide grid shows besides the featured one: every
// row whose name (trimmed, lower-cased) was not seen before, the featured
// row's name counting as seen; none without a featured row.
std::vector<std::size_t> peopleDesktopIndexes(const std::vector<PeopleRow>& rows);

// The number of different names (trimmed, lower-cased) among the rows.
int peoplePeopleCount(const std::vector<PeopleRow>& rows);
// The sum of the rows' percents.
int peopleTotalAllocationPercent(const std::vector<PeopleRow>& rows);
// The rows that need review: none ever does.
int peopleReviewCount(const std::vector<PeopleRow>& rows);

// One coloured stretch of the allocation bar.
struct PeopleBarSegment {
  // Its width in per cent of the bar.
  int percent = 0;
  std::uint32_t colour = 0;  // 0xAARRGGBB
};

// The colours of the bar's segments, by the row's position in the row list.
inline constexpr std::uint32_t kPeopleBarColours[] = {0xFFF3E3B5, 0xFFC9A961, 0xFF8A6B2F, 0xFFE2C784, 0xFFA98B4F};

struct PeopleAllocationSummary {
  // Total exactly 100 and nothing in review.
  bool complete = false;
  // Total above 100.
  bool over = false;
  ZdsTone pillTone = ZdsTone::warning;
  ZdsUrgency urgency = ZdsUrgency::normal;
  // One segment per row whose percent is above 0, in row order.
  std::vector<PeopleBarSegment> segments;
  // The uncoloured rest of the bar when the total is below 100, else 0.
  int emptyStretch = 0;
  // The particle field's strength: 1 when some row's percent is above 0, else 0.4.
  double strength = 0.4;
  std::vector<double> weights;
};

// The particle weights: each positive percent over 100, or over the sum of the
// positive percents when that sum is above 100; more than five weights keep
// the first four and sum the rest into a fifth.
std::vector<double> peopleParticleWeights(const std::vector<PeopleRow>& rows);

PeopleAllocationSummary peopleAllocationSummary(const std::vector<PeopleRow>& rows, int total, int reviewCount);

// The relationship up to its first "·", trimmed.
std::string peopleRelationshipLabel(std::string_view relationship);

// A fact block's lines: at most three, then "+<left out>" when there are more.
struct PeopleFactLines {
  std::vector<std::string> shown;
  std::string more;  // empty when nothing is left out
};
PeopleFactLines peopleFactLines(const std::vector<std::string>& lines);

// The tab's layout for the width it has: wide from 820 px, side padding 28
// there and 20 below.
inline constexpr double kPeopleWideWidth = 820;
bool peopleIsWide(double width);
double peopleSidePadding(double width);
// The grid of the wide layout: 3 columns from a section 1040 wide (cards 1.5
// times as wide as high), else 2 (1.38).
inline constexpr double kPeopleThreeColumnWidth = 1040;
int peopleGridColumns(double sectionWidth);
double peopleGridAspect(double sectionWidth);

}  // namespace zelvane

namespace zelvane {

// What the tab shows, top to bottom after its header (the add button last).
struct PeopleTabSections {
  bool summaryCard = false;
  bool heroCard = false;
  // The wide layout's grid section (with the empty state when there are no rows).
  bool gridSection = false;
  // The narrow layout's list section; the empty state in its place without rows.
  bool listSection = false;
  bool emptyState = false;
};

// Wide with a featured row: the hero card, and the grid only when other rows
// remain. Wide without rows: the summary card and the grid holding the empty
// state. Narrow: the summary card, then the list or the empty state.
PeopleTabSections peopleTabSections(double width, const std::vector<PeopleRow>& rows);

}  // namespace zelvane
