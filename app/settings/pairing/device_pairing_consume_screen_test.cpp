// The new device's pairing screen over scripted root callbacks on virtual
// time: the preparation (completion request first), the pasted
// authorization and its code requirement, the local refusals that never
// reach the root, the completion with its device record and on-paired step,
// the server's refusals and their texts, the invalidations, and the texts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/settings/pairing/device_pairing_consume_screen_fake.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using namespace test;
using std::chrono::seconds;
using Harness = DevicePairingConsumeHarness;

// Walks one screen through its life: prepare, show, copy, regenerate, close. The screen is built
// directly instead of through open(), because open() returns with the preparation already finished
// and the preparing state could not be seen.
TEST(DevicePairingConsumeScreenTest, AskForACompletionRequestFirstThenShowsTheCandidateWithItsLocalExpiry) {
  ScopedTimeZone zone("Europe/Rome");
  Harness h;
  h.screen = std::make_unique<DevicePairingConsumeScreen>(h.inputs());
  EXPECT_TRUE(h.screen->preparing());
  EXPECT_FALSE(h.screen->canComplete());
  EXPECT_FALSE(h.screen->canRegenerate());
  // Nothing moves on the virtual time until this call, so the three checks above see the screen
  // before any root callback has answered.
  h.scheduler.runUntilIdle();
  DevicePairingConsumeScreen& screen = *h.screen;
  // The order matters: the root is asked for a completion request first, and the candidate is made
  // only because that answer was empty. With a completion request at hand the second call does not
  // happen.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"completion", "candidate"}));
  EXPECT_FALSE(screen.preparing());
  EXPECT_EQ(screen.requestPayload().toStdString(), h.candidateNumber(1).encodedPayload());
  // 10:10 UTC is 11:10 in Rome in winter.
  EXPECT_EQ(screen.requestExpiry(), QStringLiteral("Expires at 11:10"));
  EXPECT_TRUE(screen.showsRequest());
  EXPECT_TRUE(screen.canComplete());
  EXPECT_EQ(screen.completionCodeInstruction(), QString());

  screen.copyRequest();
  EXPECT_EQ(h.clipboard->copies(), std::vector<std::string>{h.candidateNumber(1).encodedPayload()});

  // "Generate a new request" hands the shown payload to the discard first.
  screen.regenerate();
  EXPECT_TRUE(screen.preparing());
  EXPECT_EQ(h.discarded, std::vector<std::string>{h.candidateNumber(1).encodedPayload()});
  // The discard was checked before this line, so it does not wait for the new preparation: the old
  // request is given up even if the new one fails.
  h.scheduler.runUntilIdle();
  EXPECT_EQ(screen.requestPayload().toStdString(), h.candidateNumber(2).encodedPayload());
  // Leaving the screen hands over the request shown then.
  h.screen.reset();
  // Looks at the last entry only, because the list still holds candidate 1 from the regeneration.
  // The reference `screen` dangles after the reset and must not be used here.
  EXPECT_EQ(h.discarded.back(), h.candidateNumber(2).encodedPayload());
}

// Two different causes, an exception from the root and a request already past its expiry when it
// arrives, have to end in the same state: no payload, one error text, and regeneration as the way
// out.
TEST(DevicePairingConsumeScreenTest, APreparationThatFailsOrYieldsAnExpiredRequestShowsRequestFailed) {
  for (const bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired" : "failed");
    Harness h(expired ? 1 : 600);  // expires one second after the start; prepared after two
    // The expired case leaves the root working, so the refusal there comes from the screen
    // comparing the expiry with the clock: a lifetime of 1 second is over when the preparation
    // ends at 2 seconds.
    if (!expired) h.prepareFailure = std::make_exception_ptr(StateError("no hosted session"));
    DevicePairingConsumeScreen& screen = h.open();
    EXPECT_FALSE(screen.preparing());
    EXPECT_EQ(screen.errorText(), text(english().requestFailed));
    EXPECT_EQ(screen.requestPayload(), QString());
    EXPECT_FALSE(screen.showsRequest());
    EXPECT_FALSE(screen.canComplete());
    // Regeneration must stay open although completion is closed, otherwise a failed preparation
    // would leave the user with nothing to press.
    EXPECT_TRUE(screen.canRegenerate());
    // Completing without a request says so, without calling the root.
    h.run(screen.completePairing());
    // The text changes from the failed preparation to the missing request, so the press replaces
    // the earlier error instead of leaving it standing.
    EXPECT_EQ(screen.errorText(), text(english().requestUnavailable));
    EXPECT_EQ(h.completions(), 0);
  }
}

