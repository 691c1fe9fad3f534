/*
 * Checks the device pairing texts by running the real lookup and template functions on ten
 * languages, with English as the reference set. A table of member pointers lets one loop apply the
 * same rules to each text of each language, while two small helpers pull out placeholders so that
 * a translation can be compared with its English counterpart. Further tests pin the fallback to
 * English, by address rather than by wording, and the substitution of the time into the e-mail
 * notices. The tests share constant tables only, so they can run in any order.
 */
#include "app/records/devices/device_pairing_copy.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace zelvane {
namespace {

// Pairs a pointer to member with its printable name, so that a failure inside the loop over the
// table says which text broke.
struct Text {
  const char* name;
  std::string_view DevicePairingCopy::*member;
};

// Takes the name and the member pointer from one token, so the two cannot drift apart.
#define ZELVANE_TEXT(name) \
  Text { #name, &DevicePairingCopy::name }
// The size, the entries and the number in the static_assert below have to change together. Leaving
// an entry out while keeping 41 still compiles, but the last element then holds a null name and a
// null member pointer.
const std::array<Text, 41> kTexts = {
    ZELVANE_TEXT(title),
    ZELVANE_TEXT(requestSectionTitle),
    ZELVANE_TEXT(requestIntro),
    ZELVANE_TEXT(requestFieldLabel),
    ZELVANE_TEXT(requestFieldHint),
    ZELVANE_TEXT(requestPublicDataNote),
    ZELVANE_TEXT(authorizeButton),
    ZELVANE_TEXT(confirmDeviceMessage),
    ZELVANE_TEXT(invalidRequest),
    ZELVANE_TEXT(expiredRequest),
    ZELVANE_TEXT(sessionRequired),
    ZELVANE_TEXT(passwordRequired),
    ZELVANE_TEXT(verificationRequired),
    ZELVANE_TEXT(authorizationFailed),
    ZELVANE_TEXT(authorizationPending),
    ZELVANE_TEXT(pendingMismatch),
    ZELVANE_TEXT(alreadyRegistered),
    ZELVANE_TEXT(authorizationChanged),
    ZELVANE_TEXT(requestNoLongerValid),
    ZELVANE_TEXT(resultTitle),
    ZELVANE_TEXT(resultIntro),
    ZELVANE_TEXT(authorizationFieldLabel),
    ZELVANE_TEXT(copyAuthorizationButton),
    ZELVANE_TEXT(authorizationCreated),
    ZELVANE_TEXT(expiresAtLabel),
    ZELVANE_TEXT(newDeviceCodeTemplate),
    ZELVANE_TEXT(requestingDeviceCodeTemplate),
    ZELVANE_TEXT(recipientAndroid),
    ZELVANE_TEXT(recipientIos),
    ZELVANE_TEXT(recipientComputer),
    ZELVANE_TEXT(recipientWindowsComputer),
    ZELVANE_TEXT(recipientMac),
    ZELVANE_TEXT(recipientBrowser),
    ZELVANE_TEXT(recipientOtherDevice),
    ZELVANE_TEXT(passwordLabel),
    ZELVANE_TEXT(passwordEmpty),
    ZELVANE_TEXT(passwordInvalid),
    ZELVANE_TEXT(emailCodeExpired),
    ZELVANE_TEXT(verifyButton),
    ZELVANE_TEXT(emailSentTemplate),
    ZELVANE_TEXT(emailResumedTemplate),
};
#undef ZELVANE_TEXT
// Works because the struct holds nothing but string_view members and its functions take no space
// in it. Adding a text makes the struct larger and stops the build until the number here is
// updated.
static_assert(sizeof(DevicePairingCopy) == 41 * sizeof(std::string_view), "every member is listed above");

// English is absent because it is the reference the others are compared with.
const std::vector<std::string> kLanguages = {"it", "fr", "de", "es", "ja", "pt", "ko", "ru", "ar", "zh"};

// Every "{...}" in a text, in order.
std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> out;
  // The search resumes one character after the last opening brace, so each brace starts its own
  // entry.
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    // Both braces are kept: in "at {time}" open is 3 and close is 8, giving 6 characters. An
    // unclosed brace yields the rest of the text, so a damaged placeholder shows up as a mismatch
    // instead of vanishing.
    out.emplace_back(text.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open + 1));
  }
  return out;
}

// Ignores order, since a translation may need its placeholders in another sequence, but keeps
// repeats: a text with "{time}" twice does not equal one with it once.
std::multiset<std::string> placeholderSet(std::string_view text) {
  auto list = placeholders(text);
  return {list.begin(), list.end()};
}

