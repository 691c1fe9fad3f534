// What the application root needs of a beneficiary's personal message: a
// service made per load and save over one session, which reads the message
// from a pending local draft or the server package and saves a new revision
// (or its removal) as an encrypted package through the outbox. The service
// itself belongs to the beneficiary screens' own code; the root builds one
// per call through the factory it is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/api/packages/encrypted_package_receipt.h"
#include "app/records/beneficiary.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

namespace zelvane {

class OfflineStore;
class SecureVaultKeyStore;
class ZelvaneApiClient;

// A beneficiary's message as `load` read it, and what `save` is given back:
// the package reference the loaded state stands on (empty when the
// beneficiary has no message), the decrypted text, the identity of the
// loaded revision, its server package id (none while the revision exists
// only in the outbox as a first message) and the queued outbox operation the
// text was read from. The empty value has an empty reference and nothing else.
struct LoadedBeneficiaryMessage {
  std::string messageRef{};
  std::optional<std::string> text{};
  std::optional<BeneficiaryMessageIdentity> identity{};
  std::optional<std::string> basePackageId{};
  std::optional<std::string> pendingOperationId{};

  // A message exists but this device could not open it.
  bool unavailable() const { return !messageRef.empty() && (!text || !identity || !basePackageId); }

  bool operator==(const LoadedBeneficiaryMessage&) const = default;
};

// What one message service works over, all bound to one session.
struct BeneficiaryMessageServiceInputs {
  const ZelvaneApiClient* apiClient = nullptr;
  OfflineStore* offlineStore = nullptr;
  SecureVaultKeyStore* packageKeyStore = nullptr;
  std::string userId;
  std::string sessionToken;
  // The owner-key escrow of one message upload (content identity, package
  // key id, package reference).
  std::function<QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>>(BeneficiaryMessageIdentity, std::string,
                                                                           std::string)>
      escrowResolver;
  // Returns while the session is current; throws otherwise.
  std::function<void()> requireCurrent;
  // Restores the package keys of the given packages that this device lacks.
  std::function<QCoro::Task<Z7PackageKeyRestoreReport>(std::vector<EncryptedPackageReceipt>)> restorePackageKeys;
};

class BeneficiaryMessageService {
 public:
  virtual ~BeneficiaryMessageService() = default;
  virtual QCoro::Task<LoadedBeneficiaryMessage> load(Beneficiary beneficiary) = 0;
  // Encrypts and queues the new revision of the text as typed (empty after
  // normalisation: the removal), flushes the outbox and answers the
  // beneficiary with its new message reference. `loaded` is what `load`
  // answered for this beneficiary (the empty value for a new one).
  virtual QCoro::Task<Beneficiary> save(Beneficiary beneficiary, std::string text, LoadedBeneficiaryMessage loaded) = 0;
};

using BeneficiaryMessageServiceFactory =
    std::function<std::unique_ptr<BeneficiaryMessageService>(BeneficiaryMessageServiceInputs inputs)>;

// The pair of callbacks through which the beneficiary screens reach the
// message service.
struct BeneficiaryMessageActions {
  std::function<QCoro::Task<LoadedBeneficiaryMessage>(Beneficiary)> load;
  std::function<QCoro::Task<Beneficiary>(Beneficiary, std::string, LoadedBeneficiaryMessage)> save;
};

}  // namespace zelvane
