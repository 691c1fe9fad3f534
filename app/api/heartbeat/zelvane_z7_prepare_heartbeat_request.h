// The request of a heartbeat prepare: the new heartbeat operation, the signed
// device authorization challenge that proves the device, and one death-share
// item per beneficiary package. Every value is checked when the record is
// built, so a malformed check-in fails before anything is sent.
//
// The e-mail code and the authorization signature never appear in a text
// form: text() and operator<< show "<redacted>" in their place.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/heartbeat/zelvane_z7_heartbeat_registrations.h"
#include "app/core/json.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneZ7HeartbeatClientContract = "z7-heartbeat-client-v2";

class ZelvaneZ7PrepareHeartbeatDeathShareItem {
 public:
  struct Fields {
    std::string childOperationId;
    std::string childIdempotencyKey;
    std::string materialId;
    std::string stablePackId;
    std::string beneficiaryId;
    std::string stablePackRootSha256;
    std::int64_t stablePackByteSize = 0;
    std::string z7PackKeyEnvelopeSha256;
    std::string shareBCommitmentSha256;
    std::string beneficiaryKeyCommitmentSha256;
    ZelvaneZ7PackEnvelopeRegistration packEnvelopeRegistration;
    ZelvaneZ7DeathShareARegistration deathShareARegistration;
  };

  // Checks, in order: the five ids, the four digests, a byte size of at
  // least 1 ("Z7 stable pack byte size is invalid."), the envelope digest
  // against the SHA-256 of the registered ciphertext ("Z7 pack envelope
  // ciphertext digest does not match."), and the beneficiary-key commitment
  // against Share A's ("Z7 beneficiary key commitment does not match death
  // Share A."). FormatException on the first that fails.
  explicit ZelvaneZ7PrepareHeartbeatDeathShareItem(Fields fields);

  const std::string& childOperationId() const { return fields_.childOperationId; }
  const std::string& childIdempotencyKey() const { return fields_.childIdempotencyKey; }
  const std::string& materialId() const { return fields_.materialId; }
  const std::string& stablePackId() const { return fields_.stablePackId; }
  const std::string& beneficiaryId() const { return fields_.beneficiaryId; }
  const std::string& stablePackRootSha256() const { return fields_.stablePackRootSha256; }
  std::int64_t stablePackByteSize() const { return fields_.stablePackByteSize; }
  const std::string& z7PackKeyEnvelopeSha256() const { return fields_.z7PackKeyEnvelopeSha256; }
  const std::string& shareBCommitmentSha256() const { return fields_.shareBCommitmentSha256; }
  const std::string& beneficiaryKeyCommitmentSha256() const { return fields_.beneficiaryKeyCommitmentSha256; }
  const ZelvaneZ7PackEnvelopeRegistration& packEnvelopeRegistration() const { return fields_.packEnvelopeRegistration; }
  const ZelvaneZ7DeathShareARegistration& deathShareARegistration() const { return fields_.deathShareARegistration; }

  Json toJson() const;
  std::string text() const;

 private:
  Fields fields_;
};

class ZelvaneZ7PrepareHeartbeatRequest {
 public:
  struct Fields {
    std::string operationId;
    std::string idempotencyKey;
    std::string deviceId;
    std::int64_t expectedGeneration = 0;
    std::string challengeId;
    std::string authorizationSignature;
    std::optional<std::string> emailOtp;
    std::int64_t heartbeatFrequencyDays = 0;
    std::vector<ZelvaneZ7PrepareHeartbeatDeathShareItem> deathShareItems;
  };

  // Checks, in order: operation id, idempotency key, device id and challenge
  // id canonical UUIDs; the signature canonical base64url of 64 bytes
  // ("authorizationSignature"); the e-mail code (kept trimmed); an expected
  // generation of at least 0 ("Z7 heartbeat request is invalid."). The
  // frequency is sent as given. The items are kept in their order.
  explicit ZelvaneZ7PrepareHeartbeatRequest(Fields fields);

  const std::string& operationId() const { return fields_.operationId; }
  const std::string& idempotencyKey() const { return fields_.idempotencyKey; }
  const std::string& deviceId() const { return fields_.deviceId; }
  std::int64_t expectedGeneration() const { return fields_.expectedGeneration; }
  const std::string& challengeId() const { return fields_.challengeId; }
  const std::string& authorizationSignature() const { return fields_.authorizationSignature; }
  // Trimmed.
  const std::optional<std::string>& emailOtp() const { return fields_.emailOtp; }
  std::int64_t heartbeatFrequencyDays() const { return fields_.heartbeatFrequencyDays; }
  const std::vector<ZelvaneZ7PrepareHeartbeatDeathShareItem>& deathShareItems() const {
    return fields_.deathShareItems;
  }

  // The body of POST .../key-authority/heartbeats, keys in wire order,
  // "nonce" always null, "heartbeat_client_contract" "z7-heartbeat-client-v2".
  Json toJson() const;
  std::string text() const;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7PrepareHeartbeatDeathShareItem& item);
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7PrepareHeartbeatRequest& request);

}  // namespace zelvane
