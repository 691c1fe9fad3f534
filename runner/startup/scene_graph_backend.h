// The scene graph backend of the window, chosen once at start before the
// first Qt Quick window exists. Where OpenGL is drawn by a software
// rasteriser (Mesa's llvmpipe, softpipe or swrast: virtual machines, older
// laptops without a driver), Qt Quick's own software renderer draws the same
// views for a fraction of the processor time, and it repaints only what
// changed; a user who chose a backend (QT_QUICK_BACKEND, QSG_RHI_BACKEND)
// keeps that choice.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

// True for the renderer text of an OpenGL software rasteriser.
bool IsSoftwareRasteriser(std::string_view glRenderer);

enum class SceneGraphBackend {
  // Qt Quick's default (its hardware-accelerated path).
  Default,
  // Qt Quick's software adaptation.
  Software,
};

struct SceneGraphBackendChoice {
  SceneGraphBackend backend = SceneGraphBackend::Default;
  // Why, in a few words, for the start-up log.
  std::string reason;
};

// The backend for this start. `environment` reads a variable (nullopt when
// unset). `gpuDevicePresent` tells whether the machine has a GPU device node:
// without one OpenGL can only be a software rasteriser, which is then taken
// for granted, since making a context to ask costs a start about 90 ms.
// `probeRenderer` gives the OpenGL renderer's text, nullopt when no OpenGL
// context could be made. Neither is asked when the user chose a backend.
SceneGraphBackendChoice ChooseSceneGraphBackend(
    const std::function<std::optional<std::string>(const char*)>& environment,
    const std::function<bool()>& gpuDevicePresent, const std::function<std::optional<std::string>()>& probeRenderer);

// Whether a GPU device node is present: a DRM node in /dev/dri or one of
// NVIDIA's driver in /dev (`devices` is the folder, "/dev" outside tests).
bool GpuDevicePresent(const std::string& devices = "/dev");

// The renderer text of an OpenGL context made on an offscreen surface, or
// nullopt when none can be made. Needs the QGuiApplication.
std::optional<std::string> ProbeOpenGlRenderer();

// Applies `choice` to Qt Quick (before the first window) and writes it to the
// start-up log.
void ApplySceneGraphBackend(const SceneGraphBackendChoice& choice);

}  // namespace zelvane
