// The vault notices as pure functions of the screen's state: which notices
// show, in which order, with which texts, tones, icons and buttons.
#include "app/vault/screen/vault_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

using Seal = ZelvaneZ7ReleaseSealState;
using Delivery = ZelvaneZ7ReleaseDelivery;

// Each seal built here carries the same generation, so any difference between the resulting
// notices comes from the state and delivery passed in. Fields not set here keep their defaults.
ZelvaneZ7ReleaseSeal seal(Seal state, Delivery delivery) {
  ZelvaneZ7ReleaseSeal s;
  s.ownerReleaseGeneration = 4;
  s.state = state;
  s.deliveryNow = delivery;
  return s;
}

// Keeps the stack order, so comparing the result with a list of keys checks in one step which
// notices show, in what order, and that there is no extra one.
QStringList keysOf(const std::vector<VaultNotice>& notices) {
  QStringList keys;
  for (const VaultNotice& notice : notices) keys << notice.key;
  return keys;
}

// Runs state and delivery pairs through buildVaultNotices. The state decides whether there is a
// notice and, when blocked, the delivery picks the text: lastSealed gives the withheld one, while
// current and none share the other. For changesPending the delivery decides whether a notice shows
// at all.
TEST(VaultNoticesTest, TheReleaseSealNoticeFollowsItsStateAndDelivery) {
  struct Case {
    Seal state;
    Delivery delivery;
    const char* key;  // empty: no notice
    const char* icon;
    VaultNoticeTone tone;
    const char* text;
  };
  const char* withheld =
      "Some packages would be withheld. The other beneficiaries would receive the last sealed version.";
  const char* nothing = "Unsealed changes: if the trigger fired now, no beneficiary would receive anything.";
  const char* pending = "Changes not yet sealed: beneficiaries would receive the last sealed version.";
  const Case cases[] = {
      {Seal::blocked, Delivery::lastSealed, "vault-notice-release-blocked", "alertCircle", VaultNoticeTone::critical,
       withheld},
      {Seal::blocked, Delivery::current, "vault-notice-release-blocked", "alertCircle", VaultNoticeTone::critical,
       nothing},
      {Seal::blocked, Delivery::none, "vault-notice-release-blocked", "alertCircle", VaultNoticeTone::critical,
       nothing},
      {Seal::changesPending, Delivery::lastSealed, "vault-notice-release-changes-pending", "history",
       VaultNoticeTone::warning, pending},
      {Seal::changesPending, Delivery::current, "", "", VaultNoticeTone::info, ""},
      {Seal::changesPending, Delivery::none, "", "", VaultNoticeTone::info, ""},
      {Seal::sealed, Delivery::lastSealed, "", "", VaultNoticeTone::info, ""},
      {Seal::sealed, Delivery::current, "", "", VaultNoticeTone::info, ""},
      {Seal::noPackages, Delivery::none, "", "", VaultNoticeTone::info, ""},
      {Seal::noPackages, Delivery::lastSealed, "", "", VaultNoticeTone::info, ""},
  };
  for (const Case& c : cases) {
    // The checks below sit on the same lines for each row, so the trace is what tells which pair
    // failed.
    SCOPED_TRACE(std::string(wireValue(c.state)) + " / " + std::string(wireValue(c.delivery)));
    VaultNoticeState state;
    // The counts stay 0, so the seal is the sole possible source of a notice and an empty result
    // means the seal gave none.
    state.releaseSeal = seal(c.state, c.delivery);
    const std::vector<VaultNotice> notices = buildVaultNotices(state, "en");
    // For these rows the icon, tone and text in the table are never compared; they only fill the
    // struct.
    if (std::string(c.key).empty()) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    // Must be an ASSERT, because the next line reads notices[0], which an empty vector doesn't
    // have. A failure ends the whole test, so later rows don't run.
    ASSERT_EQ(notices.size(), 1u);
    // Compares the whole struct through its defaulted operator==, so a field added to VaultNotice
    // is checked here as well. The empty last member says that seal notices carry no buttons.
    EXPECT_EQ(notices[0], (VaultNotice{c.key, c.icon, c.tone, c.text, {}}));
  }
  // Without a seal there is no seal notice.
  EXPECT_TRUE(buildVaultNotices(VaultNoticeState{}, "en").empty());
}