TEST(DevicePairingConsumeScreenTest, ALineBrokenPackageAsksForTheCodeWithItsTimesAndAnotherTextHidesTheField) {
  ScopedTimeZone zone("Europe/Rome");
  Harness h;
  DevicePairingConsumeScreen& screen = h.open();
  // Mail and chat programs break long lines. The package is recognised only because white space is
  // taken out before it is decoded.
  screen.setAuthorizationText(withLineBreaks(h.package(h.candidateNumber(1), true).encodedPayload()));
  EXPECT_TRUE(screen.codeRequired());
  // A package without an enrolment ticket does not tell when the server
  // sent the code: the note gives no time rather than a wrong one.
  EXPECT_EQ(screen.codeHelp(), QString());
  EXPECT_EQ(screen.errorText(), QString());
  screen.setCodeText(QStringLiteral("12a3456789"));
  // The field keeps digits only and at most six of them: "12a3456789" loses the letter, becomes
  // "123456789" and is cut to "123456".
  EXPECT_EQ(screen.codeText(), QStringLiteral("123456"));

  screen.setAuthorizationText(QStringLiteral("not an authorization"));
  EXPECT_FALSE(screen.codeRequired());
  // The six digits typed above are gone together with the field, so a code entered for one package
  // cannot be sent with another text.
  EXPECT_EQ(screen.codeText(), QString());
  EXPECT_EQ(screen.codeHelp(), QString());
  // A package that needs no code shows no field either.
  screen.setAuthorizationText(QString::fromStdString(h.package(h.candidateNumber(1), false).encodedPayload()));
  EXPECT_FALSE(screen.codeRequired());
  // Nor does one for another request.
  screen.setAuthorizationText(QString::fromStdString(h.package(h.candidateNumber(7), true).encodedPayload()));
  // This package does ask for a code, but it answers candidate 7 while the screen shows candidate
  // 1. The field depends on the request matching, not on the package alone.
  EXPECT_FALSE(screen.codeRequired());
}

TEST(DevicePairingConsumeScreenTest, AnExpiredPackageIsSaidWhileTypingAndANewInputClearsAnyOtherError) {
  Harness h;
  DevicePairingConsumeScreen& screen = h.open();
  // The clock moves to 300 seconds after the start, between the two expiries below: the package of
  // 200 seconds is over, the one of 600 has 300 seconds left.
  h.scheduler.advanceBy(seconds(300));
  const QString expired = QString::fromStdString(h.package(h.candidateNumber(1), true, 200).encodedPayload());
  const QString valid = QString::fromStdString(h.package(h.candidateNumber(1), true, 600).encodedPayload());
  screen.setAuthorizationText(expired);
  EXPECT_EQ(screen.errorText(), text(english().authorizationExpired));
  // An expired package asks for no code, even though it was built with the requirement: the user
  // should not type a code that can no longer be used.
  EXPECT_FALSE(screen.codeRequired());
  screen.setAuthorizationText(valid);
  EXPECT_EQ(screen.errorText(), QString());
  EXPECT_TRUE(screen.codeRequired());

  screen.scan();
  EXPECT_EQ(screen.errorText(), text(english().scanUnavailable));
  // An expired text does more than clear the scan's error: it puts its own in place, so the
  // clearing has to come before the new text is judged.
  screen.setAuthorizationText(expired);
  EXPECT_EQ(screen.errorText(), text(english().authorizationExpired));
  screen.setAuthorizationText(valid);
  EXPECT_EQ(screen.errorText(), QString());
  // Any new input clears the previous error, the scan's too.
  screen.scan();
  // The added space makes this a different text from the one already in the field, while the
  // package it decodes to stays the same, because white space is dropped.
  screen.setAuthorizationText(valid + QStringLiteral(" "));
  EXPECT_EQ(screen.errorText(), QString());
}

