// The verified channels page's controller against the fake app server over
// HTTP on 127.0.0.1: the silent first load and the refresh that shows its
// error, the e-mail verified with the code the server sent, the Telegram
// link (opened only when it is a safe https address) and its check, and the
// page's texts in each language.
#include "app/settings/channels/verified_channels_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/settings/channels/verified_channels_section_rig_fake.h"

namespace zelvane {
namespace {

using test::ChannelsRig;
using Strings = std::vector<std::string>;

// The English operationFailed text, which the controller tests below expect as a snack. The copy
// test compares it with the real copy, so a changed wording shows up there too.
constexpr char kOperationFailed[] = "Operation not completed. Check details and try again.";
// The invokable methods and pendingType work with int, while the awaitable steps take the enum.
constexpr int kEmail = static_cast<int>(NotificationChannelType::email);

// The match is exact: "EN" and "it-IT" get English, as neither case nor a region suffix is
// adjusted.
TEST(VerifiedChannelsCopyTest, EachLanguageHasItsCopyAndEveryOtherCodeGetsEnglish) {
  for (const char* code : {"it", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru", "ar"}) {
    SCOPED_TRACE(code);
    const VerifiedChannelsCopy copy = VerifiedChannelsCopy::fromLanguage(QString::fromLatin1(code));
    EXPECT_EQ(copy.languageCode.toStdString(), code);
    // Catches a language whose texts were left in English even though its code is set correctly.
    EXPECT_NE(copy.groupTitle, VerifiedChannelsCopy::fromLanguage(QStringLiteral("en")).groupTitle);
  }
  for (const char* code : {"en", "nl", "EN", "it-IT", ""}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(VerifiedChannelsCopy::fromLanguage(QString::fromLatin1(code)).languageCode.toStdString(), "en");
  }
}

// Fixes the wording that the section tests later compare their snacks with.
TEST(VerifiedChannelsCopyTest, TheEnglishTextsAndTheVerifiedPillsOfEachForm) {
  const VerifiedChannelsCopy en = VerifiedChannelsCopy::fromLanguage(QStringLiteral("en"));
  EXPECT_EQ(en.groupTitle.toStdString(), "Alerts and delivery");
  EXPECT_EQ(en.introText.toStdString(),
            "Primary email is active by default for Notifications, Recovery, and Heartbeat checks.");
  EXPECT_EQ(en.telegramInstructions.toStdString(),
            "Open Telegram, press Start in the Zelvane bot, then come back here to check the connection.");
  EXPECT_EQ(en.sessionUnavailable.toStdString(), "Zelvane session is not available.");
  EXPECT_EQ(en.destinationRequired.toStdString(), "Enter a destination.");
  EXPECT_EQ(en.destinationAndCodeRequired.toStdString(), "Enter destination and OTP code.");
  EXPECT_EQ(en.otpSent.toStdString(), "OTP sent. Check the selected channel.");
  EXPECT_EQ(en.channelVerified.toStdString(), "Channel verified.");
  EXPECT_EQ(en.telegramOpened.toStdString(), "Telegram opened. Press Start in the Zelvane bot.");
  EXPECT_EQ(en.telegramLinked.toStdString(), "Telegram linked and active.");
  EXPECT_EQ(en.telegramNotFound.toStdString(), "Connection not found. Press Start in the bot and try again.");
  EXPECT_EQ(en.operationFailed.toStdString(), kOperationFailed);
  EXPECT_EQ(en.sending.toStdString(), "Sending...");

  struct Case {
    const char* language;
    int count;
    const char* badge;
  };
  // Covers one and several where the word changes, as in "1 verificato" and "2 verificati", and
  // zero in English. In the Arabic string the count comes after the word.
  for (const Case& c : {Case{"en", 2, "2 verified"}, Case{"en", 0, "0 verified"}, Case{"es", 2, "2 verificados"},
                        Case{"pt", 3, "3 verificados"}, Case{"it", 1, "1 verificato"}, Case{"it", 2, "2 verificati"},
                        Case{"fr", 1, "1 vérifié"}, Case{"fr", 5, "5 vérifiés"}, Case{"es", 1, "1 verificado"},
                        Case{"ar", 2, "موثّقة 2"}}) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(VerifiedChannelsCopy::fromLanguage(QString::fromLatin1(c.language)).verifiedBadge(c.count).toStdString(),
              c.badge);
  }
}

// Each refused link breaks a rule of isSafeChannelLink: another scheme, user information, no host,
// or no absolute address at all. An explicit port is allowed, and the upper-case link passes
// because QUrl lowers the scheme.
TEST(VerifiedChannelsLinkTest, OnlyAnAbsoluteHttpsAddressWithAHostAndNoUserInformationIsSafe) {
  struct Case {
    const char* link;
    bool safe;
  };
  for (const Case& c :
       {Case{"https://t.me/ZelvaneBot?start=abc", true}, Case{"https://t.me:443/bot", true},
        Case{"http://t.me/ZelvaneBot?start=abc", false}, Case{"tg://resolve?domain=ZelvaneBot", false},
        Case{"https://user@t.me/ZelvaneBot", false}, Case{"https://user:pw@t.me/bot", false},
        Case{"https:///path-only", false}, Case{"/v1/telegram", false}, Case{"file:///etc/passwd", false},
        Case{"javascript:alert(1)", false}, Case{"", false}, Case{"HTTPS://T.ME/bot", true}}) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(isSafeChannelLink(QString::fromLatin1(c.link)), c.safe);
  }
}

TEST(VerifiedChannelsReplaceTest, AChannelReplacesEveryEntryOfItsTypeInPlaceOrIsAppended) {
  const NotificationChannel email{NotificationChannelType::email, "a@example.com", false, "pending"};
  const NotificationChannel telegram{NotificationChannelType::telegram, "@me", true, "verified"};
  const NotificationChannel verified{NotificationChannelType::email, "a@example.com", true, "verified"};
  // Both email entries are replaced and telegram keeps its place between them, so a duplicate
  // cannot leave an outdated state behind.
  EXPECT_EQ(replaceChannel({email, telegram, email}, verified),
            (std::vector<NotificationChannel>{verified, telegram, verified}));
  // No entry has the type, so the channel goes to the end.
  EXPECT_EQ(replaceChannel({telegram}, verified), (std::vector<NotificationChannel>{telegram, verified}));
}

// The two subtitles reach "Not configured" by different ways: email has no entry at all, while
// telegram has one with an empty destination.
TEST(VerifiedChannelsSectionTest, WithoutChannelsNothingIsVerifiedAndBothEditorsAreNotConfigured) {
  ChannelsRig rig;
  // Enabled but not verified does not count.
  rig.add("telegram", "", true, "pending");
  VerifiedChannelsSection& section = rig.open();
  // Opening the page makes exactly one request for the list.
  EXPECT_EQ(rig.requestsTo("GET", "/notification-channels"), 1);
  EXPECT_TRUE(rig.h->lastProofVerified());
  EXPECT_EQ(section.verifiedBadge().toStdString(), "0 verified");
  EXPECT_EQ(section.emailSubtitle().toStdString(), "Not configured");
  EXPECT_EQ(section.telegramSubtitle().toStdString(), "Not configured");
  EXPECT_FALSE(section.emailVerified());
  EXPECT_FALSE(section.telegramVerified());
  EXPECT_TRUE(rig.snacks.empty());
}

// Both ways a load can fail, without a session and with an answer that cannot be read, must stay
// silent at first and speak on refresh.
TEST(VerifiedChannelsSectionTest, TheFirstLoadIsSilentAndTheRefreshShowsItsError) {
  struct Case {
    const char* name;
    bool session;
    const char* refreshSnack;
  };
  for (const Case& c : {Case{"no session", false, "Zelvane session is not available."},
                        Case{"an unknown channel type in the answer", true, kOperationFailed}}) {
    SCOPED_TRACE(c.name);
    ChannelsRig rig;
    // Set before the section opens, so that the first load already runs without a session.
    rig.hasSession = c.session;
    rig.add("email", "second@example.com", true, "verified");
    // One unknown type makes the whole answer fail: the valid email entry beside it does not reach
    // the list either, which is why channels() is expected to be empty.
    if (c.session) rig.add("pigeon", "loft 3", true, "verified");
    VerifiedChannelsSection& section = rig.open();
    EXPECT_FALSE(section.loading());
    EXPECT_TRUE(rig.snacks.empty());
    EXPECT_TRUE(section.channels().empty());

    runToCompletion(section.loadChannels());
    // Compares the whole list of snacks, so it also proves that the first load added none.
    EXPECT_EQ(rig.snacks, Strings{c.refreshSnack});
    EXPECT_FALSE(section.loading());
  }
}

TEST(VerifiedChannelsSectionTest, AFailedRefreshKeepsTheList) {
  ChannelsRig rig;
  rig.add("email", "second@example.com", true, "verified");
  VerifiedChannelsSection& section = rig.open();
  ASSERT_EQ(section.channels().size(), 1u);
  EXPECT_EQ(section.verifiedBadge().toStdString(), "1 verified");
  // Added only after a good first load, so the refresh fails while the section already holds an
  // entry.
  rig.add("pigeon", "loft 3", true, "verified");
  runToCompletion(section.loadChannels());
  EXPECT_EQ(rig.snacks, Strings{kOperationFailed});
  // The subtitle still comes from the first load, because a failed call never assigns the list.
  EXPECT_EQ(section.emailSubtitle().toStdString(), "second@example.com");
}

// Follows one address through every stage in order: blank destination, code sent, blank code,
// wrong code, right code. Each stage builds on the texts and the list the one before left behind.
TEST(VerifiedChannelsSectionTest, TheSecondEmailIsVerifiedWithTheCodeTheServerSent) {
  ChannelsRig rig;
  // The country is given so that the request body can show the joined tag "en-GB".
  VerifiedChannelsSection& section = rig.open(ZelvaneLocale(QStringLiteral("en"), QStringLiteral("GB")));

  // Blanks only: nothing is sent and no type becomes pending.
  section.setDestinationText(kEmail, QStringLiteral("   "));
  runToCompletion(section.startOtp(NotificationChannelType::email));
  EXPECT_EQ(rig.snacks, Strings{"Enter a destination."});
  EXPECT_EQ(rig.requestsTo("POST", "/notification-channels/otp/start"), 0);

  section.setDestinationText(kEmail, QStringLiteral("  second@example.com "));
  // Goes through the view's action instead of the awaitable step, so the pending type can be seen
  // while the request is still running.
  section.sendCode(kEmail);
  EXPECT_EQ(section.pendingType(), kEmail);
  // Pending ends after the operation has shown its snack and updated the list, so both can be
  // checked right after this wait.
  ASSERT_TRUE(test::settleUntil([&] { return section.pendingType() == -1; }));
  EXPECT_EQ(rig.snacks.back(), "OTP sent. Check the selected channel.");
  // The blanks typed around the address are gone from the request, though the field itself keeps
  // them, as a later check shows.
  EXPECT_EQ(rig.lastBody(),
            (Json{{"channel_type", "email"}, {"destination", "second@example.com"}, {"locale", "en-GB"}}));
  EXPECT_EQ(section.emailSubtitle().toStdString(), "second@example.com");
  // The channel is in the list with its destination, but sending a code does not verify it.
  EXPECT_FALSE(section.emailVerified());
  ASSERT_EQ(rig.codes.size(), 1u);

  // A code of blanks is refused before any request.
  section.setCodeText(kEmail, QStringLiteral("  "));
  runToCompletion(section.confirmOtp(NotificationChannelType::email));
  EXPECT_EQ(rig.snacks.back(), "Enter destination and OTP code.");
  EXPECT_EQ(rig.requestsTo("POST", "/notification-channels/otp/confirm"), 0);

  // A wrong code fails and both texts stay.
  section.setCodeText(kEmail, QStringLiteral("000000"));
  runToCompletion(section.confirmOtp(NotificationChannelType::email));
  EXPECT_EQ(rig.snacks.back(), kOperationFailed);
  EXPECT_EQ(section.codeText(kEmail).toStdString(), "000000");
  // The destination comes back exactly as typed, blanks included, since steps trim a copy and not
  // the field.
  EXPECT_EQ(section.destinationText(kEmail).toStdString(), "  second@example.com ");
  EXPECT_FALSE(section.emailVerified());

  int resets = 0;
  // Connected after the failed attempt, so the counter covers only the confirmation that succeeds.
  QObject::connect(&section, &VerifiedChannelsSection::textsReset, [&resets] { ++resets; });
  // The blanks around the real code test the trimming; the request below must carry the bare code.
  section.setCodeText(kEmail, QString::fromStdString(" " + rig.codes[0] + " "));
  runToCompletion(section.confirmOtp(NotificationChannelType::email));
  EXPECT_EQ(rig.snacks.back(), "Channel verified.");
  EXPECT_EQ(rig.lastBody()["otp"], rig.codes[0]);
  EXPECT_EQ(section.codeText(kEmail).toStdString(), "");
  // One signal for one cleared code. Without it the view would go on showing the confirmed code.
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(section.emailVerified());
  EXPECT_EQ(section.verifiedBadge().toStdString(), "1 verified");
  EXPECT_EQ(section.pendingType(), -1);
}

// Takes the order an owner would: a check that is too early, opening the link, pressing Start,
// then a check that succeeds.
TEST(VerifiedChannelsSectionTest, TelegramIsFoundOnlyAfterStartWasPressedInTheBot) {
  ChannelsRig rig;
  VerifiedChannelsSection& section = rig.open();

  runToCompletion(section.syncTelegramLink());
  // The check has its own failure text in place of the general one, since the likely remedy is to
  // press Start.
  EXPECT_EQ(rig.snacks, Strings{"Connection not found. Press Start in the bot and try again."});
  EXPECT_FALSE(section.telegramVerified());

  runToCompletion(section.startTelegramLink());
  EXPECT_EQ(rig.snacks.back(), "Telegram opened. Press Start in the Zelvane bot.");
  // The fake launcher records the address it was given, so no real program is started.
  ASSERT_EQ(rig.launcher.opened().size(), 1u);
  EXPECT_EQ(rig.launcher.opened()[0].scheme().toStdString(), "https");
  EXPECT_EQ(rig.launcher.opened()[0].host().toStdString(), "t.me");

  // Plays the owner's part in the bot. Opening the link alone does not link the chat on the
  // server.
  rig.routes->pressStart(rig.h->userId());
  runToCompletion(section.syncTelegramLink());
  EXPECT_EQ(rig.snacks.back(), "Telegram linked and active.");
  EXPECT_TRUE(section.telegramVerified());
  EXPECT_EQ(section.telegramSubtitle().toStdString(), "@zelvane_owner");
  EXPECT_EQ(section.verifiedBadge().toStdString(), "1 verified");
  EXPECT_EQ(section.pendingType(), -1);
}

// Every case ends in the same snack, so the count of recorded openings tells the causes apart: 0
// when the link was refused before the launcher, 1 when the launcher was asked and declined or
// threw.
TEST(VerifiedChannelsSectionTest, AnUnsafeOrUnopenedTelegramLinkEndsInOperationFailed) {
  struct Case {
    const char* name;
    const char* link;
    bool launcherTakes;
    bool launcherThrows;
    std::size_t opened;
  };
  for (const Case& c : {Case{"plain http", "http://t.me/ZelvaneBot?start=x", true, false, 0},
                        Case{"user information", "https://owner@evil.example/t", true, false, 0},
                        Case{"another scheme", "tg://resolve?domain=ZelvaneBot", true, false, 0},
                        Case{"the launcher refuses", "https://t.me/ZelvaneBot?start=x", false, false, 1},
                        Case{"the launcher throws", "https://t.me/ZelvaneBot?start=x", true, true, 1}}) {
    SCOPED_TRACE(c.name);
    ChannelsRig rig;
    // Makes the server answer with this link, so the check runs on the same path as for a real
    // one.
    rig.routes->deepLink = c.link;
    rig.launcher.answer(c.launcherTakes);
    rig.launcher.fail(c.launcherThrows);
    VerifiedChannelsSection& section = rig.open();
    runToCompletion(section.startTelegramLink());
    EXPECT_EQ(rig.snacks, Strings{kOperationFailed});
    EXPECT_EQ(rig.launcher.opened().size(), c.opened);
    // Pending must end even after an exception from the launcher, or the buttons of this type
    // would stay disabled.
    EXPECT_EQ(section.pendingType(), -1);
  }
}

// Covers the four operations that go through runOperation.
TEST(VerifiedChannelsSectionTest, WithoutASessionEveryActionSaysSoAndSendsNothing) {
  ChannelsRig rig;
  VerifiedChannelsSection& section = rig.open();
  // Removed only after the first load, which is why exactly one request is counted at the end.
  rig.hasSession = false;
  // Both fields must be filled. With an empty one, startOtp and confirmOtp would stop at their own
  // input checks and never get to look for a session.
  section.setDestinationText(kEmail, QStringLiteral("second@example.com"));
  section.setCodeText(kEmail, QStringLiteral("123456"));
  runToCompletion(section.startOtp(NotificationChannelType::email));
  runToCompletion(section.confirmOtp(NotificationChannelType::email));
  runToCompletion(section.startTelegramLink());
  runToCompletion(section.syncTelegramLink());
  // Parentheses select the vector constructor that takes a count and a value, giving four equal
  // texts, one for each action.
  EXPECT_EQ(rig.snacks, Strings(4, "Zelvane session is not available."));
  EXPECT_EQ(rig.h->requestCount(), 1u);  // the first load only
  EXPECT_TRUE(rig.launcher.opened().empty());
}

// The badge is built from the list and the current copy on each read, so a new language shows up
// without another load: "1 verified" becomes the Arabic form with the same count.
TEST(VerifiedChannelsSectionTest, TheTextsFollowTheLanguageTheOwnerPicks) {
  ChannelsRig rig;
  rig.add("email", "second@example.com", true, "verified");
  VerifiedChannelsSection& section = rig.open();
  EXPECT_EQ(section.verifiedBadge().toStdString(), "1 verified");
  section.setLocale(ZelvaneLocale(QStringLiteral("ar")));
  EXPECT_TRUE(section.rightToLeft());
  EXPECT_EQ(section.verifiedBadge().toStdString(), "موثّقة 1");
  EXPECT_EQ(section.texts().value(QStringLiteral("groupTitle")).toString().toStdString(), "التنبيهات والتسليم");
  // Dutch has no copy of its own, so the texts return to English from Arabic.
  section.setLocale(ZelvaneLocale(QStringLiteral("nl")));
  EXPECT_EQ(section.texts().value(QStringLiteral("groupTitle")).toString().toStdString(), "Alerts and delivery");
}

// Disposal falls between sending the request and its answer, the case the mounted checks after
// each await are there for.
TEST(VerifiedChannelsSectionTest, ASectionDisposedWhileARequestRunsChangesNothing) {
  ChannelsRig rig;
  VerifiedChannelsSection& section = rig.open();
  section.setDestinationText(kEmail, QStringLiteral("second@example.com"));
  section.sendCode(kEmail);
  section.dispose();
  // Proves that the request did reach the server, so the empty results below are not due to a
  // request that was never sent.
  ASSERT_TRUE(test::settleUntil([&] { return rig.codes.size() == 1; }));
  // The condition is never true, so the wait runs to its limit.
  test::settleUntil([] { return false; }, 300);  // let the answer arrive
  EXPECT_TRUE(rig.snacks.empty());
  // The pending type keeps its value because nothing is written after disposal, not even the reset
  // that normally ends an operation.
  EXPECT_EQ(section.pendingType(), kEmail);
  // The answer carried a channel, but the operation returned before adding it to the list.
  EXPECT_TRUE(section.channels().empty());
}

}  // namespace
}  // namespace zelvane
