/*
 * Works out the heartbeat screen's measures and reads the unlock date out of a refused frequency
 * change. The functions keep no state and depend only on their arguments and the header's
 * constants, so they can be called in any order. Input the error reader does not recognise gives
 * an empty result.
 */
#include "app/home/heartbeat/heartbeat_screen_layout.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/iso8601.h"

namespace zelvane {

bool heartbeatScreenTwoColumns(double availableWidth) { return availableWidth >= kHeartbeatScreenTwoColumnWidth; }

HeartbeatScreenRing heartbeatScreenRing(int frequencyDays, double progress) {
  // Longer intervals share 30 segments: 90 days at progress 0.5 light 15 of 30, each standing for
  // three days.
  const int total = std::clamp(frequencyDays, 1, 30);
  const double ahead = (1.0 - std::clamp(progress, 0.0, 1.0)) * total;
  // The elapsed part is a ratio of whole days: a product that lands a hair
  // above a whole number (0.3 * 30 = 9.000000000000002) is that number.
  const double rounded = std::round(ahead);
  // A started segment still counts: 30 days at 29.5/30 leave 0.5, which lights 1.
  const double segments = std::abs(ahead - rounded) < 1e-9 ? rounded : std::ceil(ahead);
  return {total, std::clamp(static_cast<int>(segments), 0, total)};
}

double heartbeatScreenRingDiameter(bool pointerDensity, double textScale) {
  const double base = pointerDensity ? kHeartbeatScreenPointerRingDiameter : kHeartbeatScreenTouchRingDiameter;
  return base * std::clamp(textScale, 1.0, 1.3);
}

bool heartbeatScreenRingBeside(double contentWidth, double ringDiameter, double textScale) {
  return contentWidth >= ringDiameter + kHeartbeatScreenRingGap + kHeartbeatScreenHeroColumnMinimum * textScale;
}

std::optional<UtcInstant> heartbeatFrequencyLockedAvailableAt(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    // Rethrowing is how the type held by an exception_ptr can be told apart.
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException& api) {
    if (api.statusCode() != 409) return std::nullopt;
    // Kept in a named string because the views below point into it.
    const std::string message = trimZelvaneText(api.message());
    const std::string_view prefix(kHeartbeatFrequencyLockedPrefix);
    if (!message.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(message).substr(prefix.size());
    // Without a ";" find gives npos, and substr then keeps the whole rest.
    rest = rest.substr(0, rest.find(';'));
    return parseIso8601(trimZelvaneText(rest));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zelvane
