// The identity section's texts: the English wording byte for byte, which
// language code gets which wording, field titles and glyphs, document type
// values, the provider checks, the expiry notices and the hero's KYC badge.
#include "app/settings/identity/identity_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zelvane {
namespace {

// The country defaults to empty, so most checks run on a bare language code and only the region
// cases pass a second argument.
ZelvaneLocalizations texts(const char* language, const char* country = "") {
  return ZelvaneLocalizations(ZelvaneLocale(QString::fromLatin1(language), QString::fromLatin1(country)));
}

using TextOf = std::function<QString(const ZelvaneLocalizations&)>;

// One row ties a free accessor to its exact English wording. `name` serves only as the trace label
// when a check on that row fails.
struct FixedText {
  const char* name;
  TextOf of;
  const char* english;
};

// The last-name title has no accessor of its own, so it is missing from these rows and is checked
// through `identityFieldTitle` further down. An accessor added to the header is covered by the
// loops below only once it gets a row here.
const std::vector<FixedText>& fixedTexts() {
  // Built once and returned by reference, because the tests walk the rows again for each language.
  static const std::vector<FixedText> table = {
      {"noDocumentTitle", identityNoDocumentTitle, "Identity not verified"},
      {"noDocumentSubtitle", identityNoDocumentSubtitle, "Complete identity verification to show read-only details."},
      {"routingCountryTitle", identityRoutingCountryTitle, "Verification routing country"},
      {"routingBadge", identityRoutingBadge, "Routing"},
      {"fullNameTitle", identityFullNameTitle, "Full name"},
      {"birthTitle", identityBirthTitle, "Date of birth"},
      {"taxIdTitle", identityTaxIdTitle, "Tax ID"},
      {"documentTitle", identityDocumentTitle, "Document"},
      {"issuingCountryTitle", identityIssuingCountryTitle, "Issuing country"},
      {"documentIssuerTitle", identityDocumentIssuerTitle, "Issuing authority"},
      {"residenceCountryTitle", identityResidenceCountryTitle, "Residence country"},
      {"documentIssuedDateTitle", identityDocumentIssuedDateTitle, "Issue date"},
      {"documentExpiryTitle", identityDocumentExpiryTitle, "Document expiry"},
      {"declaredLabel", identityDeclaredLabel, "Declared"},
      {"selfieTitle", identitySelfieTitle, "Selfie / liveness"},
      {"unavailableLabel", identityUnavailableLabel, "Not available"},
      {"updatePendingTitle", identityUpdatePendingTitle, "Identity update"},
      {"updatePendingDetail", identityUpdatePendingDetail,
       "Verification received; current data stays active until reconciliation."},
      {"updatePendingBadge", identityUpdatePendingBadge, "Reconciling"},
      {"cancelLabel", identityCancelLabel, "Cancel"},
      {"updateAction", identityUpdateAction, "Update your verified information"},
      {"updateStarted", identityUpdateStartedLabel, "Identity update started."},
      {"updateFailed", identityUpdateFailedLabel, "Identity update could not be started."},
      {"stepUpTitle", identityUpdateStepUpTitle, "Confirm your identity"},
      {"passwordLabel", identityUpdatePasswordLabel, "Password"},
      {"continueLabel", identityUpdateContinueLabel, "Continue"},
      {"mfaTitle", identityUpdateMfaTitle, "Confirm MFA"},
      {"mfaLabel", identityUpdateMfaLabel, "Authenticator code"},
  };
  return table;
}

// The loops over "every language" in this file use this list, so a language with its own set that
// is not added here goes unchecked. English is left out because it is the fallback that the others
// are compared with.
const std::vector<const char*> kOwnLanguages = {"it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru"};

TEST(IdentityTextsTest, EnglishTextsAreTheSystemsOwnAndEveryOtherLanguageHasItsOwnNonEmptyText) {
  for (const FixedText& row : fixedTexts()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.of(texts("en")), QString::fromUtf8(row.english));
    for (const char* language : kOwnLanguages) {
      const QString own = row.of(texts(language));
      EXPECT_FALSE(own.isEmpty()) << language;
    }
    // Words that stay the same in a language ("Password", "Document") are
    // fine, but no language falls back to the English text wholesale.
  }
  // Counts, per language, how many of the 28 rows read the same as English. A `bool` adds 0 or 1
  // to the sum.
  for (const char* language : kOwnLanguages) {
    int sameAsEnglish = 0;
    for (const FixedText& row : fixedTexts()) sameAsEnglish += row.of(texts(language)) == row.of(texts("en"));
    // Up to three coincidences pass, such as a loan word. A language that silently fell back would
    // score 28 and fail, but so would one with four genuinely equal words, so the limit may need
    // raising when wording changes.
    EXPECT_LT(sameAsEnglish, 4) << language;
  }
}

