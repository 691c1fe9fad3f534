// The body with which the app reports the Key Authority's CANDIDATE_PREPARED
// receipt to the app server: the wrapped candidate owner key (the owner-key
// wrap envelope text, sent as base64url) and the receipt as the Key Authority
// issued it. Immutable; the wrapper must be the one the receipt names.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/json.h"

namespace zelvane {

class ZelvaneZ7CandidatePreparedEnvelope {
 public:
  static constexpr std::string_view kWrapperFormat = "z7.kowner.v1";
  static constexpr std::size_t kMaximumWrapperBytes = 16384;

  // Checks, in order: the wrapper is canonical base64url
  // ("API response field \"wrapperCiphertextBase64Url\" must be canonical
  // base64url."); it holds 1 to 16384 bytes of strict UTF-8 (else
  // "Z7 candidate wrapper is not valid UTF-8.") beginning "z7.kowner.v1.", and
  // the payload is a "z7-key-authority-receipt-v1" "CANDIDATE_PREPARED" receipt
  // with a text "operation_id" whose "wrapper_sha256" is the SHA-256 of those
  // bytes ("Z7 candidate wrapper does not match its receipt."); the decoded
  // bytes are wiped right after; then the payload's operation id (UUID
  // "operationId"), the digest (32 bytes, "receiptPayloadSha256"), the
  // signature (64 bytes, "receiptSignature") and the key version (> 0,
  // "Z7 candidate receipt signing key version is invalid."). FormatException.
  ZelvaneZ7CandidatePreparedEnvelope(std::string wrapperCiphertextBase64Url, Json receiptPayload,
                                     std::string receiptPayloadSha256, std::string receiptSignature,
                                     std::int64_t receiptSigningKeyVersion);

  // The payload's "operation_id".
  const std::string& operationId() const { return operationId_; }
  const std::string& wrapperCiphertextBase64Url() const { return wrapperCiphertextBase64Url_; }
  const Json& receiptPayload() const { return receiptPayload_; }
  const std::string& receiptPayloadSha256() const { return receiptPayloadSha256_; }
  const std::string& receiptSignature() const { return receiptSignature_; }
  std::int64_t receiptSigningKeyVersion() const { return receiptSigningKeyVersion_; }

  // "wrapper_format", "wrapper_ciphertext_base64url", "receipt_payload",
  // "receipt_payload_sha256", "receipt_signature", "receipt_signing_key_version".
  Json toJson() const;

  // The operation and key version; the wrapped owner key shows as "<redacted>".
  std::string text() const;

  bool operator==(const ZelvaneZ7CandidatePreparedEnvelope&) const = default;

 private:
  std::string operationId_;
  std::string wrapperCiphertextBase64Url_;
  Json receiptPayload_;
  std::string receiptPayloadSha256_;
  std::string receiptSignature_;
  std::int64_t receiptSigningKeyVersion_;
};

}  // namespace zelvane
