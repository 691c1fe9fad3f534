/*
 * Checks the functions that turn view-model values into the texts, rows and column split of the
 * profile page. The functions are called directly with plain values, with no page and no
 * scheduler, so each test stands alone and can run in any order. Most tests walk a table of cases
 * and pass the case's name, language or code to the expectation, so that a failure tells which row
 * broke. Expected wordings are written out in full for the most part, so a changed translation has
 * to be changed here as well.
 */
#include "app/settings/profile/profile_page_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvane {
namespace {

// Fixes the language to "en", because the tests that use it compare with English literals.
ZelvaneLocalizations english() { return ZelvaneLocalizations::lookup(ZelvaneLocale(QStringLiteral("en"))); }

// Builds a device whose platform and activity are ordinary texts, so its subtitle is expected to
// come out as "Android · 3 hours ago". Tests that need the placeholder's or the server's special
// labels overwrite both fields afterwards.
AuthorizedDevice device(std::string id, std::string name,
                        AuthorizedDeviceStatus status = AuthorizedDeviceStatus::active, bool current = false) {
  AuthorizedDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.platformLabel = "Android";
  d.activityLabel = "3 hours ago";
  d.status = status;
  d.isCurrent = current;
  return d;
}

TEST(ProfilePageRules, SectionsKeepTheirOrderAndWidePagesSplitThemIntoTwoColumns) {
  // Names are collected in page order, so the one comparison below fails for a moved section as
  // well as for a renamed one.
  std::vector<QString> names;
  for (ProfileSection section : profileSectionOrder()) names.push_back(profileSectionName(section));
  EXPECT_EQ(names, (std::vector<QString>{"identityDocuments", "authorizedDevices", "multiFactor", "recoveryContacts",
                                         "appLock", "syncAndExport", "passwordRekey", "referral", "accountDeletion"}));
  // The left list has five sections and the right list four, which together are the nine of the
  // page. A section that changes column has to change in both expectations, and both lists keep
  // the page's order.
  EXPECT_EQ(profileColumnSections(ProfileColumn::left),
            (std::vector<ProfileSection>{ProfileSection::identityDocuments, ProfileSection::authorizedDevices,
                                         ProfileSection::multiFactor, ProfileSection::passwordRekey,
                                         ProfileSection::accountDeletion}));
  EXPECT_EQ(profileColumnSections(ProfileColumn::right),
            (std::vector<ProfileSection>{ProfileSection::recoveryContacts, ProfileSection::appLock,
                                         ProfileSection::syncAndExport, ProfileSection::referral}));
  struct Case {
    double width;
    bool wide;
  };
  // 759.99 shows that the width is compared as it is, without rounding up to 760, and 760 itself
  // already counts as wide.
  for (const Case& c : {Case{0, false}, Case{759, false}, Case{759.99, false}, Case{760, true}, Case{1400, true}}) {
    EXPECT_EQ(profilePageIsWide(c.width), c.wide) << c.width;
  }
}

TEST(ProfilePageRules, TheHeroShowsNoMadeUpAddressAndTheResidenceAsItsMeta) {
  const ZelvaneLocalizations texts = english();
  auto badge = [](const ZelvaneLocalizations&, ZelvaneKycOperationalStatus status) {
    return QString::number(static_cast<int>(status));
  };
  struct Case {
    const char* name;
    ZelvaneKycOperationalStatus status;
    bool verified;
    ZdsTone tone;
  };
  for (const Case& c : {Case{"verified", ZelvaneKycOperationalStatus::verified, true, ZdsTone::success},
                        Case{"complete", ZelvaneKycOperationalStatus::complete, true, ZdsTone::success},
                        Case{"pending", ZelvaneKycOperationalStatus::pending, false, ZdsTone::warning},
                        Case{"in review", ZelvaneKycOperationalStatus::inReview, false, ZdsTone::warning},
                        Case{"rejected", ZelvaneKycOperationalStatus::rejected, false, ZdsTone::warning}}) {
    // The two spaces after "Ada" must not produce an empty word, and the middle word is passed
    // over: "Ada" gives A, "King" gives K, so the initials are "AK".
    const ProfileHeroTexts hero =
        profileHeroTexts(texts, badge, c.status, QStringLiteral("Ada  Lovelace King"), std::nullopt, std::nullopt);
    EXPECT_EQ(hero.verified, c.verified) << c.name;
    EXPECT_EQ(hero.badgeTone, c.tone) << c.name;
    EXPECT_EQ(hero.badge, QString::number(static_cast<int>(c.status))) << c.name;
    EXPECT_EQ(hero.initials, QStringLiteral("AK"));
    EXPECT_EQ(hero.email, std::nullopt) << c.name;
    EXPECT_EQ(hero.wideMeta, std::nullopt) << c.name;
  }
  // A single word gives one initial, not the same letter twice, and it is put in upper case: "ada"
  // becomes "A".
  const ProfileHeroTexts withValues = profileHeroTexts(texts, badge, ZelvaneKycOperationalStatus::verified,
                                                       QStringLiteral("ada"), "ada@example.test", "Torino, IT");
  EXPECT_EQ(withValues.email, QStringLiteral("ada@example.test"));
  EXPECT_EQ(withValues.wideMeta, QStringLiteral("Torino, IT"));
  EXPECT_EQ(withValues.initials, QStringLiteral("A"));
  // An empty e-mail string counts as no e-mail, just like nullopt. The empty display name goes
  // through the initials on the way and must not break them.
  EXPECT_EQ(profileHeroTexts(texts, badge, ZelvaneKycOperationalStatus::verified, {}, "", "").email, std::nullopt);
}

TEST(ProfilePageRules, DeviceRowsListTheFirstThreeWithTheirTitlesAndBadges) {
  const ZelvaneLocalizations texts = english();
  EXPECT_TRUE(profileDeviceRows({}, texts).empty());

  // The two ways to be this installation are kept apart: the first device has the id
  // "current-device" without the flag, the third has the flag with another id. The revoked one
  // stands between them, and the last two lie beyond the limit of three.
  const std::vector<AuthorizedDevice> five = {
      device("current-device", "Old laptop name"),
      device("1b6f", "Work phone", AuthorizedDeviceStatus::revoked),
      device("android-primary", "Ada's Pixel", AuthorizedDeviceStatus::active, true),
      device("d4", "Fourth"),
      device("e5", "Fifth"),
  };
  const std::vector<ProfileDeviceRow> rows = profileDeviceRows(five, texts);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, QStringLiteral("This device"));
  EXPECT_EQ(rows[0].badge, QStringLiteral("Synced"));
  EXPECT_EQ(rows[0].badgeTone, ZdsTone::success);
  // The id "current-device" alone does not bring in the placeholder's wording: this row keeps the
  // platform and activity it was given, although its title is replaced.
  EXPECT_EQ(rows[0].subtitle, QStringLiteral("Android · 3 hours ago"));
  EXPECT_EQ(rows[0].glyph, QStringLiteral("phone"));
  EXPECT_EQ(rows[1].title, QStringLiteral("Work phone"));
  EXPECT_EQ(rows[1].badge, QStringLiteral("Revoked"));
  EXPECT_EQ(rows[1].badgeTone, ZdsTone::warning);
  // A device the view model flags current is this device whatever its id.
  EXPECT_EQ(rows[2].title, QStringLiteral("This device"));
  EXPECT_EQ(rows[2].id, QStringLiteral("android-primary"));
}

