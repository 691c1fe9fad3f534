// The beneficiary message service over the encrypted-package outbox. A
// message lives as a Z7 message package under its own package key: `load`
// opens the not yet delivered local revision when there is exactly one, else
// the server's copy (restoring a missing key with the stored owner key, and
// keeping the ciphertext as a local draft so that a later removal can send
// it again); `save` seals a new revision, or queues the removal of the
// message, inside the offline store's one synchronisation section, flushes
// the outbox once and answers the beneficiary with its new reference.
//
// One instance serves one call and is bound to the session it was built
// from: `requireCurrent` runs before and after every awaited step, so that
// nothing is written for a generation or session that has ended. Decrypted
// bytes are zero-filled and package keys disposed on every path.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/bytes.h"
#include "app/vault_crypto/beneficiary_message_service.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class Clock;
class SecureRandom;

class EncryptedBeneficiaryMessageService final : public BeneficiaryMessageService {
 public:
  // For tests that read the bytes: called with every buffer that held
  // decrypted message bytes ("message bytes") or a package key ("package
  // key") right after it was zero-filled, while it is still alive.
  using WipeObserver = std::function<void(std::string_view buffer, ByteView bytes)>;

  // The API client, offline store, key store and `requireCurrent` are
  // required (ArgumentError naming the missing one). The random source draws
  // new message ids and nonces; it, the clock and everything the inputs
  // point to must outlive the service.
  EncryptedBeneficiaryMessageService(BeneficiaryMessageServiceInputs inputs, SecureRandom& random, const Clock& clock,
                                     WipeObserver wipeObserver = {});

  QCoro::Task<LoadedBeneficiaryMessage> load(Beneficiary beneficiary) override;
  QCoro::Task<Beneficiary> save(Beneficiary beneficiary, std::string text, LoadedBeneficiaryMessage loaded) override;

 private:
  struct SaveJob;

  QCoro::Task<std::optional<LoadedBeneficiaryMessage>> loadPendingRevision(std::optional<std::string> beneficiaryId);
  QCoro::Task<LoadedBeneficiaryMessage> loadServerCopy(std::optional<std::string> beneficiaryId, std::string reference);
  // The outbox's operations whose content identity names the beneficiary.
  QCoro::Task<std::vector<ZelvaneSyncOperation>> messageOperations(std::optional<std::string> beneficiaryId,
                                                                   bool withRemovals);
  // Records the identity's revision as the highest seen of its message in
  // the outbox's package-sync metadata, unless a higher one is recorded: the
  // first inside the offline store's section, the second within it.
  QCoro::Task<void> recordRevisionInSection(BeneficiaryMessageIdentity identity);
  QCoro::Task<void> recordRevision(BeneficiaryMessageIdentity identity);
  QCoro::Task<Beneficiary> saveInSection(std::shared_ptr<SaveJob> job);
  QCoro::Task<void> checkPendingOperation(std::shared_ptr<SaveJob> job);
  QCoro::Task<void> queueNewRevision(std::shared_ptr<SaveJob> job);

  void observeWipe(std::string_view buffer, ByteView bytes) const;
  void wipeMessageBytes(Bytes& bytes) const;
  void disposeKey(std::optional<VaultLocalPackageKey>& key) const;

  BeneficiaryMessageServiceInputs inputs_;
  SecureRandom& random_;
  const Clock& clock_;
  WipeObserver wipeObserver_;
};

// The factory the application root builds a service with for every call.
BeneficiaryMessageServiceFactory encryptedBeneficiaryMessageServices(SecureRandom& random, const Clock& clock);

}  // namespace zelvane