TEST(IdentityTextsTest, TheLanguageCodeAloneChoosesTheWordingWithEnglishForEveryOtherCode) {
  const QString italian = identityUpdateAction(texts("it"));
  const QString english = identityUpdateAction(texts("en"));
  // An assertion that stops the test: if both wordings were equal, the cases below could not tell
  // the fallback from the Italian set.
  ASSERT_NE(italian, english);
  struct Case {
    const char* language;
    const char* country;
    QString expected;
  };
  // For "pt" and "ar" the expected text is what the bare code gives, so those rows prove that the
  // region changes nothing, not what the wording is. "nl" and "sv" have no set of their own and
  // read English with or without a region.
  const std::vector<Case> cases = {
      {"pt", "BR", identityUpdateAction(texts("pt"))},
      {"en", "GB", english},
      {"nl", "", english},  // unlike the message catalogue, whose fallback is Italian
      {"sv", "SE", english},
      {"it", "CH", italian},
      {"ar", "EG", identityUpdateAction(texts("ar"))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identityUpdateAction(texts(c.language, c.country)), c.expected) << c.language << "-" << c.country;
  }
  // Completes the "pt" row above, which would also pass if both sides had fallen back to English.
  EXPECT_NE(identityUpdateAction(texts("pt")), english);
}

TEST(IdentityTextsTest, FieldTitlesFollowTheNamedTitlesTheFurtherTitlesAndTheSplitName) {
  const ZelvaneLocalizations en = texts("en");
  struct Case {
    const char* field;
    const char* title;
  };
  // The rows run through three sources in order: the named titles, the sixteen further titles from
  // "first_name" to "address_postal_code", and names split at "_". The table wins over the split:
  // "address_city" gives "City", not "Address City". Empty parts are dropped, so "__odd__shape_"
  // keeps only "odd" and "shape" and becomes "Odd Shape" without doubled spaces.
  const std::vector<Case> cases = {
      {"legal_name", "Full name"},
      {"last_name", "Last name"},
      {"date_of_birth", "Date of birth"},
      {"tax_id", "Tax ID"},
      {"document_type", "Document"},
      {"document_issuing_country", "Issuing country"},
      {"document_issuer", "Issuing authority"},
      {"document_issuing_authority", "Issuing authority"},
      {"residence_country", "Residence country"},
      {"document_issued_date", "Issue date"},
      {"document_expiry_date", "Document expiry"},
      {"first_name", "First name"},
      {"place_of_birth", "Place of birth"},
      {"email", "Email"},
      {"phone", "Phone"},
      {"id_number", "Identity number"},
      {"id_number_type", "Identity number type"},
      {"nationality", "Nationality"},
      {"citizenship", "Citizenship"},
      {"sex", "Sex"},
      {"document_number", "Document number"},
      {"residence", "Residence"},
      {"address_line1", "Address line 1"},
      {"address_line2", "Address line 2"},
      {"address_city", "City"},
      {"address_state", "State or region"},
      {"address_postal_code", "Postal code"},
      {"mother_maiden_name", "Mother Maiden Name"},
      {"__odd__shape_", "Odd Shape"},
      {"x", "X"},
  };
  for (const Case& c : cases) EXPECT_EQ(identityFieldTitle(en, c.field), QString::fromUtf8(c.title)) << c.field;
  // One name from each translated source: "last_name" is a named title, "address_line2" a further
  // one.
  EXPECT_EQ(identityFieldTitle(texts("it"), "last_name"), "Cognome");
  EXPECT_EQ(identityFieldTitle(texts("it"), "address_line2"), "Indirizzo riga 2");
  // A language the further-titles table lacks reads English; an unknown name comes back unchanged.
  EXPECT_EQ(identityAdditionalFieldTitle(texts("nl"), "address_line2"), "Address line 2");
  // Only `identityFieldTitle` goes on to split an unknown name; this lookup returns the name as it
  // came, underscores included.
  EXPECT_EQ(identityAdditionalFieldTitle(texts("it"), "not_a_field"), "not_a_field");
  for (const char* language : kOwnLanguages) {
    // The set drops repeated titles, so one shared title leaves it exactly one short of the number
    // of names. If a translation gave two more fields the same title, the count would fall by
    // another one and the test would fail for that language.
    std::set<QString> titles;
    for (const std::string_view name : kOwnerIdentityFieldNames)
      titles.insert(identityFieldTitle(texts(language), name));
    // Only the two issuer names share a title.
    EXPECT_EQ(titles.size(), kOwnerIdentityFieldNames.size() - 1) << language;
  }
}

