// Entry point of every test executable: GoogleTest inside a Qt application
// object, so coroutines, timers and network replies have an event loop. It is
// a GUI application, so event filters can be tested on real windows; without a
// platform named in QT_QPA_PLATFORM it takes the offscreen one, so a test
// program also runs where there is no display.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
