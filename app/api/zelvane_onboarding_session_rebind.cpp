/*
 * Parses the rebind answer strictly, with the key set and version settled before the values are
 * read. A mismatch throws, so a caller gets a filled struct or none.
 */
#include "app/api/zelvane_onboarding_session_rebind.h"

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7OnboardingSessionRebind ZelvaneZ7OnboardingSessionRebind::fromJson(const Json& json) {
  using State = ZelvaneZ7OwnerKeyOperationState;
  api::requireExactJsonKeys(json, {"version", "operation_id", "state", "revision", "replayed"});
  if (json.at("version") != "z7-onboarding-session-rebind-v1") {
    throw FormatException("Z7 onboarding session rebind version is invalid.");
  }
  ZelvaneZ7OnboardingSessionRebind out;
  out.operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  out.state = zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "state"));
  // These three states parse as known wire text but are not a candidate in flight. The list names
  // what is refused, so an enumerator added later passes unless it is added here too.
  if (out.state == State::reserved || out.state == State::committed || out.state == State::safetyHold) {
    throw FormatException("Z7 onboarding session rebind state is invalid.");
  }
  const Json& revision = json.at("revision");
  // A JSON integer may be held signed or unsigned, so both forms are bounded: -1 fails the first
  // test, 9223372036854775808 the second, while 0 and 9223372036854775807 pass. Without the upper
  // bound the conversion below could turn a huge value negative.
  if (!revision.is_number_integer() || (!revision.is_number_unsigned() && revision.get<std::int64_t>() < 0) ||
      (revision.is_number_unsigned() && revision.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    throw FormatException("Z7 onboarding session rebind revision is invalid.");
  }
  out.revision = revision.get<std::int64_t>();
  api::requiredBool(json, "replayed");
  return out;
}

}  // namespace zelvane
