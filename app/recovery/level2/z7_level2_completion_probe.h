// What the root asks of a level-2 recovery without driving it: whether one
// can be resumed before sign-in, whether a completion is in flight, and the
// candidate continuation of the owner-key step that must survive a restart.
// The level-2 coordinator answers the probe, the level-2 journal keeps the
// continuation; the root sees only these two interfaces.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

namespace zelvane {

class Z7Level2CandidateContinuation;

// A level-2 recovery completion that a restart must resume.
struct Z7Level2CompletionInFlight {
  std::string canonicalEmail;
  std::string triggerId;
  std::string userId;

  bool operator==(const Z7Level2CompletionInFlight&) const = default;
};

class Z7Level2CompletionProbe {
 public:
  virtual ~Z7Level2CompletionProbe() = default;
  // A completion started within the last 48 hours, or none (also on any failure).
  virtual QCoro::Task<std::optional<Z7Level2CompletionInFlight>> readLevel2CompletionInFlight() = 0;
  // Whether a pre-authentication recovery can be resumed on this device.
  virtual QCoro::Task<bool> hasResumablePreAuthRecovery() = 0;
};

// The candidate continuation of one recovery (by its trigger id): it survives
// a restart, so a later completion of the same trigger continues from it.
class Z7Level2ContinuationJournal {
 public:
  virtual ~Z7Level2ContinuationJournal() = default;
  virtual QCoro::Task<std::optional<Z7Level2CandidateContinuation>> readCandidateContinuation(
      std::string triggerId) = 0;
  virtual QCoro::Task<void> writeCandidateContinuation(std::string triggerId,
                                                       Z7Level2CandidateContinuation continuation) = 0;
};

}  // namespace zelvane
