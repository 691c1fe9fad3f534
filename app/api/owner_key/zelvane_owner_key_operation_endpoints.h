// The app server's calls of the owner-key saga: reserve an owner-key
// operation, read it back, report the Key Authority's CANDIDATE_PREPARED
// receipt, and read everything needed to resume it. Each answer is checked
// against the request that produced it before the saga sees it; a mismatch
// fails closed with a FormatException. Identifiers are checked before any
// request is built; nothing is retried.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/owner_key/zelvane_owner_key_operation_records.h"
#include "app/api/owner_key/zelvane_z7_candidate_prepared_envelope.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_request.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"

namespace zelvane {

class ZelvaneOwnerKeyOperationEndpoints {
 public:
  // POST /v1/users/{user}/key-authority/operations (200 or 201) with the
  // request's body and, when given, the step-up header. The answer must name
  // the request's operation, idempotency key and purpose (a replayed
  // reservation included); else "Z7 owner-key operation does not match the
  // reservation request.".
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string sessionToken,
                                                                     std::optional<std::string> stepUpAccessToken,
                                                                     std::string userId) const;

  // GET /v1/users/{user}/key-authority/operations/{operation}. The answer
  // must be that operation and not replayed; else "Z7 owner-key operation
  // readback does not match the request.".
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> getZ7OwnerKeyOperation(std::string operationId, std::string sessionToken,
                                                                 std::string userId) const;

  // POST /v1/users/{user}/key-authority/operations/{operation}/transitions
  // (200) with the envelope. The receipt must be for `operationId` ("Z7
  // candidate receipt operation does not match the finalizer.", before
  // sending), and so must the answer ("Z7 candidate finalizer response does
  // not match the operation.").
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                   std::string operationId, std::string sessionToken,
                                                                   std::string userId) const;

  // GET /v1/users/{user}/key-authority/operations/{operation}/resume with
  // "include_final_advance=true" (when asked) and "include_server_time=true".
  // The answer must be that operation and not replayed; else "Z7 owner-key
  // operation resume does not match the request.".
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId, bool includeFinalAdvance = false) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneOwnerKeyOperationEndpoints() = default;
};

}  // namespace zelvane
