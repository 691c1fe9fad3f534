// The Key Authority heartbeat protocol on the app's server: the prepare of a
// Z7 check-in, the generation commit, the per-package death Share B commits,
// the safety hold and the final readback of the committed operation. Inputs
// are checked before anything is sent; every answer is read strictly and
// bound to the identifiers of its call. Nothing here retries: the Key
// Authority heartbeat run decides.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_finalize_records.h"
#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/api/heartbeat/zelvane_z7_prepared_heartbeat.h"
#include "app/api/owner_key/zelvane_candidate_lifecycle_records.h"

namespace zelvane {

class ZelvaneKeyProtocolHeartbeatEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/heartbeats with the request's body,
  // and the step-up token when given; 200 or 201. The user id must be a
  // canonical UUID. The preparation is returned only when it matches the
  // request (ZelvaneZ7PreparedHeartbeat::requireMatches).
  QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareZ7Heartbeat(ZelvaneZ7PrepareHeartbeatRequest request,
                                                             std::string sessionToken,
                                                             std::optional<std::string> stepUpAccessToken,
                                                             std::string userId) const;

  // POST /v1/users/{user}/key-authority/heartbeats/{operation}/commit with the
  // receipt (without its transition request id); 200 only. The receipt must
  // be the generation commit of this operation ("Z7 heartbeat receipt does
  // not match the finalizer."); an answer for another operation: "Z7
  // heartbeat finalizer response does not match the operation.".
  QCoro::Task<ZelvaneZ7HeartbeatCommit> finalizeZ7Heartbeat(std::string operationId,
                                                            ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                            std::string sessionToken, std::string userId) const;

  // POST /v1/users/{user}/key-authority/operations/{child}/death-materials/{material}/share-b
  // with the receipt (without its transition request id); 200 only. The
  // receipt must be the Share B preparation of this child ("Z7 death Share B
  // receipt does not match the finalizer."); an answer for another child or
  // material: "Z7 death Share B finalizer response does not match the material.".
  QCoro::Task<ZelvaneZ7DeathShareCommit> finalizeZ7DeathShareB(std::string childOperationId, std::string materialId,
                                                               ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                               std::string sessionToken, std::string userId) const;

  // POST /v1/users/{user}/key-authority/heartbeats/{operation}/safety-hold
  // {"idempotency_key", "evidence_sha256"}, with the step-up token when
  // given; 200 only. User id, operation id and idempotency key must be
  // canonical UUIDs and the evidence a 32-byte digest ("evidenceSha256").
  // An answer for another operation: "Z7 heartbeat SAFETY_HOLD does not match
  // the operation.".
  QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> putZ7HeartbeatOnSafetyHold(
      std::string evidenceSha256, std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;

  // GET /v1/users/{user}/key-authority/heartbeats/{operation}; 200 only. A
  // readback of another operation or owner: "Z7 heartbeat final readback does
  // not match the committed operation.".
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> getZ7HeartbeatFinalReadback(std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneKeyProtocolHeartbeatEndpoints() = default;
};

}  // namespace zelvane