TEST(VaultNoticesTest, AllFourShowInTheirOrderWithTheirButtons) {
  VaultNoticeState state;
  state.releaseSeal = seal(Seal::blocked, Delivery::lastSealed);
  // The counts 2, 1 and 3 differ, so a text built from the wrong count would show. They are also
  // in neither rising nor falling order, so the stack can't pass by being sorted by size.
  state.lockedAssetCount = 2;
  state.pendingEscrowUploadCount = 1;
  state.parkedOperationCount = 3;
  const std::vector<VaultNotice> notices = buildVaultNotices(state, "en");
  EXPECT_EQ(keysOf(notices), (QStringList{"vault-notice-release-blocked", "vault-notice-locked-assets",
                                          "vault-notice-pending-escrow-uploads", "vault-notice-parked-operations"}));
  using Style = VaultNoticeButtonStyle;
  using Kind = VaultNoticeActionKind;
  // The empty first member is the button's key: this button has none of its own. QString compares
  // a null and an empty string as equal, so either one passes.
  EXPECT_EQ(notices[1], (VaultNotice{"vault-notice-locked-assets",
                                     "lock",
                                     VaultNoticeTone::info,
                                     "2 items are locked on this device.",
                                     {{"", "Unlock", Style::tonal, true, Kind::unlockVaultKeys}}}));
  // A count of 1 takes the singular text. The button reads "Unlock" just like the one for locked
  // items but starts unlockAndReplay, so code that handles a press has to go by the action, not
  // the label.
  EXPECT_EQ(notices[2], (VaultNotice{"vault-notice-pending-escrow-uploads",
                                     "refresh",
                                     VaultNoticeTone::warning,
                                     "1 item is waiting to upload: unlock the vault on this device to complete it.",
                                     {{"vault-notice-pending-escrow-uploads-unlock", "Unlock", Style::tonal, true,
                                       Kind::unlockAndReplay}}}));
  EXPECT_EQ(notices[3],
            (VaultNotice{
                "vault-notice-parked-operations",
                "refresh",
                VaultNoticeTone::critical,
                "3 changes rejected by the server.",
                {{"vault-notice-parked-operations-retry", "Retry", Style::tonal, true, Kind::retryParked},
                 {"vault-notice-parked-operations-discard", "Discard", Style::outlined, true, Kind::discardParked}}}));

  // Each count alone shows its notice alone; a count of 0 shows none.
  VaultNoticeState locked;
  // 1 is the smallest count that brings up a notice, so these three cases check the lower edge.
  locked.lockedAssetCount = 1;
  EXPECT_EQ(keysOf(buildVaultNotices(locked, "en")), QStringList{"vault-notice-locked-assets"});
  VaultNoticeState waiting;
  waiting.pendingEscrowUploadCount = 1;
  EXPECT_EQ(keysOf(buildVaultNotices(waiting, "en")), QStringList{"vault-notice-pending-escrow-uploads"});
  VaultNoticeState parked;
  parked.parkedOperationCount = 1;
  EXPECT_EQ(keysOf(buildVaultNotices(parked, "en")), QStringList{"vault-notice-parked-operations"});
}

TEST(VaultNoticesTest, WhileAnOutboxActionRunsOnlyTheLockedItemsUnlockStaysEnabled) {
  // No release seal is set, so the locked items come first and the indexes below start with them.
  VaultNoticeState state;
  state.lockedAssetCount = 1;
  state.pendingEscrowUploadCount = 1;
  state.parkedOperationCount = 1;
  state.outboxBusy = true;
  const std::vector<VaultNotice> notices = buildVaultNotices(state, "en");
  // Guards the indexing below. The buttons are read with at(), which throws when one is missing,
  // so the test fails instead of reading past the end.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_TRUE(notices[0].actions.at(0).enabled);   // locked items: Unlock
  EXPECT_FALSE(notices[1].actions.at(0).enabled);  // waiting uploads: Unlock
  EXPECT_FALSE(notices[2].actions.at(0).enabled);  // Retry
  EXPECT_FALSE(notices[2].actions.at(1).enabled);  // Discard
}