// Each row stops at a check made on the device itself. The proof is in the harness: no completion
// call is recorded and no observation is opened.
TEST(DevicePairingConsumeScreenTest, LocalRefusalsNeverReachTheRoot) {
  struct Case {
    const char* name;
    // A function and not a ready string, because the package is built from the harness of its own
    // round, which does not exist yet when the table is filled.
    std::function<QString(Harness&)> authorization;
    // Left empty where nothing is typed. The last two rows use the same package and differ only
    // here: five digits and no digits give the same error.
    QString code;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"empty", [](Harness&) { return QStringLiteral(" \n "); }, {}, english().invalidAuthorization},
      {"undecodable", [](Harness&) { return QStringLiteral("zelvane"); }, {}, english().invalidAuthorization},
      {"another request",
       [](Harness& h) { return QString::fromStdString(h.package(h.candidateNumber(7), false).encodedPayload()); },
       {},
       english().mismatchedAuthorization},
      {"five digits",
       [](Harness& h) { return QString::fromStdString(h.package(h.candidateNumber(1), true).encodedPayload()); },
       QStringLiteral("12345"), english().codeInvalid},
      {"no code",
       [](Harness& h) { return QString::fromStdString(h.package(h.candidateNumber(1), true).encodedPayload()); },
       {},
       english().codeInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    DevicePairingConsumeScreen& screen = h.open();
    // The authorization goes in before the code. In the other order a text that asks for no code
    // would empty the field again.
    screen.setAuthorizationText(c.authorization(h));
    screen.setCodeText(c.code);
    h.run(screen.completePairing());
    EXPECT_EQ(screen.errorText(), text(c.error));
    EXPECT_EQ(h.completions(), 0);
    EXPECT_FALSE(screen.completing());
    // The observation of a completion is opened only after the local checks have passed, so a
    // refused press leaves nothing to close.
    EXPECT_TRUE(h.owners.empty());
  }
}

// Follows a successful completion from the press to its end: the root's completer, the device
// record, the on-paired step, the status text. Then it presses again to show that the finished
// screen is closed to further work.
TEST(DevicePairingConsumeScreenTest, ACompletionRecordsTheDeviceRunsOnPairedAndASecondPressDoesNothing) {
  Harness h;
  std::vector<std::string> lines;
  // The writer holds a reference to the local `lines`, so it must be taken out before this test
  // returns.
  setZelvaneAuthFlowLineWriter([&lines](std::string_view line) { lines.emplace_back(line); });
  DevicePairingConsumeScreen& screen = h.open();
  screen.setAuthorizationText(withLineBreaks(h.package(h.candidateNumber(1), true).encodedPayload()));
  screen.setCodeText(QStringLiteral("246810"));
  // complete() only starts the work, unlike h.run(screen.completePairing()), which drives it to
  // the end. That leaves a moment to check that both buttons are blocked while the call is under
  // way.
  screen.complete();
  EXPECT_TRUE(screen.completing());
  EXPECT_FALSE(screen.canComplete());
  EXPECT_FALSE(screen.canRegenerate());
  h.scheduler.runUntilIdle();
  // Removed before the ASSERT below, which returns from the test at once when it fails and would
  // otherwise leave a writer pointing at a dead vector.
  setZelvaneAuthFlowLineWriter({});
  EXPECT_EQ(h.calls.back(), std::string("complete ") + h.candidateNumber(1).requestId() + " " + kChallenge +
                                " code=246810 g=4 resolver");
  ASSERT_EQ(h.devices.size(), 1u);
  // The whole record is compared, so a field added to it or a changed label shows up here. The new
  // device is entered as secondary, active and current.
  EXPECT_EQ(h.devices[0], (AuthorizedDevice{.id = kDevice,
                                            .name = "This device",
                                            .platformLabel = "Paired device",
                                            .activityLabel = "Active now",
                                            .role = AuthorizedDeviceRole::secondary,
                                            .status = AuthorizedDeviceStatus::active,
                                            .isCurrent = true}));
  // The on-paired step gets the device together with generation 4, the same one the completer was
  // called with (g=4 above).
  EXPECT_EQ(h.paired, std::vector<std::string>{std::string(kDevice) + "@4"});
  EXPECT_EQ(screen.statusText(), text(english().pairedStatus));
  EXPECT_EQ(screen.errorText(), QString());
  EXPECT_FALSE(screen.completing());
  // The attempt lets go of its generation and user once it has succeeded, so a later sign-out
  // finds no pairing in progress on this screen.
  EXPECT_EQ(screen.attemptGeneration(), std::nullopt);
  EXPECT_EQ(screen.pairedUserId(), std::nullopt);
  // The screen owned the observation of its completion and closed it.
  EXPECT_EQ(h.owners, (std::vector<std::string>{"open", "closed"}));
  EXPECT_EQ(lines.size(), 4u);  // start and success of the completion and of the on-paired step

  // Neither a second press nor a regeneration has any effect after success: the counts below stay
  // at one completion and one prepared request.
  h.run(screen.completePairing());
  screen.regenerate();
  h.scheduler.runUntilIdle();
  EXPECT_EQ(h.completions(), 1);
  EXPECT_EQ(h.prepared, 1);
  // The clean-up belongs to an attempt that is cut off by a new generation. A pairing that
  // succeeded must not start it.
  EXPECT_EQ(h.cleanUps, std::vector<std::string>{});
}

