// Every page of the home shell and every sheet opened from them, at 720 px
// of window height (1280 and 420 px wide): its last control (the lowest
// shown control of its item tree) is brought fully inside the window and
// inside every clipping area that holds it by turns of the mouse wheel over
// the scrolled area, as the owner scrolls to it. A page taller than the
// window without a scroll, or a scroll that does not take the wheel, leaves
// it out of reach. A screenshot of each screen scrolled to its end.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDateTime>
#include <QQuickItem>
#include <QThread>
#include <QWheelEvent>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/beneficiaries/form/beneficiary_form_controller.h"
#include "app/beneficiaries/people/beneficiaries_tab.h"
#include "app/beneficiaries/people/beneficiary_detail_page.h"
#include "app/beneficiaries/preview/beneficiary_preview_controller.h"
#include "app/home/home_shell_controller.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/settings/mfa/mfa_section.h"
#include "app/vault/asset_sheets/vault_asset_detail_sheet.h"
#include "app/vault/catalog/vault_asset_subtypes.h"
#include "app/vault/form/asset_form_sheet.h"
#include "tools/local_services/local_services_app_run.h"
#include "tools/local_services/local_services_controls.h"
#include "tools/local_services/local_services_totp.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29400;
constexpr char kEmail[] = "scrolling-to-every-end@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

using test::sceneBox;

bool isControl(QQuickItem* item) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
  return node != nullptr && !node->state().invisible && test::isControlRole(node->role());
}

// Shown: it and every item it lies in visible and not transparent (what a
// scroll clips away still counts).
bool isShown(const QQuickItem* item, const QQuickItem* root) {
  for (const QQuickItem* at = item; at != nullptr && at != root->parentItem(); at = at->parentItem()) {
    if (!at->isVisible() || at->opacity() <= 0.01) return false;
  }
  return item->width() >= 1 && item->height() >= 1;
}

// The innermost area that scrolls up and down and holds the item, or null.
QQuickItem* scrollOf(const QQuickItem* item) {
  for (QQuickItem* at = item->parentItem(); at != nullptr; at = at->parentItem()) {
    if (at->inherits("QQuickFlickable") && at->property("contentHeight").toReal() > at->height()) return at;
  }
  return nullptr;
}

// The last control of each scrolled area below `root` (and of what lies in
// none): the shown control whose bottom edge lies lowest in it. A sheet's
// buttons pinned below its scrolling content do not stand for the end of
// that content.
std::vector<QQuickItem*> lastControls(QQuickItem* root) {
  std::map<QQuickItem*, QQuickItem*> last;
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
      if (!child->isVisible()) continue;
      if (isControl(child) && isShown(child, root)) {
        QQuickItem*& lowest = last[scrollOf(child)];
        if (lowest == nullptr || sceneBox(child).bottom() > sceneBox(lowest).bottom()) lowest = child;
      }
      visit(child);
    }
  };
  visit(root);
  std::vector<QQuickItem*> controls;
  for (const auto& [scroll, control] : last) controls.push_back(control);
  return controls;
}

// The part of the window the item may show in: the window cut by every
// clipping item that holds it.
QRectF openArea(const QQuickItem* item, QSizeF window) {
  QRectF area(0, 0, window.width(), window.height());
  for (const QQuickItem* at = item->parentItem(); at != nullptr; at = at->parentItem()) {
    if (at->clip()) area &= sceneBox(at);
  }
  return area;
}

std::string described(QQuickItem* item) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
  const QString name = !item->objectName().isEmpty() ? item->objectName()
                       : node != nullptr             ? node->text(QAccessible::Name)
                                                     : QString::fromLatin1(item->metaObject()->className());
  const QRectF box = sceneBox(item);
  return "\"" + name.toStdString() + "\" at " + std::to_string(static_cast<int>(box.x())) + "," +
         std::to_string(static_cast<int>(box.y())) + " " + std::to_string(static_cast<int>(box.width())) + "x" +
         std::to_string(static_cast<int>(box.height()));
}

