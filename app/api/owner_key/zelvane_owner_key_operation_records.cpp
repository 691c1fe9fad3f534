/*
 * Decodes the app server's saga and SAFETY_HOLD answers into small records and throws on the first
 * broken rule. The terminal reader looks at the status text and hands the same JSON to the record
 * reader for it. Record readers check the exact key set before they touch a member, so an unknown
 * or absent key is reported ahead of a bad value. Members that are checked but not kept are read
 * just for the exception they may raise.
 */
#include "app/api/owner_key/zelvane_owner_key_operation_records.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_owner_key_operation_fields.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7SagaTransition ZelvaneZ7SagaTransition::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"operation_id", "state", "revision", "replayed"});
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  if (api::requiredInt(json, "revision") < 0) throw FormatException("Z7 saga revision is invalid.");
  // The returned state is dropped; the call stands for its exception, so a state such as "DONE"
  // refuses the whole answer.
  zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "state"));
  api::requiredBool(json, "replayed");
  return ZelvaneZ7SagaTransition{.operationId = std::move(operationId)};
}

namespace {

// The limit counts decoded bytes, not base64url characters: 65536 bytes pass and 65537 fail even
// with the right digest.
constexpr std::size_t kMaximumRetryBodyBytes = 65536;

// An origin the Key Authority could have receipted a hold from.
ZelvaneZ7OwnerKeyOperationState requiredAuthorityReceiptOrigin(const Json& json) {
  const ZelvaneZ7OwnerKeyOperationState state =
      zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "from_state"));
  // A hold from reserved has its own status without a receipt, and committed or safetyHold cannot
  // be the origin of a receipted hold. A state such as keyAuthorityActivated passes.
  if (state == ZelvaneZ7OwnerKeyOperationState::reserved || state == ZelvaneZ7OwnerKeyOperationState::committed ||
      state == ZelvaneZ7OwnerKeyOperationState::safetyHold) {
    throw FormatException("Z7 SAFETY_HOLD authority-receipt origin is invalid.");
  }
  return state;
}

}  // namespace

// The order of the checks decides which message a record with several faults gets, and the tests
// pin those messages. Nothing is returned until the last check has passed.
ZelvaneZ7PendingAuthorityReceiptReadback ZelvaneZ7PendingAuthorityReceiptReadback::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"status", "transition_request_id", "transition_sequence", "from_state",
                                   "request_body_sha256", "evidence_sha256", "request_body_base64url",
                                   "intent_created_at", "intent_expires_at", "server_now", "retry_mode"});
  // The terminal reader has already matched the status, but this reader is public and can be
  // called directly.
  if (api::requiredString(json, "status") != "pending_authority_receipt") {
    throw FormatException("Z7 pending authority-receipt status is invalid.");
  }
  ZelvaneZ7PendingAuthorityReceiptReadback readback;
  readback.transitionRequestId =
      requireCanonicalZelvaneUuid(api::requiredString(json, "transition_request_id"), "transition_request_id");
  readback.transitionSequence = api::requiredInt(json, "transition_sequence");
  if (readback.transitionSequence < 1) throw FormatException("Z7 SAFETY_HOLD transition sequence is invalid.");
  readback.fromState = requiredAuthorityReceiptOrigin(json);

  readback.requestBodySha256 = api::requiredZ7Digest(json, "request_body_sha256");
  readback.requestBodyBase64Url = api::requiredString(json, "request_body_base64url");
  // The digest covers the decoded bytes, so decoding comes first. A padded text such as "YQ=="
  // fails here, before any digest is compared.
  const Bytes body = api::decodeCanonicalBase64Url(readback.requestBodyBase64Url, "request_body_base64url");
  if (body.size() > kMaximumRetryBodyBytes || zelvaneBodySha256Base64Url(body) != readback.requestBodySha256) {
    throw FormatException("Z7 SAFETY_HOLD retry body does not match its digest.");
  }

  const UtcInstant createdAt = api::requiredZ7TerminalTimestamp(json, "intent_created_at");
  const UtcInstant expiresAt = api::requiredZ7TerminalTimestamp(json, "intent_expires_at");
  api::requiredZ7TerminalTimestamp(json, "server_now");
  // The expiry must be strictly later, so equal times are refused. The server time is checked for
  // form only and is not compared with this window.
  if (!(expiresAt > createdAt)) throw FormatException("Z7 SAFETY_HOLD retry intent window is invalid.");

  // The value is not copied: the record's retryMode already defaults to kRetryMode, the one text
  // accepted here.
  if (api::requiredString(json, "retry_mode") != kRetryMode) {
    throw FormatException("Z7 SAFETY_HOLD retry mode is invalid.");
  }
  readback.evidenceSha256 = api::requiredZ7Digest(json, "evidence_sha256");
  return readback;
}

