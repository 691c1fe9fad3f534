// The package preview's texts: the English ones word for word, the choice of
// language by its exact code, every language with every text and the name
// placeholder, and the lines built from them.
#include "app/beneficiaries/preview/beneficiary_preview_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelvane {
namespace {

// Lists the texts in the order of the struct's declaration, so that tests can compare whole
// records and refer to a text by its index. A field added to the struct must be added here too, or
// the tests below will not look at it.
std::vector<std::string_view> fields(const BeneficiaryPreviewCopy& c) {
  return {c.title,
          c.back,
          c.headingTemplate,
          c.assignedTitle,
          c.noAssignedAssets,
          c.safeguardsTitle,
          c.conditionLine,
          c.deliveryTitle,
          c.subjectLine,
          c.recipientPrefix,
          c.recipientNotSet,
          c.bodyLine,
          c.attachmentsTitle,
          c.noAttachments,
          c.messageTitle,
          c.messageProtected,
          c.messageUnavailable,
          c.messageNone,
          c.footnote};
}

TEST(BeneficiaryPreviewCopy, EnglishTextsAsThePageShowsThem) {
  const BeneficiaryPreviewCopy& en = BeneficiaryPreviewCopy::fromLanguage("en");
  // Has to keep the order of fields(), because the vectors are compared element by element.
  const std::vector<std::string_view> expected = {
      "Package preview",
      "Back",
      "When the time comes, {name} will receive:",
      "Assigned items (names only)",
      "No assigned assets.",
      "Release safeguards",
      "Heartbeat check-ins, reminders for you, a waiting period, a time lock and protected delivery.",
      "Delivery email",
      "Subject: You have received an important message",
      "Recipient: ",
      "not set",
      "Body: Zelvane sends a protected link to verify identity and open only released contents. Link: [protected]",
      "Releasable attachments",
      "No attachments in the package.",
      "Personal message (preview)",
      "Personal message protected. Available only during verified delivery.",
      "The previous message content is unavailable. Re-enter it to save it.",
      "No personal message.",
      "Real values (keys, passwords) are visible only after beneficiary identification.",
  };
  EXPECT_EQ(fields(en), expected);
  EXPECT_EQ(en.heading("Anna"), "When the time comes, Anna will receive:");
  EXPECT_EQ(en.recipientLine(std::nullopt), "Recipient: not set");
  // The address goes in already masked and comes out unchanged, which shows that recipientLine()
  // only joins texts.
  EXPECT_EQ(en.recipientLine(std::string("an***@example.com")), "Recipient: an***@example.com");
  EXPECT_EQ(en.messageText(BeneficiaryPreviewMessageState::protectedMessage),
            "Personal message protected. Available only during verified delivery.");
  EXPECT_EQ(en.messageText(BeneficiaryPreviewMessageState::unavailable),
            "The previous message content is unavailable. Re-enter it to save it.");
  EXPECT_EQ(en.messageText(BeneficiaryPreviewMessageState::none), "No personal message.");
}

// Covers the fallback for "en" itself, an unlisted language, an empty code, a regional variant and
// a code in the wrong case, then each code in the table.
TEST(BeneficiaryPreviewCopy, PicksTheLanguageByItsExactCodeAndEnglishForAnyOther) {
  struct Case {
    std::string_view code;
    std::string_view title;
  };
  const Case cases[] = {
      {"en", "Package preview"},
      {"nl", "Package preview"},
      {"", "Package preview"},
      {"pt-BR", "Package preview"},
      {"DE", "Package preview"},
      {"ar", "معاينة الحزمة"},
      {"de", "Paketvorschau"},
      {"es", "Vista previa del paquete"},
      {"fr", "Aperçu du paquet"},
      {"it", "Anteprima del pacchetto"},
      {"ja", "パッケージのプレビュー"},
      {"ko", "패키지 미리보기"},
      {"pt", "Pré-visualização do pacote"},
      {"ru", "Предпросмотр пакета"},
      {"zh", "资料包预览"},
  };
  for (const Case& c : cases) {
    // Names the code in a failure message, since the assertion in the loop is the same for each
    // case.
    SCOPED_TRACE(std::string(c.code));
    EXPECT_EQ(BeneficiaryPreviewCopy::fromLanguage(c.code).title, c.title);
  }
  // Compares addresses, not texts: the fallback has to be the very same English record, not an
  // equal copy.
  EXPECT_EQ(&BeneficiaryPreviewCopy::fromLanguage("nl"), &BeneficiaryPreviewCopy::fromLanguage("en"));
}

TEST(BeneficiaryPreviewCopy, EveryLanguageHasEveryTextOfItsOwnAndTheNamePlaceholder) {
  const std::vector<std::string_view> english = fields(BeneficiaryPreviewCopy::fromLanguage("en"));
  // Must be extended together with kByCode; a language missing from this list is not checked for
  // completeness.
  for (const std::string_view code : {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    SCOPED_TRACE(std::string(code));
    const BeneficiaryPreviewCopy& copy = BeneficiaryPreviewCopy::fromLanguage(code);
    const std::vector<std::string_view> texts = fields(copy);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Catches a field that was left out of a record's initializer, since such a field is an
      // empty view. The index printed on failure is the position in fields().
      EXPECT_FALSE(texts[i].empty()) << i;
      // Catches English text left in a translation. It also means that a translation which happens
      // to be spelled like the English would fail here.
      EXPECT_NE(texts[i], english[i]) << i;
    }
    // Checked on the template first, because heading() returns a template without the placeholder
    // as it is and would drop the name.
    EXPECT_NE(copy.headingTemplate.find("{name}"), std::string_view::npos);
    const std::string heading = copy.heading("Anna");
    EXPECT_NE(heading.find("Anna"), std::string::npos);
    // Also fails if a template holds the placeholder twice, since only the first is replaced.
    EXPECT_EQ(heading.find("{name}"), std::string::npos);
    EXPECT_EQ(copy.recipientLine(std::nullopt), std::string(copy.recipientPrefix) + std::string(copy.recipientNotSet));
  }
}

TEST(BeneficiaryPreviewCopy, ANameHoldingThePlaceholderIsWrittenAsItIs) {
  EXPECT_EQ(BeneficiaryPreviewCopy::fromLanguage("en").heading("{name}"), "When the time comes, {name} will receive:");
  // This case tells a single replacement from a repeated one: searching again in the result would
  // find the inserted "{name}" and turn "A{name}" into "AA{name}". The English case above cannot
  // show how often the text was replaced.
  EXPECT_EQ(BeneficiaryPreviewCopy::fromLanguage("de").heading("A{name}"), "Wenn es so weit ist, erhält A{name}:");
}

}  // namespace
}  // namespace zelvane
