// The phases of the level-2 recovery's capability chain (each capability is
// spent in its phase and yields the next one) and the outcomes of the
// response resume that reissues a capability whose answer was lost.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace zelvane {

enum class ZelvaneZ7Level2CapabilityPhase {
  resume,              // "RESUME" -> "DEVICE_REGISTRATION"
  deviceRegistration,  // "DEVICE_REGISTRATION" -> "AUTH_BEGIN"
  authBegin,           // "AUTH_BEGIN" -> "AUTH_COMPLETE"
  authComplete,        // "AUTH_COMPLETE" -> "STATUS_READBACK"
};

std::string_view wireValue(ZelvaneZ7Level2CapabilityPhase phase);
// The wire value of the phase that follows.
std::string_view successorWireValue(ZelvaneZ7Level2CapabilityPhase phase);
// FormatException "Z7 Level 2 capability phase is invalid." for any other text.
ZelvaneZ7Level2CapabilityPhase zelvaneZ7Level2CapabilityPhaseFromWireValue(std::string_view text);
// "ZelvaneZ7Level2CapabilityPhase.<member>"
std::string toString(ZelvaneZ7Level2CapabilityPhase phase);
std::ostream& operator<<(std::ostream& out, ZelvaneZ7Level2CapabilityPhase phase);

enum class Z7Level2ResponseResumeStatus {
  deviceCapabilityReissued,  // "DEVICE_CAPABILITY_REISSUED"
  authBeginReissued,         // "AUTH_BEGIN_REISSUED"
  authCompleteReissued,      // "AUTH_COMPLETE_REISSUED"
  authCompleteReadback,      // "AUTH_COMPLETE_READBACK"
};

std::string_view wireValue(Z7Level2ResponseResumeStatus status);
// FormatException "Z7 Level 2 response-resume status is invalid." for any other text.
Z7Level2ResponseResumeStatus z7Level2ResponseResumeStatusFromWireValue(std::string_view text);
// "Z7Level2ResponseResumeStatus.<member>"
std::string toString(Z7Level2ResponseResumeStatus status);
std::ostream& operator<<(std::ostream& out, Z7Level2ResponseResumeStatus status);

}  // namespace zelvane
