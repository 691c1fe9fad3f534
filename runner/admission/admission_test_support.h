// Helpers of the admission tests: a window port that answers as scripted and
// a trace whose block records but writes no lines.
#pragma once

#include <string>
#include <vector>

#include "runner/admission/admission_core.h"

namespace zelvane {

struct ScriptedAdmissionWindow final : AdmissionWindowPort {
  bool visible = true;
  bool foreground = true;
  bool onThisThread = true;
  bool subclasses = true;
  bool viewExists = true;
  std::vector<std::string> log;

  bool VisibleNow() override { return visible; }
  bool ForegroundNow() override { return foreground && visible; }
  bool WindowsOnThisThread() override { return onThisThread; }
  bool SubclassView() override;
  bool ViewExists() override { return viewExists; }
  void RemoveViewSubclass() override { log.push_back("view subclass removed"); }
};

// A trace host without standard output.
AdmissionTraceHost SilentAdmissionTraceHost();

}  // namespace zelvane
