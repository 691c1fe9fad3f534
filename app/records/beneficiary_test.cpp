/*
 * Pins how asset keys are normalised, how a beneficiary's share of an asset is looked up, which
 * message references count as recoverable, how copies are made, and how shares are added up across
 * beneficiaries against a limit of 100. Small builders fill in only the fields a test cares about.
 * The validation table compares the verdict, the over-allocated assets and the totals of a
 * candidate set against existing beneficiaries, entry order included.
 */
#include "app/records/beneficiary.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

// The default name plays no part while the reference has visible text. Rows with a blank reference
// pass their own name, because the key is then taken from it.
BeneficiaryAssetAllocation byRef(std::string ref, int percent, std::string name = "Some asset") {
  return BeneficiaryAssetAllocation{.assetName = std::move(name), .percent = percent, .assetRef = std::move(ref)};
}

// Leaves the reference at its default, so the key comes from the name.
BeneficiaryAssetAllocation byName(std::string name, int percent) {
  return BeneficiaryAssetAllocation{.assetName = std::move(name), .percent = percent};
}

// The id is optional and comes last. The validation table sets it to tell two beneficiaries with
// the same normalised name apart.
Beneficiary person(std::string name, std::vector<BeneficiaryAssetAllocation> allocations,
                   std::optional<std::string> id = std::nullopt) {
  return Beneficiary{.name = std::move(name), .beneficiaryId = std::move(id), .allocations = std::move(allocations)};
}

TEST(BeneficiaryAssetAllocationTest, NormalizedAssetKey) {
  struct Case {
    BeneficiaryAssetAllocation allocation;
    const char* expected;
  };
  // The first two rows must give the same key: "  A1  " is trimmed and lower-cased to "a1", which
  // is also what the bare name "a1" yields. Shares entered either way therefore count towards one
  // asset.
  const Case cases[] = {
      {byRef("  A1  ", 10), "a1"},
      {byName("a1", 10), "a1"},
      {byRef("", 10, "  Casa Al Mare "), "casa al mare"},     // empty reference falls back to the name
      {byRef(" \t ", 10, "Casa"), "casa"},                    // blank reference too
      {byRef("Z1.ASSET.X", 10, "Other name"), "z1.asset.x"},  // reference wins over the name
      {byName("ÉTÉ", 10), "été"},                             // Unicode lower-casing
      {byName("\u00a0Nbsp\u00a0", 10), "nbsp"},               // Unicode white space is trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.allocation.normalizedAssetKey(), c.expected);
  }
}

