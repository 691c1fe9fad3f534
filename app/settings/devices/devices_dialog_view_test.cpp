// The devices dialogs through the dialog frame, in the root navigator's view
// rendered offscreen: the frame's close control at the card's end corner
// (the left in Arabic), and each way of closing (the control, Escape) with
// nothing typed and with something typed. A new name asks first; a typed
// password closes at once, as Cancel does. Screenshots go into the build
// folder.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "app/core/async/run_to_completion.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/settings/devices/devices_dialog.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::CloseWay;

struct ShownDialog {
  ShownDialog(DevicesDialogKind kind, const char* language) {
    EXPECT_TRUE(stage.showView(640, 520)) << stage.error().toStdString();
    const ZelvaneDialogContext context = stage.context(ZelvaneLocale(QString::fromLatin1(language)));
    DevicesDialogTexts texts;
    const bool arabic = std::string(language) == "ar";
    texts.title = arabic ? QStringLiteral("إعادة تسمية الجهاز") : QStringLiteral("Rename device");
    texts.fieldLabel = arabic ? QStringLiteral("اسم الجهاز") : QStringLiteral("Device name");
    texts.fieldText = QStringLiteral("Anna's phone");
    texts.cancelLabel = ZelvaneLocalizations::lookup(context.locale).cancel();
    texts.confirmLabel = arabic ? QStringLiteral("حفظ") : QStringLiteral("Save");
    texts.rightToLeft = arabic;
    auto* dialog = new DevicesDialogController(kind, std::move(texts));
    const std::shared_ptr<NavigatorRoute> route =
        NavigatorRoute::create(RouteSettings{QString::fromLatin1(kDevicesDialogRoute), QVariant()}, RouteKind::popup,
                               RouteContent{dialog, DevicesDialogController::view()});
    dialog->setRoute(route);
    answer = observe(DialogHost(*context.navigator).showRoute(route));
    stage.settleAndGrab();
  }
  bool closed() const { return answer->done; }

  testing::DialogStage stage;
  std::shared_ptr<const TaskOutcome<std::optional<QVariant>>> answer;
};

// Each way of closing, with nothing typed and with something typed, in
// English and Arabic: the close control stands at the end corner of the
// card, a new name asks first ("Keep editing" keeps it as typed), a typed
// password does not; every way ends without an answer, as Cancel.
TEST(DevicesDialogView, TheFrameClosesByItsControlAndEscapeAskingFirstWhenANewNameWasTyped) {
  struct Case {
    DevicesDialogKind kind;
    const char* field;  // typed into when the case types
    bool asks;
  };
  const Case cases[] = {
      {DevicesDialogKind::rename, "device-rename-field", true},
      {DevicesDialogKind::password, "device-revoke-password-fallback-field", false},
  };
  for (const char* language : {"en", "ar"}) {
    for (const Case& c : cases) {
      for (const CloseWay way : {CloseWay::control, CloseWay::escape}) {
        for (const bool typed : {false, true}) {
          SCOPED_TRACE(std::string(language) + " " + (c.asks ? "rename " : "password ") + testing::closeWayName(way) +
                       (typed ? " typed" : " empty"));
          ShownDialog shown(c.kind, language);
          QQuickItem* frame = shown.stage.findVisible(QStringLiteral("devices-dialog"));
          ASSERT_NE(frame, nullptr);
          const QRectF card = shown.stage.box(QStringLiteral("devices-dialog"));
          const QRectF control = shown.stage.box(QStringLiteral("dialog-close"));
          ASSERT_FALSE(control.isEmpty());
          // At the top end corner: the right, in Arabic the left.
          EXPECT_LT(control.top() - card.top(), 24);
          if (std::string(language) == "ar") {
            EXPECT_LT(control.left() - card.left(), 24);
          } else {
            EXPECT_LT(card.right() - control.right(), 24);
          }
          QQuickItem* field = shown.stage.find(QString::fromLatin1(c.field));
          ASSERT_NE(field, nullptr);
          if (typed) field->setProperty("text", QStringLiteral("Anna's new phone"));
          if (way == CloseWay::control && !typed && c.asks) {
            testing::saveScreenshot(shown.stage.settleAndGrab(100),
                                    QStringLiteral("devices_dialog_close_control_%1.png").arg(language));
          }
          testing::closeBy(shown.stage, way, QStringLiteral("dialog-close"));
          if (typed && c.asks) {
            EXPECT_FALSE(shown.closed());
            testing::keepEditingThenDiscard(shown.stage, way, QStringLiteral("dialog-close"),
                                            way == CloseWay::control
                                                ? QStringLiteral("devices_dialog_close_question_%1.png").arg(language)
                                                : QString());
            if (HasFatalFailure()) return;
          }
          QTest::qWait(50);
          ASSERT_TRUE(shown.closed());
          EXPECT_FALSE(shown.answer->value->has_value() && (*shown.answer->value)->isValid());
          EXPECT_EQ(shown.stage.findVisible(QStringLiteral("devices-dialog")), nullptr);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelvane
