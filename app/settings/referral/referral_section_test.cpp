// The referral section on virtual time over the real device-bound runtime,
// the real API client (its transport answers with the test's literal lines)
// and the real pending-code store; the clipboard and the share sheet are fakes.
#include "app/settings/referral/referral_section.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/sharing/clipboard_fake.h"
#include "app/platform/sharing/share_sheet_fake.h"
#include "app/settings/referral/referral_section_rig_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

using Fixture = test::ReferralSectionRig;
using test::kAppliedLocked;
using test::kAppliedOpen;
using test::kGet;
using test::kNoInvite;
using test::kOwnInvite;
using test::kPost;
using test::kPut;

// Each case gets its own fixture, so a request or error left by one code cannot colour the next.
// For "abcd-23 45" the dash and the blank are dropped and the letters raised, which leaves
// ABCD2345.
TEST(ReferralSection, TypedCodesAreNormalisedOrRefusedByTheFieldWithTheirFault) {
  const QString characters = QStringLiteral("Use only the digits 2 to 9 and the letters A to Z without I and O.");
  const QString length = QStringLiteral("The code has 8 characters.");
  struct Case {
    const char* typed;
    std::optional<std::string> sent;  // none: nothing is sent
    QString error;
  };
  // Some rows isolate one rule: ZZZZ1234 has the right length, so only its digit one can be at
  // fault. ABC1 breaks both rules and pins their order, because the character fault is the one
  // reported.
  const Case cases[] = {
      {"abcd-23 45", "ABCD2345", {}},  // lower case, a dash and a blank inside
      {"  wxyz2345 ", "WXYZ2345", {}},
      {"ABCD2340", std::nullopt, characters},  // the digit zero
      {"ZZZZ1234", std::nullopt, characters},  // the digit one, eight characters
      {"ABCDI345", std::nullopt, characters},  // the letter I
      {"abcdo345", std::nullopt, characters},  // the letter O, typed in lower case
      {"ABCD#345", std::nullopt, characters},  // a sign
      {"ABC1", std::nullopt, characters},      // a character not allowed is told before the length
      {"ABCD234", std::nullopt, length},       // seven characters
      {"ABCD23456", std::nullopt, length},     // nine characters
      {"   ", std::nullopt, {}},               // a blank field sends nothing
      {"", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Fixture f;
    f.open(kNoInvite);
    ASSERT_TRUE(f.section->shown());
    // An accepted code uses up two answers in this order: the one to the PUT, then the state read
    // again. For a refused code none is queued, since only the opening GET may be sent.
    if (c.sent) {
      f.server->answer(200, "{}");
      f.server->answer(200, kAppliedOpen);
    }
    f.apply(QString::fromUtf8(c.typed));
    // Accepted and blank input both expect the default empty QString, so a blank field is ignored
    // without an error.
    EXPECT_EQ(f.section->codeError(), c.error);
    if (c.sent) {
      EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kPut, kGet}));
      // Bodies are indexed like the requests: entry 0 belongs to the opening GET and entry 1 to
      // the PUT.
      EXPECT_EQ(f.server->requestBodies()[1], R"({"code":")" + *c.sent + R"("})");
    } else {
      EXPECT_EQ(f.requests(), std::vector<std::string>{kGet});
    }
  }
}

TEST(ReferralSection, AnAcceptedCodeClearsThePendingOneAndShowsTheStateReadAfter) {
  Fixture f;
  f.open(kNoInvite);
  // The pending code is saved after the opening load and differs from the one typed later. Its
  // removal thus shows that acceptance clears the store even when the two codes do not match.
  f.pend("QRST2345");
  ASSERT_EQ(f.pending(), (PendingReferralCode{"QRST2345", false}));
  f.server->answer(200, "{}");
  f.server->answer(200, kAppliedOpen);
  f.apply(QStringLiteral("abcd2345"));
  EXPECT_EQ(f.pending(), std::nullopt);
  // The code was typed in lower case, yet the field ends up with the capitals that the state read
  // afterwards also holds.
  EXPECT_EQ(f.section->codeText(), QStringLiteral("ABCD2345"));
  EXPECT_EQ(f.section->issue(), std::nullopt);
  EXPECT_FALSE(f.section->busy());
  // kAppliedOpen carries an unlocked attribution, so the owner can still replace the applied code.
  EXPECT_TRUE(f.section->showsCodeForm());
  // The owner is told; an edit of the field, or the next load, takes the word away.
  EXPECT_EQ(f.section->appliedText(), QStringLiteral("Invite code applied."));
  // Dropping one character is enough: the word goes with the edit itself, before anything is
  // submitted or checked.
  f.section->setCodeText(QStringLiteral("ABCD234"));
  EXPECT_EQ(f.section->appliedText(), QString());
}

TEST(ReferralSection, ASubmissionRunsInThePendingStoresQueueForItsGenerationSessionAndUser) {
  Fixture f;
  f.open(kNoInvite);
  // The key is made from the rig's own generation, session and user, so finding a submission under
  // it proves that the section registered with the same three values.
  const ReferralSubmissionKey key{f.generation, f.rig.initial->sessionId(), f.rig.initial->userId()};
  // The five-second delay holds the PUT open past the one-second settle below, so the busy state
  // and the queued submission can be seen. The later ten seconds cover the rest of the wait and
  // the read that follows.
  f.server->answer(200, "{}", 5s);
  f.server->answer(200, kAppliedOpen);
  f.section->setCodeText(QStringLiteral("ABCD2345"));
  f.section->applyCode();
  f.settle();
  EXPECT_TRUE(f.section->busy());
  EXPECT_TRUE(f.codes.hasSubmissionFor(key));
  // A second press while busy sends nothing more.
  f.section->applyCode();
  f.settle(10s);
  EXPECT_FALSE(f.codes.hasSubmissionFor(key));
  // A single PUT in the list shows that the second press was swallowed, not queued for later.
  EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kPut, kGet}));
  EXPECT_FALSE(f.section->busy());
}

// The error name in the body decides the issue, not the status alone: a 400 with referral_code_own
// names the owner's code, while a 400 with bad_request falls back to loadFailed like a 500.
TEST(ReferralSection, TheServersRefusalsNameTheirIssue) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::optional<ReferralIssue> issue;
    QString text;
  };
  const Case cases[] = {
      {"unknown", 400, R"({"error":"referral_code_unknown"})", ReferralIssue::unknownCode,
       QStringLiteral("Code not recognized.")},
      {"invalid", 400, R"({"error":"referral_code_invalid"})", ReferralIssue::unknownCode,
       QStringLiteral("Code not recognized.")},
      {"own", 400, R"({"error":"referral_code_own"})", ReferralIssue::ownCode,
       QStringLiteral("You cannot use your own code.")},
      {"another 400", 400, R"({"error":"bad_request"})", ReferralIssue::loadFailed,
       QStringLiteral("Could not load invites. Try again.")},
      {"server error", 500, R"({"error":"internal"})", ReferralIssue::loadFailed,
       QStringLiteral("Could not load invites. Try again.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.open(kNoInvite);
    f.server->answer(c.status, c.body);
    f.apply(QStringLiteral("ABCD2345"));
    EXPECT_EQ(f.section->issue(), c.issue);
    EXPECT_EQ(f.section->issueText(), c.text);
    EXPECT_EQ(f.section->showsRetry(), c.issue == ReferralIssue::loadFailed);
    EXPECT_EQ(f.section->appliedText(), QString());
    EXPECT_TRUE(f.section->shown());
    EXPECT_FALSE(f.section->busy());
    // These refusals end the change without a second GET, unlike a lock, which has the state read
    // again.
    EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kPut}));
  }
}

// A load normally puts the attribution's code in the field, or empties it when there is none.
// After a failure that says nothing about the code, the typed text has to survive that step so the
// owner need not enter it again.
TEST(ReferralSection, AnUnrecognisedFailureKeepsTheTypedCodeAcrossTheNextLoad) {
  for (const bool recognised : {false, true}) {
    SCOPED_TRACE(recognised ? "recognised refusal" : "server error");
    Fixture f;
    f.open(kNoInvite);
    f.server->answer(recognised ? 400 : 500, recognised ? R"({"error":"referral_code_unknown"})" : "{}");
    f.apply(QStringLiteral("ABCD2345"));
    // Try again reads a state without an attribution.
    f.server->answer(200, kNoInvite);
    // In the recognised case the view shows no retry button, but the method can still be called
    // and serves here as a plain reload.
    f.section->retry();
    f.settle();
    EXPECT_EQ(f.section->issue(), std::nullopt);
    // The state read has no attribution, so ABCD2345 can only come from what was typed. A code the
    // server called unknown is not worth keeping, and the field is emptied.
    EXPECT_EQ(f.section->codeText(), recognised ? QString() : QStringLiteral("ABCD2345"));
  }
}

