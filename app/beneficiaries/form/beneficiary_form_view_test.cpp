// The form as the root navigator shows it: a dialog 24 px inside wide
// windows, at most 640 wide; a bottom sheet at most 640 wide below 900 px.
// Each of the four steps is rendered in both and saved into the build
// folder; the boxes and a few pixels are checked.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/beneficiaries/form/beneficiary_form_rig_fake.h"
#include "app/beneficiaries/form/beneficiary_form_sheet.h"
#include "app/core/async/launch_detached.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::BeneficiaryFormRig;

// Builds a beneficiary with one allocation, used as the share someone else already holds. The id
// is derived from made.name because name has been moved from by then.
Beneficiary other(std::string name, std::string ref, int percent) {
  Beneficiary made;
  made.name = std::move(name);
  made.beneficiaryId = "b-" + made.name;
  made.allocations = {{"", percent, std::move(ref)}};
  return made;
}

// Opens the form in a window of the given size on a fake rig and keeps it open for one test.
// Members are destroyed in reverse order, so the stage and the form it shows go before the rig
// whose model and callbacks the form was given.
struct ShownForm {
  ShownForm(int width, int height) {
    VaultAsset boat;
    boat.title = "Sailing boat";
    boat.assetRef = "z1.asset.boat";
    boat.category = VaultAssetCategory::crypto;
    VaultAsset house;
    house.title = "House deeds";
    house.assetRef = "z1.asset.house";
    house.category = VaultAssetCategory::document;
    VaultAsset letter;
    letter.title = "Letter to Marta";
    letter.assetRef = "z1.asset.letter";
    letter.category = VaultAssetCategory::note;
    rig.model->assets = {boat, house, letter};
    // Luca's 60% of the boat leaves 40% for the new beneficiary, so the 30% set in shootSteps
    // fits. Marta's 100% of the letter leaves nothing to give.
    rig.model->rows = {other("Luca", "z1.asset.boat", 60), other("Marta", "z1.asset.letter", 100)};
    // The view must be up before the sheet is requested, since the form is pushed onto this
    // stage's navigator.
    EXPECT_TRUE(stage.showView(width, height)) << stage.error().toStdString();
    BeneficiaryFormSheetInputs inputs;
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    inputs.model = rig.model;
    inputs.isCurrent = rig.isCurrent();
    inputs.messageActions = rig.actions();
    inputs.updateBeneficiary = rig.update();
    inputs.createBeneficiary = rig.create();
    inputs.navigator = &stage.navigator();
    // The same width as the stage's window, because this value is what tells the form which
    // presentation to take: 1100 gives the dialog, 800 the sheet.
    inputs.windowWidth = width;
    // The task ends when the form closes, so the constructor cannot wait for it; it runs detached
    // and reports through closed.
    launchDetached(opened(showBeneficiaryFormSheet(std::move(inputs)), &closed), "form view test");
    QTest::qWait(450);  // the popup's and the sheet's entrance
  }
  // Sets the flag after the form's own task has finished, so closed being true means the whole
  // showing ended and not just that a close was requested. The task is taken by value and so lives
  // in this coroutine's frame.
  static QCoro::Task<void> opened(QCoro::Task<bool> task, bool* closed) {
    co_await std::move(task);
    *closed = true;
  }
  // Finds the form by the type of its route's controller and returns null when no route carries
  // one, so callers assert on it before use.
  BeneficiaryFormController* form() {
    for (const auto& route : stage.navigator().routes()) {
      if (auto* found = qobject_cast<BeneficiaryFormController*>(route->controller())) return found;
    }
    return nullptr;
  }
  // The item's rectangle in scene coordinates, comparable with the window size. A missing item
  // fails the test and yields an empty rectangle instead of a crash.
  QRectF box(const QString& name) {
    QQuickItem* item = stage.find(name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
  // Walks the four steps and saves a screenshot of each.
  void shootSteps(const QString& prefix) {
    BeneficiaryFormController* f = form();
    // A failed ASSERT returns from this helper alone; the calling test goes on with its own
    // checks.
    ASSERT_NE(f, nullptr);
    f->next();  // the identity step's errors
    QTest::qWait(100);
    stage.settleAndGrab(100).save(path(prefix + "_1_identity_errors.png"));
    f->setFirstName(QStringLiteral("Anna"));
    f->setSurname(QStringLiteral("Rossi"));
    f->setRelationship(QStringLiteral("Sister"));
    f->setEmail(QStringLiteral("anna@example.org"));
    f->setPhone(QStringLiteral("+39 333 123 4567"));
    stage.settleAndGrab(100).save(path(prefix + "_1_identity.png"));
    f->next();
    // Also proves that the first next() on the empty form did not advance: had it done so, this
    // second one would have gone past the assets step.
    ASSERT_EQ(f->step(), BeneficiaryFormStep::assets);
    f->setAssetSelected(QStringLiteral("z1.asset.boat"), true);
    f->setAssetSelected(QStringLiteral("z1.asset.letter"), true);
    stage.settleAndGrab(200).save(path(prefix + "_2_assets.png"));
    f->next();
    // The boat then stands at 60 + 30 = 90%, within 100. The letter gets no share here, and the
    // form must still move on to the message step.
    f->setShare(QStringLiteral("z1.asset.boat"), 30);
    stage.settleAndGrab(200).save(path(prefix + "_3_allocations.png"));
    f->next();
    ASSERT_EQ(f->step(), BeneficiaryFormStep::message);
    // Typed into the view's field, which hands it to the form.
    QQuickItem* field = stage.find(QStringLiteral("beneficiary-form-message"));
    ASSERT_NE(field, nullptr);
    // Set on the item and read back from the controller, which checks the binding between the two,
    // line break included.
    field->setProperty("text", QStringLiteral("Dear Anna,\nthe boat is yours. Sail it often."));
    EXPECT_EQ(f->messageText(), QStringLiteral("Dear Anna,\nthe boat is yours. Sail it often."));
    stage.settleAndGrab(200).save(path(prefix + "_4_message.png"));
  }
  static QString path(const QString& name) {
    // One folder above the test binary; cleanPath folds the dots, so a binary in build/bin saves
    // to build/name.png.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath("../" + name));
  }

  BeneficiaryFormRig rig;
  testing::DialogStage stage;
  bool closed = false;
};

TEST(BeneficiaryFormView, WideWindowsShowADialogAtMost640Wide) {
  ShownForm shown(1100, 820);
  const QRectF dialog = shown.box(QStringLiteral("beneficiary-form-dialog"));
  // 1100 is over the 900 px limit, so the dialog shows and is capped at 640, centred on 1100 / 2 =
  // 550. Its height may take 92% of the window: 820 * 0.92 = 754.4, plus half a pixel for
  // rounding.
  EXPECT_EQ(dialog.width(), 640);
  EXPECT_NEAR(dialog.center().x(), 550, 1);
  EXPECT_LE(dialog.height(), 820 * 0.92 + 0.5);
  const QImage image = shown.stage.settleAndGrab();
  // The card is white where the title sits.
  EXPECT_TRUE(zelvane::testing::nearColour(image.pixelColor(dialog.toRect().left() + 8, dialog.toRect().top() + 8),
                                           QColor(255, 255, 255)));
  EXPECT_NE(shown.stage.find(QStringLiteral("beneficiary-form-title")), nullptr);
  shown.shootSteps(QStringLiteral("beneficiary_form_dialog"));
  // The allocations step disabled the letter (Marta holds all of it).
  BeneficiaryFormController* form = shown.form();
  ASSERT_NE(form, nullptr);
  // Called on the controller directly, this closes without the discard question although
  // shootSteps typed values; the question belongs to the ways of closing tested at the end.
  form->dismiss();
  QTest::qWait(200);
  EXPECT_TRUE(shown.closed);
}

TEST(BeneficiaryFormView, NarrowWindowsShowTheSheetAtMost640Wide) {
  ShownForm shown(800, 900);
  const QRectF sheet = shown.box(QStringLiteral("beneficiary-form-content"));
  EXPECT_LE(sheet.width(), 640);
  // 800 / 2 = 400: a sheet narrower than the window has to sit in its middle.
  EXPECT_NEAR(sheet.center().x(), 400, 2);
  shown.shootSteps(QStringLiteral("beneficiary_form_sheet"));
  BeneficiaryFormController* form = shown.form();
  ASSERT_NE(form, nullptr);
  form->dismiss();
  QTest::qWait(400);
  EXPECT_TRUE(shown.closed);
}

TEST(BeneficiaryFormView, ASmallWindowGivesTheSheetItsWholeWidth) {
  ShownForm shown(420, 860);
  const QRectF sheet = shown.box(QStringLiteral("beneficiary-form-content"));
  // 420 is below the 640 cap, so the cap has no effect and the sheet spans the window.
  EXPECT_NEAR(sheet.width(), 420, 1);
  shown.stage.settleAndGrab().save(ShownForm::path(QStringLiteral("beneficiary_form_sheet_small.png")));
}

// An address that is not one stays on the identity step, the field saying
// whose address it wants.
TEST(BeneficiaryFormView, TheIdentityStepRefusesWhatIsNotAnEmailAddress) {
  ShownForm shown(1280, 720);
  BeneficiaryFormController* form = shown.form();
  ASSERT_NE(form, nullptr);
  form->setFirstName(QStringLiteral("Marco"));
  form->setRelationship(QStringLiteral("Brother"));
  form->setEmail(QStringLiteral("marco@"));
  // Clicks the real button instead of calling next(), so the view's wiring is covered along with
  // the refusal.
  ASSERT_TRUE(shown.stage.click(QStringLiteral("beneficiary-form-next")));
  shown.stage.settleAndGrab(100).save(ShownForm::path(QStringLiteral("beneficiary_form_email_refused.png")));
  EXPECT_EQ(form->step(), BeneficiaryFormStep::identity);
  QQuickItem* email = shown.stage.findVisible(QStringLiteral("beneficiary-form-email"));
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->property("errorText").toString(), QStringLiteral("Enter the beneficiary’s email address."));
}

// The dialog closes by its control and Escape, the sheet also by its handle
// and a tap outside; with a typed name each asks first, and "Keep editing"
// keeps the form as it was.
TEST(BeneficiaryFormView, TheDialogAndTheSheetCloseEveryWayAskingFirstWhenSomethingWasTyped) {
  using testing::CloseWay;
  // One window size with the name of its close control and the ways of closing that its
  // presentation offers.
  struct Case {
    int width;
    int height;
    const char* closeControl;
    std::vector<CloseWay> ways;
  };
  const Case cases[] = {
      {1280, 720, "dialog-close", {CloseWay::control, CloseWay::escape}},
      {420, 860, "sheet-close", {CloseWay::control, CloseWay::escape, CloseWay::handle, CloseWay::outside}},
  };
  for (const Case& c : cases) {
    for (const CloseWay way : c.ways) {
      for (const bool typed : {false, true}) {
        SCOPED_TRACE(std::to_string(c.width) + " " + testing::closeWayName(way) + (typed ? " typed" : " empty"));
        // A fresh form for every combination, as each run closes it: two ways for the dialog and
        // four for the sheet, each empty and typed, make twelve.
        ShownForm shown(c.width, c.height);
        ASSERT_NE(shown.form(), nullptr);
        if (typed) shown.form()->setFirstName(QStringLiteral("Anna"));
        testing::closeBy(shown.stage, way, QString::fromLatin1(c.closeControl));
        if (typed) {
          // With a typed name the first attempt may only raise the question; the helper then keeps
          // editing once and discards on a later attempt, after which the form must be closed.
          EXPECT_FALSE(shown.closed);
          testing::keepEditingThenDiscard(shown.stage, way, QString::fromLatin1(c.closeControl),
                                          way == CloseWay::control
                                              ? QStringLiteral("beneficiary_form_close_question_%1.png").arg(c.width)
                                              : QString());
        }
        EXPECT_TRUE(shown.closed);
        // The flag alone would miss a form whose task ended while its content stayed on screen.
        EXPECT_EQ(shown.stage.findVisible(QStringLiteral("beneficiary-form-content")), nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace zelvane
