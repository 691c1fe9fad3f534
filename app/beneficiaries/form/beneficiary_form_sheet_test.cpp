// Opening the form and what reaches the list, on virtual time over a root
// navigator without a view: the saved row, the first beneficiary's
// protection step, retries that never create twice, a form dismissed while
// its save still runs, late rows of a deleted beneficiary, and the form
// closing itself when it is not on top.
#include "app/beneficiaries/form/beneficiary_form_sheet.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/beneficiaries/form/beneficiary_form_rig_fake.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/screen_kit/readable_messages.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"

namespace zelvane {
namespace {

using testing::BeneficiaryFormRig;
using testing::kSavedMessageRef;

// The fixture's asset and the allocation in person() both use this reference, so they mean the
// same boat.
const std::string kBoat = "z1.asset.boat";

// The percentage is stored in the single allocation and again as the total; the two agree because
// the boat is the only asset.
Beneficiary person(std::string name, std::string id, int percent) {
  Beneficiary made;
  made.name = std::move(name);
  made.relationship = "Sister";
  made.email = "anna@example.org";
  made.beneficiaryId = std::move(id);
  made.allocations = {{"Sailing boat", percent, kBoat}};
  made.allocationPercent = percent;
  return made;
}

// What a detached run leaves behind. saved is empty until the call returns a value, so comparing
// it with false also proves that the call came to an end, which a plain bool could not show.
struct Outcome {
  bool done = false;
  std::optional<bool> saved;
  std::exception_ptr error;
};

// The test and the coroutine frame both own the outcome. Any exception is kept in error instead of
// leaving the detached run.
QCoro::Task<void> track(QCoro::Task<bool> task, std::shared_ptr<Outcome> outcome) {
  try {
    outcome->saved = co_await std::move(task);
  } catch (...) {
    outcome->error = std::current_exception();
  }
  // Set last and on both paths, so done means that saved or error has been filled in.
  outcome->done = true;
}

struct SheetFixture {
  SheetFixture() {
    stage.mountWithoutView();
    VaultAsset boat;
    boat.title = "Sailing boat";
    boat.assetRef = kBoat;
    rig.model->assets = {boat};
  }

  // Starts the form without waiting for it to close and lets the scheduler settle, so on return
  // the route is either shown or refused. The default width of 1200 lies above the dialog limit of
  // 900.
  std::shared_ptr<Outcome> open(std::optional<Beneficiary> initial = std::nullopt, bool withCreate = true,
                                double width = 1200) {
    BeneficiaryFormSheetInputs inputs;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    inputs.model = rig.model;
    inputs.isCurrent = rig.isCurrent();
    inputs.messageActions = rig.actions();
    inputs.updateBeneficiary = rig.update();
    inputs.initialBeneficiary = std::move(initial);
    // Left empty, the create function makes an adding session skip its server write altogether.
    if (withCreate) inputs.createBeneficiary = rig.create();
    // This callback and callerMounted point back into the fixture, so the fixture has to outlive
    // the runs it starts.
    inputs.activateContextualProtection = [this]() { return protectOn(this); };
    inputs.navigator = &stage.navigator();
    inputs.windowWidth = width;
    inputs.messenger = &messenger;
    // The flag is read at each call, so a test can change it while the form is open.
    inputs.callerMounted = [this] { return callerMounted; };
    auto outcome = std::make_shared<Outcome>();
    launchDetached(track(showBeneficiaryFormSheet(std::move(inputs)), outcome), "test form");
    rig.scheduler.settle();
    return outcome;
  }
  // A static coroutine with the fixture as its parameter: parameters are kept in the coroutine
  // frame, while the captures of a coroutine lambda live only as long as the lambda object.
  static QCoro::Task<void> protectOn(SheetFixture* self) {
    self->events.push_back("protection started");
    co_await self->rig.scheduler.sleepFor(std::chrono::seconds(10));
    // The wording records whether a snack bar was already up after the 10 s wait, which lets a
    // test check the order of the two steps.
    self->events.push_back(self->messenger.showing() ? "protection done after snack" : "protection done");
  }