TEST(IdentityTextsTest, FieldGlyphsByName) {
  struct Case {
    const char* field;
    const char* glyph;
  };
  // Some glyphs do not follow the last word of the name: "document_issuing_country" takes the
  // document glyph and "residence_country" the home glyph, while "globe" belongs to nationality
  // and citizenship. "sex" and an unknown name both give "user".
  const std::vector<Case> cases = {
      {"first_name", "user"},
      {"last_name", "user"},
      {"legal_name", "user"},
      {"date_of_birth", "calendar"},
      {"place_of_birth", "calendar"},
      {"email", "atSign"},
      {"phone", "phone"},
      {"tax_id", "key"},
      {"id_number", "key"},
      {"id_number_type", "key"},
      {"document_type", "idCard"},
      {"document_number", "idCard"},
      {"document_issuer", "idCard"},
      {"document_issuing_authority", "idCard"},
      {"document_issuing_country", "idCard"},
      {"document_issued_date", "idCard"},
      {"document_expiry_date", "idCard"},
      {"nationality", "globe"},
      {"citizenship", "globe"},
      {"residence", "home"},
      {"residence_country", "home"},
      {"address_line1", "home"},
      {"address_postal_code", "home"},
      {"sex", "user"},
      {"unknown_field", "user"},
  };
  for (const Case& c : cases) EXPECT_EQ(identityFieldGlyph(c.field), QString::fromLatin1(c.glyph)) << c.field;
}

