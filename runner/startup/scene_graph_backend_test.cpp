/*
 * Checks the backend choice with scripted answers in place of the real environment, device folder
 * and OpenGL probe, so no display is needed. The device search runs against temporary folders
 * filled with ordinary files. The count of probe calls is checked as well as the result, because
 * skipping the probe is part of the rule.
 */
#include "runner/startup/scene_graph_backend.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace zelvane {
namespace {

TEST(IsSoftwareRasteriser, NamesMesasSoftwareRenderersOnly) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // The Radeon text contains "LLVM" yet is hardware, so matching on "llvm" alone would be wrong;
  // the upper-case row needs the lowering.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE (LLVM 15.0.6, 128 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer (swrast)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-17-amd64)", false},
      {"virgl", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSoftwareRasteriser(c.renderer), c.software) << c.renderer;
}

// The scripted machine of one case. Tests initialise it by position, so the order of the fields
// matters: {text, 0, false} is a machine without a GPU.
struct Probe {
  std::optional<std::string> renderer;
  int asked = 0;
  bool gpu = true;
};

// Runs the choice on a map of variables, where a missing name reads as unset and an empty value
// stays an empty value. The probe is taken by reference so that its count is visible to the test
// afterwards.
SceneGraphBackendChoice choose(const std::map<std::string, std::string>& variables, Probe& probe) {
  return ChooseSceneGraphBackend(
      [&](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
      },
      [&] { return probe.gpu; },
      [&] {
        ++probe.asked;
        return probe.renderer;
      });
}

TEST(ChooseSceneGraphBackend, TakesTheSoftwareAdaptationOverASoftwareRasteriser) {
  Probe probe{"llvmpipe (LLVM 15.0.6, 256 bits)"};
  const SceneGraphBackendChoice choice = choose({}, probe);
  EXPECT_EQ(choice.backend, SceneGraphBackend::Software);
  EXPECT_NE(choice.reason.find("llvmpipe"), std::string::npos);
  EXPECT_EQ(probe.asked, 1);
}

TEST(ChooseSceneGraphBackend, KeepsTheDefaultOverAHardwareRendererOrWithoutOpenGl) {
  Probe hardware{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"};
  EXPECT_EQ(choose({}, hardware).backend, SceneGraphBackend::Default);
  Probe none{std::nullopt};
  EXPECT_EQ(choose({}, none).backend, SceneGraphBackend::Default);
  // The probe was asked and gave nothing, so the default here comes from the failed probe and not
  // from an earlier return.
  EXPECT_EQ(none.asked, 1);
}

TEST(ChooseSceneGraphBackend, KeepsTheUsersChoiceWithoutProbing) {
  for (const char* variable : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    // A software renderer is scripted, so Default can only come from the variable.
    Probe probe{"llvmpipe (LLVM 15.0.6, 256 bits)"};
    const SceneGraphBackendChoice choice = choose({{variable, "opengl"}}, probe);
    EXPECT_EQ(choice.backend, SceneGraphBackend::Default) << variable;
    EXPECT_EQ(probe.asked, 0) << variable;
    EXPECT_NE(choice.reason.find(variable), std::string::npos);
  }
  // An empty value is no choice.
  Probe probe{"llvmpipe"};
  EXPECT_EQ(choose({{"QT_QUICK_BACKEND", ""}}, probe).backend, SceneGraphBackend::Software);
}

TEST(ChooseSceneGraphBackend, TakesTheSoftwareAdaptationWithoutProbingWhereOpenGlCanOnlyBeSoftware) {
  // No GPU device node.
  Probe noGpu{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 0, false};
  // The scripted text names hardware, so Software can only come from the missing device node.
  EXPECT_EQ(choose({}, noGpu).backend, SceneGraphBackend::Software);
  EXPECT_EQ(noGpu.asked, 0);
  // Mesa told to rasterise in software.
  for (const char* value : {"1", "true"}) {
    Probe forced{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"};
    EXPECT_EQ(choose({{"LIBGL_ALWAYS_SOFTWARE", value}}, forced).backend, SceneGraphBackend::Software) << value;
    EXPECT_EQ(forced.asked, 0);
  }
  // These values do not force software rendering, so the choice goes on to the probe, which is
  // asked once and reports hardware.
  for (const char* value : {"0", "false", ""}) {
    Probe hardware{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"};
    EXPECT_EQ(choose({{"LIBGL_ALWAYS_SOFTWARE", value}}, hardware).backend, SceneGraphBackend::Default) << value;
    EXPECT_EQ(hardware.asked, 1);
  }
  // The user's choice still holds without a GPU.
  Probe chosen{std::nullopt, 0, false};
  EXPECT_EQ(choose({{"QSG_RHI_BACKEND", "opengl"}}, chosen).backend, SceneGraphBackend::Default);
}

TEST(GpuDevicePresent, FindsDrmAndNvidiaNodesOnly) {
  struct Case {
    std::vector<std::string> nodes;
    bool present;
  };
  // "dri/by-path/x" makes the folder "dri" hold only "by-path", which matches neither prefix; the
  // search does not descend into it.
  const Case cases[] = {
      {{}, false},           {{"null", "tty0", "dri/by-path/x"}, false}, {{"dri/renderD128"}, true},
      {{"dri/card0"}, true}, {{"nvidia0", "nvidiactl"}, true},           {{"nvidiactl", "nvidia-modeset"}, false},
  };
  for (const Case& c : cases) {
    QTemporaryDir devices;
    for (const std::string& node : c.nodes) {
      const std::filesystem::path path = std::filesystem::path(devices.path().toStdString()) / node;
      // Creates "dri" where the node needs it. Plain files are enough, since only the names are
      // looked at.
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path).put('\0');
    }
    EXPECT_EQ(GpuDevicePresent(devices.path().toStdString()), c.present) << testing::PrintToString(c.nodes);
  }
  // A folder that does not exist gives false and does not throw.
  EXPECT_FALSE(GpuDevicePresent("/nonexistent-devices"));
}

}  // namespace
}  // namespace zelvane
