/*
 * Returns a factory and not a source, so no LogindSessionSource is built and no system bus is
 * opened until the caller invokes the result.
 */
#include "runner/admission/admission_session_choice.h"

#include "runner/admission/logind_session_source.h"

namespace zelvane {

AdmissionSessionSourceFactory ChooseAdmissionSessionSource(ZelvaneBuildKind build,
                                                           AdmissionSessionSourceFactory development) {
  if (build == ZelvaneBuildKind::development && development) return development;
  return [] { return std::unique_ptr<AdmissionSessionSource>(std::make_unique<LogindSessionSource>()); };
}

}  // namespace zelvane
