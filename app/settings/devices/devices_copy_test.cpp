// The devices copy: the English texts byte for byte (they are the system's
// own), which code gets which set, and the template substitutions.
#include "app/settings/devices/devices_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelvane {
namespace {

// Lists the texts in the order DevicesCopy declares them, which is also the order of the expected
// list in the English test. A text added to the struct has to be added here and there by hand, at
// the same position.
std::vector<std::string_view> allTexts(const DevicesCopy& c) {
  return {c.title,
          c.subtitle,
          c.loading,
          c.noSession,
          c.loadError,
          c.retry,
          c.emptyTitle,
          c.emptyBody,
          c.add,
          c.primaryPill,
          c.secondaryPill,
          c.readOnlyPill,
          c.revokedPill,
          c.rename,
          c.renameTitle,
          c.renameFieldLabel,
          c.renameSave,
          c.revoke,
          c.revokeTitle,
          c.revokeBodyTemplate,
          c.passwordBody,
          c.revokedNoticeTemplate,
          c.passwordTitle,
          c.passwordRequired,
          c.passwordInvalid,
          c.passwordConfirm,
          c.actionFailed,
          c.actionNeedsSession,
          c.genericDeviceName,
          c.lastAccessNow,
          c.lastAccessUnknown,
          c.minutesTemplate,
          c.hoursTemplate,
          c.daysTemplate};
}

TEST(DevicesCopyTest, EnglishTextsByteForByte) {
  const std::vector<std::string_view> expected = {
      "Authorized devices",
      "Each device has its own access, valid only on that device. A revoked device loses that access.",
      "Synchronizing authorized devices\u2026",
      "No authenticated session is available. Devices cannot be loaded.",
      "Unable to load devices.",
      "Retry",
      "No synced devices",
      "Add a device to give it access to Zelvane.",
      "Add",
      "Primary",
      "Secondary",
      "Read-only",
      "Revoked",
      "Rename",
      "Rename device",
      "Visible name",
      "Save",
      "Revoke",
      "Revoke device",
      "Revoking {name} invalidates its sessions and requires a new pairing.",
      "Confirm Zelvane device revocation",
      "{name} revoked.",
      "Zelvane password",
      "Zelvane password is required.",
      "Zelvane password is not valid.",
      "Verify password",
      "Device action failed.",
      "An authenticated session is required to change devices.",
      "Zelvane device",
      "Now",
      "Last access unknown",
      "{count} min ago",
      "{count} h ago",
      "{count} d ago",
  };
  // Vectors compare by length and then element by element, so two texts swapped between fields
  // fail here although both still exist.
  EXPECT_EQ(allTexts(DevicesCopy::fromLanguage("en")), expected);
}

TEST(DevicesCopyTest, TenLanguagesHaveTheirOwnSetAndEveryOtherCodeReadsItalian) {
  const DevicesCopy& italian = DevicesCopy::fromLanguage("it");
  EXPECT_EQ(italian.title, "Dispositivi autorizzati");
  // Seeded with the Italian title, so the size at the end covers eleven sets: ten codes plus
  // Italian, less one for the shared title, gives 10.
  std::set<std::string_view> titles{italian.title};
  for (const char* code : {"ar", "de", "en", "es", "fr", "ja", "ko", "pt", "ru", "zh"}) {
    const DevicesCopy& copy = DevicesCopy::fromLanguage(code);
    // Compares addresses: a code that fell back would hand out the very same Italian object. The
    // pill text is compared as well, so a separate set still holding the Italian word fails too.
    EXPECT_NE(&copy, &italian) << code;
    EXPECT_NE(copy.revokedPill, italian.revokedPill) << code;
    titles.insert(copy.title);
    for (std::string_view text : allTexts(copy)) EXPECT_FALSE(text.empty()) << code;
    // A translation that lost its placeholder would give a sentence without the device's name, as
    // the substitution finds nothing to replace.
    EXPECT_NE(copy.revokeBodyTemplate.find("{name}"), std::string_view::npos) << code;
    EXPECT_NE(copy.revokedNoticeTemplate.find("{name}"), std::string_view::npos) << code;
    for (std::string_view unit : {copy.minutesTemplate, copy.hoursTemplate, copy.daysTemplate}) {
      EXPECT_NE(unit.find("{count}"), std::string_view::npos) << code;
    }
  }
  // Spanish and Portuguese share their title; every other set differs.
  EXPECT_EQ(titles.size(), 10u);
  // Matching is exact: "EN" and "en-GB" read Italian, not English, so a caller has to pass the
  // bare lower-case language code.
  for (const char* code : {"nl", "pl", "he", "", "EN", "en-GB", "zh_CN"}) {
    EXPECT_EQ(&DevicesCopy::fromLanguage(code), &italian) << code;
  }
}

TEST(DevicesCopyTest, TemplatesTakeTheNameAndTheCountAsPlainText) {
  const DevicesCopy& english = DevicesCopy::fromLanguage("en");
  EXPECT_EQ(english.revokeBody("Anna's phone"),
            "Revoking Anna's phone invalidates its sessions and requires a new pairing.");
  // A name that itself holds "{count}" or markup comes out unchanged: the inserted text is neither
  // searched for further templates nor escaped.
  EXPECT_EQ(english.revokedNotice("<b>{count}</b>"), "<b>{count}</b> revoked.");
  EXPECT_EQ(english.minutesAgo(59), "59 min ago");
  EXPECT_EQ(english.hoursAgo(1), "1 h ago");
  // The count is only written out: 3650 days stay 3650 and are not turned into a larger unit.
  EXPECT_EQ(english.daysAgo(3650), "3650 d ago");
  EXPECT_EQ(DevicesCopy::fromLanguage("fr").daysAgo(2), "il y a 2 j");
}

}  // namespace
}  // namespace zelvane