// Where the scrolled area stands, for a failure's message.
std::string scrolled(const QQuickItem* scroll) {
  if (scroll == nullptr) return " (in no scrolled area)";
  return " (in " + described(const_cast<QQuickItem*>(scroll)) + " scrolled " +
         std::to_string(scroll->property("contentY").toInt()) + " of " +
         std::to_string(scroll->property("contentHeight").toInt()) + ")";
}

// Turns of the wheel over the innermost scrolled area that holds the item
// (over the window's middle when none does), towards it, until it lies
// whole in its open area; a failure once the turns stop moving it.
::testing::AssertionResult wheelIntoView(test::LocalServicesAppRun& run, QQuickItem* item) {
  const QSizeF window = run.window().size();
  // The wheel's events carry their times, as the window system's do.
  QElapsedTimer clock;
  clock.start();
  int still = 0;
  for (int turn = 0; turn < 120; ++turn) {
    const QRectF area = openArea(item, window);
    const QRectF box = sceneBox(item);
    if (area.adjusted(-1, -1, 1, 1).contains(box)) return ::testing::AssertionSuccess();
    QRectF over(0, 0, window.width(), window.height());
    QQuickItem* scroll = nullptr;
    for (QQuickItem* at = item->parentItem(); at != nullptr && scroll == nullptr; at = at->parentItem()) {
      if (at->inherits("QQuickFlickable")) scroll = at;
    }
    if (scroll != nullptr) over &= sceneBox(scroll);
    const QPointF point = over.center();
    const bool down = box.bottom() > area.bottom();
    QWheelEvent wheel(point, run.window().mapToGlobal(point), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1);
    QCoreApplication::sendEvent(&run.window(), &wheel);
    run.turn(60ms);
    still = sceneBox(item).topLeft() == box.topLeft() ? still + 1 : 0;
    if (still >= 4) {
      return ::testing::AssertionFailure()
             << described(item) << " stays outside " << static_cast<int>(area.top()) << ".."
             << static_cast<int>(area.bottom()) << ": the wheel does not move it" << scrolled(scroll);
    }
  }
  return ::testing::AssertionFailure() << described(item) << " was not reached";
}

// The screen's last controls wheeled into view, and a screenshot of it.
void expectEndReached(test::LocalServicesAppRun& run, QQuickItem* root, const std::string& shot) {
  run.turn(500ms);
  if (root == nullptr) {
    ADD_FAILURE() << shot << ": the screen does not show (" << run.routeNames() << ")";
    return;
  }
  const std::vector<QQuickItem*> last = lastControls(root);
  if (last.empty()) ADD_FAILURE() << shot << ": no control shows";
  for (QQuickItem* control : last) EXPECT_TRUE(wheelIntoView(run, control)) << shot;
  run.grab(shot.c_str());
}

// The page the shell shows now.
QQuickItem* shownPage(test::LocalServicesAppRun& run) {
  QQuickItem* found = nullptr;
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    if (item->objectName() == QLatin1String("home-shell-page-frame") && item->width() > 0) found = item;
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(run.window().contentItem());
  return found;
}

// The popup on top (a dialog or a sheet): the last shown item of the window's overlay.
QQuickItem* topPopup(test::LocalServicesAppRun& run) {
  QQuickItem* found = nullptr;
  for (QQuickItem* child : run.window().contentItem()->childItems()) {
    if (!child->inherits("QQuickOverlay")) continue;
    for (QQuickItem* popup : child->childItems()) {
      if (popup->isVisible() && popup->inherits("QQuickPopupItem")) found = popup;
    }
  }
  return found;
}

// The name of the first shown item whose name starts with `prefix`, or "".
std::string shownNameStarting(test::LocalServicesAppRun& run, const char* prefix) {
  std::string found;
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item->isVisible() || !found.empty()) return;
    if (item->objectName().startsWith(QLatin1String(prefix))) found = item->objectName().toStdString();
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(run.window().contentItem());
  return found;
}

