// The password contribution of the owner-key wrap: a 32-byte Argon2id output
// of the owner's password, with the KDF metadata that produced it and that
// metadata's digest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

inline constexpr std::string_view kOwnerKeyPasswordAssociatedData =
    "zelvane.z7.owner-key-password-contribution.argon2id.v1";

struct OwnerKeyPasswordKdfProfile {
  std::int64_t memoryKib = 12288;
  std::int64_t iterations = 2;
  std::int64_t parallelism = 1;
  std::int64_t hashLengthBytes = 32;

  // 12288 <= memoryKib <= 4,194,304 and 2 <= iterations <= 64 (the ceiling
  // of every Argon2id cost read from outside, kArgon2idMaxMemoryKiB and
  // kArgon2idMaxIterations), parallelism == 1, hashLengthBytes == 32.
  bool isWithinBounds() const;
};

struct OwnerKeyPasswordContribution {
  std::unique_ptr<SensitiveBytes> contribution;  // 32 bytes
  std::string passwordKdfSha256;
  Json passwordKdfMetadata;  // the validated eight-key object
};

// The ten metadata lines joined by line feeds (the last one empty), as hashed.
std::string ownerKeyPasswordKdfMetadataText(const Json& validatedMetadata);
// The digest text of ownerKeyPasswordKdfMetadataText.
std::string ownerKeyPasswordKdfMetadataSha256(const Json& validatedMetadata);
// The object rebuilt in its key order after the checks: exact key set, fixed
// algorithm, version and associated data, integers within the profile's
// bounds ("Owner key password KDF metadata is invalid.") and a salt that decodes canonically
// to 16 bytes ("Owner key envelope is invalid.").
Json validatedOwnerKeyPasswordKdfMetadata(const Json& metadata);

// Argon2id of the password under the 16-byte salt and the profile. An empty
// password raises ZelvanePasswordPolicyException(required), a profile outside
// its bounds OwnerKeyProtocolException "Owner key password KDF parameters are
// unsupported." before anything is derived.
QCoro::Task<OwnerKeyPasswordContribution> deriveOwnerKeyPasswordContributionV2(std::string password, Bytes salt,
                                                                               OwnerKeyPasswordKdfProfile profile = {});
// The contribution for an envelope, checked against the envelope's digest.
QCoro::Task<OwnerKeyPasswordContribution> deriveOwnerKeyPasswordContributionFromEnvelopeV2(std::string envelope,
                                                                                           std::string password);

}  // namespace zelvane
