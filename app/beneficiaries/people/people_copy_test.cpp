// The people screens' copy: the English texts word for word, the language
// choice (exact codes, English for any other), every language filling both
// summary lines, and the inline texts.
#include "app/beneficiaries/people/people_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelvane {
namespace {

// The loops below run over these codes. Each must equal its record's languageCode exactly, so a
// language added to the catalogue is only checked once it is listed here.
constexpr std::string_view kLanguages[] = {"en", "it", "fr", "de", "es", "ja", "pt", "ko", "ru", "ar", "zh"};

// Lists the plain texts in one fixed order, so a single vector comparison covers them and the
// index of a mismatch tells which member differs. The two summary templates are left out and are
// exercised through summaryMeta and desktopSummaryMeta instead. The views refer to the record's
// own characters, nothing is copied.
std::vector<std::string_view> fields(const PeopleCopy& c) {
  return {c.languageCode,
          c.circleLabel,
          c.title,
          c.subtitle,
          c.totalAllocation,
          c.family,
          c.complete,
          c.needsReview,
          c.overAllocated,
          c.addBeneficiary,
          c.assignedShare,
          c.sharedAssets,
          c.releaseSafeguards,
          c.releaseSafeguardsSummary,
          c.familyAndBeneficiaries,
          c.whatTheyReceive,
          c.howItReleases,
          c.noAssignedAssets,
          c.releaseSafeguardsDetail,
          c.noContact,
          c.deliveryPreview,
          c.editBeneficiary,
          c.deleteBeneficiary,
          c.cancel,
          c.deleteTitle,
          c.deleteBody,
          c.deleteFailed,
          c.deleteRetained,
          c.emptyTitle,
          c.emptyBody};
}

TEST(PeopleCopy, EnglishTextsWordForWord) {
  // The position of each entry matters: it must follow the order in which fields() lists the
  // members.
  const std::vector<std::string_view> expected = {
      "en",
      "Your circle",
      "Beneficiaries",
      "Choose who receives what. Shares stay under your control.",
      "Total allocation",
      "Family",
      "Complete",
      "Needs review",
      "Shares exceed 100%.",
      "Add Beneficiary",
      "Assigned share",
      "Shared assets",
      "Release safeguards",
      "Heartbeat + time lock + protected delivery",
      "Family and beneficiaries",
      "What they receive",
      "How it releases",
      "No assigned assets",
      "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery",
      "No contact saved",
      "Delivery preview",
      "Edit beneficiary",
      "Delete beneficiary",
      "Cancel",
      "Delete beneficiary?",
      "This person will no longer receive assigned Zelvane assets.",
      "Cannot delete the beneficiary right now.",
      "The release that includes this beneficiary has already started: the beneficiary stays in it and cannot be "
      "deleted.",
      "No beneficiaries added",
      "You can complete Zelvane without beneficiaries and add them later."};
  // Vector equality compares the length too, so a text added to only one of the two lists fails
  // here.
  EXPECT_EQ(fields(PeopleCopy::fromLanguage("en")), expected);
  EXPECT_EQ(PeopleCopy::fromLanguage("en").summaryMeta(3, 0), "3 people · 0 in review");
  // A total of 120 shows that the percent is printed as given and not capped at 100.
  EXPECT_EQ(PeopleCopy::fromLanguage("en").desktopSummaryMeta(3, 120), "3 people · 120% allocated");
}

TEST(PeopleCopy, PicksTheLanguageByItsExactCodeAndEnglishForAnyOther) {
  struct Case {
    std::string_view code;
    std::string_view title;
  };
  // "pt-BR" proves that a longer tag is not cut down to "pt", and "IT" that case is not folded;
  // either one would otherwise give "Beneficiários" or "Beneficiari".
  const Case cases[] = {
      {"en", "Beneficiaries"}, {"nl", "Beneficiaries"}, {"", "Beneficiaries"},   {"pt-BR", "Beneficiaries"},
      {"IT", "Beneficiaries"}, {"it", "Beneficiari"},   {"fr", "Bénéficiaires"}, {"de", "Begünstigte"},
      {"es", "Beneficiarios"}, {"ja", "受取人"},        {"pt", "Beneficiários"}, {"ko", "수혜자"},
      {"ru", "Получатели"},    {"ar", "المستفيدون"},    {"zh", "受益人"},
  };
  for (const Case& c : cases) {
    // All cases share one expectation, so the trace adds the code to a failure message to show
    // which case failed.
    SCOPED_TRACE(std::string(c.code));
    EXPECT_EQ(PeopleCopy::fromLanguage(c.code).title, c.title);
  }
}

TEST(PeopleCopy, EveryLanguageHasEveryTextAndFillsBothSummaryLines) {
  for (const std::string_view code : kLanguages) {
    SCOPED_TRACE(std::string(code));
    const PeopleCopy& copy = PeopleCopy::fromLanguage(code);
    // A code that fell back to English would report "en" here, so this catches a language missing
    // from the lookup.
    EXPECT_EQ(copy.languageCode, code);
    for (const std::string_view text : fields(copy)) EXPECT_FALSE(text.empty());
    // The two counts are different digits, so each can be searched for by itself in a sentence
    // whose word order varies by language.
    const std::string meta = copy.summaryMeta(7, 4);
    const std::string desktop = copy.desktopSummaryMeta(7, 93);
    EXPECT_NE(meta.find('7'), std::string::npos) << meta;
    EXPECT_NE(meta.find('4'), std::string::npos) << meta;
    EXPECT_NE(desktop.find("93"), std::string::npos) << desktop;
    // A placeholder left unfilled, such as one misspelt in a single language's template, would
    // still show its opening brace.
    EXPECT_EQ(meta.find('{'), std::string::npos) << meta;
    EXPECT_EQ(desktop.find('{'), std::string::npos) << desktop;
    // English is excluded because it would be compared with itself.
    if (code != "en") {
      EXPECT_NE(copy.title, PeopleCopy::fromLanguage("en").title);
    }
  }
}

TEST(PeopleInlineTexts, EnglishAndEveryLanguage) {
  const PeopleInlineTexts& en = PeopleInlineTexts::of("en");
  EXPECT_EQ(en.awaitingRelease, "Awaiting release");
  EXPECT_EQ(en.deliveryPreview, "Delivery preview");
  EXPECT_EQ(en.what, "What");
  EXPECT_EQ(en.noAssignedAssets, "No assigned assets");
  EXPECT_EQ(en.share, "share");
  EXPECT_EQ(en.contacts, "Contacts");
  EXPECT_EQ(en.releaseConditions,
            "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery");
  // "nl" is not in the catalogue and so stands for the fallback to English.
  EXPECT_EQ(PeopleInlineTexts::of("nl").awaitingRelease, "Awaiting release");
  EXPECT_EQ(PeopleInlineTexts::of("de").awaitingRelease, "Wartet auf Freigabe");
  EXPECT_EQ(PeopleInlineTexts::of("ar").contacts, "جهات الاتصال");
  for (const std::string_view code : kLanguages) {
    SCOPED_TRACE(std::string(code));
    const PeopleInlineTexts& t = PeopleInlineTexts::of(code);
    // Covers all eight members, including the back text, which has no word for word check above.
    for (const std::string_view text : {t.awaitingRelease, t.deliveryPreview, t.what, t.noAssignedAssets, t.share,
                                        t.contacts, t.releaseConditions, t.back}) {
      EXPECT_FALSE(text.empty());
    }
    // These records carry no language code, so a differing badge text is what shows that the
    // lookup did not fall back to English.
    if (code != "en") {
      EXPECT_NE(t.awaitingRelease, en.awaitingRelease);
    }
  }
}

}  // namespace
}  // namespace zelvane
