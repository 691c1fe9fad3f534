// The scene graph backend of the tests that render: Qt Quick's software
// adaptation, or its OpenGL path when ZELVANE_TEST_SCENE_GRAPH is "opengl".
// The program picks either at start (the software one where OpenGL is a
// software rasteriser), so every view renders on both: CTest runs each
// rendering test program a second time on OpenGL under Xvfb.
#pragma once

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace zelvane::testing {

inline bool testsRenderOnOpenGl() { return qEnvironmentVariable("ZELVANE_TEST_SCENE_GRAPH") == "opengl"; }

// Chooses the backend; call it before the first window of the test.
inline void useTestSceneGraph() {
  QQuickWindow::setGraphicsApi(testsRenderOnOpenGl() ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
}

}  // namespace zelvane::testing