TEST(DevicePairingCopy, EveryLanguageHasAll41TextsWithTheEnglishPlaceholders) {
  const DevicePairingCopy& english = DevicePairingCopy::fromLanguage("en");
  EXPECT_EQ(english.title, "Add device");
  // Collects addresses, not texts. A language that fell back to English would add no new address
  // and leave the final count short of 11, which is English plus ten.
  std::set<const DevicePairingCopy*> distinct{&english};
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    const DevicePairingCopy& copy = DevicePairingCopy::fromLanguage(language);
    distinct.insert(&copy);
    for (const auto& text : kTexts) {
      SCOPED_TRACE(text.name);
      const std::string_view value = copy.*text.member;
      const std::string_view reference = english.*text.member;
      EXPECT_FALSE(value.empty());
      EXPECT_EQ(value.find_first_of("\n\r\t"), std::string_view::npos);
      EXPECT_FALSE(value.front() == ' ' || value.back() == ' ');
      EXPECT_EQ(placeholderSet(value), placeholderSet(reference));
      // The product keeps its name in every language.
      EXPECT_EQ(value.find("Zelvane") != std::string_view::npos, reference.find("Zelvane") != std::string_view::npos);
    }
    EXPECT_EQ(copy.recipientAndroid, "Android");
    EXPECT_EQ(copy.recipientMac, "Mac");
    // The language's own texts, not English placeholders.
    EXPECT_NE(copy.title, english.title);
    EXPECT_NE(copy.requestIntro, english.requestIntro);
  }
  EXPECT_EQ(distinct.size(), 11u);

  // The templates carry exactly their documented placeholders.
  EXPECT_EQ(placeholders(english.newDeviceCodeTemplate),
            (std::vector<std::string>{"{recipient}", "{sent}", "{expires}"}));
  EXPECT_EQ(placeholders(english.requestingDeviceCodeTemplate), (std::vector<std::string>{"{sent}", "{expires}"}));
  EXPECT_EQ(placeholders(english.emailSentTemplate), (std::vector<std::string>{"{time}"}));
  EXPECT_EQ(placeholders(english.emailResumedTemplate), (std::vector<std::string>{"{time}"}));
}

TEST(DevicePairingCopy, ChoosesByExactLowerCaseLanguageCode) {
  const DevicePairingCopy& english = DevicePairingCopy::fromLanguage("en");
  EXPECT_EQ(DevicePairingCopy::fromLanguage("it").title, "Aggiungi dispositivo");
  EXPECT_EQ(DevicePairingCopy::fromLanguage("fr").title, "Ajouter un appareil");
  EXPECT_EQ(DevicePairingCopy::fromLanguage("de").authorizeButton, "Gerät autorisieren");
  EXPECT_EQ(DevicePairingCopy::fromLanguage("zh").title, "添加设备");
  EXPECT_EQ(DevicePairingCopy::fromLanguage("ar").title, "إضافة جهاز");
  // Codes like "it-IT" and "pt-BR" begin with a supported code, so matching by prefix or ignoring
  // case would fail here.
  for (const char* code : {"", "EN", "IT", "it-IT", "it_IT", "zh-Hans", "pt-BR", "nl", "iw", "xx"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(&DevicePairingCopy::fromLanguage(code), &english);
  }
}

TEST(DevicePairingCopy, EmailNoticesReplaceEveryTimePlaceholderAndNothingElse) {
  const DevicePairingCopy& english = DevicePairingCopy::fromLanguage("en");
  EXPECT_EQ(english.emailSent("14:05"),
            "Zelvane emailed a 6-digit code to your account address. Enter it on the new device before 14:05.");
  EXPECT_EQ(english.emailResumed("09:30"),
            "No new email was sent: this request was already authorized. Use the 6-digit code from the earlier "
            "Zelvane email; it stays valid until 09:30.");
  // A value that looks like a placeholder is not substituted again.
  EXPECT_EQ(english.emailSent("{time}"), english.emailSentTemplate);

  const DevicePairingCopy& arabic = DevicePairingCopy::fromLanguage("ar");
  const std::string sent = arabic.emailSent("14:05");
  const std::string_view tmpl = arabic.emailSentTemplate;
  // Offsets count bytes, so the multi-byte Arabic letters do not disturb them; the 6 added below
  // is the length of "{time}".
  const std::size_t at = tmpl.find("{time}");
  // The time stands where the placeholder stood inside the right-to-left text.
  EXPECT_EQ(sent, std::string(tmpl.substr(0, at)) + "14:05" + std::string(tmpl.substr(at + 6)));
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    const DevicePairingCopy& copy = DevicePairingCopy::fromLanguage(language);
    // A short value is enough here, because the loop asks only whether placeholders are gone and,
    // for the resumed notice, whether the value arrived.
    EXPECT_EQ(copy.emailSent("T").find("{time}"), std::string::npos);
    EXPECT_EQ(copy.emailResumed("T").find("{time}"), std::string::npos);
    EXPECT_NE(copy.emailResumed("T").find('T'), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvane
