/*
 * Turns a package's JSON into a receipt, through one of two readers that must give equal results.
 * The const reader does the parsing and checking; the rvalue reader lifts a long ciphertext out
 * first, runs the const reader over a short substitute and puts the real text into the result. A
 * receipt can then be reduced to a copy that carries a digest in place of the ciphertext.
 */
#include "app/api/packages/encrypted_package_receipt.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Accepts both the standard and the URL-safe alphabet, and padding. Blanks are not symbols, so a
// text with blanks at either end takes the copying path.
bool isBase64Symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_' || c == '=';
}

}  // namespace

EncryptedPackageReceipt EncryptedPackageReceipt::fromJson(const Json& json) {
  EncryptedPackageReceipt receipt;
  std::optional<std::int64_t> cipherSize = api::optionalInt(json, "cipher_size");
  // The second name is tried only when the first yields no value. A first value of the wrong type
  // throws inside optionalInt and never gets here.
  if (!cipherSize) cipherSize = api::optionalInt(json, "cipher_size_bytes");
  if (!cipherSize) throw FormatException(api::fieldMessage("cipher_size", "must be an integer"));
  receipt.cipherSize = *cipherSize;

  // Read in place: the envelope holds the whole ciphertext.
  const Json* nested = api::optionalObjectIn(json, "envelope");
  // A reference into the caller's json. The envelope members come from one place or the other,
  // never a mix: an empty envelope object still hides top-level members.
  const Json& envelope = nested != nullptr ? *nested : json;

  receipt.packageId = api::requiredString(json, "package_id");
  receipt.userId = api::requiredString(json, "user_id");
  receipt.packageRef = api::requiredString(json, "package_ref");
  receipt.assetRef = api::optionalString(json, "asset_ref");
  auto identity = json.find("content_identity");
  if (identity != json.end() && !identity->is_null()) {
    receipt.contentIdentity = BeneficiaryMessageIdentity::fromJson(*identity);
  }
  if (std::optional<std::string> mode = api::optionalString(json, "package_mode")) {
    receipt.packageMode = encryptedPackageModeFromApiValue(*mode);
  }
  receipt.version = api::optionalInt(envelope, "version");
  receipt.algorithm = api::optionalString(envelope, "algorithm");
  receipt.keyId = api::optionalString(envelope, "key_id");
  receipt.nonceB64 = api::optionalString(envelope, "nonce_b64");
  receipt.ciphertextB64 = api::optionalString(envelope, "ciphertext_b64");
  receipt.isDeleted = api::optionalBool(json, "is_deleted").value_or(false);
  receipt.createdAt = api::requiredDateTime(json, "created_at");
  receipt.ownerKeyEscrowBase64Url = api::lenientOptionalString(json, "owner_key_escrow_base64url");
  return receipt;
}

EncryptedPackageReceipt EncryptedPackageReceipt::fromJson(Json&& json) {
  // The member the reader takes the ciphertext from: the envelope's when
  // there is an envelope object, else the top level's.
  auto envelope = json.is_object() ? json.find("envelope") : json.end();
  // Must pick the same object as the const reader does, or the text would be taken from a member
  // that is never read.
  Json& holder = envelope != json.end() && envelope->is_object() ? *envelope : json;
  auto ciphertext = holder.is_object() ? holder.find("ciphertext_b64") : holder.end();
  if (ciphertext == holder.end() || !ciphertext->is_string()) return fromJson(static_cast<const Json&>(json));
  std::string& text = ciphertext->get_ref<std::string&>();
  // Only a text that surely trims to itself is taken: one that starts and
  // ends with a base64 symbol. Any other is read as it is.
  if (text.empty() || !isBase64Symbol(text.front()) || !isBase64Symbol(text.back())) {
    return fromJson(static_cast<const Json&>(json));
  }
  std::string taken;
  taken.swap(text);
  text.push_back('A');  // a text, so that the reader's checks run as they would
  EncryptedPackageReceipt receipt = fromJson(static_cast<const Json&>(json));
  // Replaces the "A" just read. Had the reader thrown, the taken text would be gone and json would
  // keep the "A".
  receipt.ciphertextB64 = std::move(taken);
  return receipt;
}

EncryptedPackageReceipt EncryptedPackageReceipt::withoutCiphertext() const {
  // Built field by field so that the ciphertext is never copied; a new field must be added here
  // too.
  EncryptedPackageReceipt copy;
  copy.cipherSize = cipherSize;
  copy.packageId = packageId;
  copy.userId = userId;
  copy.packageRef = packageRef;
  copy.assetRef = assetRef;
  copy.contentIdentity = contentIdentity;
  copy.packageMode = packageMode;
  copy.version = version;
  copy.algorithm = algorithm;
  copy.keyId = keyId;
  copy.nonceB64 = nonceB64;
  copy.isDeleted = isDeleted;
  copy.createdAt = createdAt;
  copy.ciphertextSha256 = ciphertextSha256;
  if (ciphertextB64) {
    if (std::optional<Bytes> ciphertext = base64DecodeLenient(*ciphertextB64)) {
      // Overwrites the digest copied above, which stays when the ciphertext is absent or does not
      // decode.
      copy.ciphertextSha256 = base64UrlEncodeUnpadded(sha256(*ciphertext));
    }
  }
  return copy;
}

std::ostream& operator<<(std::ostream& out, const EncryptedPackageReceipt& receipt) {
  return out << "EncryptedPackageReceipt(" << receipt.packageId << ", user: " << receipt.userId
             << ", ref: " << receipt.packageRef << ")";
}

}  // namespace zelvane