// The sheet or dialog on top closed as the owner closes it: its Cancel
// button when it has one, else Escape.
::testing::AssertionResult closeTopPopup(test::LocalServicesAppRun& run) {
  QQuickItem* cancel = nullptr;
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
      if (!child->isVisible()) continue;
      if (child->objectName().endsWith(QLatin1String("-cancel")) ||
          child->objectName().endsWith(QLatin1String("-cancel-button"))) {
        cancel = child;
      }
      visit(child);
    }
  };
  if (QQuickItem* popup = topPopup(run)) visit(popup);
  if (cancel != nullptr) {
    if (::testing::AssertionResult pressed = run.press(cancel->objectName().toUtf8().constData()); !pressed) {
      return pressed;
    }
  } else {
    QTest::keyClick(&run.window(), Qt::Key_Escape);
  }
  if (!run.until([&] { return topPopup(run) == nullptr; }, 10s)) {
    return ::testing::AssertionFailure() << "the popup stayed: " << run.routeNames();
  }
  run.turn(300ms);
  return ::testing::AssertionSuccess();
}

TEST(LocalServicesReachTheEndTest, AtSevenHundredTwentyPixelsEveryScreenScrollsToItsLastControl) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome(kEmail, kPassword).empty()) << run.printed();
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  shell->chooseLocale(QStringLiteral("en"));
  run.turn(300ms);
  shell = run.screen<HomeShellController>();
  // An asset saved from the vault's form, so that the vault lists a row whose details open.
  shell->selectDestination(kHomeShellVaultIndex);
  ASSERT_TRUE(run.press("vault-empty-add"));
  ASSERT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() != nullptr; }, 30s)) << run.routeNames();
  VaultAssetFormSheetModel* form = run.dialog<AssetFormSheetDialog>()->sheet();
  form->chooseCategory(VaultCatalogCategory::passwordsAndAccess);
  form->chooseSubtype(vaultSubtypesForCategory(VaultCatalogCategory::passwordsAndAccess, "en").front());
  ASSERT_TRUE(run.type("vault-details-title", QStringLiteral("Mail account")));
  ASSERT_TRUE(run.type("vault-details-secret", QStringLiteral("Blue-Harbour-Lantern-3")));
  ASSERT_TRUE(run.press("vault-details-save"));
  ASSERT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() == nullptr; }, 60s)) << run.printed();
  ASSERT_EQ(run.app().appState().vaultAssets().size(), 1u);

  const struct {
    const char* name;
    int index;
  } pages[] = {{"home", kHomeShellHomeIndex},
               {"vault", kHomeShellVaultIndex},
               {"beneficiaries", kHomeShellBeneficiariesIndex},
               {"heartbeat", kHomeShellHeartbeatIndex},
               {"profile", kHomeShellProfileIndex},
               {"channels", kHomeShellChannelsIndex},
               {"support", kHomeShellSupportIndex}};
  for (const int width : {1280, 420}) {
    run.window().resize(width, 720);
    run.turn(300ms);
    const std::string size = "_" + std::to_string(width) + "x720.png";
    for (const auto& page : pages) {
      shell->selectDestination(page.index);
      expectEndReached(run, shownPage(run), std::string("reach_end_") + page.name + size);
    }

    // The details of the listed asset, from its row.
    shell->selectDestination(kHomeShellVaultIndex);
    run.turn(400ms);
    const char* row =
        run.topItem("vault-table-name-cell-0") != nullptr ? "vault-table-name-cell-0" : "vault-recent-row-0";
    EXPECT_TRUE(run.press(row));
    EXPECT_TRUE(run.until([&] { return run.dialog<VaultAssetDetailSheetController>() != nullptr; }, 30s));
    expectEndReached(run, topPopup(run), "reach_end_asset_details" + size);
    EXPECT_TRUE(closeTopPopup(run));

    // The new asset's form, its categories first.
    EXPECT_TRUE(
        run.press(run.topItem("vault-toolbar-new") != nullptr ? "vault-toolbar-new" : "vault-compact-new-asset"));
    EXPECT_TRUE(run.until([&] { return run.dialog<AssetFormSheetDialog>() != nullptr; }, 30s));
    expectEndReached(run, topPopup(run), "reach_end_asset_form" + size);
    EXPECT_TRUE(closeTopPopup(run));

    // The new beneficiary's form, step by step, saved with half of the
    // asset (a beneficiary at each width), and the owner-change code's
    // dialog the save asks through.
    shell->selectDestination(kHomeShellBeneficiariesIndex);
    EXPECT_TRUE(run.press("people-add-beneficiary"));
    EXPECT_TRUE(run.until([&] { return run.dialog<BeneficiaryFormController>() != nullptr; }, 10s));
    expectEndReached(run, topPopup(run), "reach_end_beneficiary_form" + size);
    if (BeneficiaryFormController* beneficiary = run.dialog<BeneficiaryFormController>()) {
      EXPECT_TRUE(
          run.type("beneficiary-form-first-name", width == 1280 ? QStringLiteral("Anna") : QStringLiteral("Luca")));
      EXPECT_TRUE(run.type("beneficiary-form-relationship", QStringLiteral("Sibling")));
      EXPECT_TRUE(run.type("beneficiary-form-email", QStringLiteral("sibling-%1@example.com").arg(width)));
      EXPECT_TRUE(run.press("beneficiary-form-next"));
      EXPECT_EQ(beneficiary->stepIndex(), 1);
      expectEndReached(run, topPopup(run), "reach_end_beneficiary_form_assets" + size);
      EXPECT_TRUE(run.press("beneficiary-form-asset-check"));
      EXPECT_TRUE(run.press("beneficiary-form-next"));
      EXPECT_EQ(beneficiary->stepIndex(), 2);
      expectEndReached(run, topPopup(run), "reach_end_beneficiary_form_allocations" + size);
      if (!beneficiary->assetRows().isEmpty()) {
        beneficiary->setShare(beneficiary->assetRows().front().toMap().value(QStringLiteral("key")).toString(), 50);
      }
      EXPECT_TRUE(run.press("beneficiary-form-next"));
      EXPECT_EQ(beneficiary->stepIndex(), 3) << beneficiary->allocationValidationText().toStdString();
      EXPECT_TRUE(run.until([&] { return !beneficiary->messageLoading(); }, 30s));
      expectEndReached(run, topPopup(run), "reach_end_beneficiary_form_message" + size);
      const std::size_t before = run.services().lines().size();
      EXPECT_TRUE(run.press("beneficiary-form-next"));
      EXPECT_TRUE(run.until([&] { return run.dialog<ZelvaneOwnerChangeCodeDialogController>() != nullptr; }, 30s))
          << run.routeNames();
      expectEndReached(run, topPopup(run), "reach_end_owner_change_code" + size);
      EXPECT_TRUE(run.answerOwnerChangeCode(before));
      EXPECT_TRUE(run.until([&] { return run.dialog<BeneficiaryFormController>() == nullptr; }, 60s)) << run.printed();
    } else {
      ADD_FAILURE() << "no beneficiary form";
    }

    // The saved beneficiary's detail page, and its package preview from there.
    auto* people = qobject_cast<BeneficiariesTabController*>(shell->pageController(kHomeShellBeneficiariesIndex));
    ASSERT_NE(people, nullptr);
    EXPECT_TRUE(run.until([&] { return !people->rows().isEmpty(); }, 10s));
    people->openDetail(0);
    EXPECT_TRUE(run.until([&] { return run.dialog<BeneficiaryDetailController>() != nullptr; }, 10s))
        << run.routeNames();
    expectEndReached(run, run.topItem("beneficiary-detail-page"), "reach_end_beneficiary_detail" + size);
    if (BeneficiaryDetailController* detail = run.dialog<BeneficiaryDetailController>()) {
      detail->openPreview();
      EXPECT_TRUE(run.until([&] { return run.dialog<BeneficiaryPackagePreviewController>() != nullptr; }, 10s))
          << run.routeNames();
      QQuickItem* bar = run.topItem("previewBar");
      expectEndReached(run, bar != nullptr ? bar->parentItem() : nullptr, "reach_end_package_preview" + size);
      EXPECT_TRUE(run.press("previewBack"));
      EXPECT_TRUE(run.until([&] { return run.dialog<BeneficiaryPackagePreviewController>() == nullptr; }, 10s));
      EXPECT_TRUE(run.press("beneficiary-detail-back"));
      EXPECT_TRUE(run.until([&] { return run.dialog<BeneficiaryDetailController>() == nullptr; }, 10s));
    }
    EXPECT_TRUE(run.until([&] { return run.screenName() == "homeShell"; }, 10s)) << run.routeNames();

    // The heartbeat's check-in asks for the password in a dialog.
    shell->selectDestination(kHomeShellHeartbeatIndex);
    EXPECT_TRUE(run.press("heartbeat-check-in-action"));
    EXPECT_TRUE(run.until([&] { return run.topItem("owner-alive-password-dialog") != nullptr; }, 10s))
        << run.routeNames();
    expectEndReached(run, topPopup(run), "reach_end_check_in_password" + size);
    EXPECT_TRUE(closeTopPopup(run));

    // What the profile's rows open: the password change's dialog over the
    // page, the account deletion's steps and the two-step sign-in's
    // enrolment in it.
    const struct {
      const char* name;
      const char* button;
    } rows[] = {{"password_change", "profile-password-rekey-button"},
                {"account_deletion", "account-deletion-entry"},
                {"mfa", "profile-mfa-primary-action"}};
    for (const auto& row : rows) {
      shell->selectDestination(kHomeShellProfileIndex);
      // What opens in the page stays open at the next width.
      run.turn(400ms);
      if (run.topItem(row.button) != nullptr) {
        EXPECT_TRUE(run.press(row.button)) << row.name;
      }
      run.turn(1s);
      const bool overPage = topPopup(run) != nullptr;
      expectEndReached(run, overPage ? topPopup(run) : shownPage(run), std::string("reach_end_") + row.name + size);
      if (overPage) {
        EXPECT_TRUE(closeTopPopup(run)) << row.name;
      }
    }

    // An authenticator enrolled through the form the profile's row opened
    // (its code computed from the secret the form shows): the removal of
    // the factor then asks for a current code in a dialog (at the next
    // width the profile's row opens it).
    QQuickItem* mfa = run.topItem("profile-mfa-section");
    auto* section = mfa != nullptr ? qobject_cast<MfaSection*>(mfa->property("controller").value<QObject*>()) : nullptr;
    if (section != nullptr && section->enrolling()) {
      const std::string secret = section->form()->secret().toStdString();
      // Away from the end of the code's 30 s step, so that the services read the same step.
      while (QDateTime::currentSecsSinceEpoch() % 30 >= 25) QThread::msleep(200);
      EXPECT_TRUE(run.type("auth-mfa-code-field",
                           QString::fromStdString(test::totpAt(secret, QDateTime::currentSecsSinceEpoch()))));
      EXPECT_TRUE(run.press("totp-verify-button"));
      EXPECT_TRUE(run.until([&] { return section->mfaEnabled() && !section->busy() && !section->loading(); }, 30s))
          << run.printed();
      EXPECT_TRUE(run.press("profile-mfa-primary-action"));
      EXPECT_TRUE(run.until([&] { return run.topItem("profile-mfa-disable-dialog") != nullptr; }, 10s))
          << run.routeNames();
      expectEndReached(run, topPopup(run), "reach_end_mfa_removal_code" + size);
      EXPECT_TRUE(closeTopPopup(run));
    }

    // The devices screen, from the profile's row.
    shell->selectDestination(kHomeShellProfileIndex);
    EXPECT_TRUE(run.press("profile-manage-devices-button"));
    EXPECT_TRUE(run.until([&] { return run.screenName() != "homeShell"; }, 10s)) << run.routeNames();
    expectEndReached(run, run.window().contentItem(), "reach_end_devices" + size);
    // This device's rename dialog (revoking is offered for other devices only).
    const std::string rename = shownNameStarting(run, "device-rename-");
    EXPECT_FALSE(rename.empty());
    if (!rename.empty()) {
      EXPECT_TRUE(run.press(rename.c_str()));
      EXPECT_TRUE(run.until([&] { return run.topItem("devices-dialog") != nullptr; }, 10s)) << run.routeNames();
      expectEndReached(run, topPopup(run), "reach_end_device_rename" + size);
      EXPECT_TRUE(closeTopPopup(run));
    }
    run.view().navigator().pop();
    EXPECT_TRUE(run.until([&] { return run.screenName() == "homeShell"; }, 10s)) << run.routeNames();
    shell = run.screen<HomeShellController>();
    ASSERT_NE(shell, nullptr);
  }
}

}  // namespace
}  // namespace zelvane
