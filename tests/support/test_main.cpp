// Entry point of every test executable: GoogleTest inside a Qt application
// object, so coroutines, timers and network replies have an event loop. It is
// a GUI application, so event filters can be tested on real windows; without a
// platform named in QT_QPA_PLATFORM it takes the offscreen one, so a test
// program also runs where there is no display.
//
// A test program that crashes prints the stack of the crash before it ends
// (the signal's default action follows), and its standard output is line
// buffered, so the lines printed before a crash are not lost with it.
#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

void printCrashStack(int signalNumber) {
  // Only async-signal-safe calls: write(2) and backtrace_symbols_fd.
  static const char header[] = "\n*** The test program crashed; its stack:\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, header, sizeof header - 1);
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void installCrashStack() {
  // backtrace() loads its unwinder on first use, which is not safe inside the handler.
  void* warmUp[1];
  backtrace(warmUp, 1);
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) std::signal(signalNumber, printCrashStack);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  installCrashStack();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
