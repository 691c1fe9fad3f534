// The asset form sheet rendered offscreen over its model: the three steps, a
// suggestion running, the details step with a document ready and with a
// failed pick (its text in the sheet), a submission running, and the category step in
// Arabic, mirrored. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/design/controls/zds_controls_style.h"
#include "app/vault/details/vault_asset_details_rig_fake.h"
#include "app/vault/sheet/vault_asset_form_sheet_model.h"
#include "app/vault/vault_document_attachment_error.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

// The controls' style is chosen once, before the first view loads.
void selectControlsStyle() {
  // A function-local static runs its initialiser on the first call only, so each SheetView can
  // call this and select() still runs once per process.
  static const bool selected = [] {
    ZdsControlsStyle::select();
    return true;
  }();
  (void)selected;
}

using namespace std::chrono_literals;
using Step = VaultAssetFormSheetModel::Step;

// The sheet and the snack bar bind to properties of the root, which the SheetView constructor
// fills in through the stage's callback. The snack bar sits in the window's overlay with a high z
// so that a message would be drawn above the open sheet.
constexpr const char* kWrapper = R"(import QtQuick
import QtQuick.Controls
import ZdsStyle
import Zelvane
Rectangle {
    id: root
    property QtObject model
    property ZdsSnackBarMessenger messenger
    color: "#FFF4F1EA"
    VaultAssetFormSheet {
        id: sheet
        objectName: "sheet"
        model: root.model
        Component.onCompleted: open()
    }
    SnackBar {
        parent: Overlay.overlay
        messenger: root.messenger
        showCloseIcon: true
        x: 16
        width: root.width - 32
        y: 24
        z: 100
    }
})";

// Hands the model a real messenger that the wrapper's snack bar also shows, so a test can ask
// whether a message went there. It reports itself as mounted and outside a popup route at all
// times. The messenger is mutable because the const accessor has to return a non-const pointer.
class ShownMessages final : public ReadableMessageContext {
 public:
  ZdsSnackBarMessenger* messenger() const override { return &messenger_; }
  bool isMounted() const override { return true; }
  bool isInsidePopupRoute() const override { return false; }
  mutable ZdsSnackBarMessenger messenger_;
};

