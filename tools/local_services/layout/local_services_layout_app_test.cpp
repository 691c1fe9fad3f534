// The signed-in pages of the program against zelvane-local-services, at the
// window sizes an owner uses (420 × 860, 840 × 860, 1280 × 720, 1420 × 900)
// and in the languages with the longest (German) and right-to-left (Arabic)
// texts: in each screenshot no control covers another (the assistant's
// floating button and the dock included) and none reaches out of its card.
// The controls are the items of the window's tree that the accessibility
// tree offers as buttons, fields, boxes or tabs, each with its visible part
// (cut by the clipping items it lies in); a snack bar's, which comes and goes
// over everything, is left out. The account has checked in once, so the
// heartbeat screen shows its ring, dates and its longest button text.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/home/home_shell_controller.h"
#include "tools/local_services/local_services_controls.h"
#include "tools/local_services/local_services_person.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29080;
constexpr char kEmail[] = "seeing-every-control@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

struct Control {
  QQuickItem* item;
  std::string name;
  QRectF box;    // the whole item, in the window
  QRectF shown;  // its visible part
};

using test::isControlRole;
using test::sceneBox;

// A type of the design system, or a view made of one (a QML file whose root
// is that type names its own type first).
bool isA(const QQuickItem* item, const char* type) {
  for (const QMetaObject* at = item->metaObject(); at != nullptr; at = at->superClass()) {
    if (QString::fromLatin1(at->className()).startsWith(QString::fromLatin1(type) + u'_')) return true;
  }
  return false;
}

bool isCard(const QQuickItem* item) { return isA(item, "ZdsSurface") || isA(item, "ZdsLivingCard"); }

// Snack bars come and go over everything; what they cover is the snack
// host's own matter.
bool inSnackBar(const QQuickItem* item) {
  for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
    if (isA(at, "SnackBar") || isA(at, "ZdsSnackBar")) return true;
  }
  return false;
}

// The control's visible part: none when it or an item it lies in is hidden,
// or when the clipping items it lies in leave nothing of it.
std::optional<QRectF> visiblePart(QQuickItem* item) {
  QRectF shown = sceneBox(item);
  for (QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0.01) return std::nullopt;
    if (at != item && at->clip()) shown &= sceneBox(at);
  }
  if (shown.width() < 1 || shown.height() < 1) return std::nullopt;
  return shown;
}

// Every item of the visual tree below `root` (the items a view made, by a
// Loader or a Repeater, need not be its QObject children).
void collectItems(QQuickItem* root, std::vector<QQuickItem*>& items) {
  for (QQuickItem* child : root->childItems()) {
    items.push_back(child);
    collectItems(child, items);
  }
}

std::vector<Control> controlsOf(QQuickItem* root) {
  std::vector<Control> controls;
  std::vector<QQuickItem*> items;
  collectItems(root, items);
  for (QQuickItem* item : items) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
    if (node == nullptr || !isControlRole(node->role()) || node->state().invisible || inSnackBar(item)) continue;
    const std::optional<QRectF> shown = visiblePart(item);
    if (!shown) continue;
    const QString name = item->objectName().isEmpty() ? node->text(QAccessible::Name) : item->objectName();
    controls.push_back({item, name.toStdString(), sceneBox(item), *shown});
  }
  return controls;
}

std::string text(const QRectF& r) {
  return "(" + std::to_string(static_cast<int>(r.x())) + "," + std::to_string(static_cast<int>(r.y())) + " " +
         std::to_string(static_cast<int>(r.width())) + "x" + std::to_string(static_cast<int>(r.height())) + ")";
}

// Every pair of controls that cover one another (one inside the other's
// item, as a row's button in its row, is no cover), and every control that
// reaches out of its card or the window.
std::vector<std::string> faultsOf(QQuickItem* root, QSizeF window) {
  std::vector<std::string> faults;
  const std::vector<Control> controls = controlsOf(root);
  const QRectF inside(0, 0, window.width(), window.height());
  if (std::none_of(controls.begin(), controls.end(),
                   [](const Control& c) { return c.name == "global-account-assistant-fab"; })) {
    faults.push_back("the assistant's button is not among the controls");
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const Control& a = controls[i];
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      const Control& b = controls[j];
      if (a.item->isAncestorOf(b.item) || b.item->isAncestorOf(a.item)) continue;
      const QRectF both = a.shown & b.shown;
      if (both.width() > 1 && both.height() > 1) {
        faults.push_back(a.name + " " + text(a.shown) + " covers " + b.name + " " + text(b.shown));
      }
    }
    if (!inside.adjusted(-1, -1, 1, 1).contains(a.shown))
      faults.push_back(a.name + " " + text(a.shown) + " leaves the window");
    for (QQuickItem* at = a.item->parentItem(); at != nullptr; at = at->parentItem()) {
      if (!isCard(at)) continue;
      const QRectF card = sceneBox(at);
      if (!card.adjusted(-1, -1, 1, 1).contains(a.box)) {
        faults.push_back(a.name + " " + text(a.box) + " reaches out of its card " + at->objectName().toStdString() +
                         " " + text(card));
      }
      break;
    }
  }
  return faults;
}

TEST(LocalServicesLayoutAppTest, AtEveryWindowSizeAndInEveryLanguageNoControlCoversAnother) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome(kEmail, kPassword).empty()) << run.printed();
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(run.shownItem("global-account-assistant-fab"), nullptr) << "no assistant button to look at";
  // A check-in first: the heartbeat screen then shows its ring and dates.
  ASSERT_TRUE(test::checkIn(run, kPassword)) << run.printed();

  const struct {
    const char* name;
    int index;
  } pages[] = {{"home", kHomeShellHomeIndex},
               {"vault", kHomeShellVaultIndex},
               {"heartbeat", kHomeShellHeartbeatIndex},
               {"profile", kHomeShellProfileIndex}};
  const QSize sizes[] = {{420, 860}, {840, 860}, {1280, 720}, {1420, 900}};
  for (const char* language : {"en", "de", "ar"}) {
    shell->chooseLocale(QString::fromLatin1(language));
    run.turn(500ms);
    shell = run.screen<HomeShellController>();
    ASSERT_NE(shell, nullptr);
    for (const QSize size : sizes) {
      run.window().resize(size);
      run.turn(300ms);
      for (const auto& page : pages) {
        shell->selectDestination(page.index);
        run.turn(400ms);
        const std::string shot =
            std::string("local_layout_") + language + "_" + page.name + "_" + std::to_string(size.width()) + ".png";
        run.grab(shot.c_str());
        for (const std::string& fault : faultsOf(run.window().contentItem(), size))
          ADD_FAILURE() << shot << ": " << fault;
      }
    }
  }
}

}  // namespace
}  // namespace zelvane
