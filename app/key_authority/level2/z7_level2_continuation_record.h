// What a level-2 recovery needs to finish its owner-key candidate without the
// rebuilt owner key: the recovery's and the operation's identifiers, the
// generations, the candidate's wrapper and digests, and its Share-A
// registration. The recovery journal of the trigger stores the record's JSON
// text once and reads it back through fromJson, so the text is stable: the
// same record always gives the same bytes, and fromJson then toJson gives back
// the stored text. The record checks itself when built and when read back.
#pragma once

#include <cstdint>
#include <string>

#include "app/api/onboarding/zelvane_z7_owner_recovery_share_a_registration.h"
#include "app/core/json.h"

namespace zelvane {

class Z7Level2CandidateContinuation {
 public:
  struct Fields {
    std::string userId;
    std::string recoveryAuthorizationId;
    std::string operationId;
    std::string idempotencyKey;
    std::int64_t currentGeneration = 0;
    std::int64_t candidateGeneration = 0;
    std::string candidateAuthorityOwnerKeyId;
    std::string derivedOwnerKeyId;
    std::string encodedOwnerKeyWrapper;
    std::string wrapperSha256;
    std::string passwordKdfSha256;
    std::string packageRootSha256;
    std::string deathMaterialRootSha256;
    std::string authIntentSha256;
    std::string z7IntentSha256;
    std::string authorityBindingSha256;
    std::string candidateVerifierSha256;
    ZelvaneZ7OwnerRecoveryShareARegistration ownerRecoveryShareARegistration;
  };

  // Checks, first failure wins (FormatException):
  //  1. the five identifiers are canonical lowercase UUIDs
  //     ("<field> must be a canonical lowercase UUID.");
  //  2. current generation at least 1, candidate generation one more, the
  //     derived owner key id "z7.kowner.v1." + 43 base64url characters, a
  //     wrapper that is not blank ("Z7 Level 2 candidate continuation is
  //     invalid.");
  //  3. the eight digests, each canonical unpadded base64url of 32 bytes;
  //  4. the registration binds this candidate: its authority generation is
  //     the candidate generation, its verifier, package root and death
  //     material root digests are the record's ("Z7 Level 2 Share-A
  //     continuation binding is invalid.").
  explicit Z7Level2CandidateContinuation(Fields fields);

  // Exactly the 19 keys, "version" the integer 1, every text member a
  // non-empty string without surrounding white space, the integers integers,
  // the registration an object ("Z7 Level 2 candidate continuation is
  // invalid."); then the registration's own reader (its refusals pass on) and
  // the constructor's checks.
  static Z7Level2CandidateContinuation fromJson(const Json& json);

  // "version" 1, then the 18 members in their fixed order; integers as
  // numbers, the registration as its own object.
  Json toJson() const;

  const Fields& fields() const { return fields_; }

 private:
  Fields fields_;
};

}  // namespace zelvane