// The error text is chosen from status, path and message together, so rows that share one of these
// can still differ. After each refusal the screen must be ready for another try.
TEST(DevicePairingConsumeScreenTest, TheServersRefusalsShowTheirTexts) {
  struct Case {
    // 0 is a marker of this table, not a status: the loop turns it into an exception of another
    // type than the API's.
    int status;
    std::string path;
    std::string message;
    std::string_view error;
    // Only a rejected code is emptied, since typing it again is the remedy. The other refusals, a
    // locked code included, leave the digits in the field.
    bool codeCleared;
  };
  // Begins with the devices path itself, so a comparison by prefix instead of the full path would
  // mistake its 403 for one about the code.
  const std::string challenges = std::string(kDevicesPath) + "/challenges";
  // The spaces around some messages are deliberate: the match has to ignore them, or these rows
  // would fall back to the general text.
  const std::vector<Case> cases = {
      {403, kDevicesPath, " email_confirmation_rejected ", english().codeRejected, true},
      {403, kDevicesPath, "email_confirmation_locked", english().codeLocked, false},
      // Only on the devices path itself is a 403 about the code.
      {403, challenges, "email_confirmation_locked", english().authorizationRejected, false},
      {409, kDevicesPath, " device locator already exists ", english().deviceAlreadyRegistered, false},
      {409, kDevicesPath, "device pairing request must be regenerated", english().requestNoLongerValid, false},
      {409, challenges, "device authorization challenge already pending", english().authorizationAlreadyPending, false},
      {500, kDevicesPath, "boom", english().pairingFailed, false},
      {0, "", "", english().pairingFailed, false},  // not an API failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.path + " " + c.message);
    Harness h;
    h.completionFailures.push_back(
        c.status == 0 ? std::make_exception_ptr(FormatException("broken"))
                      : std::make_exception_ptr(ZelvaneApiException(c.status, c.message, c.path, std::string("code"))));
    DevicePairingConsumeScreen& screen = h.open();
    screen.setAuthorizationText(QString::fromStdString(h.package(h.candidateNumber(1), true).encodedPayload()));
    // Six digits, so that the local check lets them through and the queued failure is reached.
    // Five would end in the invalid-code text without a call.
    screen.setCodeText(QStringLiteral("111111"));
    h.run(screen.completePairing());
    EXPECT_EQ(screen.errorText(), text(c.error));
    EXPECT_EQ(screen.codeText().isEmpty(), c.codeCleared);
    EXPECT_FALSE(screen.completing());
    EXPECT_TRUE(screen.canComplete());
    // A refused completion must leave no trace: the record and the on-paired step come only after
    // the completer has succeeded.
    EXPECT_TRUE(h.devices.empty());
    EXPECT_TRUE(h.paired.empty());
  }
}

