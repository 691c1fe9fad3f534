/*
 * Builds the body that pairs a wrapped candidate owner key with its receipt, and writes it out as
 * JSON. The constructor does all the checking and throws on the first failure, so toJson and text
 * can read the stored fields without testing them again. The wrapper is decoded only for the
 * comparison with the receipt; the object keeps it in its base64url form.
 */
#include "app/api/owner_key/zelvane_z7_candidate_prepared_envelope.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_owner_key_operation_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The closing dot is part of the match: a text that starts "z7.kowner.v10." is refused, because
// "0" stands where the dot must be.
constexpr std::string_view kWrapperPrefix = "z7.kowner.v1.";

// A missing key or a value that is not a string gives false instead of an exception, so the caller
// can report one mismatch message.
bool textMember(const Json& payload, const char* key, std::string_view expected) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The wrapper bytes against the receipt; the caller wipes the bytes.
void requireWrapperMatchesReceipt(const Bytes& wrapper, const Json& payload) {
  const std::string mismatch = "Z7 candidate wrapper does not match its receipt.";
  if (wrapper.empty() || wrapper.size() > ZelvaneZ7CandidatePreparedEnvelope::kMaximumWrapperBytes) {
    throw FormatException(mismatch);
  }
  if (!api::isStrictUtf8(wrapper)) throw FormatException("Z7 candidate wrapper is not valid UTF-8.");
  const std::string_view text(reinterpret_cast<const char*>(wrapper.data()), wrapper.size());
  // The order matters: the object and key tests come before at(), which throws on a missing key,
  // and the hash is computed last.
  const bool matches = text.starts_with(kWrapperPrefix) && payload.is_object() &&
                       textMember(payload, "version", "z7-key-authority-receipt-v1") &&
                       textMember(payload, "kind", "CANDIDATE_PREPARED") && payload.contains("operation_id") &&
                       payload.at("operation_id").is_string() &&
                       textMember(payload, "wrapper_sha256", zelvaneBodySha256Base64Url(wrapper));
  if (!matches) throw FormatException(mismatch);
}

}  // namespace

ZelvaneZ7CandidatePreparedEnvelope::ZelvaneZ7CandidatePreparedEnvelope(std::string wrapperCiphertextBase64Url,
                                                                       Json receiptPayload,
                                                                       std::string receiptPayloadSha256,
                                                                       std::string receiptSignature,
                                                                       std::int64_t receiptSigningKeyVersion)
    : wrapperCiphertextBase64Url_(std::move(wrapperCiphertextBase64Url)),
      receiptPayload_(std::move(receiptPayload)),
      receiptPayloadSha256_(std::move(receiptPayloadSha256)),
      receiptSignature_(std::move(receiptSignature)),
      receiptSigningKeyVersion_(receiptSigningKeyVersion) {
  {
    // The guard is declared after the buffer, so it is destroyed first, while the bytes still
    // exist, and it also runs when the check throws.
    Bytes wrapper = api::decodeCanonicalBase64Url(wrapperCiphertextBase64Url_, "wrapperCiphertextBase64Url");
    WipeOnExit wipe(wrapper);
    requireWrapperMatchesReceipt(wrapper, receiptPayload_);
  }
  // This relies on the receipt check above, which has proved that the member exists and is a
  // string.
  operationId_ =
      requireCanonicalZelvaneUuid(receiptPayload_.at("operation_id").get_ref<const std::string&>(), "operationId");
  requireCanonicalZelvaneBase64Url(receiptPayloadSha256_, 32, "receiptPayloadSha256");
  requireCanonicalZelvaneBase64Url(receiptSignature_, 64, "receiptSignature");
  if (receiptSigningKeyVersion_ <= 0) throw FormatException("Z7 candidate receipt signing key version is invalid.");
}

Json ZelvaneZ7CandidatePreparedEnvelope::toJson() const {
  Json body = Json::object();
  body["wrapper_format"] = std::string(kWrapperFormat);
  body["wrapper_ciphertext_base64url"] = wrapperCiphertextBase64Url_;
  body["receipt_payload"] = receiptPayload_;
  body["receipt_payload_sha256"] = receiptPayloadSha256_;
  body["receipt_signature"] = receiptSignature_;
  body["receipt_signing_key_version"] = receiptSigningKeyVersion_;
  return body;
}

std::string ZelvaneZ7CandidatePreparedEnvelope::text() const {
  return "ZelvaneZ7CandidatePreparedEnvelope(operationId: " + operationId_ +
         ", receiptSigningKeyVersion: " + std::to_string(receiptSigningKeyVersion_) + ", wrapper: <redacted>)";
}

}  // namespace zelvane