// Calls the three text functions directly, without building notices. In English the noun, the verb
// and the pronoun all change with the count: 1 gives "item is" and "it", 2 gives "items are" and
// "them". The row for 12 checks a number of two digits.
TEST(VaultNoticesTest, CountTextsHaveAFormForOneAndOneForEveryOtherCount) {
  struct Case {
    const char* language;
    std::int64_t count;
    const char* locked;
    const char* waiting;
    const char* rejected;
  };
  const Case cases[] = {
      {"en", 1, "1 item is locked on this device.",
       "1 item is waiting to upload: unlock the vault on this device to complete it.",
       "1 change rejected by the server."},
      {"en", 2, "2 items are locked on this device.",
       "2 items are waiting to upload: unlock the vault on this device to complete them.",
       "2 changes rejected by the server."},
      {"en", 12, "12 items are locked on this device.",
       "12 items are waiting to upload: unlock the vault on this device to complete them.",
       "12 changes rejected by the server."},
      // Another language code reads English.
      {"nl", 1, "1 item is locked on this device.",
       "1 item is waiting to upload: unlock the vault on this device to complete it.",
       "1 change rejected by the server."},
      {"nl", 2, "2 items are locked on this device.",
       "2 items are waiting to upload: unlock the vault on this device to complete them.",
       "2 changes rejected by the server."},
      {"it", 1, "1 elemento è bloccato su questo dispositivo.",
       "1 elemento è in attesa di caricamento: sblocca la cassaforte su questo dispositivo per completarlo.",
       "1 modifica rifiutata dal server."},
      {"it", 2, "2 elementi sono bloccati su questo dispositivo.",
       "2 elementi sono in attesa di caricamento: sblocca la cassaforte su questo dispositivo per completarli.",
       "2 modifiche rifiutate dal server."},
      {"de", 2, "2 Elemente sind auf diesem Gerät gesperrt.",
       "2 Elemente warten auf den Upload: Entsperren Sie den Tresor auf diesem Gerät, um sie abzuschließen.",
       "2 Änderungen vom Server abgelehnt."},
      // One form with the count for every count.
      {"ja", 1, "この端末でロックされている項目: 1 件。",
       "アップロード待ちの項目: 1 件。この端末で保管庫のロックを解除すると完了します。",
       "サーバーに拒否された変更: 1 件。"},
      {"ja", 2, "この端末でロックされている項目: 2 件。",
       "アップロード待ちの項目: 2 件。この端末で保管庫のロックを解除すると完了します。",
       "サーバーに拒否された変更: 2 件。"},
      {"ru", 1, "Заблокировано элементов на этом устройстве: 1.",
       "Элементов ожидают загрузки: 1. Разблокируйте хранилище на этом устройстве, чтобы завершить.",
       "Изменений отклонено сервером: 1."},
      {"ru", 5, "Заблокировано элементов на этом устройстве: 5.",
       "Элементов ожидают загрузки: 5. Разблокируйте хранилище на этом устройстве, чтобы завершить.",
       "Изменений отклонено сервером: 5."},
      {"ar", 1, "العناصر المقفلة على هذا الجهاز: 1.",
       "عناصر بانتظار الرفع: 1. افتح الخزنة على هذا الجهاز لإكمال الرفع.", "التغييرات التي رفضها الخادم: 1."},
      {"zh", 3, "此设备上已锁定的项目：3 项。", "等待上传的项目：3 项。在此设备上解锁保险库即可完成。",
       "服务器拒绝的更改：3 项。"},
      {"ko", 1, "이 기기에서 잠긴 항목: 1개.",
       "업로드 대기 중인 항목: 1개. 이 기기에서 금고 잠금을 해제하면 완료됩니다.", "서버에서 거부된 변경 사항: 1개."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.count));
    // The expected literals are read as UTF-8 because many hold text outside ASCII. EXPECT lets
    // the other two texts and the remaining rows still be checked after a mismatch.
    EXPECT_EQ(vaultLockedItemsText(c.count, c.language), QString::fromUtf8(c.locked));
    EXPECT_EQ(vaultWaitingUploadsText(c.count, c.language), QString::fromUtf8(c.waiting));
    EXPECT_EQ(vaultRejectedChangesText(c.count, c.language), QString::fromUtf8(c.rejected));
  }
}

