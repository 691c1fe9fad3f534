/*
 * Turns a request's identity fields into a fixed text, has that text signed through a callback and
 * checks the resulting proofs. sign() compares the input with the signer's own key id and
 * generation, then asks the transcript builder for the text, and the builder runs the input rules
 * before it writes a line. The time and nonce are chosen once per signing and go into both the
 * text and the returned proof, so the two must not drift apart. validateKeyAuthorityDeviceProof
 * works on a finished proof and needs only the expected request values and the current time.
 */
#include "app/key_authority/client/key_authority_device_proof.h"

#include <cstdlib>

#include "app/core/crypto/secure_memory.h"
#include "app/core/uuid.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/client/key_authority_validators.h"

namespace zelvane {

// A default-constructed input fails here: its action is empty and its deviceGeneration of 0 is
// below 1.
void validateKeyAuthorityProofInput(const KeyAuthorityDeviceProofInput& input) {
  if (!isKeyAuthorityActionName(input.action)) failKeyAuthority(kKeyAuthorityValidationFailed);
  // Comparing two booleans ties action and purpose both ways: "enroll_device" with heartbeat is
  // refused, and so is "purge_owner" with deviceEnrollment.
  if ((input.action == "enroll_device") != (input.purpose == KeyAuthorityPurpose::deviceEnrollment)) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  ka::requireIdentityUuids(input.operationId, input.idempotencyKey, input.ownerId, input.deviceId,
                           input.clientInstallId);
  ka::requireDigest(input.bodySha256, "bodySha256");
  ka::requireDigest(input.bearerTokenSha256, "bearerTokenSha256");
  // An authority generation of 0 is accepted, while device generations start at 1.
  if (input.deviceGeneration < 1 || input.authorityGeneration < 0) failKeyAuthority(kKeyAuthorityValidationFailed);
}

std::string buildKeyAuthorityRequestProofTranscript(const KeyAuthorityDeviceProofInput& input, const std::string& nonce,
                                                    std::int64_t timestamp) {
  // Runs before any line is written, so the action below is one of the listed names and cannot
  // bring in a line feed of its own.
  validateKeyAuthorityProofInput(input);
  ka::requireUuid(nonce, "nonce");
  if (timestamp < 1) failKeyAuthority(kKeyAuthorityValidationFailed);
  std::string out;
  auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  // The signature covers these exact bytes. Changing a label, the order or a line end yields a
  // different message, which no longer matches a signature made over the old one.
  line("zelvane.z7.key-authority-request.ed25519.v1");
  line("encoding:utf8-lf-fixed-v1");
  line("audience:zelvane-key-authority");
  line("method:POST");
  line("path:/key-authority");
  line("action:" + input.action);
  line("operation:" + input.operationId);
  line("idempotency:" + input.idempotencyKey);
  line("owner:" + input.ownerId);
  line("device:" + input.deviceId);
  line("client-install:" + input.clientInstallId);
  line("device-generation:" + std::to_string(input.deviceGeneration));
  line("authority-generation:" + std::to_string(input.authorityGeneration));
  line("purpose:" + std::string(wireValue(input.purpose)));
  line("auth-token-sha256:" + input.bearerTokenSha256);
  line("body-sha256:" + input.bodySha256);
  line("timestamp:" + std::to_string(timestamp));
  line("nonce:" + nonce);
  return out;
}

void validateKeyAuthorityDeviceProof(const KeyAuthorityDeviceProof& proof, const std::string& bodySha256,
                                     std::int64_t deviceGeneration, const std::string& deviceId, UtcInstant now) {
  ka::requireUuid(proof.keyId, "proof.keyId");
  ka::requireUuid(proof.nonce, "proof.nonce");
  ka::requireDigest(proof.bodySha256, "proof.bodySha256");
  ka::requireBase64Url(proof.signature, "proof.signature", 64);
  // Positive when the proof is dated ahead of now. With now at 1000, createdAt 1300 gives 300 and
  // passes, while 1301 and 699 are refused.
  const std::int64_t skew = proof.createdAt - now.secondsSinceEpoch();
  if (proof.keyId != deviceId || proof.generation != deviceGeneration || proof.bodySha256 != bodySha256 || skew > 300 ||
      skew < -300) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
}

CallbackKeyAuthorityDeviceProofSigner::CallbackKeyAuthorityDeviceProofSigner(std::string keyId, std::int64_t generation,
                                                                             Callback callback, const Clock& clock,
                                                                             SecureRandom& random)
    : keyId_(std::move(keyId)),
      generation_(generation),
      callback_(std::move(callback)),
      clock_(clock),
      random_(random) {
  // Checks the member, because the parameter was moved from in the initialiser list.
  ka::requireUuid(keyId_, "keyId");
  if (generation_ < 1) failKeyAuthority(kKeyAuthorityValidationFailed);
}

// The input is taken by value, so the coroutine keeps its own copy while it waits for the
// callback.
QCoro::Task<KeyAuthorityDeviceProof> CallbackKeyAuthorityDeviceProofSigner::sign(KeyAuthorityDeviceProofInput input) {
  if (input.deviceId != keyId_ || input.deviceGeneration != generation_) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  // Read once: the proof must carry the same second that was signed.
  const std::int64_t createdAt = clock_.now().secondsSinceEpoch();
  const std::string nonce = generateUuidV4(random_);
  ka::requireUuid(nonce, "proofNonce");
  // Shared ownership keeps the buffer alive for the callback's task as well as for the wipe below.
  auto transcript = std::make_shared<Bytes>(bytesOf(buildKeyAuthorityRequestProofTranscript(input, nonce, createdAt)));
  std::string signature;
  try {
    signature = co_await callback_(transcript);
    // Stands inside the try so that a malformed signature also leads to the wipe before the
    // exception goes on.
    ka::requireBase64Url(signature, "requestProofSignature", 64);
  } catch (...) {
    wipeBytes(std::span<std::uint8_t>(*transcript));
    throw;
  }
  wipeBytes(std::span<std::uint8_t>(*transcript));
  // The proof leaves out action, owner and operation, although the signature covers them; whoever
  // checks it must take those from the request.
  KeyAuthorityDeviceProof proof;
  proof.keyId = keyId_;
  proof.generation = generation_;
  proof.createdAt = createdAt;
  proof.nonce = nonce;
  proof.bodySha256 = input.bodySha256;
  proof.signature = signature;
  co_return proof;
}

}  // namespace zelvane