// Opens a real window over a model whose submissions, picks and suggestions run on a virtual
// scheduler. Two clocks are therefore in play: animations need real waiting, while pending work
// moves only when a test runs the scheduler.
struct SheetView {
  explicit SheetView(const char* language = "en") {
    // Has to come before stage.open, which loads the first QML that uses the controls.
    selectControlsStyle();
    submits->scheduler = &scheduler;
    picks->scheduler = &scheduler;
    auto model = std::make_shared<testing::FixedVaultWriteModel>();
    model->people = {testing::beneficiaryNamed("Anna Rossi", std::string("ben-1"))};
    VaultAssetFormSheetInputs inputs;
    inputs.model = model;
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QString::fromLatin1(language)));
    inputs.submit = testing::scriptedSubmit(submits);
    inputs.pickDocument = testing::scriptedPicker(picks);
    inputs.messages = messages;
    VirtualScheduler* clock = &scheduler;
    // Ignores the idea and proposes documents after one virtual second. It captures only a pointer
    // to the scheduler, not the whole view.
    inputs.suggestCategory = [clock](std::string) -> QCoro::Task<std::optional<VaultCatalogCategory>> {
      co_await clock->sleepFor(1s);
      co_return VaultCatalogCategory::documents;
    };
    sheet = std::make_unique<VaultAssetFormSheetModel>(std::move(inputs));
    // Converted to plain QObject pointers first, so the QVariants below hold the type that the
    // wrapper's QML properties are assigned from. Ownership stays with the C++ members.
    QObject* sheetObject = sheet.get();
    QObject* messenger = &messages->messenger_;
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor. A failed open is reported, but the constructor carries on.
    EXPECT_TRUE(stage.open(kWrapper, QUrl(QStringLiteral("qrc:/vault/SheetView.qml")), QSize(440, 960),
                           QString::fromLatin1(language), [&](QQuickItem* root) {
                             root->setProperty("model", QVariant::fromValue(sheetObject));
                             root->setProperty("messenger", QVariant::fromValue(messenger));
                           }));
    // Real time, since the animation does not follow the virtual scheduler. Measuring or clicking
    // earlier would use positions that are still moving.
    QTest::qWait(400);  // the sheet's entrance
  }

  // Searches from the window's content item and not from the wrapper's root, because the items of
  // an open popup hang under the window's overlay.
  QQuickItem* item(const char* name) const {
    return testing::findQuickItem(stage.window()->contentItem(), QString::fromLatin1(name));
  }
  // The item's rectangle in scene coordinates, rounded outwards to whole pixels: an item from x
  // 20.4 to 120.6 becomes 20 to 121. A missing item fails the test by name and gives an empty
  // rectangle instead of a crash.
  QRect box(const char* name) const {
    QQuickItem* found = item(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())).toAlignedRect() : QRect();
  }
  QImage grab(const char* name) const { return stage.grab(QString::fromLatin1(name)); }
  // Pixels of the sheet that differ from its white.
  int drawnPixels(const QImage& image) const {
    // The area of the content minus its near-white pixels. A 400 by 900 sheet with 350000
    // near-white pixels gives 360000 - 350000 = 10000. The tests compare this with a low floor,
    // which catches a blank sheet without fixing the exact drawing.
    const QRect sheetBox = box("vault-asset-form-content");
    return sheetBox.width() * sheetBox.height() -
           testing::QuickWindowStage::countNear(image, sheetBox, qRgb(0xFF, 0xFF, 0xFF), 6);
  }
  // Goes through the model instead of clicking tiles, for tests that only care about the details
  // step. The category must come first, since the subtype picker does not exist without one, and
  // each settle lets the view catch up before the next choice.
  void toDetails(VaultCatalogCategory category, int subtypeRow = 0) {
    sheet->chooseCategory(category);
    testing::QuickWindowStage::settle();
    sheet->subtypePickerModel()->select(subtypeRow);
    testing::QuickWindowStage::settle();
  }

  VirtualScheduler scheduler;
  std::shared_ptr<ShownMessages> messages = std::make_shared<ShownMessages>();
  std::shared_ptr<testing::ScriptedSubmits> submits = std::make_shared<testing::ScriptedSubmits>();
  std::shared_ptr<testing::ScriptedPicks> picks = std::make_shared<testing::ScriptedPicks>();
  std::unique_ptr<VaultAssetFormSheetModel> sheet;
  // Declared last and so destroyed first: the window and its items go while the model and
  // messenger they are bound to still exist.
  testing::QuickWindowStage stage;
};

TEST(VaultAssetFormSheetView, TheThreeStepsWithTheirLabels) {
  SheetView view;
  QImage image = view.grab("vault_form_step_category.png");
  EXPECT_GT(view.drawnPixels(image), 4000);
  EXPECT_EQ(view.item("vault-form-step-label")->property("text").toString(), QStringLiteral("1/3 Category"));
  EXPECT_TRUE(view.item("vault-form-category-step")->isVisible());
  // The content keeps 20 px from the sheet's edges.
  const QRect content = view.box("vault-asset-form-content");
  EXPECT_EQ(view.box("vault-form-title").left() - content.left(), 20);
  // QRect::right() is the last pixel inside, one less than left plus width. Both sides carry the
  // same offset, so it cancels: content ending at pixel 439 and a field ending at 419 leave 20.
  EXPECT_EQ(content.right() - view.box("vault-form-idea").right(), 20);

  view.stage.click(view.item("vault-category-digitalWallets"));
  EXPECT_EQ(view.sheet->step(), Step::subtype);
  image = view.grab("vault_form_step_subtype.png");
  // A lower floor than for the other two steps, because digital wallets fill this one with just
  // two subtypes.
  EXPECT_GT(view.drawnPixels(image), 2000);
  EXPECT_TRUE(view.item("vault-form-subtype-step")->isVisible());
  EXPECT_FALSE(view.item("vault-form-category-step")->isVisible());
  EXPECT_EQ(view.item("vault-form-category-name")->property("text").toString(), QStringLiteral("Digital wallets"));

  view.stage.click(view.item("vault-subtype-btc-wallet"));
  EXPECT_EQ(view.sheet->step(), Step::details);
  image = view.grab("vault_form_step_details.png");
  EXPECT_GT(view.drawnPixels(image), 4000);
  EXPECT_EQ(view.item("vault-details-heading")->property("text").toString(), QStringLiteral("Bitcoin wallet"));
  // The document area is hidden for this subtype but still in the item tree, which is why its
  // visibility can be asked at all.
  EXPECT_FALSE(view.item("vault-details-document")->isVisible());

  // Back twice, through the view's own buttons.
  view.stage.click(view.item("vault-details-back"));
  EXPECT_EQ(view.sheet->step(), Step::subtype);
  view.stage.click(view.item("vault-form-category-back"));
  EXPECT_EQ(view.sheet->step(), Step::category);
}