// The same 403 and path that mean a rejected code when one was asked for mean a rejected
// authorization here, because this package needs no code and the user has no field to correct.
TEST(DevicePairingConsumeScreenTest, WithoutACodeRequirementTheCodeRefusalsAreClassified) {
  Harness h;
  h.completionFailures.push_back(
      std::make_exception_ptr(ZelvaneApiException(403, "email_confirmation_rejected", kDevicesPath)));
  DevicePairingConsumeScreen& screen = h.open();
  screen.setAuthorizationText(QString::fromStdString(h.package(h.candidateNumber(1), false).encodedPayload()));
  h.run(screen.completePairing());
  EXPECT_NE(h.calls.back().find("code=none"), std::string::npos);
  EXPECT_EQ(screen.errorText(), text(english().authorizationRejected));
}

// The sign-out is played by raising the generation inside a root callback. The screen has to
// notice the change when the callback returns and reset itself, dropping the result without an
// error or a success text.
TEST(DevicePairingConsumeScreenTest, ASignOutWhileCompletingEndsInTheResetNotInAnError) {
  for (const bool duringOnPaired : {false, true}) {
    SCOPED_TRACE(duringOnPaired ? "during the on-paired step" : "during the completer");
    Harness h;
    DevicePairingConsumeScreen& screen = h.open();
    screen.setAuthorizationText(QString::fromStdString(h.package(h.candidateNumber(1), false).encodedPayload()));
    (duringOnPaired ? h.duringOnPaired : h.duringCompletion) = [&h] { ++h.generation; };
    // The hook chosen above fires during this run, so the generation is the expected one at the
    // start of the attempt and a different one when the result comes back.
    h.run(screen.completePairing());
    EXPECT_EQ(screen.errorText(), QString());
    EXPECT_EQ(screen.statusText(), QString());
    EXPECT_EQ(screen.attemptGeneration(), std::nullopt);
    EXPECT_EQ(screen.requestPayload(), QString());
    EXPECT_EQ(screen.authorizationText(), QString());
    EXPECT_FALSE(screen.completing());
    EXPECT_FALSE(screen.canComplete());
    // The user of the paired session reaches the clean-up once it is known.
    EXPECT_EQ(h.cleanUps, std::vector<std::string>{duringOnPaired ? kUser : "<none>"});
    // The record is added before the on-paired step, so a sign-out during that step finds it
    // already there, and one during the completer prevents it.
    EXPECT_EQ(h.devices.size(), duringOnPaired ? 1u : 0u);
    // Nothing happens any more.
    h.run(screen.completePairing());
    // The count stays at the one call made before the sign-out: after the reset the press is
    // ignored.
    EXPECT_EQ(h.completions(), 1);
  }
}

// The generation reaches the screen in two ways: through new inputs from the route, and through
// its own check when an awaited callback returns. Both must end in an empty screen and one
// clean-up.
TEST(DevicePairingConsumeScreenTest, ANewGenerationFromTheRouteClearsTheScreenAndStartsTheCleanUp) {
  Harness h;
  DevicePairingConsumeScreen& screen = h.open();
  screen.setAuthorizationText(QStringLiteral("pasted"));
  // The same generation again (a rebuild of the root) keeps everything.
  screen.setInputs(h.inputs());
  EXPECT_EQ(screen.authorizationText(), QStringLiteral("pasted"));
  EXPECT_TRUE(h.cleanUps.empty());
  ++h.generation;
  screen.setInputs(h.inputs());
  h.scheduler.runUntilIdle();
  EXPECT_EQ(screen.authorizationText(), QString());
  EXPECT_EQ(screen.requestPayload(), QString());
  EXPECT_EQ(screen.attemptGeneration(), std::nullopt);
  EXPECT_EQ(h.cleanUps, std::vector<std::string>{"<none>"});
  // A sign-out during the preparation drops its result the same way.
  Harness late;
  // Built without running the scheduler, so that the preparation is still open when the generation
  // changes on the next line.
  late.screen = std::make_unique<DevicePairingConsumeScreen>(late.inputs());
  late.generation = 9;
  late.scheduler.runUntilIdle();
  // The check comes right after the first answer: the candidate is never asked for, so no request
  // is made for a session that has ended.
  EXPECT_EQ(late.calls, std::vector<std::string>{"completion"});
  EXPECT_EQ(late.screen->requestPayload(), QString());
  EXPECT_EQ(late.screen->errorText(), QString());
  EXPECT_FALSE(late.screen->preparing());
  EXPECT_EQ(late.cleanUps, std::vector<std::string>{"<none>"});
}

