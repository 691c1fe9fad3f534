// The people tab's rows and figures without a view: which beneficiaries are
// listed, their asset and condition lines, the featured row and the wide
// grid's rows (names counted once), the counts, the allocation summary's
// status, tones, urgency, bar and particle weights, the relationship label,
// the fact blocks' "+N", the layout breaks at 819/820 and 1039/1040 px and
// the sections each layout shows.
#include "app/beneficiaries/people/people_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/beneficiaries/people/people_model_fake.h"

namespace zelvane {
namespace {

using people_test::FakeBeneficiaryScreenModel;

// Leaving out `ref` gives an allocation with no reference at all, which the title tests treat as a
// different input from an empty string.
BeneficiaryAssetAllocation allocation(std::string name, int percent, std::optional<std::string> ref = std::nullopt) {
  BeneficiaryAssetAllocation a;
  a.assetName = std::move(name);
  a.percent = percent;
  a.assetRef = std::move(ref);
  return a;
}

// The share given here belongs to the beneficiary; the percents inside `allocations` are separate,
// and tests below rely on the two not being mixed.
Beneficiary person(std::string name, int percent, std::vector<BeneficiaryAssetAllocation> allocations = {},
                   std::string relationship = "Daughter") {
  Beneficiary b;
  b.name = std::move(name);
  b.relationship = std::move(relationship);
  b.allocationPercent = percent;
  b.allocations = std::move(allocations);
  return b;
}

// An empty `beneficiaryName`, the default, means the asset is assigned to nobody.
VaultAsset asset(std::string title, std::optional<std::string> ref, std::string beneficiaryName = {}) {
  VaultAsset a;
  a.title = std::move(title);
  a.assetRef = std::move(ref);
  a.beneficiaryName = std::move(beneficiaryName);
  return a;
}

// Builds rows through peopleRows instead of by hand, so the tests below work on rows that already
// passed its filter: a person with no share and no allocation never reaches the function under
// test. The language is fixed to English, which the expected condition line depends on.
std::vector<PeopleRow> rowsOf(std::vector<Beneficiary> list, std::vector<VaultAsset> assets = {}) {
  FakeBeneficiaryScreenModel model;
  model.list = std::move(list);
  model.assets = std::move(assets);
  return peopleRows(model, "en");
}

std::vector<std::string> namesOf(const std::vector<PeopleRow>& rows) {
  std::vector<std::string> names;
  for (const PeopleRow& row : rows) names.push_back(row.name);
  return names;
}

// Having an allocation is enough to be listed, even one of 0% as with "Deed" here. Zero or
// negative shares without one are dropped, so five people give three rows and "Half" moves from
// list position 4 to row 2.
TEST(PeopleRules, ListsBeneficiariesWithAShareOrAnAllocationInListOrder) {
  const std::vector<PeopleRow> rows = rowsOf({
      person("Zero share", 0),
      person("One per cent", 1),
      person("Zero share but an allocation", 0, {allocation("Deed", 0)}),
      person("Negative", -5),
      person("Half", 50),
  });
  EXPECT_EQ(namesOf(rows), (std::vector<std::string>{"One per cent", "Zero share but an allocation", "Half"}));
  EXPECT_EQ(rows[2].percent, 50);
  // The row keeps the beneficiary it was made from, so a view can reach fields such as the
  // contacts.
  EXPECT_EQ(rows[2].source.name, "Half");
  EXPECT_EQ(rows[0].conditionLines,
            (std::vector<std::string>{
                "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery"}));
}

TEST(PeopleRules, AnAllocationTakesTheTitleOfTheFirstAssetMatchingItsReferenceOrName) {
  // The order of this vault matters: entries 1 and 2 both match "r-ledger" once trimmed and
  // compared without case, and the earlier must win. The last two have an absent and an empty
  // reference, to show that neither counts as a match for an empty one.
  const std::vector<VaultAsset> vault = {
      asset("Seaside flat", std::string("r-flat")),
      asset("Ledger Nano X", std::string("  R-LEDGER ")),
      asset("Second ledger", std::string("r-ledger")),
      asset("Family Passwords", std::nullopt),
      asset("Old deed", std::string("")),
  };
  struct Case {
    const char* label;
    BeneficiaryAssetAllocation allocation;
    std::string title;
  };
  // The reference is tried first, then the name against the titles, then the allocation's own name
  // is the fallback. The last case shows a reference that fits nothing still ends in a readable
  // line.
  const Case cases[] = {
      {"reference, trimmed and ignoring case; the first in vault order",
       allocation("whatever", 40, std::string(" r-ledger")), "Ledger Nano X"},
      {"name against the title when the reference is absent", allocation("  family passwords ", 40),
       "Family Passwords"},
      {"name against the title when the reference matches nothing", allocation("seaside FLAT", 40, std::string("x")),
       "Seaside flat"},
      {"an empty reference never matches an asset without one", allocation("Unknown", 40, std::string("")), "Unknown"},
      {"nothing matches: the allocation's own name", allocation("r-missing", 40, std::string("r-missing")),
       "r-missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(peopleAssetTitleForAllocation(c.allocation, vault), c.title);
  }
  // "x" becomes "Ledger Nano X" through its reference. "Deed" stays as it is although the vault
  // holds "Old deed", because the name has to equal the whole title, not a part of it.
  const Beneficiary anna = person("Anna", 30, {allocation("x", 40, std::string("r-ledger")), allocation("Deed", 7)});
  EXPECT_EQ(peopleAssetLinesFor(anna, vault), (std::vector<std::string>{"Ledger Nano X 40%", "Deed 7%"}));
}

TEST(PeopleRules, WithoutAllocationsTheLinesAreTheAssetsAssignedByName) {
  // Assignment compares trimmed names without case, so " anna rossi " and "ANNA ROSSI" both belong
  // to Anna Rossi. The "Unassigned" entry is the trap for the nameless case below: a name of one
  // blank trims to empty and would equal its empty beneficiaryName.
  const std::vector<VaultAsset> vault = {
      asset("Seaside flat", std::string("r1"), " anna rossi "),
      asset("Unassigned", std::string("r2"), ""),
      asset("Ledger", std::string("r3"), "Luca"),
      asset("Watch", std::string("r4"), "ANNA ROSSI"),
  };
  // Lines found this way carry the title alone, with no percent, since there is no allocation to
  // take one from.
  EXPECT_EQ(peopleAssetLinesFor(person("Anna Rossi", 20), vault), (std::vector<std::string>{"Seaside flat", "Watch"}));
  // A nameless beneficiary does not take the assets assigned to nobody.
  EXPECT_TRUE(peopleAssetLinesFor(person(" ", 20), vault).empty());
}

TEST(PeopleRules, TheFeaturedRowIsTheFirstAndTheGridSkipsNamesAlreadySeen) {
  EXPECT_FALSE(peopleFeaturedIndex({}).has_value());
  EXPECT_TRUE(peopleDesktopIndexes({}).empty());

  // Neither of the two "Marco" rows is featured: only the first shows.
  const std::vector<PeopleRow> rows =
      rowsOf({person("Anna", 40), person("Marco", 20), person(" marco ", 10), person("Luca", 5)});
  // Indexes refer to positions in `rows`, not in the grid. Row 0 is the hero, row 2 repeats
  // "Marco" after trimming and ignoring case, so the grid keeps 1 and 3 while the count is 3
  // names.
  EXPECT_EQ(peopleFeaturedIndex(rows), std::optional<std::size_t>(0));
  EXPECT_EQ(peopleDesktopIndexes(rows), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(peoplePeopleCount(rows), 3);

  // One of the two "Anna" rows is featured: neither shows in the grid.
  const std::vector<PeopleRow> featured = rowsOf({person("Anna", 40), person("Luca", 20), person("ANNA", 10)});
  // Row 2 repeats the hero's name, so Luca's row 1 is what remains.
  EXPECT_EQ(peopleDesktopIndexes(featured), (std::vector<std::size_t>{1}));
  EXPECT_EQ(peoplePeopleCount(featured), 2);

  // One beneficiary: the hero alone.
  EXPECT_TRUE(peopleDesktopIndexes(rowsOf({person("Anna", 100)})).empty());
}

TEST(PeopleRules, CountsAndTotal) {
  // Names are folded for the count but not for the total: "Anna" and "anna" are one person, yet
  // both shares are added, 40 + 30 + 50 = 120.
  const std::vector<PeopleRow> rows = rowsOf({person("Anna", 40), person("anna", 30), person("Luca", 50)});
  EXPECT_EQ(peoplePeopleCount(rows), 2);
  EXPECT_EQ(peopleTotalAllocationPercent(rows), 120);
  EXPECT_EQ(peopleReviewCount(rows), 0);
  EXPECT_EQ(peoplePeopleCount({}), 0);
  EXPECT_EQ(peopleTotalAllocationPercent({}), 0);
}

TEST(PeopleRules, TheSummaryStatusTonesAndUrgencyFollowTheTotal) {
  // `review` is handed to the summary as an argument, so a case can ask for one in review without
  // needing rows that produce it.
  struct Case {
    const char* label;
    std::vector<Beneficiary> list;
    int review;
    bool complete;
    bool over;
    ZdsTone tone;
    ZdsUrgency urgency;
    int emptyStretch;
    double strength;
  };
  // `complete` needs a total of exactly 100 and nothing in review; above 100 is `over`, with the
  // critical tone and the alert urgency. The empty stretch is what is missing to 100 and stops at
  // 0: 99 gives 1, 120 gives 0. In the last case the 10% of "Deed" does not count, so the total is
  // 0 although a row exists, and the strength drops to 0.4.
  const Case cases[] = {
      {"none", {}, 0, false, false, ZdsTone::warning, ZdsUrgency::normal, 100, 0.4},
      {"120%", {person("A", 70), person("B", 50)}, 0, false, true, ZdsTone::critical, ZdsUrgency::alert, 0, 1.0},
      {"100%", {person("A", 60), person("B", 40)}, 0, true, false, ZdsTone::success, ZdsUrgency::normal, 0, 1.0},
      {"100% with one in review", {person("A", 100)}, 1, false, false, ZdsTone::warning, ZdsUrgency::normal, 0, 1.0},
      {"101%", {person("A", 101)}, 0, false, true, ZdsTone::critical, ZdsUrgency::alert, 0, 1.0},
      {"99%", {person("A", 99)}, 0, false, false, ZdsTone::warning, ZdsUrgency::normal, 1, 1.0},
      {"only an allocation at 0%",
       {person("A", 0, {allocation("Deed", 10)})},
       0,
       false,
       false,
       ZdsTone::warning,
       ZdsUrgency::normal,
       100,
       0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<PeopleRow> rows = rowsOf(c.list);
    const PeopleAllocationSummary s = peopleAllocationSummary(rows, peopleTotalAllocationPercent(rows), c.review);
    EXPECT_EQ(s.complete, c.complete);
    EXPECT_EQ(s.over, c.over);
    EXPECT_EQ(s.pillTone, c.tone);
    EXPECT_EQ(s.urgency, c.urgency);
    EXPECT_EQ(s.emptyStretch, c.emptyStretch);
    EXPECT_DOUBLE_EQ(s.strength, c.strength);
  }
}

TEST(PeopleRules, BarSegmentsCycleTheFiveColoursByRowPositionAndSkipEmptyShares) {
  // The colour follows the row's position modulo five, not the segment's. B at position 1 has no
  // share and yields no segment, but still uses up its colour, so C at position 2 takes the third.
  // F at 5 wraps to the first and G at 6 takes the second, the one B left unused.
  const std::vector<PeopleRow> rows = rowsOf({person("A", 10), person("B", 0, {allocation("Deed", 5)}), person("C", 20),
                                              person("D", 5), person("E", 5), person("F", 5), person("G", 15)});
  const PeopleAllocationSummary s = peopleAllocationSummary(rows, peopleTotalAllocationPercent(rows), 0);
  // Stops the test here when the size differs, because the loop below indexes the segments by the
  // length of `expected`.
  ASSERT_EQ(s.segments.size(), 6u);
  const std::vector<std::pair<int, std::uint32_t>> expected = {{10, 0xFFF3E3B5}, {20, 0xFF8A6B2F}, {5, 0xFFE2C784},
                                                               {5, 0xFFA98B4F},  {5, 0xFFF3E3B5},  {15, 0xFFC9A961}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.segments[i].percent, expected[i].first) << i;
    EXPECT_EQ(s.segments[i].colour, expected[i].second) << i;
  }
  // The shares add up to 60, so 40 is left empty.
  EXPECT_EQ(s.emptyStretch, 40);
}

TEST(PeopleRules, ParticleWeights) {
  struct Case {
    const char* label;
    std::vector<Beneficiary> list;
    std::vector<double> weights;
  };
  // The divisor is 100 or the sum, whichever is larger: 40 of a total of 50 weighs 0.4, while 90
  // of 150 weighs 0.6. Beyond five shares the first four stay and the rest merge, here 5 + 15 + 10
  // = 30, giving 0.3. Rows without a share get no weight and take no place.
  const Case cases[] = {
      {"no positive share: none", {person("A", 0, {allocation("Deed", 5)})}, {}},
      {"under 100: over 100", {person("A", 40), person("B", 0, {allocation("x", 1)}), person("C", 10)}, {0.4, 0.1}},
      {"over 100: over their sum", {person("A", 90), person("B", 60)}, {0.6, 0.4}},
      {"seven shares: the first four and the sum of the last three",
       {person("A", 10), person("B", 20), person("C", 10), person("D", 10), person("E", 5), person("F", 15),
        person("G", 10)},
       {0.1, 0.2, 0.1, 0.1, 0.3}},
      {"five shares stay five",
       {person("A", 10), person("B", 20), person("C", 10), person("D", 10), person("E", 5)},
       {0.1, 0.2, 0.1, 0.1, 0.05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<double> weights = peopleParticleWeights(rowsOf(c.list));
    ASSERT_EQ(weights.size(), c.weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(weights[i], c.weights[i], 1e-9) << i;
  }
}

TEST(PeopleRules, TheRelationshipLabelIsTheTextUpToTheFirstDotTrimmed) {
  // The separator is the middle dot. The text is cut at the first one and then trimmed, so "  Son
  // ·Heir· Trustee" gives "Son", a leading dot gives an empty label and text without a dot is kept
  // whole.
  EXPECT_EQ(peopleRelationshipLabel("Daughter · Executor"), "Daughter");
  EXPECT_EQ(peopleRelationshipLabel("  Son ·Heir· Trustee"), "Son");
  EXPECT_EQ(peopleRelationshipLabel(" Friend "), "Friend");
  EXPECT_EQ(peopleRelationshipLabel("·Godchild"), "");
  EXPECT_EQ(peopleRelationshipLabel(""), "");
}

TEST(PeopleRules, AFactBlockShowsThreeLinesThenTheCountLeftOut) {
  // Five lines less the three shown leave "+2". With exactly three nothing is left out and `more`
  // is empty, not "+0".
  const PeopleFactLines five = peopleFactLines({"a", "b", "c", "d", "e"});
  EXPECT_EQ(five.shown, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(five.more, "+2");
  const PeopleFactLines three = peopleFactLines({"a", "b", "c"});
  EXPECT_EQ(three.shown.size(), 3u);
  EXPECT_EQ(three.more, "");
  EXPECT_TRUE(peopleFactLines({}).shown.empty());
}

TEST(PeopleRules, LayoutBreaks) {
  // Both breaks belong to the larger layout: 820 is already wide, 1040 already has three columns.
  // The side padding changes at the same width as the wide layout, and the grid's aspect together
  // with its columns.
  EXPECT_FALSE(peopleIsWide(819));
  EXPECT_TRUE(peopleIsWide(820));
  EXPECT_EQ(peopleSidePadding(819), 20);
  EXPECT_EQ(peopleSidePadding(820), 28);
  EXPECT_EQ(peopleGridColumns(1039), 2);
  EXPECT_EQ(peopleGridColumns(1040), 3);
  EXPECT_DOUBLE_EQ(peopleGridAspect(1039), 1.38);
  EXPECT_DOUBLE_EQ(peopleGridAspect(1040), 1.5);
}

TEST(PeopleRules, TheSectionsOfEachLayout) {
  struct Case {
    const char* label;
    double width;
    std::vector<Beneficiary> list;
    bool summary, hero, grid, listSection, empty;
  };
  // A narrow layout has the summary card in both of its cases and swaps the list for the empty
  // state. A wide one shows that card just when there are no rows, with the empty state inside an
  // active grid section. Otherwise it shows the hero, and the grid only if a second distinct name
  // is left for it, which is why "Anna" and "anna" give the hero alone.
  const Case cases[] = {
      {"narrow, none", 819, {}, true, false, false, false, true},
      {"wide, none", 820, {}, true, false, true, false, true},
      {"narrow, one", 819, {person("Anna", 100)}, true, false, false, true, false},
      {"wide, one: only the hero", 820, {person("Anna", 100)}, false, true, false, false, false},
      {"wide, one name twice: only the hero",
       1200,
       {person("Anna", 50), person("anna", 50)},
       false,
       true,
       false,
       false,
       false},
      {"wide, several", 820, {person("Anna", 50), person("Luca", 50)}, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PeopleTabSections s = peopleTabSections(c.width, rowsOf(c.list));
    EXPECT_EQ(s.summaryCard, c.summary);
    EXPECT_EQ(s.heroCard, c.hero);
    EXPECT_EQ(s.gridSection, c.grid);
    EXPECT_EQ(s.listSection, c.listSection);
    EXPECT_EQ(s.emptyState, c.empty);
  }
}

}  // namespace
}  // namespace zelvane
