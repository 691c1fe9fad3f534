// The committed heartbeat operation as the server reads it back: the proof
// that the generation commit and the whole child set (one child per
// beneficiary package) landed. The reader refuses anything but a complete
// COMMITTED result with a duplicate-free child set of the announced size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneZ7HeartbeatFinalChildReadback {
  std::string childOperationId;
  std::string childIdempotencyKey;
  std::string materialId;
  std::string stablePackId;
  std::string beneficiaryId;
  std::string stablePackRootSha256;
  std::int64_t stablePackByteSize = 0;
  std::string z7PackKeyEnvelopeSha256;
  std::string shareBCommitmentSha256;
  std::string beneficiaryKeyCommitmentSha256;

  // Exactly its twelve keys; "receipt_payload_sha256" and "committed_at" are
  // checked, not kept; a byte size below 1: "Z7 final heartbeat child byte
  // size is invalid.".
  static ZelvaneZ7HeartbeatFinalChildReadback fromJson(const Json& json);
  bool operator==(const ZelvaneZ7HeartbeatFinalChildReadback&) const = default;
};

inline constexpr char kZelvaneZ7CommittedState[] = "COMMITTED";

struct ZelvaneZ7HeartbeatFinalReadback {
  std::string operationId;
  std::string idempotencyKey;
  std::string ownerId;
  std::string state;  // always "COMMITTED"
  std::int64_t authorityGeneration = 0;
  std::int64_t expectedReleaseGeneration = 0;
  std::int64_t ownerReleaseGeneration = 0;
  std::string deathShareBManifestSha256;
  std::int64_t expectedMaterialCount = 0;
  UtcInstant confirmedAt;
  UtcInstant nextCheckInAt;
  std::int64_t heartbeatFrequencyDays = 0;
  std::vector<ZelvaneZ7HeartbeatFinalChildReadback> children;  // in the server's order

  // FormatException "Z7 heartbeat final readback is not a complete committed
  // result.", "Z7 heartbeat final child must be an object.", "Z7 heartbeat
  // final child set contains duplicates." or a strict reader's message.
  static ZelvaneZ7HeartbeatFinalReadback fromJson(const Json& json);
  bool operator==(const ZelvaneZ7HeartbeatFinalReadback&) const = default;
};

}  // namespace zelvane