TEST(DevicePairingConsumeScreenTest, PastedTextIsKeptUpTo64KiBAndNormalisedWithoutWhiteSpace) {
  // Text of white space alone gives no value rather than an empty string, so callers can treat it
  // like an empty field.
  EXPECT_EQ(normalizeDevicePairingPayload(QStringLiteral(" \t\n")), std::nullopt);
  EXPECT_EQ(normalizeDevicePairingPayload(QStringLiteral(" ab \r\n cd\te ")), std::optional<std::string>("abcde"));
  Harness h;
  DevicePairingConsumeScreen& screen = h.open();
  screen.setAuthorizationText(QString(100000, QChar('a')));
  // 65536 is 64 times 1024, counted in QString characters. The remaining 34464 of the 100000 are
  // cut off without an error.
  EXPECT_EQ(screen.authorizationText().size(), 65536);
}

// With a completion request the page takes another path: no candidate is created, a ticket answers
// the request, and the root is called through its access callback instead of the completer.
TEST(DevicePairingConsumeScreenTest, ACompletionRequestIsShownFirstAndItsTicketCompletesWithoutACode) {
  ScopedTimeZone zone("UTC");
  // The clock stands 50 seconds after the issue time, which falls between the 22:13 and 22:16
  // shown below, so neither the request nor its ticket has expired.
  Harness h(600, UtcInstant::fromSeconds(kEnrollmentIssuedAt + 50));
  // Has to be set before open(), since the root is asked for it during the preparation.
  h.completion = completionRequest(true);
  DevicePairingConsumeScreen& screen = h.open();
  EXPECT_EQ(h.calls, std::vector<std::string>{"completion"});
  EXPECT_EQ(screen.requestPayload().toStdString(), h.completion->encodedPayload());
  EXPECT_FALSE(screen.candidate().has_value());
  // Its expiry is the source challenge's; the code instruction names the challenge's issue time.
  EXPECT_EQ(screen.requestExpiry(), QStringLiteral("Expires at 22:16"));
  EXPECT_EQ(screen.completionCodeInstruction(),
            english().completionCodeInstruction(QStringLiteral("22:13"), QStringLiteral("22:16")));

  // A ticket never asks for a code here; one for another challenge is refused locally.
  screen.setAuthorizationText(QString::fromStdString(ticketPayloadFor(*h.completion, kChallenge)));
  EXPECT_FALSE(screen.codeRequired());
  // The ticket for the other challenge decodes correctly, so the error is about the mismatch and
  // not about an invalid text. The refusal does not end the attempt: the right ticket is accepted
  // next.
  h.run(screen.completePairing());
  EXPECT_EQ(screen.errorText(), text(english().mismatchedAuthorization));
  screen.setAuthorizationText(withLineBreaks(ticketPayloadFor(*h.completion, kSourceChallenge)));
  EXPECT_FALSE(screen.codeRequired());
  h.run(screen.completePairing());
  // The call starts with "access" and carries no code, unlike the "complete" line of a candidate's
  // package.
  EXPECT_EQ(h.calls.back(), "access " + std::string(kEnrollmentCandidateRequestId) + " " + kSourceChallenge + " g=4");
  EXPECT_EQ(screen.statusText(), text(english().pairedStatus));
  // The existing device is listed already: no record is added for it.
  EXPECT_TRUE(h.devices.empty());
  // The on-paired step still runs once: only the device record is left out on this path.
  EXPECT_EQ(h.paired.size(), 1u);
  // Without a code requirement the instruction is not shown.
  Harness plain(600, UtcInstant::fromSeconds(kEnrollmentIssuedAt + 50));
  plain.completion = completionRequest(false);
  EXPECT_EQ(plain.open().completionCodeInstruction(), QString());
}