TEST(ProfilePageRules, TheViewModelsPlaceholderDeviceIsWordedInThePagesLanguage) {
  // This is the placeholder as the view model supplies it, with Italian texts. Name, platform and
  // activity all have to be replaced, also on an English page.
  AuthorizedDevice placeholder = device("current-device", "Questo dispositivo", AuthorizedDeviceStatus::active, true);
  placeholder.platformLabel = "Windows/PWA";
  placeholder.activityLabel = "Attivo ora";
  struct Case {
    const char* language;
    const char* title;
    const char* subtitle;
  };
  // English is compared word for word. German has null texts, so for it the title is compared with
  // the localization and the subtitle is searched for leftovers of the raw labels.
  for (const Case& c : {Case{"en", "This device", "Desktop · Now"}, Case{"de", nullptr, nullptr}}) {
    const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(ZelvaneLocale(QString::fromLatin1(c.language)));
    // The row is copied out of the temporary vector, which is gone after this statement. front()
    // needs at least one row, which one device in the list gives.
    const ProfileDeviceRow row = profileDeviceRows({placeholder}, texts).front();
    EXPECT_EQ(row.title, texts.profileCurrentDeviceTitle());
    EXPECT_FALSE(row.subtitle.contains(QStringLiteral("Attivo ora"))) << c.language;
    EXPECT_FALSE(row.subtitle.contains(QStringLiteral("Windows"))) << c.language;
    if (c.title) {
      EXPECT_EQ(row.title, QString::fromUtf8(c.title));
      EXPECT_EQ(row.subtitle, QString::fromUtf8(c.subtitle));
    }
  }
}