TEST(VaultAssetFormSheetView, ASuggestionRunningDisablesItsButton) {
  SheetView view;
  // A blank idea starts no suggestion, so the button needs some text behind it.
  view.sheet->setIdea(QStringLiteral("my grandmother's ring"));
  view.stage.click(view.item("vault-form-suggest"));
  // Fatal, because the checks on the ring and the disabled button mean nothing unless a suggestion
  // is running. It stays running through the grab, since real time does not move the virtual
  // scheduler.
  ASSERT_TRUE(view.sheet->suggesting());
  const QImage image = view.grab("vault_form_suggesting.png");
  EXPECT_GT(view.drawnPixels(image), 4000);
  EXPECT_TRUE(view.item("vault-form-suggest-ring")->isVisible());
  EXPECT_FALSE(view.item("vault-form-suggest")->isEnabled());
  EXPECT_EQ(view.item("vault-form-suggest")->property("label").toString(), QStringLiteral("Suggesting…"));
  view.scheduler.runUntilIdle();
  testing::QuickWindowStage::settle();
  // The accepted answer moves the sheet on by itself, without a click on a tile.
  EXPECT_EQ(view.sheet->step(), Step::subtype);
  EXPECT_EQ(view.sheet->category(), VaultCatalogCategory::documents);
}

TEST(VaultAssetFormSheetView, DetailsWithADocumentReadyAndWithAFailedPick) {
  SheetView view;
  view.toDetails(VaultCatalogCategory::documents);
  // The first documents subtype takes a document, unlike the bitcoin wallet in the test above.
  ASSERT_TRUE(view.item("vault-details-document")->isVisible());
  // One byte over the limit is the smallest size that must be refused. The answer is queued before
  // the click, so it is there when the scripted picker needs it.
  view.picks->answers.push_back(
      {testing::documentOf("house-deed.pdf", kVaultDocumentAttachmentMaxBytes + 1, 16), nullptr});
  // Over the limit: refused.
  view.stage.click(view.item("vault-details-upload"));
  view.scheduler.runUntilIdle();
  testing::QuickWindowStage::settle();
  QTest::qWait(300);
  QImage image = view.grab("vault_form_details_document_error.png");
  EXPECT_FALSE(view.sheet->detailsController()->documentAttached());
  // Said in the sheet, under the document's status, at once.
  QQuickItem* error = view.item("vault-details-document-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->property("text").toString(),
            QStringLiteral("File too large: Zelvane accepts up to 25 MB per asset."));
  // The refusal is told inside the sheet only, so the snack bar must stay silent.
  EXPECT_FALSE(view.messages->messenger_.showing());
  EXPECT_EQ(view.item("vault-details-document-status")->property("text").toString(),
            QStringLiteral("No document uploaded"));

  // 4096 bytes read as 4.0 KB further down, 4096 / 1024. This second pick also has to work
  // straight after a refused one.
  view.picks->answers.push_back({testing::documentOf("house-deed.pdf", 4096, 4096), nullptr});
  view.stage.click(view.item("vault-details-upload"));
  view.scheduler.runUntilIdle();
  testing::QuickWindowStage::settle();
  image = view.grab("vault_form_details_document_ready.png");
  EXPECT_GT(view.drawnPixels(image), 4000);
  EXPECT_EQ(view.item("vault-details-document-status")->property("text").toString(),
            QStringLiteral("Document ready for local encryption"));
  EXPECT_EQ(view.item("vault-details-document-line")->property("text").toString(),
            QStringLiteral("house-deed.pdf · 4.0 KB"));
  // The pointer comes from before the second pick, so the error item must be hidden on success and
  // not destroyed.
  EXPECT_FALSE(error->isVisible());
}

