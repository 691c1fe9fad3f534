// The server's preparation of a heartbeat operation: the operation's
// lifecycle context and generations, and one prepared death share (the
// server's view of each death-share item). The reader checks the answer's
// shape; `requireMatches` checks that the server prepared exactly what the
// request sent, so that a mismatch stops the check-in before anything reaches
// the Key Authority.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/api/owner_key/zelvane_candidate_lifecycle_records.h"
#include "app/core/json.h"

namespace zelvane {

struct ZelvaneZ7PreparedHeartbeatDeathShare {
  ZelvaneZ7LifecycleContext context;  // the child operation's context
  std::string materialId;
  std::string stablePackId;
  std::string beneficiaryId;
  std::string stablePackRootSha256;
  std::int64_t stablePackByteSize = 0;
  std::string z7PackKeyEnvelopeSha256;
  std::string shareBCommitmentSha256;
  std::string beneficiaryKeyCommitmentSha256;

  // Exactly "context", "material_id", "stable_pack_id", "beneficiary_id",
  // "stable_pack_root_sha256", "stable_pack_byte_size",
  // "z7_pack_key_envelope_sha256", "share_b_commitment_sha256",
  // "beneficiary_key_commitment_sha256".
  static ZelvaneZ7PreparedHeartbeatDeathShare fromJson(const Json& json);
  // Every member equal, the contexts in all twelve values.
  bool operator==(const ZelvaneZ7PreparedHeartbeatDeathShare& other) const;
};

struct ZelvaneZ7PreparedHeartbeat {
  std::string operationId;
  std::int64_t ownerReleaseGeneration = 0;
  ZelvaneZ7LifecycleContext context;
  std::int64_t expectedReleaseGeneration = 0;
  std::string deathShareBManifestSha256;
  std::int64_t expectedMaterialCount = 0;
  std::vector<ZelvaneZ7PreparedHeartbeatDeathShare> deathShares;  // in the server's order

  // The answer of POST .../key-authority/heartbeats, read strictly;
  // FormatException "Z7 heartbeat response is invalid.", "Z7 heartbeat
  // generation is invalid.", the death-share messages or a reader's message.
  static ZelvaneZ7PreparedHeartbeat fromJson(const Json& json);

  // FormatException "Z7 heartbeat preparation does not match the request
  // manifest." when the operation, its context or the counts are not the
  // request's (or the context's owner is not `userId`), and "Z7 heartbeat
  // child context does not match the request manifest." when a prepared
  // share is not the request item of its child operation and material, or
  // its context differs from the operation's in the bound values.
  void requireMatches(const ZelvaneZ7PrepareHeartbeatRequest& request, const std::string& userId) const;

  // Every member equal, the contexts in all twelve values.
  bool operator==(const ZelvaneZ7PreparedHeartbeat& other) const;
};

}  // namespace zelvane
