// The e-mail code dialog: its texts by reason, purpose, attempt, delivery and
// language; confirm and cancel; the stacked dialogs one dismiss closes and
// the diagnostic lines their callers leave; the prompt counter; and the view
// rendered offscreen (the filter of its field, each delivery note, the
// validation message), screenshots into the build folder.
#include "app/signin/zelvane_email_code_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/iso8601.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using testing::DialogStage;

// Swaps in a line writer for its lifetime and puts the former one back when destroyed. The
// writer's lambda holds this, so an instance must stay where it was built and not be copied or
// moved. Declare it before the observation and the stage: locals are destroyed in reverse order,
// so it outlives both.
struct CapturedLines {
  CapturedLines()
      : previous(setZelvaneAuthFlowLineWriter([this](std::string_view line) { lines.emplace_back(line); })) {}
  ~CapturedLines() { setZelvaneAuthFlowLineWriter(std::move(previous)); }
  // Must stay declared above previous: members are initialized in declaration order, so lines
  // already exists when the writer that appends to it is installed.
  std::vector<std::string> lines;
  ZelvaneAuthFlowLineWriter previous;
};

// The parse result is dereferenced unchecked, so pass only literals that parse.
UtcInstant at(const char* text) { return *parseIso8601(text); }

// The defaults describe a first prompt without a delivery note. The challenge itself is not filled
// in, which is enough for the texts and for showing the dialog.
ZelvaneZ2EmailOtpRequest request(ZelvaneDeviceAuthorizationPurpose purpose, int attempt = 1,
                                 ZelvaneEmailCodeDelivery delivery = ZelvaneEmailCodeDelivery::notRequired,
                                 std::optional<UtcInstant> issuedAt = std::nullopt) {
  ZelvaneZ2EmailOtpRequest r;
  r.purpose = purpose;
  // Fixed, because the note tests expect it in words: 13:25 UTC is 14:25 in Rome in December.
  r.expiresAt = at("2026-12-19T13:25:00Z");
  r.attempt = attempt;
  r.delivery = delivery;
  r.issuedAt = issuedAt;
  return r;
}

using Purpose = ZelvaneDeviceAuthorizationPurpose;
using Reason = ZelvaneEmailCodeReason;

// Pairs reasons with different purposes to show that the purpose changes the title only for
// registerInitial. With neither a reason nor that purpose, the title falls back to the session
// one, checked for both issueSession and rebind.
TEST(ZelvaneEmailCodeDialogTextsTest, TheTitleFollowsTheReasonUnlessTheDeviceIsRegisteredFirst) {
  struct Case {
    std::optional<Reason> reason;
    Purpose purpose;
    const char* title;
  };
  const std::vector<Case> cases{
      {Reason::signIn, Purpose::issueSession, "Confirm your sign-in"},
      {Reason::vaultAccess, Purpose::issueSession, "Confirm vault access"},
      {Reason::vaultSetup, Purpose::keyAuthority, "Confirm vault setup"},
      {Reason::authorizeDevice, Purpose::pairDevice, "Authorize the device"},
      {Reason::checkIn, Purpose::keyAuthority, "Confirm your check-in"},
      {Reason::revokeDevice, Purpose::issueSession, "Confirm device revocation"},
      {Reason::exportVault, Purpose::issueSession, "Confirm Vault export"},
      {Reason::passwordChange, Purpose::passwordRekey, "Confirm password change"},
      {Reason::identityUpdate, Purpose::issueSession, "Confirm identity update"},
      // registerInitial overrides every reason.
      {Reason::signIn, Purpose::registerInitial, "Confirm this device"},
      {Reason::checkIn, Purpose::registerInitial, "Confirm this device"},
      {std::nullopt, Purpose::registerInitial, "Confirm this device"},
      {std::nullopt, Purpose::issueSession, "Confirm this session"},
      {std::nullopt, Purpose::rebind, "Confirm this session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(zelvaneEmailCodeDialogTexts(ZelvaneLocale("en"), request(c.purpose), c.reason).title,
              QString::fromUtf8(c.title));
  }
}