TEST(VaultNoticesTest, TextsAndLabelsExistInEveryLanguageAndOthersReadEnglish) {
  VaultNoticeState state;
  // With the three counts below, this brings up all four notices, so one comparison per language
  // covers each kind of notice and its buttons.
  state.releaseSeal = seal(Seal::blocked, Delivery::lastSealed);
  state.lockedAssetCount = 2;
  state.pendingEscrowUploadCount = 2;
  state.parkedOperationCount = 2;
  const std::vector<VaultNotice> english = buildVaultNotices(state, "en");
  // These compare whole notice lists, so the fallback has to give the same texts, labels, keys and
  // button states as English. An empty code is valid input too.
  EXPECT_EQ(buildVaultNotices(state, "nl"), english);
  EXPECT_EQ(buildVaultNotices(state, ""), english);
  EXPECT_EQ(buildVaultNotices(state, "EN"), english);
  // English is left out because the checks below require each text to differ from it. A language
  // that gains its own texts has to be added to this list and to the one further down.
  for (const char* language : {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    SCOPED_TRACE(language);
    const std::vector<VaultNotice> notices = buildVaultNotices(state, language);
    // Both lists are indexed together below, so their sizes must match before the loop starts.
    ASSERT_EQ(notices.size(), english.size());
    for (std::size_t i = 0; i < notices.size(); ++i) {
      // A text equal to the English one would mean that the language had fallen back.
      EXPECT_NE(notices[i].text, english[i].text);
      // Catches a translation whose count was never filled in.
      EXPECT_FALSE(notices[i].text.contains("{n}"));
      // Keys stay the same in each language; only texts and labels are translated.
      EXPECT_EQ(notices[i].key, english[i].key);
      ASSERT_EQ(notices[i].actions.size(), english[i].actions.size());
      for (std::size_t a = 0; a < notices[i].actions.size(); ++a) {
        // A translated label may not be spelled like the English word, even where a language uses
        // the same one, or this check fails.
        EXPECT_NE(notices[i].actions[a].label, english[i].actions[a].label);
        // An empty label would pass the inequality above, so it is ruled out separately.
        EXPECT_FALSE(notices[i].actions[a].label.isEmpty());
      }
    }
  }
  // The changes-pending and the withheld-nothing texts too.
  for (const Delivery delivery : {Delivery::current, Delivery::lastSealed}) {
    VaultNoticeState other;
    // current makes a blocked seal, with the text that nobody would receive anything; lastSealed
    // makes a changesPending one. With the blocked and lastSealed pair above, that covers all
    // three seal texts.
    other.releaseSeal = seal(delivery == Delivery::current ? Seal::blocked : Seal::changesPending, delivery);
    const QString en = buildVaultNotices(other, "en").at(0).text;
    for (const char* language : {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
      EXPECT_NE(buildVaultNotices(other, language).at(0).text, en) << language;
    }
  }
}

TEST(VaultNoticesTest, TheViewMapsHoldExactlyTheirKeys) {
  VaultNoticeState state;
  // The locked count stays 0, so the maps come out as seal, waiting uploads and rejected changes,
  // at indexes 0 to 2.
  state.releaseSeal = seal(Seal::changesPending, Delivery::lastSealed);
  state.pendingEscrowUploadCount = 2;
  state.parkedOperationCount = 1;
  state.outboxBusy = true;
  const QVariantList list = vaultNoticesVariant(buildVaultNotices(state, "en"));
  ASSERT_EQ(list.size(), 3);
  const QVariantMap first = list[0].toMap();
  // QVariantMap keeps its keys sorted, so the expected list is alphabetical. Comparing the full
  // list makes an added key fail as well as a missing one.
  EXPECT_EQ(first.keys(), (QStringList{"actions", "icon", "key", "text", "tone"}));
  EXPECT_EQ(first["key"].toString(), "vault-notice-release-changes-pending");
  EXPECT_EQ(first["icon"].toString(), "history");
  EXPECT_EQ(first["tone"].toString(), "warning");
  // The "actions" entry is there even without buttons. toList() would also give an empty list for
  // a missing entry, so it is the key check above that proves its presence.
  EXPECT_TRUE(first["actions"].toList().isEmpty());

  const QVariantMap waiting = list[1].toMap();
  EXPECT_EQ(waiting["tone"].toString(), "warning");
  const QVariantMap unlock = waiting["actions"].toList().at(0).toMap();
  EXPECT_EQ(unlock.keys(), (QStringList{"action", "enabled", "key", "label", "style"}));
  EXPECT_EQ(unlock["key"].toString(), "vault-notice-pending-escrow-uploads-unlock");
  EXPECT_EQ(unlock["label"].toString(), "Unlock");
  EXPECT_EQ(unlock["style"].toString(), "tonal");
  // Compared as a QVariant because toBool() would read an empty variant as false too.
  EXPECT_EQ(unlock["enabled"], QVariant(false));
  EXPECT_EQ(unlock["action"].toString(), "unlockAndReplay");

  const QVariantMap parked = list[2].toMap();
  EXPECT_EQ(parked["tone"].toString(), "critical");
  EXPECT_EQ(parked["text"].toString(), "1 change rejected by the server.");
  const QVariantList actions = parked["actions"].toList();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0].toMap()["action"].toString(), "retryParked");
  EXPECT_EQ(actions[0].toMap()["key"].toString(), "vault-notice-parked-operations-retry");
  EXPECT_EQ(actions[1].toMap()["key"].toString(), "vault-notice-parked-operations-discard");
  EXPECT_EQ(actions[1].toMap()["style"].toString(), "outlined");
  EXPECT_EQ(actions[1].toMap()["label"].toString(), "Discard");
  EXPECT_EQ(actions[1].toMap()["action"].toString(), "discardParked");

  // The state above has no locked items. This one adds the "info" tone and the "unlockVaultKeys"
  // action, so each tone and action name has been checked in a map.
  VaultNoticeState locked;
  locked.lockedAssetCount = 1;
  const QVariantMap lockedMap = vaultNoticesVariant(buildVaultNotices(locked, "en")).at(0).toMap();
  EXPECT_EQ(lockedMap["tone"].toString(), "info");
  EXPECT_EQ(lockedMap["actions"].toList().at(0).toMap()["action"].toString(), "unlockVaultKeys");
}

TEST(VaultNoticesTest, ActionNamesReadBackAndNothingElseIsAnAction) {
  for (const VaultNoticeActionKind kind :
       {VaultNoticeActionKind::unlockVaultKeys, VaultNoticeActionKind::unlockAndReplay,
        VaultNoticeActionKind::retryParked, VaultNoticeActionKind::discardParked}) {
    // Comparing the optional with a plain value is true only when it holds that value, so an
    // unknown name fails here. A new action kind has to be added to the list above by hand.
    EXPECT_EQ(vaultNoticeActionFromName(vaultNoticeActionName(kind)), kind);
  }
  // Names match in full and by case: neither the shortened "retry" nor "RetryParked" reads as
  // retryParked, and empty text gives no action rather than a default one.
  EXPECT_FALSE(vaultNoticeActionFromName("retry"));
  EXPECT_FALSE(vaultNoticeActionFromName(""));
  EXPECT_FALSE(vaultNoticeActionFromName("RetryParked"));
}

}  // namespace
}  // namespace zelvane