TEST(ProfilePageRules, AServerDevicesKindAndActivityAreWordedInThePagesLanguage) {
  // Platform and activity hold the shared constants instead of display text. The rows have to
  // recognize these values and put the page's wording in their place.
  AuthorizedDevice never = device("d1", "Laptop");
  never.platformLabel = std::string(kAuthorizedDeviceClientKind);
  never.activityLabel = std::string(kAuthorizedDeviceNeverSynced);
  AuthorizedDevice synced = never;
  synced.id = "d2";
  // The label is the fixed lead followed by the time. Only the lead is translated; the time after
  // it is carried over character by character.
  synced.activityLabel = std::string(kAuthorizedDeviceLastSyncLead) + "2026-12-30 09:15:02.125";
  struct Case {
    const char* language;
    const char* never;
    const char* synced;
  };
  // The time reads the same in all three languages, Arabic included, so it is not reformatted to
  // the locale's digits or date order.
  for (const Case& c :
       {Case{"en", "Zelvane client · Never synced", "Zelvane client · Last sync 2026-12-30 09:15:02.125"},
        Case{"de", "Zelvane-Client · Nie synchronisiert",
             "Zelvane-Client · Letzte Synchronisierung 2026-12-30 09:15:02.125"},
        Case{"ar", "عميل Zelvane · لم تتم المزامنة مطلقًا", "عميل Zelvane · آخر مزامنة 2026-12-30 09:15:02.125"}}) {
    const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(ZelvaneLocale(QString::fromLatin1(c.language)));
    const std::vector<ProfileDeviceRow> rows = profileDeviceRows({never, synced}, texts);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subtitle, QString::fromUtf8(c.never)) << c.language;
    EXPECT_EQ(rows[1].subtitle, QString::fromUtf8(c.synced)) << c.language;
  }
}

