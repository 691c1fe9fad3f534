// The program's entry: everything between process start and the event loop,
// and the exit code. Any number of ordinary instances may run; starts of the
// same executable are serialised until the earlier one has its window and
// channels, and a start whose only argument is the identity-verification
// return URL hands the return to a running instance of the same executable
// and exits without a window.
#pragma once

#include "runner/engine_window.h"

namespace zelvane {

// Runs the program with the app's C++ entry point; answers 0 after the window
// was closed or the return was handed off, 1 when the window cannot be made.
// The session and power notifications of the pairing admission come from
// logind unless `admissionSession` makes them.
int RunZelvane(int argc, char** argv, const AppEntryPoint& appEntryPoint,
               std::function<std::unique_ptr<AdmissionSessionSource>()> admissionSession = {});

}  // namespace zelvane
