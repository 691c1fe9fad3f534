// The device-bound session a settings section works with: the section's own
// lookup when it was given one (tests, hosts that hold the session), else the
// session runtime's bootstrap.
#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"

namespace zelvane {

using SectionSessionLookup = std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()>;

// `lookup` when set, else the runtime's ensureBootstrapped; empty without either.
SectionSessionLookup sectionSessionLookup(SectionSessionLookup lookup, ZelvaneDeviceBoundSessionRuntime* runtime);

// The session through `sectionSessionLookup`; none without a lookup.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> sectionSession(SectionSessionLookup lookup,
                                                                 ZelvaneDeviceBoundSessionRuntime* runtime);

}  // namespace zelvane
