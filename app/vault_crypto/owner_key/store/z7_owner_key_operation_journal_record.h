// The one owner-key operation in flight for a user: everything the device
// committed to when it prepared the candidate, plus how far the commit at the
// hosted authentication provider has got.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

enum class Z7OwnerKeyOperationCheckpoint { prepared, providerCommitAttempted, providerCommitted };

// "PREPARED", "PROVIDER_COMMIT_ATTEMPTED", "PROVIDER_COMMITTED".
std::string_view wireValue(Z7OwnerKeyOperationCheckpoint checkpoint);
// FormatException("Z7 owner-key journal checkpoint is invalid.") for any other text.
Z7OwnerKeyOperationCheckpoint z7OwnerKeyOperationCheckpointFromWireValue(std::string_view text);
// "Z7OwnerKeyOperationCheckpoint.<member>".
std::string textForm(Z7OwnerKeyOperationCheckpoint checkpoint);

class Z7OwnerKeyOperationJournalRecord {
 public:
  struct Fields {
    std::string ownerId{};
    std::string operationId{};
    std::string idempotencyKey{};
    std::string purpose{};
    std::int64_t currentGeneration = 0;
    std::int64_t candidateGeneration = 0;
    std::optional<std::string> candidateAuthorityOwnerKeyId{};
    std::string derivedOwnerKeyId{};
    std::string factorReference{};
    std::string factorCommitmentSha256{};
    UtcInstant factorExpiresAt{};
    std::string challengeId{};
    std::string challengeNonce{};
    UtcInstant challengeIssuedAt{};
    std::string encodedOwnerKeyWrapper{};
    std::string wrapperSha256{};
    std::string passwordKdfSha256{};
    std::string packageRootSha256{};
    std::string deathMaterialRootSha256{};
    std::string authIntentSha256{};
    std::string z7IntentSha256{};
    std::string authorityBindingSha256{};
    std::string candidateVerifierSha256{};
    std::optional<std::string> currentKeyProofSignature{};
    std::optional<std::string> currentKeyProofTranscriptSha256{};
    // Kept as read in its stored member order, so a record read and written
    // again gives the same bytes.
    Json ownerRecoveryShareARegistration = Json::object();
    Z7OwnerKeyOperationCheckpoint checkpoint = Z7OwnerKeyOperationCheckpoint::prepared;
  };

  // ArgumentError("<field>", "must be a canonical UUID") for the ids, then
  // FormatException("Z7 owner-key journal is invalid.") for any other rule.
  explicit Z7OwnerKeyOperationJournalRecord(Fields fields);

  static Z7OwnerKeyOperationJournalRecord fromJson(const Json& object);
  Json toJson() const;
  Z7OwnerKeyOperationJournalRecord withCheckpoint(Z7OwnerKeyOperationCheckpoint checkpoint) const;

  const Fields& fields() const { return fields_; }
  const std::string& ownerId() const { return fields_.ownerId; }
  const std::string& operationId() const { return fields_.operationId; }
  Z7OwnerKeyOperationCheckpoint checkpoint() const { return fields_.checkpoint; }

 private:
  Fields fields_;
};

}  // namespace zelvane
