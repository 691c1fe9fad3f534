// The owner recovery Share A that the saga registers with the app server
// while it commits a prepared candidate: the time-locked half of the owner
// recovery secret with the digests that bind it to the owner's key material
// and the drand round that opens it. Checked when built, so a request never
// carries a malformed registration. The ciphertext never appears in a text
// form: text() and operator<< show "<redacted>" in its place.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class ZelvaneZ7OwnerRecoveryShareARegistration {
 public:
  struct Fields {
    std::string registrationId;
    std::int64_t authorityGeneration = 0;
    std::string currentVerifierSha256;
    std::string factorCommitmentSha256;
    std::string packageRootSha256;
    std::string deathMaterialRootSha256;
    std::string timeLockCiphertextBase64Url;
    std::int64_t timeLockRound = 0;
    std::string drandNetwork = "drand-quicknet";
    std::string shareACommitmentSha256;
    std::string registrationReceiptSha256;
    // A UtcInstant is UTC by construction: a registration time in another
    // zone cannot be expressed, so only the network is left to check.
    UtcInstant registeredAt;
  };

  // Checks, in order: the registration id ("registrationId"); generation and
  // round at least 1 ("Z7 owner recovery Share-A generation is invalid."); the
  // six digests; the ciphertext (64 to 16384 bytes,
  // "timeLockCiphertextBase64Url"); the network "drand-quicknet" ("Z7 owner
  // recovery Share-A time-lock binding is invalid."). FormatException.
  explicit ZelvaneZ7OwnerRecoveryShareARegistration(Fields fields);

  // Exactly the twelve wire keys, read with the strict readers, then built.
  static ZelvaneZ7OwnerRecoveryShareARegistration fromJson(const Json& json);

  const Fields& fields() const { return fields_; }
  const std::string& registrationId() const { return fields_.registrationId; }
  std::int64_t authorityGeneration() const { return fields_.authorityGeneration; }

  // The twelve keys in wire order; "registered_at" as ISO-8601 UTC text.
  Json toJson() const;
  std::string text() const;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7OwnerRecoveryShareARegistration& registration);

}  // namespace zelvane