TEST(BeneficiaryTest, AllocationForAsset) {
  // The third entry repeats the reference of the first with another percentage, so the result
  // tells the possible rules apart: first match gives 30, last match 99 and a sum 129.
  const Beneficiary anna = person("Anna", {byRef("z1.asset.villa", 30, "Villa"), byName("Ledger", 20),
                                           byRef("z1.asset.villa", 99, "Second villa entry")});
  struct Case {
    const char* key;
    int expected;
  };
  // An entry can be found by its reference or by its name. "second villa entry" reaches the third
  // allocation through its name and gives 99, although its reference is found on the first one. An
  // unknown or empty key gives 0 and no error.
  const Case cases[] = {
      {"z1.asset.villa", 30},     // first match wins
      {"  Z1.ASSET.VILLA ", 30},  // the key is trimmed and lower-cased
      {"villa", 30},              // found by name although the reference differs
      {"ledger", 20},
      {"LEDGER", 20},
      {"second villa entry", 99},
      {"unknown", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(anna.allocationForAsset(c.key), c.expected);
  }
  EXPECT_EQ(person("Empty", {}).allocationForAsset("villa"), 0);
}

TEST(BeneficiaryTest, RecoverableMessageReference) {
  const std::string hex64(64, 'a');
  struct Case {
    std::string reference;
    bool expected;
  };
  // The accepted form is the fixed prefix followed by exactly 64 lower-case hex digits, with
  // nothing before or after. The row ending in a line break would catch a pattern whose end anchor
  // tolerates a final newline.
  const Case cases[] = {
      {"z7.vaultpkg.v1." + hex64, true},
      {"z7.vaultpkg.v1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"z7.vaultpkg.v1." + std::string(64, 'A'), false},  // upper-case hex
      {"z7.vaultpkg.v1." + std::string(63, 'a'), false},
      {"z7.vaultpkg.v1." + std::string(65, 'a'), false},
      {"z7.vaultpkg.v1." + std::string(63, 'a') + "g", false},
      {"z7.vaultpkg.v2." + hex64, false},
      {"z7xvaultpkg.v1." + hex64, false},  // the dots are literal
      {"z1.vaultpkg.v1." + hex64, false},
      {" z7.vaultpkg.v1." + hex64, false},
      {"z7.vaultpkg.v1." + hex64 + "\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    Beneficiary beneficiary = person("Anna", {});
    beneficiary.personalMessageEncrypted = c.reference;
    EXPECT_EQ(beneficiary.hasRecoverableMessageReference(), c.expected);
  }
}

TEST(BeneficiaryTest, CopyWithReplacesOnlyTheGivenFields) {
  const Beneficiary original{
      .name = "Anna",
      .relationship = "Sister",
      .beneficiaryId = "b-1",
      .allocationPercent = 50,
      .email = "anna@example.com",
      .phone = "+39 1",
      .allocations = {byName("Villa", 40)},
      .personalMessageEncrypted = "z7.vaultpkg.v1.old",
  };
  // An empty set of changes must give back an equal value.
  EXPECT_EQ(original.copyWith({}), original);

  // An empty list and an empty string are given values, not missing ones, so they clear their
  // fields. The designators must stay in the declaration order of the changes type, as C++20
  // requires.
  const Beneficiary copy = original.copyWith({.allocations = std::vector<BeneficiaryAssetAllocation>{},
                                              .beneficiaryId = "b-2",
                                              .personalMessageEncrypted = ""});
  Beneficiary expected = original;
  expected.allocations = {};
  expected.beneficiaryId = "b-2";
  expected.personalMessageEncrypted = "";
  EXPECT_EQ(copy, expected);

  // With only the id given, the allocations and the message reference must survive, which shows
  // that leaving a field out differs from passing it empty.
  Beneficiary onlyId = original;
  onlyId.beneficiaryId = "b-3";
  EXPECT_EQ(original.copyWith({.beneficiaryId = "b-3"}), onlyId);
}

TEST(BeneficiaryTest, CandidateForValidationHasOnlyNameAndAllocations) {
  const Beneficiary candidate = candidateBeneficiaryForValidation({byName("Villa", 10)}, "New person");
  const Beneficiary expected{.name = "New person", .allocations = {byName("Villa", 10)}};
  EXPECT_EQ(candidate, expected);
  // The comparison above builds its expected value from the same defaults, so it would still pass
  // if a default changed. These checks pin the default values themselves.
  EXPECT_EQ(candidate.relationship, "");
  EXPECT_FALSE(candidate.beneficiaryId.has_value());
  EXPECT_EQ(candidate.allocationPercent, 0);
  EXPECT_FALSE(candidate.email.has_value());
  EXPECT_FALSE(candidate.phone.has_value());
  EXPECT_EQ(candidate.personalMessageEncrypted, "");
}

using Totals = std::vector<BeneficiaryAssetTotals::Entry>;

// The last two members are ordered lists, so a row fails when the right totals come in the wrong
// order.
struct ValidationCase {
  const char* name;
  Beneficiary candidate;
  std::vector<Beneficiary> existing;
  std::optional<std::string> replacing;
  bool valid;
  Totals overAllocated;
  Totals totals;
};

TEST(BeneficiaryAllocationValidationTest, Cases) {
  // A total may reach 100 but not pass it. In the first row villa stands at 80 + 80 = 160, yet a
  // candidate without allocations is valid and gets empty totals. When Anna is edited, her old 40
  // is dropped and 60 + 40 from Bruno gives 100; without the replaced name it is 60 + 40 + 40 =
  // 140. In the ordering row ledger adds up to 70 + 30 + 1 = 101 and alpha to 10 + 95 = 105, and
  // ledger comes first because the existing beneficiaries are walked before the candidate.
  const ValidationCase cases[] = {
      {"candidate without allocations is valid even beside an over-allocated asset",
       person("New", {}),
       {person("A", {byName("villa", 80)}), person("B", {byName("villa", 80)})},
       std::nullopt,
       true,
       {},
       {}},
      {"exactly 100 is valid",
       person("New", {byName("Villa", 60)}),
       {person("A", {byName("villa", 40)})},
       std::nullopt,
       true,
       {},
       {{"villa", 100}}},
      {"101 is over-allocated",
       person("New", {byName("Villa", 61)}),
       {person("A", {byName("villa", 40)})},
       std::nullopt,
       false,
       {{"villa", 101}},
       {{"villa", 101}}},
      {"padded reference and bare name are the same asset",
       person("New", {byName("a1", 50)}),
       {person("A", {byRef("  A1  ", 51)})},
       std::nullopt,
       false,
       {{"a1", 101}},
       {{"a1", 101}}},
      {"editing: the old allocations of the replaced name are left out",
       person("Anna", {byName("Villa", 60)}),
       {person("Anna", {byName("Villa", 40)}), person("Bruno", {byName("Villa", 40)})},
       std::string("Anna"),
       true,
       {},
       {{"villa", 100}}},
      {"without the replaced name the old allocations count",
       person("Anna", {byName("Villa", 60)}),
       {person("Anna", {byName("Villa", 40)}), person("Bruno", {byName("Villa", 40)})},
       std::nullopt,
       false,
       {{"villa", 140}},
       {{"villa", 140}}},
      {"the replaced name is trimmed and lower-cased, and every namesake is left out",
       person("Anna", {byName("Villa", 100)}),
       {person(" ANNA ", {byName("Villa", 40)}, "id-1"), person("anna", {byName("Villa", 40)}, "id-2"),
        person("Bruno", {byName("Ledger", 10)})},
       std::string("  Anna"),
       true,
       {},
       {{"ledger", 10}, {"villa", 100}}},
      {"totals keep the order keys were first met: existing first, then the candidate",
       person("New", {byName("Zeta", 10), byName("Alpha", 95), byName("Ledger", 1)}),
       {person("A", {byName("ledger", 70), byName("villa", 20)}), person("B", {}),
        person("C", {byName("Alpha", 10), byName("Ledger", 30)})},
       std::nullopt,
       false,
       {{"ledger", 101}, {"alpha", 105}},
       {{"ledger", 101}, {"villa", 20}, {"alpha", 105}, {"zeta", 10}}},
      {"the candidate's own allocations add up too",
       person("New", {byName("Villa", 60), byRef("villa", 50)}),
       {},
       std::nullopt,
       false,
       {{"villa", 110}},
       {{"villa", 110}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = validateBeneficiaryAssetAllocations(c.candidate, c.existing, c.replacing);
    EXPECT_EQ(result.isValid, c.valid);
    EXPECT_EQ(result.overAllocatedAssets.entries(), c.overAllocated);
    EXPECT_EQ(result.assetTotals.entries(), c.totals);
  }
}

TEST(BeneficiaryAllocationValidationTest, TotalsLookUpByKey) {
  // The replaced name may be left out, in which case nobody is skipped: 40 from A and 70 from the
  // candidate give 110.
  const auto result =
      validateBeneficiaryAssetAllocations(person("New", {byName("Villa", 70)}), {person("A", {byName("villa", 40)})});
  EXPECT_TRUE(result.overAllocatedAssets.contains("villa"));
  EXPECT_EQ(result.overAllocatedAssets.find("villa"), 110);
  EXPECT_EQ(result.assetTotals.find("Villa"), std::nullopt);  // keys are the normalised ones
  // "Villa" and "villa" share one entry.
  EXPECT_EQ(result.assetTotals.size(), 1u);
}

}  // namespace
}  // namespace zelvane