ZelvaneZ7AttachedAuthorityReceiptReadback ZelvaneZ7AttachedAuthorityReceiptReadback::fromJson(const Json& json) {
  api::requireExactJsonKeys(
      json, {"status", "transition_request_id", "transition_sequence", "from_state", "request_body_sha256",
             "evidence_sha256", "receipt_id", "receipt_kind", "receipt_payload_sha256", "receipt_signature",
             "receipt_signing_key_version", "verification_key_thumbprint", "receipt_committed_at", "attached_at"});
  if (api::requiredString(json, "status") != "receipt_attached") {
    throw FormatException("Z7 attached authority-receipt status is invalid.");
  }
  ZelvaneZ7AttachedAuthorityReceiptReadback readback;
  // Both ids are read as texts before either is checked as a UUID, so an empty receipt_id is
  // reported ahead of a malformed transition_request_id.
  const std::string transitionRequestId = api::requiredString(json, "transition_request_id");
  const std::string receiptId = api::requiredString(json, "receipt_id");
  readback.transitionRequestId = requireCanonicalZelvaneUuid(transitionRequestId, "transition_request_id");
  readback.receiptId = requireCanonicalZelvaneUuid(receiptId, "receipt_id");

  readback.transitionSequence = api::requiredInt(json, "transition_sequence");
  readback.receiptSigningKeyVersion = api::requiredInt(json, "receipt_signing_key_version");
  // Sequence and key version share one message, so both are read before the range test.
  if (readback.transitionSequence < 1 || readback.receiptSigningKeyVersion < 1) {
    throw FormatException("Z7 SAFETY_HOLD attached receipt sequence or key version is invalid.");
  }
  readback.fromState = requiredAuthorityReceiptOrigin(json);
  if (api::requiredString(json, "receipt_kind") != "put_candidate_on_safety_hold") {
    throw FormatException("Z7 SAFETY_HOLD attached receipt kind is invalid.");
  }
  readback.receiptSignature =
      requireCanonicalZelvaneBase64Url(api::requiredString(json, "receipt_signature"), 64, "receipt_signature");
  // The attached times go through requiredDateTime, not the microsecond-shape reader of the
  // pending record, so "soon" fails with "Invalid date format".
  readback.receiptCommittedAt = api::requiredDateTime(json, "receipt_committed_at");
  api::requiredDateTime(json, "attached_at");
  readback.requestBodySha256 = api::requiredZ7Digest(json, "request_body_sha256");
  readback.evidenceSha256 = api::requiredZ7Digest(json, "evidence_sha256");
  readback.receiptPayloadSha256 = api::requiredZ7Digest(json, "receipt_payload_sha256");
  api::requiredZ7Digest(json, "verification_key_thumbprint");
  return readback;
}

ZelvaneZ7SafetyHoldTerminalReadback zelvaneZ7SafetyHoldTerminalReadbackFromJson(const Json& json) {
  // The status must be known before any key set is checked, because each status has a different
  // one.
  const std::string status = api::requiredString(json, "status");
  if (status == "reserved_no_authority_receipt") {
    // The reserved record has no reader of its own, so its key set is checked here; a stray
    // from_state is refused.
    api::requireExactJsonKeys(json, {"status"});
    return ZelvaneZ7ReservedNoAuthorityReceiptReadback{};
  }
  if (status == "pending_authority_receipt") return ZelvaneZ7PendingAuthorityReceiptReadback::fromJson(json);
  if (status == "receipt_attached") return ZelvaneZ7AttachedAuthorityReceiptReadback::fromJson(json);
  throw FormatException("Unsupported Z7 SAFETY_HOLD terminal readback status: " + status + ".");
}

}  // namespace zelvane
