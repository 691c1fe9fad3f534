// What this installation remembers of one level-2 recovery, per recovery
// trigger: whose account it is, which target this installation became, how
// far the server-side sequence has come and the identifiers each stage pinned.
// The record is immutable: every change is a checked copy, and the identity
// fields never change after creation. Its stored JSON form is the journal's
// (z7_level2_recovery_journal.h); the claim reservation checkpoint pins the
// record of a reserved claim together with its resume token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// The stages in drive order; the order is compared (index below 4 means one
// of the first four).
enum class Z7Level2RecoveryStage {
  targetPrepared,         // "TARGET_PREPARED"
  claimReserved,          // "CLAIM_RESERVED"
  deviceAuthorized,       // "DEVICE_AUTHORIZED"
  authPrepared,           // "AUTH_PREPARED"
  passwordResetVerified,  // "PASSWORD_RESET_VERIFIED"
  authResetVerified,      // "AUTH_RESET_VERIFIED"
  ownerKeyCommitted,      // "OWNER_KEY_COMMITTED"
};

std::string_view wireValue(Z7Level2RecoveryStage stage);
// The member with exactly that wire value; FormatException "Unsupported Z7
// Level 2 recovery journal stage." for any other text.
Z7Level2RecoveryStage z7Level2RecoveryStageFromWireValue(std::string_view text);
inline int stageIndex(Z7Level2RecoveryStage stage) { return static_cast<int>(stage); }

inline constexpr char kZ7Level2CompletionContract[] = "z7l2-completion-v2";

// The optional values a copy may set; a value left out keeps the old one, so
// a copy can set a field but never clear it.
struct Z7Level2RecoveryRecordChange {
  std::optional<Z7Level2RecoveryStage> stage;
  std::optional<std::string> authorizationId;
  std::optional<std::string> operationId;
  std::optional<std::string> idempotencyKey;
  std::optional<std::string> authorityBindingSha256;
  std::optional<std::string> childAuthorizationId;
  std::optional<std::string> authSessionId;
  std::optional<UtcInstant> capabilityExpiresAt;
  std::optional<std::string> completionContract;
  std::optional<UtcInstant> inFlightStartedAt;
};

class Z7Level2RecoveryRecord {
 public:
  struct Fields {
    std::string userId;
    std::string triggerId;
    std::string targetDeviceId;
    std::string targetClientInstallId;
    std::int64_t currentAuthorityGeneration = 0;
    std::int64_t candidateGeneration = 0;
    Z7Level2RecoveryStage stage = Z7Level2RecoveryStage::targetPrepared;
    std::optional<std::string> authorizationId;
    std::optional<std::string> operationId;
    std::optional<std::string> idempotencyKey;
    std::optional<std::string> candidateAuthorityOwnerKeyId;
    std::optional<std::string> authorityBindingSha256;
    std::optional<std::string> childAuthorizationId;
    std::optional<std::string> authSessionId;
    std::optional<std::string> signingKeySha256;
    std::optional<std::string> sealingKeySha256;
    std::optional<UtcInstant> capabilityExpiresAt;
    std::optional<std::string> completionContract;
    std::optional<UtcInstant> inFlightStartedAt;

    bool operator==(const Fields&) const = default;
  };

  // The construction checks, first failure wins (FormatException):
  //  1. a completion contract other than "z7l2-completion-v2": "Z7 Level 2
  //     journal completion contract is unsupported.";
  //  2. the four required ids, then each present optional id (authorization,
  //     operation, idempotency key, candidate owner key, child authorization,
  //     auth session): "<field> must be a canonical lowercase UUID.";
  //  3. a present binding digest: canonical unpadded base64url of 32 bytes
  //     ("authorityBindingSha256");
  //  4. current generation above 0 and candidate = current + 1: "Z7 Level 2
  //     journal generations are invalid.".
  explicit Z7Level2RecoveryRecord(Fields fields);