TEST(IdentityTextsTest, DocumentTypesAreTranslatedByTheirTrimmedLowerCaseKeyExceptInEnglish) {
  const ZelvaneLocalizations it = texts("it");
  // The key is trimmed and lower-cased before the lookup, so "Passport " is found as "passport"
  // and " ID_CARD" as "id_card". Three different keys lead to the one identity card word.
  EXPECT_EQ(identityDocumentTypeValue(it, "Passport "), "Passaporto");
  EXPECT_EQ(identityDocumentTypeValue(it, "passport"), "Passaporto");
  EXPECT_EQ(identityDocumentTypeValue(it, " ID_CARD"), "Carta d'identità");
  EXPECT_EQ(identityDocumentTypeValue(it, "identity_card"), "Carta d'identità");
  EXPECT_EQ(identityDocumentTypeValue(it, "national_id"), "Carta d'identità");
  EXPECT_EQ(identityDocumentTypeValue(it, "driving_license"), "Patente di guida");
  // Trimming serves the lookup alone. Where no word is substituted, the stored value comes back
  // with its spaces and capitals, in English and in languages without a set.
  EXPECT_EQ(identityDocumentTypeValue(texts("en"), "Passport "), "Passport ");
  EXPECT_EQ(identityDocumentTypeValue(texts("nl"), " passport"), " passport");
  for (const char* language : kOwnLanguages) {
    const ZelvaneLocalizations t = texts(language);
    // A type without a word of its own is also returned untouched in the translated languages,
    // spaces included.
    EXPECT_EQ(identityDocumentTypeValue(t, " Residence_Permit "), " Residence_Permit ") << language;
    EXPECT_NE(identityDocumentTypeValue(t, "passport"), "passport") << language;
    EXPECT_NE(identityDocumentTypeValue(t, "driving_license"), "driving_license") << language;
  }
}

TEST(IdentityTextsTest, ChecksPassOnlyWhenExactlyTrue) {
  const ZelvaneLocalizations en = texts("en");
  // The three possible results are covered here: true, false and not reported. The last two read
  // the same, so the line does not reveal whether a check failed or never ran.
  EXPECT_EQ(identityCheckLine(en, "document", true), "document ok");
  EXPECT_EQ(identityCheckLine(en, "id_number", false), "id_number n/a");
  EXPECT_EQ(identityCheckLine(en, "selfie", std::nullopt), "selfie n/a");
  // A pending profile carries no check results, which gives the all-unavailable line before the
  // fields are set one by one.
  ZelvaneKycProfileState profile = ZelvaneKycProfileState::pending();
  EXPECT_EQ(identityChecksSubtitle(en, profile), QString::fromUtf8("document n/a · id_number n/a · selfie n/a"));
  profile.verificationCheckDocument = true;
  profile.verificationCheckIdNumber = false;
  profile.verificationCheckSelfie = true;
  EXPECT_EQ(identityChecksSubtitle(en, profile), QString::fromUtf8("document ok · id_number n/a · selfie ok"));
  const ZelvaneLocalizations it = texts("it");
  EXPECT_EQ(identityChecksSubtitle(it, profile),
            QString::fromUtf8("Documento: ok · Numero identificativo: n/d · Selfie: ok"));
  // An unknown check reads English in every language.
  for (const char* language : kOwnLanguages) {
    // A check without a label keeps its raw name, and the rest of the line turns English with it,
    // so no half-translated line appears.
    EXPECT_EQ(identityCheckLine(texts(language), "address", true), "address ok") << language;
    // The passed and unavailable words must differ in each language, or the line would say nothing
    // about the result.
    EXPECT_NE(identityCheckLine(texts(language), "selfie", true), identityCheckLine(texts(language), "selfie", false))
        << language;
  }
}

// Noon UTC on 2026-03-10.
constexpr std::int64_t kNowSeconds = 1773144000;
// Seconds in a day. As the reference time is noon, an hour either way stays on the same UTC date,
// and adding whole days lands on noon again.
constexpr std::int64_t kDay = 86400;

// Sets only the version and the expiry; the other fields keep their defaults, so the notice under
// test depends on the expiry time.
OwnerIdentityProfileState identityExpiringAt(std::int64_t seconds) {
  OwnerIdentityCurrentState current;
  current.versionId = "7d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  current.documentExpiresAt = UtcInstant::fromSeconds(seconds);
  OwnerIdentityProfileState identity;
  identity.current = current;
  return identity;
}

