// The support tickets page's controller against the fake app server over
// HTTP on 127.0.0.1: the length rules of a new ticket, the creation with its
// snack and the reload, the first five tracked tickets, a ticket read with
// its dialog (loading held while it is open), the silent first load, and the
// page's texts in each language (Italian for the others).
#include "app/settings/support/support_ticket_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/settings/support/support_ticket_section_rig_fake.h"

namespace zelvane {
namespace {

using test::SupportRig;
using Strings = std::vector<std::string>;

// The English failure and incomplete texts; a test that compares snacks with them has to open its
// section in English.
constexpr char kFailed[] = "Could not open the ticket. Try again.";
constexpr char kIncomplete[] = "Enter a ticket subject and details.";

// Reads one entry of a row or reply map as text; a key that is absent gives an empty string.
QString field(const QVariant& row, const char* name) { return row.toMap().value(QString::fromLatin1(name)).toString(); }

TEST(SupportTicketCopyTest, EnglishForEnTenLanguagesOfTheirOwnAndItalianForTheRest) {
  // The copy must name the code it was asked for; a language that fell through to the default
  // would answer "it".
  for (const char* code : {"en", "fr", "de", "es", "zh", "ja", "pt", "ko", "ru", "ar"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(SupportTicketCopy::fromLanguage(QString::fromLatin1(code)).languageCode.toStdString(), code);
  }
  // "EN" belongs here because codes are matched exactly, with no change of case, and "it" gets its
  // texts from the same default as "nl" and "sv".
  for (const char* code : {"nl", "it", "sv", "EN", ""}) {
    SCOPED_TRACE(code);
    const SupportTicketCopy copy = SupportTicketCopy::fromLanguage(QString::fromLatin1(code));
    EXPECT_EQ(copy.languageCode.toStdString(), "it");
    EXPECT_EQ(copy.pageTitle.toStdString(), "Supporto Zelvane");
  }
}

TEST(SupportTicketCopyTest, TheEnglishTextsAndTheCreatedSnack) {
  const SupportTicketCopy en = SupportTicketCopy::fromLanguage(QStringLiteral("en"));
  EXPECT_EQ(en.pageTitle.toStdString(), "Zelvane support");
  EXPECT_EQ(en.subjectHint.toStdString(), "Example: verification email not received");
  EXPECT_EQ(en.detailsHint.toStdString(), "Describe the issue without entering passwords or vault data.");
  EXPECT_EQ(en.noTickets.toStdString(), "No tracked tickets yet.");
  EXPECT_EQ(en.ticketIncomplete.toStdString(), kIncomplete);
  EXPECT_EQ(en.supportSessionUnavailable.toStdString(), "Zelvane session is not available.");
  EXPECT_EQ(en.ticketFailed.toStdString(), kFailed);
  // The display number brings its own "#", so the template adds none.
  EXPECT_EQ(en.createdSnack(QStringLiteral("#T-0042")).toStdString(), "Ticket #T-0042 opened.");
  // Only the first placeholder is replaced.
  SupportTicketCopy twice = en;
  // The template is changed on a copy, since the real English one is only checked with a single
  // number.
  twice.createdTemplate = QStringLiteral("{ticket} and {ticket}");
  EXPECT_EQ(twice.createdSnack(QStringLiteral("#T-0001")).toStdString(), "#T-0001 and {ticket}");
}

TEST(SupportTicketReplyTimeTest, LocalTimeWithMillisecondsAndMicrosecondsOnlyWhenNotZero) {
  const UtcInstant at = UtcInstant::fromMicroseconds(1772373909000000);  // 2026-03-01 14:05:09 UTC
  EXPECT_EQ(supportReplyTime(at, QTimeZone::utc()).toStdString(), "2026-03-01 14:05:09.000");
  // A fixed offset of 3600 seconds moves 14:05:09 to 15:05:09 whatever zone the test machine is
  // in.
  EXPECT_EQ(supportReplyTime(at, QTimeZone(3600)).toStdString(), "2026-03-01 15:05:09.000");
  // The last six digits, 123456 µs, split into 123 ms from QDateTime and 456 appended.
  EXPECT_EQ(supportReplyTime(UtcInstant::fromMicroseconds(1772373909123456), QTimeZone::utc()).toStdString(),
            "2026-03-01 14:05:09.123456");
  // Here 120000 µs is exactly 120 ms, so the remainder is zero and three digits stay.
  EXPECT_EQ(supportReplyTime(UtcInstant::fromMicroseconds(1772373909120000), QTimeZone::utc()).toStdString(),
            "2026-03-01 14:05:09.120");
}

TEST(SupportTicketSectionTest, ASubjectNeedsThreeCharactersAfterTrimmingAndTheDetailsSomeText) {
  struct Case {
    const char* subject;
    const char* details;
    bool accepted;
  };
  // "  ab  " trims to two characters and is refused. "été" is five bytes in UTF-8 but three UTF-16
  // units, so it just reaches the minimum. Details of blanks and a line break trim to nothing.
  for (const Case& c : {Case{"  ab  ", "Details", false}, Case{"abc", "Details", true}, Case{"abc", "   \n ", false},
                        Case{"", "Details", false}, Case{"été", "x", true}}) {
    SCOPED_TRACE(c.subject);
    // A new rig for each case restarts the server's numbering and the snack list, so an accepted
    // case can expect exactly "#T-0001" and one snack.
    SupportRig rig;
    SupportTicketSection& section = rig.open();
    section.setSubjectText(QString::fromUtf8(c.subject));
    section.setDetailsText(QString::fromUtf8(c.details));
    runToCompletion(section.submitTicket());
    // A refused ticket must be stopped before the network, so the request count is checked as well
    // as the snack.
    EXPECT_EQ(rig.requestsTo("POST", "/support/tickets"), c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(rig.snacks, Strings{"Ticket #T-0001 opened."});
    } else {
      EXPECT_EQ(rig.snacks, Strings{kIncomplete});
      EXPECT_EQ(section.subjectText().toStdString(), c.subject);  // the typed texts stay
    }
  }
}

TEST(SupportTicketSectionTest, ANewTicketIsSentTrimmedTheFieldsClearAndTheListReloads) {
  SupportRig rig;
  // The numbers given here don't advance the fake server's own count: the ticket created below is
  // still announced as "#T-0001".
  for (int n = 1; n <= 6; ++n) rig.add(n, "Older " + std::to_string(n));
  // The region is set so that the locale check below can tell "en" from a full "en-GB".
  SupportTicketSection& section = rig.open(ZelvaneLocale(QStringLiteral("en"), QStringLiteral("GB")));
  section.setSubjectText(QStringLiteral("  Code not received "));
  section.setDetailsText(QStringLiteral("\n The verification e-mail never came.  "));
  int resets = 0;
  QObject::connect(&section, &SupportTicketSection::textsReset, [&resets] { ++resets; });
  section.submit();
  // submit() runs up to its first suspension before it returns, so the flag is already set without
  // any event processing.
  EXPECT_TRUE(section.submitting());
  ASSERT_TRUE(test::settleUntil([&] { return !section.submitting(); }));

  // The server keeps its tickets oldest first, so the new one is at the back here, yet first in
  // the section's rows.
  const FakeSupportTicketRoutes::Ticket& made = rig.routes->tickets(rig.h->userId()).back();
  EXPECT_EQ(made.subject, "Code not received");
  EXPECT_EQ(made.body, "The verification e-mail never came.");
  EXPECT_EQ(made.locale, "en");  // the language code only
  EXPECT_EQ(rig.snacks, Strings{"Ticket #T-0001 opened."});
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(section.subjectText().isEmpty());
  EXPECT_TRUE(section.detailsText().isEmpty());
  // One request from the first load and one from the reload after the creation.
  EXPECT_EQ(rig.requestsTo("GET", "/support/tickets"), 2);
  // Six older tickets and the new one: tickets() is not cut to the five that rows() shows.
  ASSERT_EQ(section.tickets().size(), 7u);
  EXPECT_EQ(field(section.rows().at(0), "subtitle").toStdString(), "Code not received");
}

TEST(SupportTicketSectionTest, AFailedCreationKeepsTheTypedTexts) {
  SupportRig rig;
  SupportTicketSection& section = rig.open();
  section.setSubjectText(QStringLiteral("Code not received"));
  section.setDetailsText(QStringLiteral("Never came."));
  // The first of two failures: without a session the step ends with its own message instead of the
  // general one.
  rig.hasSession = false;
  runToCompletion(section.submitTicket());
  EXPECT_EQ(rig.snacks, Strings{"Zelvane session is not available."});
  rig.hasSession = true;
  // The user, session and device values stay the server's own and the expiry is an hour ahead, so
  // the token is the only thing wrong and the request fails at the server.
  rig.session.emplace(rig.h->userId(), rig.h->sessionId(), rig.h->deviceId(), rig.h->deviceGeneration(), "zelvane-api",
                      "not-the-servers-token", rig.h->clock->now() + Duration(std::chrono::hours(1)),
                      rig.h->clock->now() + Duration(std::chrono::hours(1)));
  runToCompletion(section.submitTicket());
  // The snack of the first failure is still in the list, so only the last one is compared.
  EXPECT_EQ(rig.snacks.back(), kFailed);
  EXPECT_EQ(section.subjectText().toStdString(), "Code not received");
  EXPECT_EQ(section.detailsText().toStdString(), "Never came.");
  EXPECT_FALSE(section.submitting());
}

TEST(SupportTicketSectionTest, TheListShowsTheFirstFiveTicketsInTheServersOrder) {
  SupportRig rig;
  // Without a number the rig gives the ticket no id either, which is what makes canOpen false
  // further down.
  rig.add(std::nullopt, std::nullopt);
  rig.add(7, "Seventh", {{"Zelvane support", "We are looking into it.", "2026-03-01T14:05:09.000Z"}});
  // Six more tickets make eight in all, so the five rows run from 13 down to 9.
  for (int n = 8; n <= 13; ++n) rig.add(n, "Ticket " + std::to_string(n));
  SupportTicketSection& section = rig.open();
  EXPECT_TRUE(rig.snacks.empty());
  ASSERT_EQ(section.tickets().size(), 8u);
  const QVariantList rows = section.rows();
  ASSERT_EQ(rows.size(), 5);
  // Newest first, as the server lists them.
  EXPECT_EQ(field(rows[0], "title").toStdString(), "#T-0013 · open");
  EXPECT_EQ(field(rows[4], "title").toStdString(), "#T-0009 · open");

  // The last two of the eight: number 7 with its latest reply, and the one without number or subject.
  rig.routes->tickets(rig.h->userId())
      .erase(rig.routes->tickets(rig.h->userId()).begin() + 2, rig.routes->tickets(rig.h->userId()).end());
  // The erase left the server's two oldest tickets, and newest first puts number 7 ahead of the
  // one without a number.
  runToCompletion(section.loadTickets());
  const QVariantList two = section.rows();
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(field(two[0], "title").toStdString(), "#T-0007 · open");
  EXPECT_EQ(field(two[0], "replyCount").toStdString(), "1");
  EXPECT_EQ(field(two[0], "latestReply").toStdString(), "We are looking into it.");
  // With no number to show, the display number falls back to the word "ticket".
  EXPECT_EQ(field(two[1], "title").toStdString(), "ticket · open");
  EXPECT_EQ(field(two[1], "subtitle").toStdString(), "No subject");
  EXPECT_EQ(field(two[1], "latestReply").toStdString(), "");
  EXPECT_EQ(field(two[1], "replyCount").toStdString(), "0");
  EXPECT_FALSE(two[1].toMap().value(QStringLiteral("canOpen")).toBool());
}

TEST(SupportTicketSectionTest, AReadShowsTheDialogAndHoldsLoadingUntilItCloses) {
  SupportRig rig;
  rig.add(
      7, "Seventh",
      {{"Owner", "Any news?", "2026-03-01T14:05:09.000Z"}, {"Zelvane support", "Fixed.", "2026-03-02T08:00:00.000Z"}});
  // Added last, so it is row 0 and number 7 becomes row 1.
  rig.add(std::nullopt, "Without id");
  SupportTicketSection& section = rig.open();
  ASSERT_EQ(section.rows().size(), 2);

  // A ticket without an id cannot be opened.
  section.openTicket(0);
  // The condition never holds, so this is a plain wait that gives a wrongly started read time to
  // show up.
  test::settleUntil([] { return false; }, 100);
  EXPECT_FALSE(section.loading());
  EXPECT_EQ(rig.requestsTo("GET", "/support/tickets/ticket-7"), 0);

  section.openTicket(1);
  ASSERT_TRUE(test::settleUntil([&] { return section.detailOpen(); }));
  // The server has already answered, so it is the open dialog alone that keeps loading set.
  EXPECT_TRUE(section.loading());
  const QVariantMap detail = section.detail();
  EXPECT_EQ(detail.value(QStringLiteral("title")).toString().toStdString(), "#T-0007 · open");
  EXPECT_EQ(detail.value(QStringLiteral("subject")).toString().toStdString(), "Seventh");
  EXPECT_EQ(detail.value(QStringLiteral("body")).toString().toStdString(), "The body of the request.");
  const QVariantList replies = detail.value(QStringLiteral("replies")).toList();
  ASSERT_EQ(replies.size(), 2);
  // The rig sets the reply zone to UTC, so the server's time appears unshifted.
  EXPECT_EQ(field(replies[0], "meta").toStdString(), "Owner · 2026-03-01 14:05:09.000");
  EXPECT_EQ(field(replies[1], "body").toStdString(), "Fixed.");

  section.closeDetails();
  // Closing resumes the suspended read, and loading drops only when that read has ended, hence the
  // wait.
  ASSERT_TRUE(test::settleUntil([&] { return !section.loading(); }));
  EXPECT_FALSE(section.detailOpen());
  EXPECT_TRUE(rig.snacks.empty());
}

TEST(SupportTicketSectionTest, TheFirstLoadIsSilentAndARefreshShowsItsFailure) {
  SupportRig rig;
  rig.add(1, "First");
  // Replaced before the section is opened, so that the very first load is the one the server
  // refuses.
  rig.session.emplace(rig.h->userId(), rig.h->sessionId(), rig.h->deviceId(), rig.h->deviceGeneration(), "zelvane-api",
                      "not-the-servers-token", rig.h->clock->now() + Duration(std::chrono::hours(1)),
                      rig.h->clock->now() + Duration(std::chrono::hours(1)));
  SupportTicketSection& section = rig.open();
  EXPECT_TRUE(rig.snacks.empty());
  EXPECT_TRUE(section.tickets().empty());
  // Called with its default of showing errors, the same load that failed silently now gives a
  // snack.
  runToCompletion(section.loadTickets());
  EXPECT_EQ(rig.snacks, Strings{kFailed});
  // Without a session a load stops quietly even when errors are shown.
  rig.hasSession = false;
  runToCompletion(section.loadTickets());
  // Still the one snack from before: the load without a session added none.
  EXPECT_EQ(rig.snacks, Strings{kFailed});
  EXPECT_FALSE(section.loading());
}

TEST(SupportTicketSectionTest, ADutchLocaleShowsTheItalianTexts) {
  SupportRig rig;
  SupportTicketSection& section = rig.open(ZelvaneLocale(QStringLiteral("nl")));
  EXPECT_EQ(section.texts().value(QStringLiteral("pageTitle")).toString().toStdString(), "Supporto Zelvane");
  EXPECT_EQ(section.texts().value(QStringLiteral("noTickets")).toString().toStdString(), "Nessun ticket seguito.");
  // Nothing was typed, so the length check answers at once; its snack shows that messages use the
  // Italian copy as well as the page texts.
  runToCompletion(section.submitTicket());
  EXPECT_EQ(rig.snacks, Strings{"Inserisci oggetto e dettagli del ticket."});
}

}  // namespace
}  // namespace zelvane