  // Searches the whole stack by name, so the form is also found below another route; null means
  // that no form is open.
  std::shared_ptr<NavigatorRoute> formRoute() const {
    for (const auto& route : stage.navigator().routes()) {
      if (route->name() == QStringLiteral("beneficiary-form-dialog")) return route;
    }
    return nullptr;
  }
  BeneficiaryFormController* form() const {
    const auto route = formRoute();
    return route ? qobject_cast<BeneficiaryFormController*>(route->controller()) : nullptr;
  }
  // Fills the form up to its message step (Anna Rossi, 40 % of the boat).
  void fill(BeneficiaryFormController& form, const QString& message = QStringLiteral("Dear Anna")) {
    form.setFirstName(QStringLiteral("Anna"));
    form.setSurname(QStringLiteral("Rossi"));
    form.setRelationship(QStringLiteral("Sister"));
    form.setEmail(QStringLiteral("anna@example.org"));
    form.next();
    // Selects the boat only when nothing is chosen, which leaves the selection of an edited
    // beneficiary as it is.
    if (form.selectedKeys().empty()) form.setAssetSelected(QString::fromStdString(kBoat), true);
    form.next();
    form.setShare(QString::fromStdString(kBoat), 40);
    form.next();
    // A failed ASSERT returns from this helper only, not from the test that called it; the message
    // is then not typed.
    ASSERT_EQ(form.step(), BeneficiaryFormStep::message);
    form.editMessage(message);
  }

  // Mutable so that the const lookups formRoute and form can call navigator() on it.
  mutable testing::DialogStage stage;
  BeneficiaryFormRig rig;
  ZdsSnackBarMessenger messenger;
  bool callerMounted = true;
  std::vector<std::string> events;
};

TEST(BeneficiaryFormSheet, AddingCreatesSavesTheMessageListsTheRowAndSaysSo) {
  SheetFixture f;
  // One row beforehand makes hadNoBeneficiary false when the form opens.
  f.rig.model->rows = {person("Luca Bianchi", "srv-0", 10)};
  const auto outcome = f.open();
  BeneficiaryFormController* form = f.form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(f.formRoute()->viewSource(), beneficiaryFormDialogView());
  f.fill(*form);
  form->submit();
  f.rig.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->saved, true);
  EXPECT_EQ(f.formRoute(), nullptr);
  ASSERT_EQ(f.rig.created.size(), 1u);
  EXPECT_TRUE(f.rig.updated.empty());
  ASSERT_EQ(f.rig.messageSaves.size(), 1u);
  EXPECT_EQ(f.rig.messageSaves[0].beneficiaryId, "srv-1");  // the message goes with the server's beneficiary
  ASSERT_EQ(f.rig.model->rows.size(), 2u);
  // A single add is enough because save holds the created row back while the form is open; the
  // list gets only the finished row, with its message reference.
  EXPECT_EQ(f.rig.model->adds, 1);
  EXPECT_EQ(f.rig.model->rows[1].beneficiaryId, "srv-1");
  EXPECT_EQ(f.rig.model->rows[1].personalMessageEncrypted, kSavedMessageRef);
  EXPECT_EQ(f.messenger.message(), "Person saved: Anna Rossi");
  // Not the account's first beneficiary: no protection step.
  EXPECT_TRUE(f.events.empty());
}

TEST(BeneficiaryFormSheet, TheFirstBeneficiaryAwaitsTheProtectionStepBeforeTheSnack) {
  SheetFixture f;
  const auto outcome = f.open();
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));
  // At 1 s the beneficiary is saved and the form has closed, but the 10 s protection step still
  // holds back the snack bar and the result.
  EXPECT_EQ(f.events, std::vector<std::string>{"protection started"});
  EXPECT_FALSE(f.messenger.showing());
  EXPECT_FALSE(outcome->done);
  f.rig.scheduler.runUntilIdle();
  // The plain "protection done" proves that no snack bar was showing when the step ended.
  EXPECT_EQ(f.events, (std::vector<std::string>{"protection started", "protection done"}));
  EXPECT_EQ(f.messenger.message(), "Person saved: Anna Rossi");
  EXPECT_EQ(outcome->saved, true);
}

