// What the application root hands to the offline sync service when it
// restores one: the session-token provider and the two owner-key escrow
// resolvers. Their inner working (the device-bound session, the package-key
// recovery service, the owner-presence check) belongs to the root and the
// vault cryptography; the sync only calls them.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/records/beneficiary_message_identity.h"

namespace zelvane {

// Answers with the current device-bound session's bearer token when that
// session belongs to the asked user, else none.
class ZelvaneSyncSessionTokenProvider {
 public:
  virtual ~ZelvaneSyncSessionTokenProvider() = default;
  virtual QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) = 0;
};

// The escrow of one vault-asset upload. An aggregate: inside a coroutine,
// name it before the co_await that passes it (see CONTRIBUTING.md).
struct ZelvaneOwnerKeyEscrowRequest {
  std::string userId;
  std::string packageKeyId;
  std::string packageRef;
  std::string assetRef;
  std::string sessionToken;
};

// Prepares the owner-key escrow of an upload: the escrow, or none when it
// cannot be sealed now. May fail with ZelvaneOwnerKeyEscrowUnavailableException
// (its reason says why) or pass a ZelvaneApiException of the owner-key
// material request unchanged.
class ZelvaneOwnerKeyEscrowResolver {
 public:
  virtual ~ZelvaneOwnerKeyEscrowResolver() = default;
  virtual QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrow(
      ZelvaneOwnerKeyEscrowRequest request) = 0;
};

// The escrow of one beneficiary-message upload.
struct ZelvaneMessageOwnerKeyEscrowRequest {
  std::string userId;
  std::string packageKeyId;
  std::string packageRef;
  BeneficiaryMessageIdentity contentIdentity;
  std::string sessionToken;
};

class ZelvaneMessageOwnerKeyEscrowResolver {
 public:
  virtual ~ZelvaneMessageOwnerKeyEscrowResolver() = default;
  virtual QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveMessageOwnerKeyEscrow(
      ZelvaneMessageOwnerKeyEscrowRequest request) = 0;
};

}  // namespace zelvane
