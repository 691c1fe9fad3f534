// The multi-factor group as the root builds it for the home shell: the
// section runs on the root's remembered hosted-auth session and generation,
// its hand-over reaches the root's remembered session, a rebuild of the shell
// hands it the root's new session, and a sign-out moves the generation it
// reads; its view is one of the module's files.
#include "app/root/routes/settings/mfa_section_root_inputs.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app/home/home_shell_controller.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/zelvane_app_root_state.h"
#include "tests/support/rigs/home_shell_root_rig.h"

namespace zelvane {
namespace {

using test::HomeShellRootRig;
using test::RootCheckInRig;

TEST(MfaSectionRootInputs, TheSectionFollowsTheRootsSessionHandOverAndGeneration) {
  HomeShellRootRig world(RootCheckInRig::Options{});
  ZelvaneAppRootState& root = world.rig.root();
  HomeShellController shell(world.inputs());

  const HomeShellPage page = mfaSectionOf(root);
  EXPECT_TRUE(QFile::exists(QStringLiteral(":") + page.view.path())) << page.view.toString().toStdString();
  auto* section = qobject_cast<MfaSection*>(page.controller(shell));
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(section->hasSession());
  EXPECT_EQ(section->session()->accessToken(), world.rig.stepUpToken());
  EXPECT_TRUE(section->configured());

  MfaSectionInputs inputs = mfaSectionInputsOf(root, world.inputs());
  EXPECT_EQ(inputs.authenticationGeneration, root.authenticationGeneration());
  EXPECT_EQ(inputs.currentAuthenticationGeneration(), root.authenticationGeneration());

  // A verified session handed over becomes the root's remembered one.
  const std::string verified = test::accessTokenWithPayload(
      R"({"sub":")" + world.rig.userId() + R"(","session_id":"6b6b6b6b-6b6b-46b6-8b6b-6b6b6b6b6b6b","aal":"aal2"})");
  const ZelvaneSupabaseAuthSession session(verified, "bearer", std::string("refresh-2"), std::nullopt,
                                           ZelvaneSupabaseUser{world.rig.userId(), "owner@example.com", {}});
  const auto handed = world.rig.drive(inputs.rememberSession(session, inputs.authenticationGeneration));
  ASSERT_TRUE(handed->done);
  ASSERT_FALSE(handed->error) << RootCheckInRig::errorText(handed->error);
  ASSERT_NE(root.hostedAuthSession().supabaseAuthSession(), nullptr);
  EXPECT_EQ(root.hostedAuthSession().supabaseAuthSession()->accessToken(), verified);

  // The shell's next build hands the section the root's session.
  shell.setInputs(world.inputs());
  EXPECT_EQ(section->session()->accessToken(), verified);

  // A sign-out moves the generation the section checks its steps against.
  const std::int64_t built = inputs.authenticationGeneration;
  root.advanceAuthenticationGeneration();
  EXPECT_NE(inputs.currentAuthenticationGeneration(), built);
}

}  // namespace
}  // namespace zelvane