TEST(ReferralSection, ALockedAttributionRefreshesTheStateAndShowsTheLockedCode) {
  for (const bool onboarding : {false, true}) {
    SCOPED_TRACE(onboarding ? "onboarding" : "profile");
    Fixture f;
    f.open(R"({"retail":true,"invited_count":0})", onboarding);
    // A lock is named in the "code" member beside a general "error", whereas the 400 refusals name
    // theirs in "error" itself.
    f.server->answer(409, R"({"error":"conflict","code":"referral_code_locked"})");
    f.server->answer(200, kAppliedLocked);
    // The typed QRST2345 differs from the ABCD2345 in the refreshed state, so the locked code
    // checked below must come from the server's answer and not from the field.
    f.apply(QStringLiteral("QRST2345"));
    EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kPut, kGet}));
    EXPECT_EQ(f.section->issue(), std::nullopt);
    EXPECT_FALSE(f.section->showsCodeForm());
    EXPECT_TRUE(f.section->showsLockedCode());
    EXPECT_EQ(f.section->lockedCode(), QStringLiteral("ABCD2345"));
    // In onboarding the section is gone once locked; on the profile of a retail account it stays.
    EXPECT_EQ(f.section->shown(), !onboarding);
  }
}

TEST(ReferralSection, ALockWithoutAnAppliedCodeToShowIsToldAsTheRefusal) {
  Fixture f;
  f.open(kOwnInvite);
  f.server->answer(409, R"({"error":"conflict","code":"referral_code_locked"})");
  // kOwnInvite has a code of the owner's but no attribution, so the refresh succeeds and still
  // leaves no locked code to display. The refusal then has to be reported as an issue, or the
  // press would seem to have done nothing.
  f.server->answer(200, kOwnInvite);
  f.apply(QStringLiteral("QRST2345"));
  EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kPut, kGet}));
  EXPECT_EQ(f.section->issue(), ReferralIssue::attributionClosed);
  EXPECT_EQ(f.section->issueText(),
            QStringLiteral("Invite codes can no longer be applied after identity verification."));
  EXPECT_FALSE(f.section->showsRetry());
  EXPECT_EQ(f.section->appliedText(), QString());
  EXPECT_TRUE(f.section->shown());
}

TEST(ReferralSection, AfterIdentityVerificationNoFieldIsOfferedAndTheSectionSaysWhy) {
  // The state read, and what shows once the account's identity is verified.
  struct Case {
    const char* state;
    bool closedShown;
  };
  // kAppliedOpen counts as closed too: its code is applied but not marked locked in the loaded
  // state, so showsLockedCode is false and the closed text takes over.
  for (const Case c :
       {Case{kNoInvite, true}, Case{kOwnInvite, true}, Case{kAppliedOpen, true}, Case{kAppliedLocked, false}}) {
    Fixture f;
    f.open(c.state);
    ASSERT_TRUE(f.section->shown()) << c.state;
    const bool formBefore = f.section->showsCodeForm();
    EXPECT_FALSE(f.section->showsCodeClosed()) << c.state;
    // Only the verification flag differs from the inputs the section was built with. The
    // generation is unchanged, so the loaded state is kept and no further answer is needed.
    ReferralSectionInputs verified = f.inputs();
    verified.identityVerified = true;
    f.section->setInputs(verified);
    EXPECT_FALSE(f.section->showsCodeForm()) << c.state;
    EXPECT_EQ(f.section->showsCodeClosed(), c.closedShown) << c.state;
    // The closed text appears in exactly those cases where the form stood before. With
    // kAppliedLocked there was no form to replace, as the locked code is shown instead.
    EXPECT_EQ(formBefore, c.closedShown) << c.state;
    EXPECT_EQ(f.section->closedText(),
              QStringLiteral("Invite codes can no longer be applied after identity verification."));
  }
}

TEST(ReferralSection, AFailedRefreshAfterALockShowsTheLoadIssue) {
  Fixture f;
  f.open(kNoInvite);
  f.server->answer(409, R"({"error":"conflict","code":"referral_code_locked"})");
  // The second answer goes to the refresh that the lock sets off. When it fails, nobody knows
  // whether a locked code exists, so the result is loadFailed with a retry and not
  // attributionClosed.
  f.server->answer(500, "{}");
  f.apply(QStringLiteral("QRST2345"));
  EXPECT_EQ(f.section->issue(), ReferralIssue::loadFailed);
  EXPECT_TRUE(f.section->showsCodeForm());  // the state loaded before stays shown
}