TEST(BeneficiaryFormSheet, NoSnackWhenTheCallerWentButTheSaveCounts) {
  SheetFixture f;
  f.rig.model->rows = {person("Luca Bianchi", "srv-0", 10)};
  const auto outcome = f.open();
  f.fill(*f.form());
  // Changed after the opening, so the check before the form passes and only the one before the
  // snack bar fails.
  f.callerMounted = false;
  f.form()->submit();
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(outcome->saved, true);
  EXPECT_FALSE(f.messenger.showing());
}

TEST(BeneficiaryFormSheet, ARetryAfterAFailedMessageUpdatesTheCreatedBeneficiary) {
  SheetFixture f;
  // One queued failure: the first message save throws and the second goes through.
  f.rig.saveFailures.push_back(std::make_exception_ptr(StateError("offline")));
  const auto outcome = f.open();
  BeneficiaryFormController* form = f.form();
  f.fill(*form);
  form->submit();
  f.rig.scheduler.runUntilIdle();
  EXPECT_FALSE(outcome->done);  // the form stays open
  ASSERT_NE(f.form(), nullptr);
  EXPECT_EQ(f.messenger.message(), "Unable to save the beneficiary. Try again shortly.");
  EXPECT_TRUE(f.rig.model->rows.empty());  // an add lists nothing before the form closes
  form->submit();
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(outcome->saved, true);
  EXPECT_EQ(f.rig.created.size(), 1u);
  ASSERT_EQ(f.rig.updated.size(), 1u);
  // The id comes from created_, which the first attempt set before its message failed.
  EXPECT_EQ(f.rig.updated[0].beneficiaryId, "srv-1");
  ASSERT_EQ(f.rig.model->rows.size(), 1u);
  EXPECT_EQ(f.rig.model->adds, 1);
}

TEST(BeneficiaryFormSheet, AFormDismissedAfterAFailedMessageStillListsTheCreatedRow) {
  SheetFixture f;
  f.rig.saveFailures.push_back(std::make_exception_ptr(StateError("offline")));
  const auto outcome = f.open();
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.runUntilIdle();
  // Dismissing leaves the result slot empty, so the row is taken from latestRow, the create's
  // answer, which carries no message reference yet.
  f.form()->dismiss();
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(outcome->saved, false);
  ASSERT_EQ(f.rig.model->rows.size(), 1u);
  EXPECT_EQ(f.rig.model->rows[0].beneficiaryId, "srv-1");
  EXPECT_EQ(f.rig.model->rows[0].personalMessageEncrypted, "");
}

TEST(BeneficiaryFormSheet, AFormDismissedDuringTheCreateAddsTheRowOnce) {
  SheetFixture f;
  // The create runs from 0 to 5 s and the message from 5 to 10 s, with the dismissal at 1 s. The
  // check at 6 s sees the bare row, the last one the row with its message.
  f.rig.createDelay = std::chrono::seconds(5);
  f.rig.saveDelay = std::chrono::seconds(5);
  const auto outcome = f.open();
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));
  f.form()->dismiss();
  f.rig.scheduler.settle();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->saved, false);
  // The create has not answered at the close, so latestRow is empty and there is nothing to list.
  EXPECT_TRUE(f.rig.model->rows.empty());
  f.rig.scheduler.advanceBy(std::chrono::seconds(5));  // the create answers
  ASSERT_EQ(f.rig.model->rows.size(), 1u);
  EXPECT_EQ(f.rig.model->rows[0].beneficiaryId, "srv-1");
  EXPECT_EQ(f.rig.model->rows[0].personalMessageEncrypted, "");
  f.rig.scheduler.runUntilIdle();  // the message is saved
  ASSERT_EQ(f.rig.model->rows.size(), 1u);
  // The first late row set rowAdded_ and lastWritten_; the message row finds that same row in the
  // list and updates it.
  EXPECT_EQ(f.rig.model->adds, 1);
  EXPECT_EQ(f.rig.model->rows[0].personalMessageEncrypted, kSavedMessageRef);
  EXPECT_FALSE(f.messenger.showing());
}

