/*
 * Translates two enums to and from their wire texts and member names. Each enum has one constant
 * table; the rowOf overloads look a row up by enum value for output, and the FromWireValue
 * functions scan the same table by text for input. A new enumerator therefore needs a row here to
 * work in both directions.
 */
#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"

#include <array>
#include <ostream>

#include "app/core/errors.h"

namespace zelvane {
namespace {

struct PhaseRow {
  ZelvaneZ7Level2CapabilityPhase phase;
  std::string_view wire;
  std::string_view successor;
  std::string_view member;
};
// Each successor is the wire text of the next row, except the last: "STATUS_READBACK" has no row,
// so parsing it as a phase throws.
constexpr std::array<PhaseRow, 4> kPhases = {{
    {ZelvaneZ7Level2CapabilityPhase::resume, "RESUME", "DEVICE_REGISTRATION", "resume"},
    {ZelvaneZ7Level2CapabilityPhase::deviceRegistration, "DEVICE_REGISTRATION", "AUTH_BEGIN", "deviceRegistration"},
    {ZelvaneZ7Level2CapabilityPhase::authBegin, "AUTH_BEGIN", "AUTH_COMPLETE", "authBegin"},
    {ZelvaneZ7Level2CapabilityPhase::authComplete, "AUTH_COMPLETE", "STATUS_READBACK", "authComplete"},
}};

struct StatusRow {
  Z7Level2ResponseResumeStatus status;
  std::string_view wire;
  std::string_view member;
};
constexpr std::array<StatusRow, 4> kStatuses = {{
    {Z7Level2ResponseResumeStatus::deviceCapabilityReissued, "DEVICE_CAPABILITY_REISSUED", "deviceCapabilityReissued"},
    {Z7Level2ResponseResumeStatus::authBeginReissued, "AUTH_BEGIN_REISSUED", "authBeginReissued"},
    {Z7Level2ResponseResumeStatus::authCompleteReissued, "AUTH_COMPLETE_REISSUED", "authCompleteReissued"},
    {Z7Level2ResponseResumeStatus::authCompleteReadback, "AUTH_COMPLETE_READBACK", "authCompleteReadback"},
}};

// Searches by value, not by index, so the table need not follow the order of the enum.
const PhaseRow& rowOf(ZelvaneZ7Level2CapabilityPhase phase) {
  for (const PhaseRow& row : kPhases) {
    if (row.phase == phase) return row;
  }
  // Reached only by a value that has no row. It is then shown as the first row, "RESUME", without
  // an exception.
  return kPhases[0];
}

const StatusRow& rowOf(Z7Level2ResponseResumeStatus status) {
  for (const StatusRow& row : kStatuses) {
    if (row.status == status) return row;
  }
  return kStatuses[0];
}

}  // namespace

std::string_view wireValue(ZelvaneZ7Level2CapabilityPhase phase) { return rowOf(phase).wire; }
// Returns text because the last successor has no enumerator to stand for it.
std::string_view successorWireValue(ZelvaneZ7Level2CapabilityPhase phase) { return rowOf(phase).successor; }

ZelvaneZ7Level2CapabilityPhase zelvaneZ7Level2CapabilityPhaseFromWireValue(std::string_view text) {
  for (const PhaseRow& row : kPhases) {
    // The match is exact and case-sensitive: "AUTH_BEGIN" is found, while the member name
    // "authBegin" throws.
    if (row.wire == text) return row.phase;
  }
  throw FormatException("Z7 Level 2 capability phase is invalid.");
}

std::string toString(ZelvaneZ7Level2CapabilityPhase phase) {
  return "ZelvaneZ7Level2CapabilityPhase." + std::string(rowOf(phase).member);
}

std::ostream& operator<<(std::ostream& out, ZelvaneZ7Level2CapabilityPhase phase) { return out << toString(phase); }

std::string_view wireValue(Z7Level2ResponseResumeStatus status) { return rowOf(status).wire; }

Z7Level2ResponseResumeStatus z7Level2ResponseResumeStatusFromWireValue(std::string_view text) {
  for (const StatusRow& row : kStatuses) {
    if (row.wire == text) return row.status;
  }
  throw FormatException("Z7 Level 2 response-resume status is invalid.");
}

// Uses the member name, so authBeginReissued prints as
// "Z7Level2ResponseResumeStatus.authBeginReissued"; this text cannot be parsed back by the
// function above.
std::string toString(Z7Level2ResponseResumeStatus status) {
  return "Z7Level2ResponseResumeStatus." + std::string(rowOf(status).member);
}

std::ostream& operator<<(std::ostream& out, Z7Level2ResponseResumeStatus status) { return out << toString(status); }

}  // namespace zelvane