TEST(VaultAssetFormSheetView, SubmittingDisablesBothButtonsAndTheSheetStaysOpen) {
  SheetView view;
  view.toDetails(VaultCatalogCategory::passwordsAndAccess);
  QQuickItem* title = view.item("vault-details-title");
  // Written straight into the field's property, so saving has to read what the field holds and not
  // depend on key events.
  title->setProperty("text", QStringLiteral("Mail account"));
  view.item("vault-details-secret")->setProperty("text", QStringLiteral("backup-code-123"));
  view.stage.click(view.item("vault-details-save"));
  ASSERT_TRUE(view.sheet->submitting());
  // The request is handed over at once, and only its completion waits for the scheduler. That gap
  // is where the disabled buttons and the Escape key are checked.
  ASSERT_EQ(view.submits->received.size(), 1u);
  EXPECT_EQ(view.submits->received[0].title, "Mail account");
  EXPECT_EQ(testing::heldText(*view.submits->received[0].secretValue), "backup-code-123");
  const QImage image = view.grab("vault_form_submitting.png");
  EXPECT_GT(view.drawnPixels(image), 4000);
  EXPECT_FALSE(view.item("vault-details-save")->isEnabled());
  EXPECT_FALSE(view.item("vault-details-back")->isEnabled());
  QQuickItem* sheet = view.item("vault-asset-form-content");
  // Escape does not close the sheet while submitting.
  QTest::keyClick(view.stage.window(), Qt::Key_Escape);
  testing::QuickWindowStage::settle();
  EXPECT_TRUE(sheet->isVisible());
  // Ends the submission. The buttons and the closable state must come back, or the owner would be
  // stuck in the sheet.
  view.scheduler.runUntilIdle();
  testing::QuickWindowStage::settle();
  EXPECT_TRUE(view.item("vault-details-save")->isEnabled());
  EXPECT_TRUE(view.sheet->closable());
}

// A field's error stays until the owner types in that field, and the next
// save checks every field again.
TEST(VaultAssetFormSheetView, ABlankTitleShowsItsErrorUnderTheFieldUntilItIsTypedIn) {
  SheetView view;
  view.toDetails(VaultCatalogCategory::personalWishes);
  // Two fields are wrong at once: the title is left blank, and this form does not take a decimal
  // comma as a number. Both errors must show after a single save.
  view.item("vault-details-value")->setProperty("text", QStringLiteral("12,50"));
  view.stage.click(view.item("vault-details-save"));
  EXPECT_TRUE(view.submits->received.empty());
  view.grab("vault_form_details_field_errors.png");
  QQuickItem* title = view.item("vault-details-title");
  QQuickItem* value = view.item("vault-details-value");
  EXPECT_EQ(title->property("errorText").toString(), QStringLiteral("Enter a title."));
  EXPECT_EQ(value->property("errorText").toString(), QStringLiteral("Enter a numeric value."));

  // The click gives the title keyboard focus. The keys are sent to the window, which passes them
  // to the focused item.
  view.stage.click(title);
  for (const char key : std::string("Will")) QTest::keyClick(view.stage.window(), key);
  testing::QuickWindowStage::settle();
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Will"));
  EXPECT_EQ(title->property("errorText").toString(), QString());
  EXPECT_EQ(value->property("errorText").toString(), QStringLiteral("Enter a numeric value.")) << "not typed in";
  view.grab("vault_form_details_title_typed.png");

  // The title is valid now but the value is not, so the save is refused again and only the value's
  // error remains.
  view.stage.click(view.item("vault-details-save"));
  EXPECT_TRUE(view.submits->received.empty());
  EXPECT_EQ(title->property("errorText").toString(), QString());
  EXPECT_EQ(value->property("errorText").toString(), QStringLiteral("Enter a numeric value."));
  view.stage.click(value);
  // Any edit counts as typing: one Backspace clears the message, with no save checking the field
  // in between.
  QTest::keyClick(view.stage.window(), Qt::Key_Backspace);
  testing::QuickWindowStage::settle();
  EXPECT_EQ(value->property("errorText").toString(), QString());
}

