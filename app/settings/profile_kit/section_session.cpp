/*
 * Picks where a section's session comes from, the caller's lookup before the runtime's bootstrap,
 * and awaits whichever was picked.
 */
#include "app/settings/profile_kit/section_session.h"

#include <utility>

namespace zelvane {

SectionSessionLookup sectionSessionLookup(SectionSessionLookup lookup, ZelvaneDeviceBoundSessionRuntime* runtime) {
  if (lookup || runtime == nullptr) return lookup;
  // Captures the bare pointer, so the runtime must outlive the returned lookup.
  return [runtime] { return runtime->ensureBootstrapped(); };
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> sectionSession(SectionSessionLookup lookup,
                                                                 ZelvaneDeviceBoundSessionRuntime* runtime) {
  const SectionSessionLookup found = sectionSessionLookup(std::move(lookup), runtime);
  if (!found) co_return std::nullopt;
  std::optional<ZelvaneRuntimeSession> session = co_await found();
  co_return session;
}

}  // namespace zelvane