TEST(ProfilePageRules, SyncRowsFollowThePhaseTheNetworkAndThePendingCount) {
  const ZelvaneLocalizations texts = english();
  // A label that is no real phase text makes it visible where the caller's label is passed through
  // and where a fixed text such as "Synced" takes its place.
  const QString label = QStringLiteral("phase label");
  struct Case {
    const char* name;
    PackageSyncPhase phase;
    bool offline;
    std::int64_t pending;
    const char* statePill;
    ZdsTone tone;
    const char* networkTitle;
    // A QString and not a literal like its neighbours, because one case takes its expected text
    // from the localization at run time.
    QString networkSubtitle;
  };
  // A pending count above zero decides the network subtitle, online or offline: 2 gives
  // "operations", 1 gives "operation". With nothing pending the network state chooses the text.
  // The title follows the network state in all four cases.
  const Case cases[] = {
      {"complete online", PackageSyncPhase::complete, false, 0, "Synced", ZdsTone::success, "Online detected",
       QStringLiteral("Network is available: the local queue syncs automatically.")},
      {"two pending offline", PackageSyncPhase::offline, true, 2, "phase label", ZdsTone::warning, "Offline detected",
       QStringLiteral("2 local operations queued: automatic replay when online.")},
      {"offline nothing pending", PackageSyncPhase::offline, true, 0, "phase label", ZdsTone::warning,
       "Offline detected", texts.pwaOfflineBody()},
      {"one pending online", PackageSyncPhase::pending, false, 1, "phase label", ZdsTone::warning, "Online detected",
       QStringLiteral("1 local operation queued: automatic replay when online.")},
  };
  for (const Case& c : cases) {
    const ProfileSyncRows rows = profileSyncRows(texts, c.phase, label, c.offline, c.pending);
    EXPECT_EQ(rows.stateSubtitle, label) << c.name;
    EXPECT_EQ(rows.statePill, QString::fromLatin1(c.statePill)) << c.name;
    EXPECT_EQ(rows.stateTone, c.tone) << c.name;
    EXPECT_EQ(rows.networkTitle, QString::fromLatin1(c.networkTitle)) << c.name;
    EXPECT_EQ(rows.networkSubtitle, c.networkSubtitle) << c.name;
    // The network pill shows the phase label even when the phase is complete, where the state pill
    // switches to "Synced". Both rows share the same tone.
    EXPECT_EQ(rows.networkPill, label) << c.name;
    EXPECT_EQ(rows.networkTone, c.tone) << c.name;
  }
}

TEST(ProfilePageRules, TheChannelsHintHasOneWordingPerLanguageAndEnglishOtherwise) {
  struct Case {
    const char* code;
    const char* text;
  };
  // Codes are matched whole: "pt" has its own wording, but "pt-BR" is not cut down to "pt" and
  // gets the English text, as do an unlisted code and an empty one.
  const Case cases[] = {
      {"it", "Aggiungi da Canali e notifiche"},
      {"fr", "Ajouter depuis Canaux et notifications"},
      {"de", "Über Kanäle & Benachrichtigungen hinzufügen"},
      {"es", "Añadir desde Canales y notificaciones"},
      {"zh", "从渠道与通知中添加"},
      {"ja", "チャネルと通知から追加"},
      {"pt", "Adicionar em Canais e notificações"},
      {"ko", "채널 및 알림에서 추가"},
      {"ru", "Добавить в разделе «Каналы и уведомления»"},
      {"ar", "أضف من القنوات والإشعارات"},
      {"en", "Add from Channels & Notifications"},
      {"nl", "Add from Channels & Notifications"},
      {"", "Add from Channels & Notifications"},
      {"pt-BR", "Add from Channels & Notifications"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recoveryAddViaChannelsLabel(QString::fromLatin1(c.code)), QString::fromUtf8(c.text)) << c.code;
  }
}

TEST(ProfilePageRules, TheExportSnackIsTheReadyTextUnlessPackagesWereSkipped) {
  const ZelvaneLocalizations texts = english();
  VaultExportArtifact artifact;
  // Three assets and a message: the text counts the assets.
  artifact.exportedCount = 4;
  artifact.exportedAssetCount = 3;
  artifact.exportedMessageCount = 1;
  // skippedCount still has its default here, and the ready text comes back unchanged.
  EXPECT_EQ(profileExportSnackText(texts, artifact, QStringLiteral("READY")), QStringLiteral("READY"));
  artifact.skippedCount = 2;
  // With 2 skipped the ready text is dropped. The sentence says 3 and not 4, which tells
  // exportedAssetCount apart from exportedCount.
  EXPECT_EQ(profileExportSnackText(texts, artifact, QStringLiteral("READY")),
            QStringLiteral("Vault export is partial: 3 assets ready, skipped packages: 2."));
}

}  // namespace
}  // namespace zelvane