TEST(IdentityTextsTest, ExpiryNoticeLabelsAtTheEdgesOfEachSpan) {
  const ZelvaneLocalizations en = texts("en");
  struct Case {
    const char* what;
    std::int64_t expirySeconds;
    const char* label;
  };
  // The label names the upper limit of the span, not the days left: an expiry 8 days away is past
  // the 7-day span and reads "within 30 days", and 31 days reads "within 90 days". The exact
  // instant already counts as expired, while one hour later on the same date still gives 0 days.
  const std::vector<Case> cases = {
      {"earlier today", kNowSeconds - 3600, "REVERIFICATION DUE"},
      {"at this instant", kNowSeconds, "REVERIFICATION DUE"},
      {"later today", kNowSeconds + 3600, "Expires within 0 days"},
      {"7 days", kNowSeconds + 7 * kDay, "Expires within 7 days"},
      {"8 days", kNowSeconds + 8 * kDay, "Expires within 30 days"},
      {"31 days", kNowSeconds + 31 * kDay, "Expires within 90 days"},
      {"91 days", kNowSeconds + 91 * kDay, "Verified"},
  };
  for (const Case& c : cases) {
    const OwnerIdentityExpiryNotice notice =
        identityExpiringAt(c.expirySeconds).expiryNoticeAt(UtcInstant::fromSeconds(kNowSeconds));
    EXPECT_EQ(identityExpiryNoticeLabel(en, notice), QString::fromUtf8(c.label)) << c.what;
  }
  // Without a notice the label is the catalogue's verified badge, so this text changes with the
  // catalogue and not with the identity texts.
  EXPECT_EQ(identityExpiryNoticeLabel(en, OwnerIdentityExpiryNotice::none), en.profileVerifiedBadge());
  // The number sits inside each language's sentence; first in Chinese, Japanese and Korean.
  for (const char* language : kOwnLanguages) {
    // The enumerator is passed directly, so this part tests only the sentence around the number,
    // not the choice of the span.
    const QString label = identityExpiryNoticeLabel(texts(language), OwnerIdentityExpiryNotice::days30);
    EXPECT_TRUE(label.contains(QStringLiteral("30"))) << language;
    const bool numberFirst =
        std::string(language) == "zh" || std::string(language) == "ja" || std::string(language) == "ko";
    // Compares both ways: the three languages must start with the number and the other seven must
    // not.
    EXPECT_EQ(label.startsWith(QStringLiteral("30")), numberFirst) << language;
  }
  EXPECT_EQ(identityExpiryNoticeLabel(texts("it"), OwnerIdentityExpiryNotice::days7), "Scade entro 7 giorni");
}

TEST(IdentityTextsTest, KycBadgeAsksForVerificationAfterARefusalInsteadOfClaimingAReview) {
  const ZelvaneLocalizations en = texts("en");
  struct Case {
    ZelvaneKycOperationalStatus status;
    const char* badge;
  };
  // An unknown status is shown as in review together with pending, so it does not ask the user to
  // verify again.
  const std::vector<Case> cases = {
      {ZelvaneKycOperationalStatus::verified, "KYC verified"},
      {ZelvaneKycOperationalStatus::complete, "KYC complete"},
      {ZelvaneKycOperationalStatus::pending, "KYC in review"},
      {ZelvaneKycOperationalStatus::inReview, "KYC in review"},
      {ZelvaneKycOperationalStatus::unknown, "KYC in review"},
      {ZelvaneKycOperationalStatus::rejected, "Verify your identity"},
      {ZelvaneKycOperationalStatus::expired, "Verify your identity"},
      {ZelvaneKycOperationalStatus::failed, "Verify your identity"},
  };
  for (const Case& c : cases) {
    // The status is printed as a number because a scoped enumeration has no stream output of its
    // own.
    EXPECT_EQ(kycBadgeLabel(en, c.status), QString::fromUtf8(c.badge)) << static_cast<int>(c.status);
  }
  // Compared with the catalogue entry instead of a literal, which ties the badge to that entry in
  // a second language.
  EXPECT_EQ(kycBadgeLabel(texts("it"), ZelvaneKycOperationalStatus::rejected), texts("it").kycProviderTitle());
}

}  // namespace
}  // namespace zelvane