TEST(ReferralSection, ASignOutDuringARequestDropsItsResultAndLeavesTheSectionEmpty) {
  struct Case {
    const char* name;
    bool duringLoad;
  };
  for (const Case c : {Case{"load", true}, Case{"apply", false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.duringLoad) {
      f.server->answer(200, kAppliedOpen, 5s);
      // The section is built by hand because open() takes no delay for its answer, and here the
      // load must still be running when the sign-out happens.
      f.section = std::make_unique<ReferralSection>(f.inputs());
      f.settle();
      EXPECT_TRUE(f.section->busy());
    } else {
      f.open(kNoInvite);
      f.pend("QRST2345");
      // The late answer is a refusal that would set ownCode if it were taken, so the empty issue
      // checked below proves that it was dropped.
      f.server->answer(400, R"({"error":"referral_code_own"})", 5s);
      f.section->setCodeText(QStringLiteral("ABCD2345"));
      f.section->applyCode();
      f.settle();
    }
    // Nothing is called on the section here. It can learn of the change only through the
    // generation getter, which now returns 2 against the 1 it was built with.
    f.generation = 2;  // signed out
    f.settle(10s);
    // In the apply case a state had already been loaded, yet the section hides as soon as its
    // generation is out of date.
    EXPECT_FALSE(f.section->shown());
    EXPECT_EQ(f.section->issue(), std::nullopt);
    if (c.duringLoad) {
      EXPECT_EQ(f.section->state(), std::nullopt);
      EXPECT_EQ(f.section->codeText(), QString());
    } else {
      // A dropped submission must not touch the store: the earlier pending code is still there for
      // later use.
      EXPECT_EQ(f.pending(), (PendingReferralCode{"QRST2345", false}));
    }
  }
}

TEST(ReferralSection, ANewGenerationResetsTheSectionAndLoadsAgain) {
  Fixture f;
  f.open(kOwnInvite);
  f.section->copyLink();
  ASSERT_TRUE(f.section->copied());
  f.generation = 2;
  // The answer must be waiting before setInputs, since the changed generation makes it load
  // straight away.
  f.server->answer(200, kNoInvite);
  f.section->setInputs(f.inputs());
  f.settle();
  EXPECT_FALSE(f.section->copied());
  EXPECT_FALSE(f.section->showsOwnInvite());
  EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kGet}));
  // The same arguments while the session still resolves: nothing is read again.
  f.section->setInputs(f.inputs());
  f.settle();
  // The count stays at the two loads before, so rebuilding the view with equal arguments costs no
  // request.
  EXPECT_EQ(f.requests().size(), 2u);
}

TEST(ReferralSection, CreateYourLinkAsksForACodeAndShowsTheInvite) {
  Fixture f;
  // A retail account without a code has its own invite area but no link yet, which is the state in
  // which createLink is offered.
  f.open(R"({"retail":true,"invited_count":0})");
  ASSERT_TRUE(f.section->showsOwnInvite());
  EXPECT_FALSE(f.section->hasOwnCode());
  f.server->answer(200, R"({"code":"WXYZ2345"})");
  // The answer to the POST holds just the code. The count of 3 checked below comes from the state
  // read after it.
  f.server->answer(200, kOwnInvite);
  f.section->createLink();
  f.settle();
  EXPECT_EQ(f.requests(), (std::vector<std::string>{kGet, kPost, kGet}));
  EXPECT_EQ(f.section->ownCode(), QStringLiteral("WXYZ2345"));
  EXPECT_EQ(f.section->inviteLink(), QStringLiteral("https://app.zelvane.example/register?ref=WXYZ2345"));
  EXPECT_EQ(f.section->invitedCount(), QStringLiteral("3"));
}

