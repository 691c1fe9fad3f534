/*
 * Logs each attempt to subclass the view, refused ones included, and builds a trace host from stub
 * members.
 */
#include "runner/admission/admission_test_support.h"

namespace zelvane {

bool ScriptedAdmissionWindow::SubclassView() {
  log.push_back(subclasses ? "view subclassed" : "view not subclassed");
  return subclasses;
}

AdmissionTraceHost SilentAdmissionTraceHost() {
  return AdmissionTraceHost{[] { return -1; }, [](int) {}, nullptr, nullptr, [] { return std::uint64_t{1}; }};
}

}  // namespace zelvane