TEST(BeneficiaryFormSheet, ALateRowOfABeneficiaryDeletedMeanwhileIsDropped) {
  SheetFixture f;
  const Beneficiary anna = person("Anna Rossi", "b-1", 40);
  f.rig.model->rows = {anna};
  // The update answers at 5 s, after the dismissal at 1 s and the removal that follows it. In an
  // editing session listLateRow then looks for b-1, finds nothing and writes nothing.
  f.rig.updateDelay = std::chrono::seconds(5);
  const auto outcome = f.open(anna);
  f.fill(*f.form(), QStringLiteral("Changed"));
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));
  f.form()->dismiss();
  f.rig.scheduler.settle();
  EXPECT_EQ(outcome->saved, false);
  f.rig.model->remove("b-1");
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(f.rig.messageSaves.size(), 1u);  // the save went on
  EXPECT_TRUE(f.rig.model->rows.empty());
  // Zero updates covers both late rows, the server's and the one with the message: neither got as
  // far as the model.
  EXPECT_EQ(f.rig.model->updates, 0);
}

TEST(BeneficiaryFormSheet, ALateMessageOfARowDeletedAfterItWasListedIsDropped) {
  SheetFixture f;
  f.rig.saveDelay = std::chrono::seconds(5);
  const auto outcome = f.open();
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));  // created, message saving
  f.form()->dismiss();
  f.rig.scheduler.settle();
  ASSERT_EQ(f.rig.model->rows.size(), 1u);  // the created row, listed at the close
  // The row was listed at the close, so rowAdded_ is true and the late message needs a row equal
  // to lastWritten_. With the row removed there is none, and no second add follows.
  f.rig.model->remove("srv-1");
  f.rig.scheduler.runUntilIdle();
  EXPECT_TRUE(f.rig.model->rows.empty());
  EXPECT_EQ(outcome->saved, false);
}

TEST(BeneficiaryFormSheet, EditingWritesTheServersRowAtOnceAndUpdatesIt) {
  SheetFixture f;
  const Beneficiary anna = person("Anna Rossi", "b-1", 40);
  f.rig.model->rows = {anna};
  // Only the message is delayed, so at 1 s the list can hold nothing newer than the update's
  // answer.
  f.rig.saveDelay = std::chrono::seconds(5);
  // Editing goes through the update function alone, so the missing create makes no difference.
  const auto outcome = f.open(anna, /*withCreate=*/false);
  f.fill(*f.form());
  f.form()->setShare(QString::fromStdString(kBoat), 100);
  // Goes back to the allocation step to set the share there, then forward again, since submitting
  // happens from the message step.
  f.form()->back();
  f.form()->setShare(QString::fromStdString(kBoat), 100);
  f.form()->next();
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));
  // The update answered: its row is listed before the message is saved.
  ASSERT_EQ(f.rig.model->rows.size(), 1u);
  EXPECT_EQ(f.rig.model->rows[0].allocations[0].percent, 100);
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(outcome->saved, true);
  EXPECT_TRUE(f.rig.created.empty());
  ASSERT_EQ(f.rig.model->rows.size(), 1u);
  // With editing_ set, listRow updates on each call, the first one included.
  EXPECT_EQ(f.rig.model->adds, 0);
  EXPECT_EQ(f.rig.model->rows[0].personalMessageEncrypted, kSavedMessageRef);
}

