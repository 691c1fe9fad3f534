// Which session source the program's pairing admission is given. The
// standard build always reads the session from logind. Only the development
// build (development tooling, never shipped) takes the scripted source it
// was handed: a session that is present and unlocked, so the app gets past
// the admission on a machine without logind.
#pragma once

#include <functional>
#include <memory>

#include "app/api/client/zelvane_build_kind.h"
#include "runner/admission/admission_core.h"

namespace zelvane {

using AdmissionSessionSourceFactory = std::function<std::unique_ptr<AdmissionSessionSource>()>;

// Logind's source in the standard build, whatever `development` is; in the
// development build `development` (logind's when it is empty).
AdmissionSessionSourceFactory ChooseAdmissionSessionSource(ZelvaneBuildKind build,
                                                           AdmissionSessionSourceFactory development);

}  // namespace zelvane
