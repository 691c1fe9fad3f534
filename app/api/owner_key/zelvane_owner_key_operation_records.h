// The small records of one endpoint group, kept together.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The app server's answer to a saga transition of an owner-key operation.
struct ZelvaneZ7SagaTransition {
  std::string operationId;

  // Exactly "operation_id", "state", "revision", "replayed": a canonical
  // operation id, a revision >= 0 ("Z7 saga revision is invalid."), an
  // operation state and a boolean. Only the id is kept.
  static ZelvaneZ7SagaTransition fromJson(const Json& json);

  bool operator==(const ZelvaneZ7SagaTransition&) const = default;
};

// What the app server knows about the Key Authority receipt of an owner-key
// operation's SAFETY_HOLD: nothing to wait for (the hold came from RESERVED),
// a transition request that the Key Authority has not receipted yet (the app
// may replay its stored body), or the receipt, attached on the server.
// "reserved_no_authority_receipt": the hold needs no Key Authority receipt.
struct ZelvaneZ7ReservedNoAuthorityReceiptReadback {
  bool operator==(const ZelvaneZ7ReservedNoAuthorityReceiptReadback&) const = default;
};

// "pending_authority_receipt".
struct ZelvaneZ7PendingAuthorityReceiptReadback {
  static constexpr std::string_view kRetryMode = "pending_authority_receipt_v1";

  std::string transitionRequestId;
  std::int64_t transitionSequence = 1;  // >= 1
  ZelvaneZ7OwnerKeyOperationState fromState = ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared;
  std::string requestBodySha256;
  std::string evidenceSha256;
  std::string requestBodyBase64Url;  // as received; 1 to 65536 bytes whose digest is requestBodySha256
  std::string retryMode = std::string(kRetryMode);

  // Exactly the eleven members; FormatException with the "Z7 SAFETY_HOLD ..."
  // and reader messages. The three timestamps are checked and dropped.
  static ZelvaneZ7PendingAuthorityReceiptReadback fromJson(const Json& json);

  bool operator==(const ZelvaneZ7PendingAuthorityReceiptReadback&) const = default;
};

// "receipt_attached".
struct ZelvaneZ7AttachedAuthorityReceiptReadback {
  std::string transitionRequestId;
  std::int64_t transitionSequence = 1;  // >= 1
  ZelvaneZ7OwnerKeyOperationState fromState = ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared;
  std::string requestBodySha256;
  std::string evidenceSha256;
  std::string receiptId;
  std::string receiptPayloadSha256;
  std::string receiptSignature;               // unpadded base64url of 64 bytes
  std::int64_t receiptSigningKeyVersion = 1;  // >= 1
  UtcInstant receiptCommittedAt;

  // Exactly the fourteen members; "attached_at" and the verification key
  // thumbprint are checked and dropped.
  static ZelvaneZ7AttachedAuthorityReceiptReadback fromJson(const Json& json);

  bool operator==(const ZelvaneZ7AttachedAuthorityReceiptReadback&) const = default;
};

using ZelvaneZ7SafetyHoldTerminalReadback =
    std::variant<ZelvaneZ7ReservedNoAuthorityReceiptReadback, ZelvaneZ7PendingAuthorityReceiptReadback,
                 ZelvaneZ7AttachedAuthorityReceiptReadback>;

// Chooses the record by "status" (a non-empty text); another status fails
// with "Unsupported Z7 SAFETY_HOLD terminal readback status: <status>.".
ZelvaneZ7SafetyHoldTerminalReadback zelvaneZ7SafetyHoldTerminalReadbackFromJson(const Json& json);

}  // namespace zelvane