// The wording switches at attempt 2. Attempt 0 must read like attempt 1, so a request whose number
// was never counted up does not claim that a code was refused.
TEST(ZelvaneEmailCodeDialogTextsTest, TheInstructionSaysWhenTheLastCodeWasNotAccepted) {
  const auto first = zelvaneEmailCodeDialogTexts(ZelvaneLocale("en"), request(Purpose::issueSession, 1), {});
  const auto zero = zelvaneEmailCodeDialogTexts(ZelvaneLocale("en"), request(Purpose::issueSession, 0), {});
  const auto second = zelvaneEmailCodeDialogTexts(ZelvaneLocale("en"), request(Purpose::issueSession, 2), {});
  EXPECT_EQ(first.instruction, "Enter the 6-digit email code sent for this request.");
  EXPECT_EQ(zero.instruction, first.instruction);
  EXPECT_EQ(second.instruction, "The code was not accepted. Enter the 6-digit email code for this request.");
  EXPECT_EQ(first.fieldLabel, "Email code");
  EXPECT_EQ(first.validationMessage, "Enter the 6-digit email code.");
  EXPECT_EQ(first.cancelLabel, "Cancel");
  EXPECT_EQ(first.confirmLabel, "Confirm code");
}

TEST(ZelvaneEmailCodeDialogTextsTest, TheDeliveryNoteNamesLocalTimes) {
  // The notes print local time, so the zone is pinned; without it the expected 14:15 and 14:25
  // would depend on the machine running the test.
  const ScopedTimeZone zone("Europe/Rome");  // UTC+1 in December
  // The 40 seconds are there on purpose: 13:15:40Z must show as 14:15, cut to the minute and not
  // rounded up to 14:16.
  const UtcInstant sent = at("2026-12-19T13:15:40Z");
  struct Case {
    ZelvaneEmailCodeDelivery delivery;
    std::optional<UtcInstant> issuedAt;
    const char* note;
  };
  // Each delivery that has a note is tried with and without a sending time, since the sentence
  // changes when the time is unknown. The last two rows do carry a time and still expect no note:
  // the delivery alone decides whether there is one.
  const std::vector<Case> cases{
      {ZelvaneEmailCodeDelivery::resumed, std::nullopt,
       "No new email was sent. Use the code from the earlier Zelvane email for this request; it is valid until "
       "14:25."},
      {ZelvaneEmailCodeDelivery::resumed, sent,
       "No new email was sent. Use the code from the Zelvane email sent at 14:15 for this request; it is valid until "
       "14:25."},
      {ZelvaneEmailCodeDelivery::sent, std::nullopt,
       "Zelvane emailed this code to your account address for this request. It is valid until 14:25."},
      {ZelvaneEmailCodeDelivery::sent, sent,
       "Zelvane emailed this code to your account address at 14:15. It is valid until 14:25."},
      {ZelvaneEmailCodeDelivery::notRequired, sent, ""},
      {ZelvaneEmailCodeDelivery::unknown, sent, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const auto texts =
        zelvaneEmailCodeDialogTexts(ZelvaneLocale("en"), request(Purpose::issueSession, 1, c.delivery, c.issuedAt), {});
    EXPECT_EQ(texts.deliveryNote, QString::fromUtf8(c.note));
  }
}

TEST(ZelvaneEmailCodeDialogTextsTest, ALanguageOutsideTheElevenGetsItalian) {
  const UtcInstant sent = at("2026-12-19T13:15:40Z");
  // Attempt 2 with a delivery and a sending time fills every optional text, so the comparisons
  // below cover the refused wording and the note too. No zone is pinned here, so nothing in this
  // test may expect a particular hour.
  const auto sample = request(Purpose::issueSession, 2, ZelvaneEmailCodeDelivery::sent, sent);
  const auto italian = zelvaneEmailCodeDialogTexts(ZelvaneLocale("it"), sample, Reason::checkIn);
  EXPECT_EQ(italian.title, "Conferma il check-in");
  EXPECT_TRUE(italian.deliveryNote.startsWith("Zelvane ha inviato questo codice"));
  // "iw" reads "he", which is not one of the eleven.
  for (const char* language : {"nl", "iw", "he", "sv"}) {
    SCOPED_TRACE(language);
    // Compares the whole struct through its defaulted equality, so a single text left in another
    // language fails.
    EXPECT_EQ(zelvaneEmailCodeDialogTexts(ZelvaneLocale(language), sample, Reason::checkIn), italian);
  }
  const auto english = zelvaneEmailCodeDialogTexts(ZelvaneLocale("en"), sample, Reason::checkIn);
  EXPECT_NE(english.title, italian.title);
  // Each of the eleven has its own texts.
  std::vector<QString> titles;
  for (const char* language : {"ar", "de", "en", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    const auto texts = zelvaneEmailCodeDialogTexts(ZelvaneLocale(language), sample, Reason::checkIn);
    EXPECT_TRUE(texts.deliveryNote.contains(QString::fromUtf8("Zelvane"))) << language;
    // A brace left in the note would mean that a placeholder for a time was not replaced in that
    // language.
    EXPECT_FALSE(texts.deliveryNote.contains('{')) << language;
    // Despite the vector's name, it is the instructions that are collected and compared.
    titles.push_back(texts.instruction);
  }
  // std::unique only drops equal neighbours, so the list is sorted first. If it then returns the
  // end, no two languages share an instruction; a language that fell back to Italian would repeat
  // the Italian one and fail here.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(std::unique(titles.begin(), titles.end()), titles.end());
}

// A code dialog opened on the stage; the controller of the route on top.
ZelvaneEmailCodeDialogController* topController(DialogStage& stage) {
  return qobject_cast<ZelvaneEmailCodeDialogController*>(stage.navigator().top()->controller());
}

TEST(ZelvaneEmailCodeDialogTest, FiveDigitsKeepTheDialogOpenWithItsMessageAndSixCloseItWithTheCode) {
  CapturedLines captured;
  // Begun before the dialog is shown, because the dialog writes its line to the observation
  // current at its start. The returned object is kept alive for the whole test.
  const auto observation = beginZelvaneAuthFlowObservation();
  DialogStage stage;
  stage.mountWithoutView();
  // The task runs up to its first real wait inside this call, so the route is already on the
  // navigator when the next line looks for its controller. No event loop has to turn in between.
  auto shown = observe(showZelvaneZ2EmailOtpDialog(stage.context(), request(Purpose::issueSession), Reason::signIn));
  ZelvaneEmailCodeDialogController* controller = topController(stage);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(stage.navigator().top()->arguments().toString(), kZelvaneEmailCodeDialogRoute);
  EXPECT_EQ(controller->viewKey(), "z2-email-otp-issue_session");
  EXPECT_TRUE(controller->message().isEmpty());

  controller->confirm("12345");
  EXPECT_FALSE(shown->done);
  EXPECT_EQ(controller->message(), "Enter the 6-digit email code.");
  // Six characters, but one is a letter: the length alone must not be enough.
  controller->confirm("12345a");
  EXPECT_FALSE(shown->done);

  controller->confirm(" 123456 ");
  ASSERT_TRUE(shown->done);
  // The value is an optional inside an optional: the outer one is the finished task's result, the
  // inner one the code. That is why the code itself is read with two stars.
  ASSERT_TRUE(shown->value->has_value());
  EXPECT_EQ(**shown->value, "123456");
  // Exactly one line after three confirms: the two refused ones leave no trace, and only the exit
  // that closed the dialog is reported.
  EXPECT_EQ(captured.lines, (std::vector<std::string>{R"(ZELVANE_AUTH_FLOW {"stage":"emailDialog",)"
                                                      R"("outcome":"supplied","dialogExit":"submitAction"})"}));
  for (const std::string& line : captured.lines) EXPECT_EQ(line.find("123456"), std::string::npos);
}

TEST(ZelvaneEmailCodeDialogTest, CancelGivesNothingAndLogsTheCancelAction) {
  CapturedLines captured;
  const auto observation = beginZelvaneAuthFlowObservation();
  DialogStage stage;
  stage.mountWithoutView();
  auto shown = observe(showZelvaneZ2EmailOtpDialog(stage.context(), request(Purpose::pairDevice), Reason::signIn));
  // The outcome is checked straight after this call, so cancelling has to finish the waiting task
  // before it returns.
  topController(stage)->cancel();
  ASSERT_TRUE(shown->done);
  EXPECT_FALSE(shown->value->has_value());
  EXPECT_EQ(captured.lines, (std::vector<std::string>{R"(ZELVANE_AUTH_FLOW {"stage":"emailDialog",)"
                                                      R"("outcome":"cancelled","dialogExit":"cancelAction"})"}));
}

// Builds the stack page, other popup, code dialog, code dialog and dismisses once. The callers
// must both complete with nothing, and the popup must end up on top.
TEST(ZelvaneEmailCodeDialogTest, OneDismissClosesTwoStackedDialogsAndStopsAtTheFirstOtherRoute) {
  CapturedLines captured;
  const auto observation = beginZelvaneAuthFlowObservation();
  DialogStage stage;
  stage.mountWithoutView();
  // Another popup under the two code dialogs stays.
  auto other = NavigatorRoute::create({"other-dialog"}, RouteKind::popup, {nullptr, QUrl()});
  stage.navigator().pushRoute(other);
  auto first = observe(showZelvaneZ2EmailOtpDialog(stage.context(), request(Purpose::issueSession), Reason::signIn));
  auto second =
      observe(showZelvaneZ2EmailOtpDialog(stage.context(), request(Purpose::issueSession, 2), Reason::signIn));
  // The stage's own page, the other popup and the two code dialogs.
  ASSERT_EQ(stage.navigator().routes().size(), 4u);

  EXPECT_EQ(dismissZelvaneZ2EmailOtpDialogs(stage.navigator()), 2);
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(first->value->has_value());
  EXPECT_FALSE(second->value->has_value());
  EXPECT_EQ(stage.navigator().top(), other);
  const std::string cancelled =
      R"(ZELVANE_AUTH_FLOW {"stage":"emailDialog","outcome":"cancelled","dialogExit":"routeClosed"})";
  // One line for each caller. Neither dialog saw a button, so both report routeClosed instead of
  // cancelAction.
  EXPECT_EQ(captured.lines, (std::vector<std::string>{cancelled, cancelled}));
  // With the other popup on top there is nothing to close, so a repeated dismiss is harmless and
  // answers 0.
  EXPECT_EQ(dismissZelvaneZ2EmailOtpDialogs(stage.navigator()), 0);
}

// Covers two ways for the calling view to be missing: a stage that was never shown, and a context
// whose route is not on the navigator. An observation is current throughout, so the empty log at
// the end is due to the dialog and not to a lack of somewhere to write.
TEST(ZelvaneEmailCodeDialogTest, NoShownViewGivesNothingAtOnceAndNoLine) {
  CapturedLines captured;
  const auto observation = beginZelvaneAuthFlowObservation();
  {
    DialogStage stage;  // never shown
    auto shown = observe(showZelvaneZ2EmailOtpDialog(stage.context(), request(Purpose::issueSession), Reason::signIn));
    ASSERT_TRUE(shown->done);
    EXPECT_FALSE(shown->value->has_value());
    // Still just the stage's first route: no dialog was pushed, not even briefly left behind.
    EXPECT_EQ(stage.navigator().routes().size(), 1u);
  }
  {
    DialogStage stage;
    stage.mountWithoutView();
    ZelvaneDialogContext gone = stage.context();
    // This route is created but never pushed, so it stands for a page that has left the navigator
    // while the stage itself is still shown.
    gone.route = NavigatorRoute::create({"/gone"}, RouteKind::page, {nullptr, QUrl()});
    auto shown = observe(showZelvaneZ2EmailOtpDialog(gone, request(Purpose::issueSession), Reason::signIn));
    ASSERT_TRUE(shown->done);
    EXPECT_FALSE(shown->value->has_value());
    EXPECT_EQ(stage.navigator().routes().size(), 1u);
  }
  EXPECT_TRUE(captured.lines.empty());
}

TEST(Z7EmailOtpPromptAttemptsTest, CountsPromptsPerChallengeAndForgetsTheOldestOfSixteen) {
  Z7EmailOtpPromptAttempts attempts;
  EXPECT_EQ(attempts.nextRequest(test::emailCodeChallengeNumbered(0)).attempt, 1);
  EXPECT_EQ(attempts.nextRequest(test::emailCodeChallengeNumbered(0)).attempt, 2);
  const ZelvaneZ2EmailOtpRequest third = attempts.nextRequest(test::emailCodeChallengeNumbered(0));
  // Compares the complete request, which shows that the counter contributes the attempt number and
  // nothing else to what the challenge gives.
  EXPECT_EQ(third, zelvaneZ2EmailOtpRequestForChallenge(test::emailCodeChallengeNumbered(0), 3));

  // Seventeen distinct challenges: the seventeenth evicts the first.
  Z7EmailOtpPromptAttempts seventeen;
  for (int n = 1; n <= 17; ++n) EXPECT_EQ(seventeen.nextRequest(test::emailCodeChallengeNumbered(n)).attempt, 1);
  EXPECT_EQ(seventeen.size(), 16u);
  // Challenges 1 to 17 were prompted; the 17th pushed out 1, so 2 is now the oldest.
  EXPECT_EQ(seventeen.challengeIds().front(), test::emailCodeChallengeNumbered(2).challengeId());
  // Challenge 1 was forgotten, so it counts from 1 again and in turn pushes out 2. Challenge 17 is
  // still held, so the next line gets 2.
  EXPECT_EQ(seventeen.nextRequest(test::emailCodeChallengeNumbered(1)).attempt, 1);
  EXPECT_EQ(seventeen.nextRequest(test::emailCodeChallengeNumbered(17)).attempt, 2);

  // Prompted again after fifteen others it keeps its count; after sixteen it starts over.
  for (const int others : {15, 16}) {
    SCOPED_TRACE(others);
    Z7EmailOtpPromptAttempts counter;
    counter.nextRequest(test::emailCodeChallengeNumbered(0));
    for (int n = 1; n <= others; ++n) counter.nextRequest(test::emailCodeChallengeNumbered(n));
    // With 15 others, 16 challenges are held and 0 is still among them as the oldest, so its count
    // goes on to 2. The 16th other pushes it out, so it comes back as new with 1.
    EXPECT_EQ(counter.nextRequest(test::emailCodeChallengeNumbered(0)).attempt, others == 15 ? 2 : 1);
    EXPECT_LE(counter.size(), Z7EmailOtpPromptAttempts::capacity);
    // A re-prompted challenge moves to the most recent place.
    EXPECT_EQ(counter.challengeIds().back(), test::emailCodeChallengeNumbered(0).challengeId());
  }
}

// The view: the field's filter, the delivery notes and the validation message.
class ZelvaneEmailCodeDialogViewTest : public ::testing::Test {
 protected:
  // Must keep returning void, because gtest's fatal assertions leave the enclosing function with a
  // plain return.
  void open(ZelvaneZ2EmailOtpRequest r, const char* language = "en") {
    ASSERT_TRUE(stage_.showView(560, 520)) << stage_.error().toStdString();
    shown_ = observe(showZelvaneZ2EmailOtpDialog(stage_.context(ZelvaneLocale(language)), r, Reason::signIn));
    // Turns the event loop so that the dialog's view can load and take the focus before its items
    // are looked up.
    QTest::qWait(350);
    // The item names carry the purpose's wire value: issueSession gives
    // z2-email-otp-issue_session-field.
    const QString stem = QStringLiteral("z2-email-otp-") + QString::fromUtf8(std::string(wireValue(r.purpose)));
    dialog_ = stage_.find(stem + "-dialog");
    field_ = stage_.find(stem + "-field");
    ASSERT_NE(dialog_, nullptr);
    ASSERT_NE(field_, nullptr);
  }

  DialogStage stage_;
  std::shared_ptr<const TaskOutcome<std::optional<std::string>>> shown_;
  // These point into the stage's scene and are not owned. Read them only while the dialog is open.
  QQuickItem* dialog_ = nullptr;
  QQuickItem* field_ = nullptr;
};

TEST_F(ZelvaneEmailCodeDialogViewTest, TheFieldKeepsDigitsOnlyAndAtMostSix) {
  open(request(Purpose::issueSession));
  // The field has the focus without a click; the typed cases below rely on that, since they send
  // their keys to the window.
  EXPECT_TRUE(field_->hasActiveFocus());
  struct Case {
    const char* input;
    bool typed;  // typed key by key, else set at once (a paste)
    const char* kept;
  };
  // The filter has to drop other characters before it cuts to six. Pasting "12 34 56" shows the
  // order: cutting first would leave "12 34 " and so 1234, not 123456. Digits beyond the sixth are
  // lost from the end, and the Arabic-Indic digits in the escaped row are refused, so only 0 to 9
  // count.
  const std::vector<Case> cases{
      {"12 34 56", true, "123456"}, {"12 34 56", false, "123456"}, {"1234567", false, "123456"},
      {"1234567", true, "123456"},  {"a1b2c3", true, "123"},       {"12-34", false, "1234"},
      {"\u0661\u0662", false, ""},  {" 987654 ", false, "987654"}, {"", false, ""},
      {"0000009", false, "000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Typed keys add to what the field holds, so each case starts from an empty one.
    field_->setProperty("text", QString());
    if (c.typed) {
      testing::typeText(stage_.view(), QString::fromUtf8(c.input));
    } else {
      field_->setProperty("text", QString::fromUtf8(c.input));
    }
    EXPECT_EQ(field_->property("text").toString(), QString::fromUtf8(c.kept));
  }
  // Several cases filled in six digits, yet the dialog is still open: a full field does not submit
  // itself.
  EXPECT_FALSE(shown_->done);
  // Back closes it with nothing.
  QTest::keyClick(stage_.view(), Qt::Key_Escape);
  ASSERT_TRUE(shown_->done);
  EXPECT_FALSE(shown_->value->has_value());
}

TEST_F(ZelvaneEmailCodeDialogViewTest, EachDeliveryNoteAndTheValidationMessageAreShown) {
  const ScopedTimeZone zone("Europe/Rome");
  const UtcInstant sent = at("2026-12-19T13:15:40Z");
  struct Case {
    ZelvaneEmailCodeDelivery delivery;
    std::optional<UtcInstant> issuedAt;
    const char* shot;
  };
  const std::vector<Case> cases{
      {ZelvaneEmailCodeDelivery::resumed, std::nullopt, "email_code_dialog_resumed_earlier.png"},
      {ZelvaneEmailCodeDelivery::resumed, sent, "email_code_dialog_resumed_sent_at.png"},
      {ZelvaneEmailCodeDelivery::sent, std::nullopt, "email_code_dialog_sent.png"},
      {ZelvaneEmailCodeDelivery::sent, sent, "email_code_dialog_sent_at.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    // A stage of its own for each note, separate from the fixture's, so that a screenshot shows
    // just one dialog.
    DialogStage stage;
    ASSERT_TRUE(stage.showView(560, 520)) << stage.error().toStdString();
    auto shown = observe(showZelvaneZ2EmailOtpDialog(
        stage.context(), request(Purpose::issueSession, 1, c.delivery, c.issuedAt), Reason::signIn));
    const QImage grab = stage.settleAndGrab();
    testing::saveScreenshot(grab, c.shot);
    QQuickItem* note = stage.find("z2-email-otp-delivery-note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // Both kinds of note name the expiry, so this one check fits every row.
    EXPECT_TRUE(note->property("text").toString().contains("14:25"));
    // The note's ink is drawn.
    const QImage noteArea = testing::cropItem(grab, note);
    // Being visible does not prove that text was painted, so the pixels darker than 160 on the 0
    // to 255 lightness scale are counted. More than 50 of them must be found within the note's own
    // area.
    int dark = 0;
    for (int y = 0; y < noteArea.height(); ++y)
      for (int x = 0; x < noteArea.width(); ++x) dark += noteArea.pixelColor(x, y).lightness() < 160 ? 1 : 0;
    EXPECT_GT(dark, 50);
    // 8 px under the instruction, 16 px above the field.
    QQuickItem* instruction = stage.find("z2-email-otp-instruction");
    QQuickItem* field = stage.find("z2-email-otp-issue_session-field");
    ASSERT_TRUE(instruction && field);
    // Measured in scene coordinates, from the bottom edge of the instruction to the top edge of
    // the note, so it holds whatever the items' parents are.
    EXPECT_EQ(note->mapToScene({0, 0}).y() - instruction->mapToScene({0, instruction->height()}).y(), 8);
    EXPECT_EQ(field->mapToScene({0, 0}).y() - note->mapToScene({0, note->height()}).y(), 16);
    dismissZelvaneZ2EmailOtpDialogs(stage.navigator());
  }

  // Without a delivery note; five digits refused with the message under the field.
  open(request(Purpose::issueSession, 2, ZelvaneEmailCodeDelivery::notRequired));
  QQuickItem* note = stage_.find("z2-email-otp-delivery-note");
  ASSERT_NE(note, nullptr);
  // The item exists even without a note; it is hidden, not left out, so look at its visibility and
  // not for null.
  EXPECT_FALSE(note->isVisible());
  // No note and no 8 px gap: the field 16 px under the instruction.
  QQuickItem* instruction = stage_.find("z2-email-otp-instruction");
  ASSERT_NE(instruction, nullptr);
  EXPECT_EQ(field_->mapToScene({0, 0}).y() - instruction->mapToScene({0, instruction->height()}).y(), 16);
  testing::typeText(stage_.view(), "12345");
  // Return in the field acts as the confirm button.
  QTest::keyClick(stage_.view(), Qt::Key_Return);
  const QImage refused = stage_.settleAndGrab(100);
  testing::saveScreenshot(refused, "email_code_dialog_error.png");
  EXPECT_FALSE(shown_->done);
  EXPECT_EQ(field_->property("errorText").toString(), "Enter the 6-digit email code.");
  // One more digit is enough, because the refused 12345 stays in the field: adding 6 makes 123456,
  // and the second Return closes the dialog with it.
  QTest::keyClick(stage_.view(), Qt::Key_6);
  QTest::keyClick(stage_.view(), Qt::Key_Return);
  ASSERT_TRUE(shown_->done);
  EXPECT_EQ(**shown_->value, "123456");
}

}  // namespace
}  // namespace zelvane
