// The assistant's button in the signed-in home shell as the root builds it:
// with the root's assistant gateway and controllers the shell shows the button
// at its floating-action place, labelled in the shell's language, and
// pressing it opens the panel over a fresh controller; a lock closes it
// again. Without an assistant in the root's services the shell has none.
#include <gtest/gtest.h>

#include <QQuickItem>

#include "app/assistant/panel/account_assistant_copy.h"
#include "app/assistant/panel/account_assistant_panel_rig_fake.h"
#include "app/assistant/panel/zelvane_account_assistant_fab.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_font_book.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/home/home_shell_controller.h"
#include "app/root/routes/assistant_root_inputs.h"
#include "app/root/zelvane_app_root_state.h"
#include "tests/support/quick_window_stage.h"
#include "tests/support/rigs/home_shell_root_rig.h"

namespace zelvane {
namespace {

// Gives the motion query a constant answer, so the tests do not depend on the desktop they run on.
class NeverReduced final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override { return false; }
};

// The scene only instantiates the shell; openShell() hands it the controller and the messenger as
// properties.
constexpr const char* kShell = R"(import QtQuick
import Zelvane
HomeShell {}
)";

class AssistantRootInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZdsFontBook::ensureLoaded();
    ZdsEnvironment::install(environment_);
  }
  // The stage closes first, because its QML root was given the shell as a plain pointer. The
  // environment is reset last, while the member it was installed from still exists.
  void TearDown() override {
    stage_.close();
    shell_.reset();
    ZdsEnvironment::reset();
  }

  // Has to run before openShell(), which asks for the floating action once. The services are given
  // the address of the fixture's gateway and a factory that captures the fixture, so neither may
  // be used after the fixture is gone.
  void giveTheRootAnAssistant() {
    RootServices& services = world_.rig.root().context().services;
    services.assistantGateway = &gateway_;
    services.assistantControllers = [this](const QString& languageTag, QObject* parent) {
      AccountAssistantControllerServices controllerServices;
      controllerServices.scheduler = &world_.rig.scheduler();
      controllerServices.clock = &monotonic_;
      controllerServices.random = &random_;
      return std::make_unique<AccountAssistantController>(cleanup_, gateway_, languageTag.toStdString(),
                                                          std::move(controllerServices), parent);
    };
  }

  ::testing::AssertionResult openShell() {
    // The floating action is set before the scene loads. Without an assistant the optional is
    // empty and the setter is skipped, so both tests go through this same path.
    shell_ = std::make_unique<HomeShellController>(world_.inputs());
    if (auto action = assistantFloatingActionOf(world_.rig.root())) shell_->setFloatingAction(std::move(*action));
    return stage_.open(kShell, QUrl(QStringLiteral("qrc:/assistant_root_test/Shell.qml")), {1280, 800},
                       shell_->shared()->inputs().locale.languageCode(), [this](QQuickItem* root) {
                         root->setProperty("controller", QVariant::fromValue<QObject*>(shell_.get()));
                         root->setProperty("snackBarMessenger", QVariant::fromValue<QObject*>(&messenger_));
                       });
  }
  // Existing and being visible is not enough: an item laid out at 0 by 48 would count as not
  // shown.
  bool shown(const char* name) const {
    QQuickItem* found = stage_.item(QString::fromLatin1(name));
    return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
  }

  // Declaration order matters: the gateway, the cleanup coordinator and the monotonic clock are
  // constructed from this world's scheduler, and the coordinator also needs the gateway before it.
  // Destruction runs in reverse, so the world goes last.
  test::HomeShellRootRig world_{test::RootCheckInRig::Options{}};
  test::ScriptedAccountAssistantGateway gateway_{world_.rig.scheduler()};
  AccountAssistantCleanupCoordinator cleanup_{gateway_, world_.rig.scheduler()};
  test::VirtualAccountMonotonicClock monotonic_{world_.rig.scheduler()};
  SystemSecureRandom random_;
  FakeClock clock_{UtcInstant::fromSeconds(1780000000)};
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  NeverReduced query_;
  ZdsEnvironment environment_{&clock_, &mouse_, &desktop_, &query_};
  ZdsSnackBarMessenger messenger_;
  std::unique_ptr<HomeShellController> shell_;
  testing::QuickWindowStage stage_;
};

TEST_F(AssistantRootInputsTest, TheSignedInShellShowsTheAssistantButtonAndItOpensThePanel) {
  giveTheRootAnAssistant();
  ASSERT_TRUE(openShell());
  ASSERT_TRUE(shown("global-account-assistant-fab"));
  const std::string language = shell_->shared()->inputs().locale.languageCode().toStdString();
  // The expected label is looked up by the shell's own language code, so the check holds whichever
  // language the rig starts in.
  const std::string_view label = accountAssistantButtonLabel(language);
  QQuickItem* button = stage_.item(QStringLiteral("global-account-assistant-fab"));
  EXPECT_EQ(button->property("label").toString().toStdString(), label);
  // At the floating action's place: the bottom trailing corner of the window.
  const QRectF box = stage_.box(QStringLiteral("global-account-assistant-fab"));
  // The stage is 1280 by 800, so the left edge must lie beyond 640 and the top edge below 400. A
  // box starting at 700, 500 passes, one starting at 600, 500 does not.
  EXPECT_GT(box.left(), 1280 / 2);
  EXPECT_GT(box.top(), 800 / 2);
  EXPECT_FALSE(shown("account-assistant-panel"));
  stage_.grab(QStringLiteral("assistant_root_shell_button.png"));

  // This is the object the page's factory returned to the shell. The cast gives null for no
  // controller or one of another type, hence the assertion before it is used.
  auto* fab = qobject_cast<ZelvaneAccountAssistantFab*>(shell_->floatingActionController());
  ASSERT_NE(fab, nullptr);
  stage_.click(button);
  EXPECT_TRUE(fab->isOpen());
  EXPECT_NE(fab->controller(), nullptr);
  EXPECT_TRUE(shown("account-assistant-panel"));
  EXPECT_TRUE(shown("account-assistant-start-text"));
  stage_.grab(QStringLiteral("assistant_root_shell_panel.png"));

  // A lock closes the panel and disposes its controller.
  gateway_.changeLifecycle(gateway_.generation + 1, false);
  stage_.settle();
  // The button's own controller outlives the lock and can still be asked; only the panel's
  // controller is gone.
  EXPECT_FALSE(fab->isOpen());
  EXPECT_EQ(fab->controller(), nullptr);
  EXPECT_FALSE(shown("account-assistant-panel"));
}

TEST_F(AssistantRootInputsTest, WithoutAnAssistantInTheRootTheShellHasNoButton) {
  // The rig's root is used as it comes, without giveTheRootAnAssistant(), so the check of the
  // services returns an empty optional before a page is made.
  EXPECT_FALSE(assistantFloatingActionOf(world_.rig.root()).has_value());
  ASSERT_TRUE(openShell());
  EXPECT_EQ(shell_->floatingActionView(), QUrl());
  EXPECT_EQ(stage_.item(QStringLiteral("global-account-assistant-fab")), nullptr);
  // Shows that the shell did load, so the missing button above is not merely the result of an
  // empty scene.
  EXPECT_TRUE(shown("home-shell-scaffold"));
}

}  // namespace
}  // namespace zelvane
