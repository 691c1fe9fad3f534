// Entry point of every test executable: GoogleTest inside a Qt application
// object, so coroutines, timers and network replies have an event loop. It is
// a GUI application, so event filters can be tested on real windows; without a
// platform named in QT_QPA_PLATFORM it takes the offscreen one, so a test
// program also runs where there is no display.
//
// A test program that crashes prints where it crashed and its stack before it
// ends (the signal's default action follows), and its standard output is line
// buffered, so the lines printed before a crash are not lost with it.
//
// Where it crashed comes first, read from the signal's context: once the
// time-lock library is loaded, its Go runtime handles SIGSEGV, SIGBUS and
// SIGFPE and forwards a fault outside Go to this handler, and the stack seen
// from here then ends in the Go runtime's signal code (which has no unwind
// tables) instead of reaching the fault. The handler runs on its own stack
// (SA_ONSTACK), so a stack overflow is reported too.
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Only async-signal-safe calls below: write(2) and backtrace_symbols_fd.
void writeText(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, length);
}

void writeNumber(std::uintptr_t value, int base) {
  char digits[24];
  int at = sizeof digits;
  digits[--at] = '\0';
  do {
    digits[--at] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value != 0 && at > 0);
  writeText(base == 16 ? "0x" : "");
  writeText(digits + at);
}

void* faultingInstruction(const void* context) {
  const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return reinterpret_cast<void*>(machine->gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(machine->pc);
#else
  (void)machine;
  return nullptr;
#endif
}

void printCrashStack(int signalNumber, siginfo_t* info, void* context) {
  writeText("\n*** The test program crashed: signal ");
  writeNumber(static_cast<std::uintptr_t>(signalNumber), 10);
  if (signalNumber == SIGSEGV || signalNumber == SIGBUS) {
    writeText(", address ");
    writeNumber(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
  }
  writeText("\n*** It crashed in:\n");
  void* instruction = context != nullptr ? faultingInstruction(context) : nullptr;
  if (instruction != nullptr) {
    backtrace_symbols_fd(&instruction, 1, STDERR_FILENO);
  } else {
    writeText("(unknown)\n");
  }
  writeText("*** The stack of the crash handler:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void installCrashStack() {
  // backtrace() loads its unwinder on first use, which is not safe inside the handler.
  void* warmUp[1];
  backtrace(warmUp, 1);
  // The main thread's alternate signal stack; the Go runtime gives its own threads theirs.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = printCrashStack;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signalNumber, &action, nullptr);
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
