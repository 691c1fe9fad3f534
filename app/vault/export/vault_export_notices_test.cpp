// The export notices: the counts message's order and joins, the refusals'
// sentences with what follows them, the singular of one pending item, and
// the language chosen by its code (English for any other).
#include "app/vault/export/vault_export_notices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zelvane {
namespace {

// Checks the notices by comparing whole sentences, mostly from tables of cases that a loop runs
// through. This helper builds the artifact for the withheld cases, and the refusal tests construct
// their exceptions from a shared row type. The last test goes through the eleven languages and
// compares their texts with one another instead of spelling them all out. The exported and skipped
// counts set here are 9 and 4, numbers that no expected text contains, so a notice that used them
// would fail.
VaultExportArtifact artifactWith(std::int64_t locked, std::int64_t unreadable, std::int64_t pending) {
  VaultExportArtifact artifact;
  artifact.fileName = "zelvane-vault-20260102-030405.zip";
  artifact.exportedCount = 9;
  artifact.skippedCount = 4;
  artifact.lockedCount = locked;
  artifact.unreadableCount = unreadable;
  artifact.pendingUploadCount = pending;
  return artifact;
}

// The counts stand in the order of the sentences, locked first, which is not the parameter order
// of the counts message. An expected value of none means no text at all, which differs from an
// empty one.
struct WithheldCase {
  const char* name;
  const char* language;
  std::int64_t locked;
  std::int64_t unreadable;
  std::int64_t pending;
  std::optional<std::string> expected;
};

TEST(VaultExportNotices, WithheldNoticeCollectsLockedUnreadableAndPendingInThisOrder) {
  // The rows with 2, 1 and 3 use a different number for each count, so a mix-up of two counts
  // changes the text. "nl" stands for a language without texts; "pt-BR" and "DE" show that a code
  // is neither shortened nor lower-cased before it is compared.
  const std::vector<WithheldCase> cases = {
      {"nothing withheld", "en", 0, 0, 0, std::nullopt},
      {"negative counts count as none", "en", -1, -2, -3, std::nullopt},
      {"all three", "en", 2, 1, 3,
       "Locked on this device: 2. Unreadable: 1. 3 items are still being uploaded and will be exportable after "
       "sync."},
      {"all three in Dutch is English", "nl", 2, 1, 3,
       "Locked on this device: 2. Unreadable: 1. 3 items are still being uploaded and will be exportable after "
       "sync."},
      {"locked only", "en", 2, 0, 0, "Locked on this device: 2."},
      {"unreadable only", "en", 0, 5, 0, "Unreadable: 5."},
      {"one pending item", "en", 0, 0, 1, "1 item is still being uploaded and will be exportable after sync."},
      {"unreadable and pending", "nl", 0, 12, 2,
       "Unreadable: 12. 2 items are still being uploaded and will be exportable after sync."},
      {"a region form is English", "pt-BR", 1, 0, 0, "Locked on this device: 1."},
      {"an upper-case code is English", "DE", 1, 0, 0, "Locked on this device: 1."},
      {"German", "de", 2, 1, 3,
       "Auf diesem Gerät gesperrt: 2. Nicht lesbar: 1. 3 Elemente werden noch hochgeladen und sind nach der "
       "Synchronisierung exportierbar."},
      {"Japanese", "ja", 2, 1, 1,
       "この端末でロック中: 2 件。 読み取れない項目: 1 件。 1 "
       "件の項目をアップロード中です。同期後にエクスポートできます。"},
  };
  for (const WithheldCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same row goes through the artifact and through the plain counts, so both ways must give
    // the same text. Note that the second call takes unreadable before locked.
    EXPECT_EQ(vaultExportWithheldNotice(c.language, artifactWith(c.locked, c.unreadable, c.pending)), c.expected);
    EXPECT_EQ(vaultExportWithheldCountsMessage(c.language, c.unreadable, c.locked, c.pending), c.expected);
  }
}

// Leaves out the last argument, as the notice for pending uploads does, and relies on its default
// of 0. The arguments 1 and 2 are unreadable and locked, so they appear in the text in reverse.
TEST(VaultExportNotices, TheCountsMessageCountsNoPendingItemUnlessAsked) {
  EXPECT_EQ(vaultExportWithheldCountsMessage("en", 1, 2), "Locked on this device: 2. Unreadable: 1.");
  EXPECT_EQ(vaultExportWithheldCountsMessage("en", 0, 0), std::nullopt);
}

// Shared by the tests of both refusals. The expected text is a plain string because a refusal
// always has its leading sentence. The pending test doesn't read the locked count, and its rows
// leave it at 0.
struct RefusalCase {
  const char* name;
  const char* language;
  std::int64_t locked;
  std::int64_t unreadable;
  std::int64_t pending;
  std::string expected;
};

TEST(VaultExportNotices, KeysUnavailableNoticeIsFollowedByTheUnreadableAndPendingCountsOnly) {
  const std::vector<RefusalCase> cases = {
      {"four locked, one pending", "en", 4, 0, 1,
       "Vault export was not completed: the items are locked on this device (4). 1 item is still being uploaded "
       "and will be exportable after sync."},
      {"the same in Dutch", "nl", 4, 0, 1,
       "Vault export was not completed: the items are locked on this device (4). 1 item is still being uploaded "
       "and will be exportable after sync."},
      // The locked count is in the first sentence: it is not repeated.
      {"locked only", "en", 3, 0, 0, "Vault export was not completed: the items are locked on this device (3)."},
      {"with unreadable and pending", "en", 1, 2, 5,
       "Vault export was not completed: the items are locked on this device (1). Unreadable: 2. 5 items are still "
       "being uploaded and will be exportable after sync."},
      {"French", "fr", 2, 1, 0,
       "L'export du coffre n'a pas abouti : les éléments sont verrouillés sur cet appareil (2). Illisibles : 1."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The exception takes locked, pending, unreadable, while the row lists unreadable before
    // pending. The row with 1, 2 and 5 would show a swap: it expects "(1)", then "Unreadable: 2.",
    // then 5 items.
    EXPECT_EQ(vaultExportKeysUnavailableNotice(c.language,
                                               VaultExportKeysUnavailableException(c.locked, c.pending, c.unreadable)),
              c.expected);
  }
}

TEST(VaultExportNotices, PendingUploadsNoticeIsFollowedByTheUnreadableCountOnly) {
  const std::vector<RefusalCase> cases = {
      {"one pending", "en", 0, 0, 1, "1 item is still being uploaded and will be exportable after sync."},
      {"two pending in Dutch", "nl", 0, 0, 2, "2 items are still being uploaded and will be exportable after sync."},
      {"with unreadable", "en", 0, 3, 7,
       "7 items are still being uploaded and will be exportable after sync. Unreadable: 3."},
      {"Spanish", "es", 0, 1, 1,
       "1 elemento aún se está subiendo y se podrá exportar tras la sincronización. Ilegibles: 1."},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // This exception takes pending before unreadable. The row with 7 pending and 3 unreadable also
    // fixes the order of the text: pending leads here, whereas in the counts message it comes
    // last.
    EXPECT_EQ(vaultExportPendingUploadsNotice(c.language, VaultExportPendingUploadsException(c.pending, c.unreadable)),
              c.expected);
  }
}

// The flag says whether the pending sentence for one item is worded differently from that for
// other counts. It is false where both tables hold the same text, which is so for ar, ja, ko, ru
// and zh.
struct LanguageCase {
  const char* language;
  const char* locked7;
  bool pendingHasOneForm;
};

// Each code picks its own language: the locked sentence of every language,
// and whether its pending sentence has a form for one item.
TEST(VaultExportNotices, EachLanguageCodePicksItsOwnTexts) {
  const std::vector<LanguageCase> cases = {
      {"ar", "مقفلة على هذا الجهاز: 7.", false},         {"de", "Auf diesem Gerät gesperrt: 7.", true},
      {"en", "Locked on this device: 7.", true},         {"es", "Bloqueados en este dispositivo: 7.", true},
      {"fr", "Verrouillés sur cet appareil : 7.", true}, {"it", "Bloccati su questo dispositivo: 7.", true},
      {"ja", "この端末でロック中: 7 件。", false},       {"ko", "이 기기에서 잠김: 7개.", false},
      {"pt", "Bloqueados neste dispositivo: 7.", true},  {"ru", "Заблокировано на этом устройстве: 7.", false},
      {"zh", "此设备上已锁定：7 项。", false},
  };
  std::set<std::string> keysSentences;
  std::set<std::string> pendingSentences;
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(vaultExportWithheldCountsMessage(c.language, 0, 7), c.locked7);
    // The counts 1 and 2 lie on either side of the switch between the two tables.
    const std::string one = vaultExportPendingUploadsMessage(c.language, 1);
    const std::string two = vaultExportPendingUploadsMessage(c.language, 2);
    EXPECT_NE(one.find('1'), std::string::npos);
    EXPECT_NE(two.find('2'), std::string::npos);
    if (c.pendingHasOneForm) {
      // A different sentence, not only a different number.
      std::string oneAsTwo = one;
      // Puts the same number into both sentences, so that only the wording can still differ. In
      // German "2 Element wird..." is compared with "2 Elemente werden...".
      oneAsTwo[oneAsTwo.find('1')] = '2';
      EXPECT_NE(oneAsTwo, two);
    } else {
      std::string twoAsOne = two;
      // The other way round: with the number made equal, a language with one form must give
      // exactly the same sentence.
      twoAsOne[twoAsOne.find('2')] = '1';
      EXPECT_EQ(twoAsOne, one);
    }
    // A count of two digits shows that the whole number is filled in, and the search for "{n}"
    // that no marker is left over.
    const std::string keys = vaultExportKeysUnavailableMessage(c.language, 31);
    EXPECT_NE(keys.find("31"), std::string::npos);
    EXPECT_EQ(keys.find("{n}"), std::string::npos);
    // A set keeps equal texts only once. If a code fell back to English, or two languages shared a
    // text, the set would end up smaller than the list of cases.
    keysSentences.insert(keys);
    pendingSentences.insert(two);
    // Asks only that there is some text for unreadable items; the wording is compared in the
    // tables above for five of the languages.
    EXPECT_NE(vaultExportWithheldCountsMessage(c.language, 8, 0), std::nullopt);
  }
  // Eleven languages, eleven different texts.
  EXPECT_EQ(keysSentences.size(), cases.size());
  // Compared with the number of rows rather than a fixed 11, so the check still holds when a
  // language is added to the list.
  EXPECT_EQ(pendingSentences.size(), cases.size());
}

}  // namespace
}  // namespace zelvane
