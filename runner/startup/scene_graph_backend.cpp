/*
 * Decides whether Qt Quick draws with its software renderer, and applies that decision. The choice
 * takes the cheapest evidence first: environment variables, then device nodes, and last an OpenGL
 * probe, returning at the first answer that settles it. It reaches the machine only through the
 * functions passed in, so the rule itself can run without a display.
 */
#include "runner/startup/scene_graph_backend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "runner/startup/host_log.h"

namespace zelvane {

namespace {

std::string lowered(std::string_view text) {
  std::string result(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 0x7F can be.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

bool IsSoftwareRasteriser(std::string_view glRenderer) {
  static constexpr std::array<std::string_view, 3> rasterisers{"llvmpipe", "softpipe", "swrast"};
  const std::string text = lowered(glRenderer);
  // A substring search, since the name may stand anywhere: "Software Rasterizer (swrast)" matches
  // near its end.
  return std::any_of(rasterisers.begin(), rasterisers.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

SceneGraphBackendChoice ChooseSceneGraphBackend(
    const std::function<std::optional<std::string>(const char*)>& environment,
    const std::function<bool()>& gpuDevicePresent, const std::function<std::optional<std::string>()>& probeRenderer) {
  for (const char* name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    if (const std::optional<std::string> value = environment(name); value && !value->empty()) {
      return {SceneGraphBackend::Default, std::string(name) + " is set"};
    }
  }
  // Unset, empty, "0" and "false" in any case count as off and fall through; another value, such
  // as "1", settles the choice.
  if (const std::optional<std::string> forced = environment("LIBGL_ALWAYS_SOFTWARE");
      forced && !forced->empty() && *forced != "0" && lowered(*forced) != "false") {
    return {SceneGraphBackend::Software, "LIBGL_ALWAYS_SOFTWARE makes OpenGL a software rasteriser"};
  }
  if (!gpuDevicePresent()) {
    return {SceneGraphBackend::Software, "no GPU device: OpenGL would be a software rasteriser"};
  }
  const std::optional<std::string> renderer = probeRenderer();
  if (!renderer) return {SceneGraphBackend::Default, "no OpenGL context to probe"};
  if (IsSoftwareRasteriser(*renderer)) {
    return {SceneGraphBackend::Software, "OpenGL is a software rasteriser (" + *renderer + ")"};
  }
  return {SceneGraphBackend::Default, "OpenGL renderer " + *renderer};
}

bool GpuDevicePresent(const std::string& devices) {
  const auto anyEntry = [](const std::filesystem::path& folder, const std::function<bool(const std::string&)>& match) {
    std::error_code failure;
    // With an error_code a missing or unreadable folder does not throw: it sets failure, the loop
    // ends and the answer is false.
    for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
      if (match(entry->path().filename().string())) return true;
    }
    return false;
  };
  const bool drm = anyEntry(std::filesystem::path(devices) / "dri", [](const std::string& name) {
    return name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0;
  });
  return drm || anyEntry(devices, [](const std::string& name) {
           // The size check guards name[6], the character after "nvidia": "nvidia0" counts,
           // "nvidiactl" does not.
           return name.size() > 6 && name.rfind("nvidia", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[6]));
         });
}

std::optional<std::string> ProbeOpenGlRenderer() {
  QOffscreenSurface surface;
  surface.create();
  if (!surface.isValid()) return std::nullopt;
  // Declared after the surface, so it is destroyed before the surface it was made current on.
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  // The text is copied while the context is still current, as the pointer belongs to OpenGL.
  if (text != nullptr) renderer = std::string(text);
  context.doneCurrent();
  return renderer;
}

void ApplySceneGraphBackend(const SceneGraphBackendChoice& choice) {
  if (choice.backend == SceneGraphBackend::Software) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  qCInfo(hostLog, "%lld scene graph backend %s: %s", monotonicMilliseconds(),
         choice.backend == SceneGraphBackend::Software ? "software" : "default", choice.reason.c_str());
}

}  // namespace zelvane
