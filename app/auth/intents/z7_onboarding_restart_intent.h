// A one-shot, in-memory note that the user asked to restart an interrupted
// onboarding, valid for under 900 seconds. The sign-in screen arms it, the
// device-bound session runtime reads it when it starts the initial device
// registration, and the release protocol router consumes it. The root owns
// the one instance and clears it when a logout starts and at every
// background purge. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class Clock;

// Raised by the owner-key orchestration when an interrupted onboarding cannot
// be abandoned.
class Z7OnboardingAbandonmentUnavailableException : public ZelvaneException {
 public:
  Z7OnboardingAbandonmentUnavailableException()
      : ZelvaneException("Z7OnboardingAbandonmentUnavailableException: the onboarding cannot be abandoned.") {}
};

class Z7OnboardingRestartIntent {
 public:
  // The longest time since arming that still counts, in microseconds.
  static constexpr Duration kValidity = Duration(899'999'999);

  // The clock must outlive the intent.
  explicit Z7OnboardingRestartIntent(const Clock& clock);

  // Notes the trimmed id and the current time, replacing any earlier intent;
  // ArgumentError("userId", "must not be empty") for a blank id.
  void arm(std::string_view userId);
  // Whether an intent for the trimmed id is armed and still valid. A lapsed
  // intent (or one armed in the clock's future) is cleared first.
  bool isArmedFor(std::string_view userId);
  // True once for a valid intent of the id, which it clears.
  bool consume(std::string_view userId);
  void clear();

 private:
  const Clock& clock_;
  std::optional<std::string> armedUserId_;
  std::optional<UtcInstant> armedAt_;
};

}  // namespace zelvane
