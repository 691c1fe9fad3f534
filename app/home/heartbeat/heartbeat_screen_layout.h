// The heartbeat screen's measures and the parts of its state that are pure
// arithmetic: the column break, the ring's segments and size, where the
// ring stands in the hero card, and the date a refused shorter frequency
// becomes allowed.
#pragma once

#include <exception>
#include <optional>

#include "app/core/utc_instant.h"

namespace zelvane {

// From this width on the content is two columns (5:4).
inline constexpr double kHeartbeatScreenTwoColumnWidth = 820;
inline constexpr double kHeartbeatScreenColumnGap = 24;
// The ring's diameter at text scale 1, on touch and on pointer density.
inline constexpr double kHeartbeatScreenTouchRingDiameter = 184;
inline constexpr double kHeartbeatScreenPointerRingDiameter = 200;
// The ring stands beside the hero column when the card has room for the
// ring, this gap and the column's minimum width (scaled by the text scale).
inline constexpr double kHeartbeatScreenRingGap = 58;
inline constexpr double kHeartbeatScreenHeroColumnMinimum = 240;
// A frequency change refused because a shorter interval could end before
// the account recovery key becomes usable: a 409 with this message prefix.
inline constexpr char kHeartbeatFrequencyLockedPrefix[] = "heartbeat_frequency_locked;available_at=";

bool heartbeatScreenTwoColumns(double availableWidth);

struct HeartbeatScreenRing {
  int total = 0;  // the frequency clamped to 1..30
  int lit = 0;    // the part of the interval still ahead, in segments
  bool operator==(const HeartbeatScreenRing&) const = default;
};

// `progress` is the elapsed part of the interval, 0..1.
HeartbeatScreenRing heartbeatScreenRing(int frequencyDays, double progress);

// 184 (touch) or 200 (pointer) times the text scale clamped to 1.0..1.3.
double heartbeatScreenRingDiameter(bool pointerDensity, double textScale);

// Whether the ring stands beside the column in a card content this wide.
bool heartbeatScreenRingBeside(double contentWidth, double ringDiameter, double textScale);

// The UTC instant of a refused shorter frequency: only for a
// ZelvaneApiException with status 409 whose trimmed message starts with the
// prefix above, the rest cut at its first ";", trimmed and read as an
// ISO-8601 date-time that names its zone ("Z" or an offset); else none.
std::optional<UtcInstant> heartbeatFrequencyLockedAvailableAt(std::exception_ptr error);

}  // namespace zelvane
