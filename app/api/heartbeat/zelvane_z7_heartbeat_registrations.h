// The two registrations that a heartbeat check-in carries for each
// beneficiary package: the pack-key envelope (the package key wrapped for the
// new release, with its context digest) and the death Share A (the
// time-locked share with the beneficiary's pack wrap). Both are checked when
// built, so a request never carries a malformed registration.
//
// The ciphertexts never appear in a text form: text() and operator<< show
// "<redacted>" in their place.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class ZelvaneZ7PackEnvelopeRegistration {
 public:
  // The ciphertext must be canonical unpadded base64url of 49 to 4096 bytes
  // ("envelopeCiphertextBase64Url"), then the context a 32-byte digest
  // ("envelopeContextSha256"); FormatException otherwise.
  ZelvaneZ7PackEnvelopeRegistration(std::string envelopeContextSha256, std::string envelopeCiphertextBase64Url);

  const std::string& envelopeContextSha256() const { return envelopeContextSha256_; }
  const std::string& envelopeCiphertextBase64Url() const { return envelopeCiphertextBase64Url_; }
  const Bytes& envelopeCiphertext() const { return envelopeCiphertext_; }

  // {"envelope_context_sha256", "envelope_ciphertext_base64url"}
  Json toJson() const;
  std::string text() const;

 private:
  std::string envelopeContextSha256_;
  std::string envelopeCiphertextBase64Url_;
  Bytes envelopeCiphertext_;
};

class ZelvaneZ7DeathShareARegistration {
 public:
  struct Fields {
    std::int64_t materialGeneration = 0;
    std::int64_t timeLockRound = 0;
    // A UtcInstant is UTC by construction: a not-before in another zone
    // cannot be expressed.
    UtcInstant timeLockNotBefore;
    std::string timeLockCiphertextBase64Url;
    std::string beneficiaryPackWrapContextSha256;
    std::string beneficiaryPackWrapCiphertextBase64Url;
    std::string beneficiaryKeyCommitmentSha256;
  };

  // Checks, in order: generation and round at least 1 ("Z7 death Share A
  // generation metadata is invalid."); the time-lock ciphertext, 64 to 16384
  // bytes, and the pack wrap ciphertext, 49 to 4096 bytes; the two digests.
  explicit ZelvaneZ7DeathShareARegistration(Fields fields);

  std::int64_t materialGeneration() const { return fields_.materialGeneration; }
  std::int64_t timeLockRound() const { return fields_.timeLockRound; }
  UtcInstant timeLockNotBefore() const { return fields_.timeLockNotBefore; }
  const std::string& timeLockCiphertextBase64Url() const { return fields_.timeLockCiphertextBase64Url; }
  const std::string& beneficiaryPackWrapContextSha256() const { return fields_.beneficiaryPackWrapContextSha256; }
  const std::string& beneficiaryPackWrapCiphertextBase64Url() const {
    return fields_.beneficiaryPackWrapCiphertextBase64Url;
  }
  const std::string& beneficiaryKeyCommitmentSha256() const { return fields_.beneficiaryKeyCommitmentSha256; }

  // The registration object, "time_lock_not_before" as
  // YYYY-MM-DDTHH:MM:SS.sss[sss]Z.
  Json toJson() const;
  std::string text() const;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7PackEnvelopeRegistration& registration);
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7DeathShareARegistration& registration);

}  // namespace zelvane