// The count beside the app's dates has their digits: Latin ones, no grouping, in every language.
TEST(ReferralSection, TheInvitedCountHasLatinDigitsInEveryLanguage) {
  struct Case {
    const char* language;
    int invited;
    QString shown;
  };
  // 1234 is large enough to reveal a grouping mark, such as the point German would put after the
  // 1, and Arabic could bring in other digits.
  const Case cases[] = {
      {"ar", 1234, QStringLiteral("1234")}, {"ar", 7, QStringLiteral("7")}, {"en", 1234, QStringLiteral("1234")},
      {"de", 1234, QStringLiteral("1234")}, {"fr", 0, QStringLiteral("0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.invited));
    Fixture f;
    const std::string state = R"({"retail":true,"code":"WXYZ2345","invited_count":)" + std::to_string(c.invited) + "}";
    f.open(state.c_str());
    // The language changes after the load, and no second answer is queued: the count is formatted
    // from the state already held.
    f.section->setLocale(ZelvaneLocale(QString::fromLatin1(c.language)));
    EXPECT_EQ(f.section->invitedCount(), c.shown);
    // The range covers the ten Arabic-Indic digits, from U+0660 to U+0669.
    EXPECT_FALSE(f.section->invitedCount().contains(QRegularExpression(QStringLiteral("[\\x{0660}-\\x{0669}]"))));
  }
}

TEST(ReferralSection, CopyLinkPutsTheLinkOnTheClipboardUntilTheNextLoad) {
  Fixture f;
  f.open(kOwnInvite);
  EXPECT_EQ(f.section->copyLabel(), QStringLiteral("Copy link"));
  f.section->copyLink();
  EXPECT_EQ(f.clipboard.copies(), std::vector<std::string>{"https://app.zelvane.example/register?ref=WXYZ2345"});
  EXPECT_EQ(f.section->copyLabel(), QStringLiteral("Link copied"));
  f.server->answer(200, kOwnInvite);
  // Nothing has failed here; retry is used for its load, which turns the copied label off.
  f.section->retry();
  f.settle();
  EXPECT_EQ(f.section->copyLabel(), QStringLiteral("Copy link"));
  // A desktop without a clipboard: nothing was copied, so the label stays.
  f.clipboard.setUnavailable(true);
  f.section->copyLink();
  EXPECT_FALSE(f.section->copied());
}

TEST(ReferralSection, ShareWithoutAShareSheetCopiesTheLink) {
  struct Case {
    ShareSheetOutcome outcome;
    bool copies;
  };
  for (const Case c : {Case{ShareSheetOutcome::unavailable, true}, Case{ShareSheetOutcome::shared, false},
                       Case{ShareSheetOutcome::dismissed, false}}) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    Fixture f;
    f.open(kOwnInvite);
    // Copying first sets the copied flag and puts one entry on the clipboard. An unavailable sheet
    // then brings the total to 2, while shared and dismissed leave it at 1 and the flag off.
    f.section->copyLink();
    f.sheet.answer(c.outcome);
    f.section->shareLink();
    f.settle();
    ASSERT_EQ(f.sheet.offered().size(), 1u);
    // The sheet is offered the whole sentence with the link in it, while the clipboard fallback
    // takes the link.
    EXPECT_EQ(f.sheet.offered()[0].first, "Join me on Zelvane: https://app.zelvane.example/register?ref=WXYZ2345");
    EXPECT_EQ(f.clipboard.copies().size(), c.copies ? 2u : 1u);
    EXPECT_EQ(f.section->copied(), c.copies);  // Share turns the copied label off first
  }
}

TEST(ReferralSection, AFailedLoadShowsTryAgainAndTryAgainLoads) {
  Fixture f;
  // The status is 200, so it is the unreadable body that makes this load fail.
  f.open("not json");
  EXPECT_TRUE(f.section->shown());
  EXPECT_EQ(f.section->issue(), ReferralIssue::loadFailed);
  // With no state loaded there is nothing to decide the form by, so only the issue and its retry
  // are shown.
  EXPECT_FALSE(f.section->showsCodeForm());
  f.server->answer(200, kNoInvite);
  f.section->retry();
  f.settle();
  EXPECT_EQ(f.section->issue(), std::nullopt);
  EXPECT_TRUE(f.section->showsCodeForm());
}

TEST(ReferralSection, TheInviteLinkKeepsOnlyTheAddressOrigin) {
  EXPECT_EQ(referralInviteLink("https://app.zelvane.example/auth/callback", "ABCD2345"),
            "https://app.zelvane.example/register?ref=ABCD2345");
  // The scheme and the port belong to the origin and are kept. The closing slash of the address is
  // dropped with its path, so the link has no double slash.
  EXPECT_EQ(referralInviteLink("http://127.0.0.1:47110/", "ABCD2345"), "http://127.0.0.1:47110/register?ref=ABCD2345");
}

}  // namespace
}  // namespace zelvane
