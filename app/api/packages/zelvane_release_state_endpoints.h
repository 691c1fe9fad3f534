// Where the owner's release stands and how its head moves: the release seal,
// the two-step release-head adoption through the Key Authority
// (authorization, then finalisation with the Key Authority's receipt), and
// the pack assignments (which encrypted packages make up each beneficiary's
// stable pack, with the owner's pack envelope), read as they stand or
// prepared anew for a heartbeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/records/zelvane_z7_release_seal.h"

namespace zelvane {

// The app server's authorization to adopt a release head. Immutable.
struct ZelvaneZ7ReleaseHeadAdoptionAuthorization {
  Json binding;  // a copy of the ten-member binding object
  ZelvaneZ7KeyAuthorityCanonicalRequest keyAuthorityRequest;

  static ZelvaneZ7ReleaseHeadAdoptionAuthorization fromJson(const Json& object);
};

// The result of finalising an adoption.
struct ZelvaneZ7ReleaseHeadAdoption {
  std::string operationId;
  std::int64_t fromOwnerReleaseGeneration = 0;
  std::int64_t adoptedOwnerReleaseGeneration = 0;  // from, or from + 1

  static ZelvaneZ7ReleaseHeadAdoption fromJson(const Json& object);
  bool operator==(const ZelvaneZ7ReleaseHeadAdoption&) const = default;
};

// An XChaCha20-Poly1305 ciphertext sealed for the owner's pack.
struct ZelvaneZ7OwnerPackEnvelope {
  std::string contextSha256;
  std::string ciphertextBase64Url;
  std::string ciphertextSha256;

  static ZelvaneZ7OwnerPackEnvelope fromJson(const Json& object);
  bool operator==(const ZelvaneZ7OwnerPackEnvelope&) const = default;
};

// One encrypted package in a pack.
struct ZelvaneZ7PackAssignmentPackage {
  std::string encryptedPackageId;
  std::string assetRef;  // empty for a message package
  std::optional<BeneficiaryMessageIdentity> contentIdentity;
  std::string keyId;
  std::string ciphertextObjectSha256;
  std::int64_t ciphertextObjectSizeBytes = 0;

  // "message1/<beneficiary id>/<message id>" for a message, else the asset ref.
  std::string membershipKey() const;
  static ZelvaneZ7PackAssignmentPackage fromJson(const Json& object);
};

// One beneficiary's stable pack.
struct ZelvaneZ7PackAssignment {
  std::string beneficiaryId;
  std::string stablePackId;
  std::string stablePackRootSha256;
  std::int64_t stablePackByteSize = 0;
  std::vector<ZelvaneZ7PackAssignmentPackage> packages;  // never empty
  std::optional<ZelvaneZ7OwnerPackEnvelope> ownerPackEnvelope;

  static ZelvaneZ7PackAssignment fromJson(const Json& object);
};

struct ZelvaneZ7PackAssignments {
  std::int64_t ownerReleaseGeneration = 0;
  std::vector<ZelvaneZ7PackAssignment> assignments;  // possibly empty

  static ZelvaneZ7PackAssignments fromJson(const Json& object);
};

// The bytes of a canonical unpadded base64url ciphertext text of `minimumBytes`
// to `maximumBytes` bytes. FormatException "<field> must be canonical
// base64url without padding." for a text outside the alphabet (or empty or
// padded), "<field> must be canonical base64url encoding between <min> and
// <max> bytes." otherwise.
Bytes requireCanonicalZ7Ciphertext(std::string_view text, std::string_view fieldName, std::size_t maximumBytes,
                                   std::size_t minimumBytes);

class ZelvaneReleaseStateEndpoints {
 public:
  // GET /v1/users/{user}/key-authority/release-seal.
  QCoro::Task<ZelvaneZ7ReleaseSeal> getZ7ReleaseSeal(std::string bearerToken, std::string userId) const;
  // POST /v1/users/{user}/key-authority/release-head-adoptions/authorizations (200).
  // The arguments are sent as given: the caller checked the challenge, the
  // signature and the e-mail code.
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> authorizeZ7ReleaseHeadAdoption(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::string bearerToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) const;
  // POST /v1/users/{user}/key-authority/release-head-adoptions/finalize (200).
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> finalizeZ7ReleaseHeadAdoption(std::string authorizationChallengeId,
                                                                          Json keyAuthorityReceipt,
                                                                          std::string bearerToken,
                                                                          std::optional<std::string> stepUpAccessToken,
                                                                          std::string userId) const;
  // GET /v1/users/{user}/key-authority/pack-assignments.
  QCoro::Task<ZelvaneZ7PackAssignments> getZ7PackAssignments(std::string bearerToken, std::string userId) const;
  // POST /v1/users/{user}/key-authority/pack-assignments/prepare {} (200).
  QCoro::Task<ZelvaneZ7PackAssignments> prepareZ7PackAssignments(std::string bearerToken, std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneReleaseStateEndpoints() = default;
};

}  // namespace zelvane
