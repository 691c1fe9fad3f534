// The recovery-password group as the root builds it over the home shell's
// inputs: its view is one of the module's files, the controller reads the
// root's hosted-auth session and the view model's release-materials flag, and
// follows the flag when the view model changes.
#include "app/root/routes/settings/rekey_section_root_inputs.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include "app/home/home_shell_controller.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/settings/rekey/password_rekey_section.h"
#include "tests/support/rigs/home_shell_root_rig.h"

namespace zelvane {
namespace {

using test::HomeShellRootRig;
using test::RootCheckInRig;

TEST(RekeySectionRootInputs, BuildsTheSectionOverTheRootsSessionAndFlag) {
  RootCheckInRig::Options options;
  options.onboarded = true;
  HomeShellRootRig world(options);
  ASSERT_TRUE(world.rig.initial.has_value());
  HomeShellController shell(world.inputs());

  const HomeShellPage page = rekeySectionOf(world.rig.root());
  EXPECT_TRUE(QFile::exists(QStringLiteral(":") + page.view.path())) << page.view.toString().toStdString();
  ASSERT_TRUE(page.controller);
  std::unique_ptr<QObject> made(page.controller(shell));
  auto* section = qobject_cast<PasswordRekeySection*>(made.get());
  ASSERT_NE(section, nullptr);

  const bool hasSession = world.inputs().supabaseAuthSession != nullptr;
  ZelvaneAppState* appState = world.rig.root().context().services.appState;
  ASSERT_NE(appState, nullptr);
  EXPECT_EQ(section->available(), hasSession && appState->vaultReleaseMaterialsConfirmed());
  if (!appState->vaultReleaseMaterialsConfirmed()) {
    appState->confirmVaultReleaseMaterials();
    EXPECT_EQ(section->available(), hasSession);
  }
  EXPECT_FALSE(section->busy());
}

}  // namespace
}  // namespace zelvane