// The last two rows, an unlisted language and an empty code, must give the English title. A new
// language needs its row here, or the fallback would hide a missing entry.
TEST(DevicePairingConsumeScreenTest, EachLanguageHasItsTextsAndAnyOtherCodeGivesEnglish) {
  const std::vector<std::pair<const char*, const char*>> titles = {
      {"it", "Associa questo dispositivo"},
      {"fr", "Associer cet appareil"},
      {"de", "Dieses Ger\u00e4t koppeln"},
      {"es", "Vincular este dispositivo"},
      {"zh", "\u914d\u5bf9\u6b64\u8bbe\u5907"},
      {"ar", "\u0625\u0642\u0631\u0627\u0646 \u0647\u0630\u0627 \u0627\u0644\u062c\u0647\u0627\u0632"},
      {"ja", "このデバイスをペアリング"},
      {"pt", "Emparelhar este dispositivo"},
      {"ko", "이 기기 페어링"},
      {"ru", "Связать это устройство"},
      {"en", "Pair this device"},
      {"nl", "Pair this device"},
      {"", "Pair this device"},
  };
  for (const auto& [language, title] : titles) {
    SCOPED_TRACE(language);
    const DevicePairingConsumeCopy& copy = DevicePairingConsumeCopy::fromLanguage(language);
    EXPECT_EQ(copy.title, title);
    // Every language keeps both placeholders of both templates.
    for (std::string_view pattern : {copy.codeHelpTemplate, copy.completionCodeTemplate}) {
      // A translation that lost a placeholder would still show a sentence, only without its time,
      // so the loss would be easy to overlook on the page.
      EXPECT_NE(pattern.find("{sent}"), std::string_view::npos);
      EXPECT_NE(pattern.find("{expires}"), std::string_view::npos);
    }
  }
  // The full English sentences are compared with two different times, so swapping the sent time
  // and the expiry would be noticed.
  const DevicePairingConsumeCopy& en = english();
  EXPECT_EQ(
      en.otpHelp(QStringLiteral("09:50"), QStringLiteral("10:00")),
      QStringLiteral("Enter on this device the 6-digit code from the Zelvane email sent at 09:50, when the active "
                     "device authorized this request. This device does not send another email. Valid until "
                     "10:00."));
  EXPECT_EQ(en.completionCodeInstruction(QStringLiteral("09:50"), QStringLiteral("10:00")),
            QStringLiteral("Zelvane sent a 6-digit email code for this device at 09:50. This device asks for it after "
                           "the active device has authorized this request; a code requested on the active device is "
                           "a different one. Valid until 10:00."));
  EXPECT_EQ(en.expiresAt(QStringLiteral("07:05")), QStringLiteral("Expires at 07:05"));
  // The text quotes the action that makes a new request. If that action is renamed, this sentence
  // has to change with it.
  EXPECT_EQ(en.requestNoLongerValid,
            "This request is no longer valid. Select \u201cGenerate a new request\u201d on this device, then ask the "
            "active device to authorize the new request.");
}

TEST(DevicePairingConsumeScreenTest, ANewInputClearsTheErrorOfThePreviousTryAndACopySaysItCopied) {
  Harness h;
  DevicePairingConsumeScreen& screen = h.open();
  const QString valid = QString::fromStdString(h.package(h.candidateNumber(1), true).encodedPayload());
  struct Case {
    const char* name;
    // Captures the screen and the package by reference, so each row acts on the one screen shared
    // by all rounds.
    std::function<void()> input;
  };
  const Case cases[] = {
      {"the authorization pasted", [&] { screen.setAuthorizationText(valid); }},
      {"a digit of the code", [&] { screen.setCodeText(screen.codeText() + QStringLiteral("1")); }},
  };
  for (const Case& c : cases) {
    // Puts the error back at the start of each round, since the input of the round before has
    // cleared it.
    screen.setAuthorizationText(QStringLiteral("not an authorization"));
    h.run(screen.completePairing());
    // An ASSERT, because without an error on the screen the check after the input would pass
    // without proving anything.
    ASSERT_EQ(screen.errorText(), text(english().invalidAuthorization)) << c.name;
    c.input();
    EXPECT_EQ(screen.errorText(), QString()) << c.name;
  }
  EXPECT_EQ(screen.copyRequestLabel(), text(english().copyRequestAction));
  screen.copyRequest();
  // The label itself confirms the copy, and it belongs to the request that was copied: the
  // regeneration below brings the action's own text back.
  EXPECT_EQ(screen.copyRequestLabel(), QStringLiteral("Copied"));
  // A new request is not copied yet.
  screen.regenerate();
  h.scheduler.runUntilIdle();
  EXPECT_EQ(screen.copyRequestLabel(), text(english().copyRequestAction));
}

}  // namespace
}  // namespace zelvane