TEST(VaultAssetFormSheetView, ArabicIsMirrored) {
  // Both directions are open side by side and measured in the same way, so the English window
  // shows that each position really flips.
  SheetView arabic("ar");
  SheetView english("en");
  const QImage image = arabic.grab("vault_form_step_category_ar.png");
  EXPECT_GT(arabic.drawnPixels(image), 4000);
  for (SheetView* view : {&arabic, &english}) {
    const QRect content = view->box("vault-asset-form-content");
    // An empty picker box gives an empty rectangle, which spares the lookup inside the tile.
    // Otherwise a 24 by 24 square at the glyph's origin is mapped to the scene.
    const QRect glyph =
        view->box("vault-category-picker").isEmpty()
            ? QRect()
            : testing::findQuickItem(view->item("vault-category-digitalWallets"), QStringLiteral("tileGlyph"))
                  ->mapRectToScene(QRectF(0, 0, 24, 24))
                  .toAlignedRect();
    const QRect suggest = view->box("vault-form-suggest");
    if (view == &arabic) {
      EXPECT_GT(glyph.center().x(), content.center().x());
      EXPECT_LT(suggest.center().x(), content.center().x());
      // Counts dark pixels where the glyph should be, so a glyph that is placed correctly but not
      // painted still fails. Only the Arabic window was grabbed, so only its branch can look at
      // the image.
      EXPECT_GT(testing::QuickWindowStage::countNear(image, glyph, qRgb(0x0E, 0x0D, 0x0B), 60), 20);
    } else {
      EXPECT_LT(glyph.center().x(), content.center().x());
      EXPECT_GT(suggest.center().x(), content.center().x());
    }
  }
  EXPECT_EQ(arabic.item("vault-form-title")->property("text").toString(), QStringLiteral("أول عنصر بإرشاد"));
}

// The details step in Arabic: every field's label starts at the right edge,
// and the secret's eye button sits at the left edge clear of that field's
// label (its room at the end edge moved with it).
TEST(VaultAssetFormSheetView, TheArabicDetailsStartTheirLabelsAtTheRightEdge) {
  // One body serves both directions: each comparison must equal the arabic flag, so it has to be
  // true in Arabic and false in English.
  for (const char* language : {"ar", "en"}) {
    SCOPED_TRACE(language);
    SheetView view(language);
    view.toDetails(VaultCatalogCategory::passwordsAndAccess);
    const bool arabic = std::string(language) == "ar";
    if (arabic) view.grab("vault_form_details_ar.png");
    // Finds the label inside a field by its object name. A missing label is reported with the
    // field's name and gives an empty rectangle, so the loop can go on to the other fields.
    const auto labelOf = [&](const char* field) {
      QQuickItem* box = testing::findQuickItem(view.item(field), QStringLiteral("labelBox"));
      EXPECT_NE(box, nullptr) << field;
      return box ? box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toAlignedRect() : QRect();
    };
    for (const char* field : {"vault-details-title", "vault-details-secret", "vault-details-value"}) {
      const QRect fieldBox = view.box(field);
      EXPECT_EQ(labelOf(field).center().x() > fieldBox.center().x(), arabic) << field;
    }
    const QRect beneficiary = view.box("vault-details-beneficiary-label");
    // The beneficiary label is an item of its own and not part of a field, so it is measured
    // against the middle of the title field.
    EXPECT_EQ(beneficiary.center().x() > view.box("vault-details-title").center().x(), arabic);
    const QRect toggle = view.box("vault-details-secret-toggle");
    const QRect secretLabel = labelOf("vault-details-secret");
    // The comparison is turned round, since the eye button sits on the side opposite the label.
    EXPECT_EQ(toggle.center().x() < view.box("vault-details-secret").center().x(), arabic);
    // An empty rectangle intersects nothing, so this check relies on labelOf having already
    // reported a missing label.
    EXPECT_FALSE(toggle.intersects(secretLabel));
  }
}

}  // namespace
}  // namespace zelvane