  const Fields& fields() const { return fields_; }
  const std::string& userId() const { return fields_.userId; }
  const std::string& triggerId() const { return fields_.triggerId; }
  const std::string& targetDeviceId() const { return fields_.targetDeviceId; }
  const std::string& targetClientInstallId() const { return fields_.targetClientInstallId; }
  std::int64_t currentAuthorityGeneration() const { return fields_.currentAuthorityGeneration; }
  std::int64_t candidateGeneration() const { return fields_.candidateGeneration; }
  Z7Level2RecoveryStage stage() const { return fields_.stage; }
  const std::optional<std::string>& authorizationId() const { return fields_.authorizationId; }
  const std::optional<std::string>& operationId() const { return fields_.operationId; }
  const std::optional<std::string>& idempotencyKey() const { return fields_.idempotencyKey; }
  const std::optional<std::string>& candidateAuthorityOwnerKeyId() const {
    return fields_.candidateAuthorityOwnerKeyId;
  }
  const std::optional<std::string>& authorityBindingSha256() const { return fields_.authorityBindingSha256; }
  const std::optional<std::string>& childAuthorizationId() const { return fields_.childAuthorizationId; }
  const std::optional<std::string>& authSessionId() const { return fields_.authSessionId; }
  const std::optional<std::string>& signingKeySha256() const { return fields_.signingKeySha256; }
  const std::optional<std::string>& sealingKeySha256() const { return fields_.sealingKeySha256; }
  const std::optional<UtcInstant>& capabilityExpiresAt() const { return fields_.capabilityExpiresAt; }
  const std::optional<std::string>& completionContract() const { return fields_.completionContract; }
  const std::optional<UtcInstant>& inFlightStartedAt() const { return fields_.inFlightStartedAt; }

  // The checked copy with the change's values set.
  Z7Level2RecoveryRecord copyWith(const Z7Level2RecoveryRecordChange& change) const;

  // The seven required keys always, then each optional key when set, in the
  // fields' order; times as ISO 8601 UTC text with "Z".
  Json toJson() const;
  // Strict reader: "Z7 Level 2 journal contains unknown fields.", "Z7 Level 2
  // journal field \"<key>\" is invalid.", the stage's refusal, then the
  // construction checks. JSON null reads as absent for optional keys.
  static Z7Level2RecoveryRecord fromJson(const Json& object);

  bool operator==(const Z7Level2RecoveryRecord&) const = default;

 private:
  Fields fields_;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryRecord& record);

// A text that is not empty and equals itself trimmed, returned unchanged;
// else FormatException "Z7 Level 2 journal secret must be canonical.".
std::string requireZ7Level2CanonicalSecret(std::string_view text);

inline constexpr char kZ7Level2ClaimReservationCheckpointVersion[] = "z7-level2-claim-reservation-checkpoint-v1";

// The write-once pin of a reserved claim: its record at `claimReserved` with
// every binding of the claim, and the level-2 resume token.
struct Z7Level2ClaimReservationCheckpoint {
  Z7Level2RecoveryRecord record;
  std::string resumeToken;

  // Exactly "version", "record", "resume_token" ("Z7 Level 2 claim
  // reservation checkpoint is invalid."); the record at `claimReserved` with
  // authorization, operation, idempotency key, candidate owner key and binding
  // digest ("Z7 Level 2 claim reservation checkpoint is incomplete."); the
  // token a canonical secret.
  static Z7Level2ClaimReservationCheckpoint fromJson(const Json& object);
  // "version", "record" (the record's stored form), "resume_token".
  Json toJson() const;

  bool operator==(const Z7Level2ClaimReservationCheckpoint&) const = default;
};

// FormatException "Z7 Level 2 claim reservation checkpoint is incomplete."
// unless the record is at `claimReserved` with the five claim bindings.
void requireCompleteClaimReservation(const Z7Level2RecoveryRecord& record);

inline constexpr char kZ7Level2PasswordChangeIntentVersion[] = "z7-level2-password-change-intent-v1";
inline constexpr std::size_t kZ7Level2PasswordChangeSaltBytes = 16;
inline constexpr std::size_t kZ7Level2PasswordChangeVerifierBytes = 32;

// What the journal keeps of a password change before it sends it: the
// Argon2id verifier of the new password under a random salt, bound to the
// trigger and its user (z7_level2_password_grants.h derives it). A later
// drive learns from it that the account's password may already be that one,
// and can tell whether a typed password is it; the password itself is never
// stored.
struct Z7Level2PasswordChangeIntent {
  Bytes salt;      // kZ7Level2PasswordChangeSaltBytes
  Bytes verifier;  // kZ7Level2PasswordChangeVerifierBytes

  // Exactly "version", "salt", "verifier": the version text, then canonical
  // unpadded base64url of 16 and of 32 bytes; else FormatException "Z7 Level
  // 2 password change intent is invalid.".
  static Z7Level2PasswordChangeIntent fromJson(const Json& object);
  // "version", "salt", "verifier" in this order.
  Json toJson() const;

  bool operator==(const Z7Level2PasswordChangeIntent&) const = default;
};

// The Argon2id associated data of a verifier: the version, the user id and
// the trigger id, each followed by a line feed.
std::string z7Level2PasswordChangeAssociatedData(std::string_view userId, std::string_view triggerId);

}  // namespace zelvane