TEST(BeneficiaryFormSheet, WithoutACreateOnlyTheMessageIsSaved) {
  SheetFixture f;
  f.rig.model->rows = {person("Luca Bianchi", "srv-0", 10)};
  const auto outcome = f.open(std::nullopt, /*withCreate=*/false);
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.runUntilIdle();
  EXPECT_EQ(outcome->saved, true);
  EXPECT_TRUE(f.rig.created.empty());
  EXPECT_TRUE(f.rig.updated.empty());
  ASSERT_EQ(f.rig.messageSaves.size(), 1u);
  // No server write ran, so the message is saved for the beneficiary as the form built it, without
  // an id.
  EXPECT_EQ(f.rig.messageSaves[0].beneficiaryId, std::nullopt);
  // The row is listed all the same, from the form's result and not from latestRow, which stays
  // empty without a write.
  EXPECT_EQ(f.rig.model->rows.size(), 2u);
}

TEST(BeneficiaryFormSheet, AChangedAuthenticationCancelsTheSaveAndTheOpening) {
  SheetFixture f;
  f.rig.createDelay = std::chrono::seconds(5);
  const auto outcome = f.open();
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));
  // Changes at 1 s while the create waits until 5 s. The check right after the answer throws
  // before created_ and latestRow_ are set.
  f.rig.current = false;
  f.rig.scheduler.runUntilIdle();
  EXPECT_TRUE(f.rig.messageSaves.empty());  // cancelled after the create
  EXPECT_FALSE(f.messenger.showing());      // a cancel shows nothing
  f.form()->dismiss();
  f.rig.scheduler.settle();
  EXPECT_EQ(outcome->saved, false);
  // The opening coroutine also stops at its own check, before it looks for a row to list.
  EXPECT_TRUE(f.rig.model->rows.empty());

  // Here the authentication is out of date before the call, so the function returns false without
  // building a route.
  SheetFixture later;
  later.rig.current = false;
  const auto refused = later.open();
  EXPECT_TRUE(refused->done);
  EXPECT_EQ(refused->saved, false);
  EXPECT_EQ(later.formRoute(), nullptr);
}

TEST(BeneficiaryFormSheet, ACallerNoLongerShownOpensNothing) {
  SheetFixture f;
  f.callerMounted = false;
  const auto outcome = f.open();
  EXPECT_EQ(outcome->saved, false);
  EXPECT_EQ(f.formRoute(), nullptr);
}

TEST(BeneficiaryFormSheet, NarrowWindowsGetTheSheet) {
  SheetFixture f;
  // 899 and 900 lie on either side of the limit; the limit itself already counts as wide.
  f.open(std::nullopt, true, 899);
  EXPECT_EQ(f.formRoute()->viewSource(), beneficiaryFormSheetView());
  f.form()->dismiss();
  f.rig.scheduler.settle();
  SheetFixture wide;
  wide.open(std::nullopt, true, 900);
  EXPECT_EQ(wide.formRoute()->viewSource(), beneficiaryFormDialogView());
}

TEST(BeneficiaryFormSheet, AFormNotOnTopClosesItselfWithItsResult) {
  SheetFixture f;
  f.rig.model->rows = {person("Luca Bianchi", "srv-0", 10)};
  // Keeps the message saving until 5 s, so the other route, pushed at 1 s, is on top when the form
  // completes.
  f.rig.saveDelay = std::chrono::seconds(5);
  const auto outcome = f.open();
  f.fill(*f.form());
  f.form()->submit();
  f.rig.scheduler.advanceBy(std::chrono::seconds(1));
  // Another dialog (the owner-change code, say) lies above the form.
  const auto above = NavigatorRoute::create(RouteSettings{QStringLiteral("/above"), QVariant()}, RouteKind::popup,
                                            RouteContent{nullptr, QUrl()});
  f.stage.navigator().pushRoute(above);
  f.rig.scheduler.runUntilIdle();
  // With the form not active, complete takes it off with removeRoute; true can still be reported
  // because the result was put in the slot first.
  EXPECT_EQ(outcome->saved, true);
  EXPECT_EQ(f.formRoute(), nullptr);
  EXPECT_TRUE(f.stage.navigator().contains(*above));
  EXPECT_EQ(f.rig.model->rows.size(), 2u);
}

}  // namespace
}  // namespace zelvane
