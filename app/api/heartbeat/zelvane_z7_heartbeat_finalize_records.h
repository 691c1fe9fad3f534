// The server's answers to the finalize steps of a heartbeat operation: the
// generation commit, the commit of one package's death Share B, and the
// safety hold. Each is read strictly and returned only when every field
// passed; binding an answer to its call is the endpoint's work.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneZ7HeartbeatCommit {
  std::string operationId;
  // As the server sent it ("GENERATION_COMMITTED", "COMMITTED", ...).
  std::string state;
  std::int64_t ownerReleaseGeneration = 0;

  // Exactly "operation_id", "state", "confirmed_at", "next_check_in_at",
  // "heartbeat_frequency_days", "trigger_state", "owner_release_generation",
  // "replayed", read in that order; the dates, frequency, trigger state and
  // replay flag are checked for type only.
  static ZelvaneZ7HeartbeatCommit fromJson(const Json& json);
  bool operator==(const ZelvaneZ7HeartbeatCommit&) const = default;
};

struct ZelvaneZ7DeathShareCommit {
  std::string childOperationId;
  std::string materialId;

  // Exactly "parent_operation_id", "child_operation_id", "material_id",
  // "receipt_digest", "committed_at", "receipt_replayed", "heartbeat_state",
  // "heartbeat_replayed"; the parent id is checked as a UUID, not kept.
  static ZelvaneZ7DeathShareCommit fromJson(const Json& json);
  bool operator==(const ZelvaneZ7DeathShareCommit&) const = default;
};

inline constexpr char kZelvaneZ7SafetyHoldState[] = "SAFETY_HOLD";

struct ZelvaneZ7HeartbeatSafetyHold {
  std::string operationId;
  std::string state;  // always "SAFETY_HOLD"

  // Exactly "operation_id", "state", "owner_release_generation", "replayed";
  // a state other than "SAFETY_HOLD" or a negative generation: "Z7 heartbeat
  // SAFETY_HOLD is invalid.".
  static ZelvaneZ7HeartbeatSafetyHold fromJson(const Json& json);
  bool operator==(const ZelvaneZ7HeartbeatSafetyHold&) const = default;
};

}  // namespace zelvane
