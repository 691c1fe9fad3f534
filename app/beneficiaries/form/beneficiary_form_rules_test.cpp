// The form's figures without a view: labels, keys, the name split and join,
// shares held by others, the slider's value, the draft reference rule and
// the overall percent; and the inline texts by language.
#include "app/beneficiaries/form/beneficiary_form_rules.h"

#include <gtest/gtest.h>

#include "app/beneficiaries/form/beneficiary_form_texts.h"

namespace zelvane {
namespace {

// For the reference, {} and std::nullopt mean none, while std::string("  ") is one that is set but
// blank; the key tests need both. An asset is a note without a catalog category unless the test
// says otherwise.
VaultAsset asset(std::string title, std::optional<std::string> ref, VaultAssetCategory kind = VaultAssetCategory::note,
                 std::optional<VaultCatalogCategory> catalog = std::nullopt) {
  VaultAsset made;
  made.title = std::move(title);
  made.assetRef = std::move(ref);
  made.category = kind;
  made.catalogCategory = catalog;
  return made;
}

// The id comes last and is unset by default, so a test that passes none gets a beneficiary not yet
// known to the server.
Beneficiary person(std::string name, std::vector<BeneficiaryAssetAllocation> allocations,
                   std::optional<std::string> id = std::nullopt) {
  Beneficiary made;
  made.name = std::move(name);
  made.allocations = std::move(allocations);
  made.beneficiaryId = std::move(id);
  return made;
}

// The "1/4" belongs to the text itself, as the label function passes the text on unchanged. "nl"
// is not among the form's languages and so reads English.
TEST(BeneficiaryFormRules, StepLabelsCountTheFourSteps) {
  EXPECT_EQ(beneficiaryFormStepLabel("en", BeneficiaryFormStep::identity), "1/4 Identity");
  EXPECT_EQ(beneficiaryFormStepLabel("en", BeneficiaryFormStep::assets), "2/4 Assets");
  EXPECT_EQ(beneficiaryFormStepLabel("en", BeneficiaryFormStep::allocations), "3/4 Allocations");
  EXPECT_EQ(beneficiaryFormStepLabel("en", BeneficiaryFormStep::message), "4/4 Message");
  EXPECT_EQ(beneficiaryFormStepLabel("it", BeneficiaryFormStep::assets), "2/4 Beni");
  EXPECT_EQ(beneficiaryFormStepLabel("nl", BeneficiaryFormStep::message), "4/4 Message");
}

// Covers both branches: fewer than two words keep the name untouched, blanks included, and two or
// more are split. The row with a tab and three blanks shows that a run of any white space
// separates words and that the surname comes out with single blanks.
TEST(BeneficiaryFormRules, SplitsTheNameAtRunsOfWhiteSpace) {
  struct Case {
    const char* name;
    const char* first;
    const char* surname;
  };
  const Case cases[] = {
      {"Anna", "Anna", ""},
      {"  Anna  ", "  Anna  ", ""},  // one word: kept whole, as given
      {"Anna Maria Rossi", "Anna", "Maria Rossi"},
      {"  Anna \t Maria   Rossi ", "Anna", "Maria Rossi"},
      {"Luca Bianchi", "Luca", "Bianchi"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // The expectation does not stop the loop, so the trace tells which name failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitBeneficiaryName(c.name), (BeneficiaryNameParts{c.first, c.surname}));
  }
}

TEST(BeneficiaryFormRules, JoinsTheTrimmedPartsLeavingOutEmptyOnes) {
  EXPECT_EQ(joinBeneficiaryName(" Anna ", " Rossi "), "Anna Rossi");
  EXPECT_EQ(joinBeneficiaryName("Anna", "  "), "Anna");
  EXPECT_EQ(joinBeneficiaryName("", "Rossi"), "Rossi");
  // The two parts that splitting "Anna Maria Rossi" gives, joined back into the same name.
  EXPECT_EQ(joinBeneficiaryName("Anna", "Maria Rossi"), "Anna Maria Rossi");
}

TEST(BeneficiaryFormRules, AnEmailIsALocalPartAnAtAndADomainWithADot) {
  struct Case {
    const char* email;
    bool address;
  };
  const Case cases[] = {
      {"marco@example.org", true},
      {"  marco.rossi+legacy@mail.example.co.uk ", true},
      {"m@x.it", true},
      {"marco@", false},
      {"@example.org", false},
      {"marco", false},
      {"marco@example", false},
      {"marco@example.", false},
      {"marco@.org", false},
      {"marco@example..org", false},
      {"marco@@example.org", false},
      {"marco@home@example.org", false},
      {"marco rossi@example.org", false},
      {"marco@exam ple.org", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    // The quotes make the blanks of an email visible in the failure message.
    EXPECT_EQ(isBeneficiaryEmailAddress(c.email), c.address) << "'" << c.email << "'";
  }
}

TEST(BeneficiaryFormRules, KeysAreTheTrimmedReferenceElseTheTrimmedTitle) {
  EXPECT_EQ(beneficiaryFormAssetKey(asset(" Boat ", std::string(" z1.asset.boat "))), "z1.asset.boat");
  // A reference of blanks is set, yet trims to nothing, so the title is used as if there were no
  // reference.
  EXPECT_EQ(beneficiaryFormAssetKey(asset(" Boat ", std::string("  "))), "Boat");
  EXPECT_EQ(beneficiaryFormAssetKey(asset(" Boat ", std::nullopt)), "Boat");
  // The braces hold the name, the per cent and the reference, in that order; the per cent has no
  // part in the key.
  EXPECT_EQ(beneficiaryFormAllocationKey({" Boat ", 10, std::string(" z1.asset.boat ")}), "z1.asset.boat");
  EXPECT_EQ(beneficiaryFormAllocationKey({" Boat ", 10, std::nullopt}), "Boat");
}

// The first four assets have no category of their own and take that of their kind. The last is a
// note with properties set: its kind alone would give personal wishes, so it shows that the
// asset's own category comes first.
TEST(BeneficiaryFormRules, AnAssetWithoutCatalogCategoryTakesTheOneOfItsKind) {
  EXPECT_EQ(beneficiaryFormCatalogCategory(asset("a", {}, VaultAssetCategory::crypto)),
            VaultCatalogCategory::digitalWallets);
  EXPECT_EQ(beneficiaryFormCatalogCategory(asset("a", {}, VaultAssetCategory::document)),
            VaultCatalogCategory::documents);
  EXPECT_EQ(beneficiaryFormCatalogCategory(asset("a", {}, VaultAssetCategory::identity)),
            VaultCatalogCategory::passwordsAndAccess);
  EXPECT_EQ(beneficiaryFormCatalogCategory(asset("a", {}, VaultAssetCategory::note)),
            VaultCatalogCategory::personalWishes);
  EXPECT_EQ(beneficiaryFormCatalogCategory(asset("a", {}, VaultAssetCategory::note, VaultCatalogCategory::properties)),
            VaultCatalogCategory::properties);
}

TEST(BeneficiaryFormRules, AKeyNoLongerInTheVaultKeepsOnlyAnAssetReference) {
  const std::vector<VaultAsset> vault = {asset("Boat", std::string("z1.asset.boat")), asset("Letter", std::nullopt)};
  EXPECT_EQ(beneficiaryFormAssetRef(vault, "z1.asset.boat"), "z1.asset.boat");
  // The letter is in the vault but has no reference, so the answer is none although the key was
  // found.
  EXPECT_EQ(beneficiaryFormAssetRef(vault, "Letter"), std::nullopt);
  // No asset has this key any more; its prefix marks it as a reference, so it is kept. "Old car"
  // below lacks the prefix and reads as a title, which gives none.
  EXPECT_EQ(beneficiaryFormAssetRef(vault, "z1.asset.gone"), "z1.asset.gone");
  EXPECT_EQ(beneficiaryFormAssetRef(vault, "Old car"), std::nullopt);
  EXPECT_EQ(beneficiaryFormAssetTitle(vault, "z1.asset.boat"), "Boat");
  // With no asset to take a title from, the key itself is shown.
  EXPECT_EQ(beneficiaryFormAssetTitle(vault, "z1.asset.gone"), "z1.asset.gone");
}

TEST(BeneficiaryFormRules, OthersShareLeavesOutTheBeneficiaryBeingEdited) {
  const std::vector<Beneficiary> rows = {
      person("Anna", {{"Boat", 60, std::string("z1.asset.boat")}}, std::string("b-1")),
      person("Luca", {{"Boat", 30, std::string("z1.asset.boat")}}, std::string("b-2")),
  };
  // Nobody is left out when adding: 60 + 30 = 90.
  EXPECT_EQ(beneficiaryFormAllocatedByOthers(rows, "z1.asset.boat", std::nullopt), 90);
  // Names are compared trimmed and in lower case, so " anna " leaves out Anna's 60 and Luca's 30
  // remains.
  EXPECT_EQ(beneficiaryFormAllocatedByOthers(rows, "z1.asset.boat", std::string(" anna ")), 30);
  EXPECT_EQ(beneficiaryFormAvailableAllocation(90), 10);
  // 100 - 120 is -20, raised to 0 so that the slider has no negative limit.
  EXPECT_EQ(beneficiaryFormAvailableAllocation(120), 0);
  // The edited row is found by server id, whatever name the edit carries.
  EXPECT_EQ(beneficiaryFormReplacingName(rows, person("Anna R.", {}, std::string(" b-1 "))), "Anna");
  // No row has the id "b-9", so the edited beneficiary's own name is used.
  EXPECT_EQ(beneficiaryFormReplacingName(rows, person("Marta", {}, std::string("b-9"))), "Marta");
  EXPECT_EQ(beneficiaryFormReplacingName(rows, std::nullopt), std::nullopt);
}

// The first three rows have all 100 available, so they show the clamp to 0..100 alone; the next
// two keep the share at 40 and lower what is available, to 25 and to 0.
TEST(BeneficiaryFormRules, TheSliderIsClampedThenLoweredToWhatIsAvailable) {
  EXPECT_EQ(beneficiaryFormSliderValue(40, 100), 40);
  EXPECT_EQ(beneficiaryFormSliderValue(140, 100), 100);
  EXPECT_EQ(beneficiaryFormSliderValue(-5, 100), 0);
  EXPECT_EQ(beneficiaryFormSliderValue(40, 25), 25);
  EXPECT_EQ(beneficiaryFormSliderValue(40, 0), 0);
  // A half goes up here, where a plain cast to int would give 36.
  EXPECT_EQ(roundShare(36.5), 37);
  EXPECT_EQ(roundShare(36.4), 36);
}

// 30 and 45 make 75, and 75 / 2 is 37.5, cut to 37. With 1, 1 and 0 the result is 0 although two
// allocations hold something. The empty list must answer before the division, since its count is
// 0.
TEST(BeneficiaryFormRules, PercentIsTheAverageRoundedTowardZero) {
  EXPECT_EQ(beneficiaryFormAveragePercent({{"A", 30, {}}, {"B", 45, {}}}), 37);
  EXPECT_EQ(beneficiaryFormAveragePercent({{"A", 100, {}}}), 100);
  EXPECT_EQ(beneficiaryFormAveragePercent({{"A", 1, {}}, {"B", 1, {}}, {"C", 0, {}}}), 0);
  EXPECT_EQ(beneficiaryFormAveragePercent({}), 0);
}

TEST(BeneficiaryFormRules, TheFirstOverAllocatedKeyInCodeUnitOrder) {
  BeneficiaryAllocationValidationResult result;
  // Needed for the entries to be looked at: a result marked valid answers none whatever it lists.
  result.isValid = false;
  // Boat is written first and has the higher total, yet arch is expected: the order goes by key
  // alone, and "a" sorts before "b".
  result.overAllocatedAssets = BeneficiaryAssetTotals({{"z1.asset.boat", 130}, {"z1.asset.arch", 120}});
  EXPECT_EQ(firstOverAllocation(result), (BeneficiaryOverAllocation{"z1.asset.arch", 120}));
  EXPECT_EQ(firstOverAllocation(BeneficiaryAllocationValidationResult{}), std::nullopt);
}

// The first number is what the others hold, the second what is left. For the key "{total}", the
// expected text has 101 in the place of the total alone: filling the total into a text that
// already holds the key would replace both. The "·" and "ü" compare equal only if the sources are
// read as UTF-8.
TEST(BeneficiaryFormTexts, FillsTheValuesInEachLanguage) {
  EXPECT_EQ(beneficiaryFormUsedByOthers("en", 40, 60), "Used by others: 40% · Available: 60%");
  EXPECT_EQ(beneficiaryFormConfiguredSum("en", 75), "Configured sum: 75%");
  EXPECT_EQ(beneficiaryFormAllocationLimit("en", "z1.asset.boat", 120),
            "Allocation limit exceeded on z1.asset.boat: total 120%.");
  // A key that itself looks like a placeholder is written as it is.
  EXPECT_EQ(beneficiaryFormAllocationLimit("en", "{total}", 101), "Allocation limit exceeded on {total}: total 101%.");
  EXPECT_EQ(beneficiaryFormUsedByOthers("de", 0, 100), "Von anderen belegt: 0% · Verfügbar: 100%");
}

TEST(BeneficiaryFormTexts, EveryLanguageHasItsOwnTextAndOthersGetEnglish) {
  struct Case {
    const char* code;
    BeneficiaryFormText text;
    const char* expected;
  };
  // English has many rows because it is also the fallback: "nl" and the empty code both get it.
  // Each of the other ten languages has one row, with a text that differs from the English one, so
  // falling back by mistake would fail here.
  const Case cases[] = {
      {"en", BeneficiaryFormText::title, "Guided beneficiary"},
      {"en", BeneficiaryFormText::noAssets, "No assets available. Add an asset in vault first."},
      {"en", BeneficiaryFormText::messageUnavailable,
       "The previous message content is unavailable. Re-enter text to replace it."},
      {"en", BeneficiaryFormText::messageLabel, "Personal message (optional)"},
      {"en", BeneficiaryFormText::assignAtLeastOneAsset, "Assign at least one asset with share > 0%."},
      {"en", BeneficiaryFormText::messageTooLong, "Personal message is too long. Keep it within 2000 characters."},
      {"en", BeneficiaryFormText::sharesExceed, "For at least one asset, allocated shares exceed 100%."},
      {"en", BeneficiaryFormText::saveFailed, "Unable to save the beneficiary. Try again shortly."},
      {"en", BeneficiaryFormText::surnameLabel, "Surname"},
      {"en", BeneficiaryFormText::phoneLabel, "Phone"},
      {"en", BeneficiaryFormText::back, "Back"},
      {"en", BeneficiaryFormText::next, "Next"},
      {"nl", BeneficiaryFormText::title, "Guided beneficiary"},
      {"", BeneficiaryFormText::next, "Next"},
      {"it", BeneficiaryFormText::title, "Beneficiario guidato"},
      {"fr", BeneficiaryFormText::next, "Suivant"},
      {"de", BeneficiaryFormText::back, "Zurück"},
      {"es", BeneficiaryFormText::surnameLabel, "Apellido"},
      {"pt", BeneficiaryFormText::phoneLabel, "Telefone"},
      {"ru", BeneficiaryFormText::next, "Далее"},
      {"ja", BeneficiaryFormText::back, "戻る"},
      {"ko", BeneficiaryFormText::next, "다음"},
      {"zh", BeneficiaryFormText::next, "下一步"},
      {"ar", BeneficiaryFormText::back, "رجوع"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(beneficiaryFormText(c.code, c.text), c.expected);
  }
  // No language is left empty for any text.
  for (const char* code : {"ar", "de", "en", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    // Relies on the texts being numbered from 0 without gaps and on saveFailed being the last. A
    // text added after it is not checked until this bound is moved.
    for (int t = 0; t <= static_cast<int>(BeneficiaryFormText::saveFailed); ++t) {
      EXPECT_FALSE(beneficiaryFormText(code, static_cast<BeneficiaryFormText>(t)).empty()) << code << " " << t;
    }
  }
}

}  // namespace
}  // namespace zelvane
