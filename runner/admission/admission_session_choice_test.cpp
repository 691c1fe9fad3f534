// The program's session source: logind's in the standard build, the scripted
// one only in the development build.
#include "runner/admission/admission_session_choice.h"

#include <gtest/gtest.h>

#include "runner/admission/admission_session_source_fake.h"
#include "runner/admission/logind_session_source.h"

namespace zelvane {
namespace {

AdmissionSessionSourceFactory scripted() {
  return [] { return std::unique_ptr<AdmissionSessionSource>(std::make_unique<FakeAdmissionSessionSource>()); };
}

TEST(AdmissionSessionChoiceTest, StandardBuildReadsLogindEvenWhenHandedAScriptedSource) {
  const auto source = ChooseAdmissionSessionSource(ZelvaneBuildKind::standard, scripted())();
  EXPECT_NE(dynamic_cast<LogindSessionSource*>(source.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FakeAdmissionSessionSource*>(source.get()), nullptr);
}

TEST(AdmissionSessionChoiceTest, DevelopmentBuildTakesTheScriptedSource) {
  const auto source = ChooseAdmissionSessionSource(ZelvaneBuildKind::development, scripted())();
  ASSERT_NE(dynamic_cast<FakeAdmissionSessionSource*>(source.get()), nullptr);
  // Present and unlocked: a session to register for, and no loss until one is injected.
  EXPECT_EQ(source->SessionOfProcess(), std::optional<std::uint32_t>(7));
}

TEST(AdmissionSessionChoiceTest, DevelopmentBuildWithoutAScriptedSourceReadsLogind) {
  const auto source = ChooseAdmissionSessionSource(ZelvaneBuildKind::development, {})();
  EXPECT_NE(dynamic_cast<LogindSessionSource*>(source.get()), nullptr);
}

// The tests are built in the default configuration, which is the standard
// build: its program reads logind.
TEST(AdmissionSessionChoiceTest, DefaultBuildIsTheStandardOne) {
  EXPECT_EQ(zelvaneBuildKind(), ZelvaneBuildKind::standard);
  const auto source = ChooseAdmissionSessionSource(zelvaneBuildKind(), scripted())();
  EXPECT_NE(dynamic_cast<LogindSessionSource*>(source.get()), nullptr);
}

}  // namespace
}  // namespace zelvane
