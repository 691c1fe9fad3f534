// One check-in's plan, built before anything is sent: for every beneficiary
// pack the server assigns, the exact K_packs of the pack, the pack sealed
// under the CURRENT owner key (or the server's envelope of it, verified), a
// fresh beneficiary key split into a time-locked Share A and a Share B, the
// pack wrapped under the beneficiary key, and the death-share item the
// prepare and the Key Authority steps carry. The LOCAL_PREPARED journal record
// of the check-in comes with it. Only each Share B outlives the factory: in the
// plan's buffers, released once by its generator, wiped by dispose().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class SecureRandom;
class SecureVaultKeyStore;
class VaultTimeLockProvider;
class ZelvaneApiClient;

inline constexpr char kZ7HeartbeatPlanArgumentsInvalid[] = "Z7 heartbeat generation and frequency must be positive.";
inline constexpr char kZ7HeartbeatExactPackKeysRequired[] = "Z7 heartbeat requires every exact assigned K_pack.";
inline constexpr char kZ7HeartbeatPackEntryInvalid[] = "Z7 pack assignment entry is invalid.";
inline constexpr char kZ7HeartbeatOwnerEnvelopeKeySetInvalid[] = "Z7 CURRENT owner envelope has an invalid key set.";
inline constexpr char kZ7HeartbeatOwnerEnvelopeMismatch[] = "Z7 CURRENT owner envelope does not match exact K_pack.";
inline constexpr char kZ7HeartbeatWrapCommitmentMismatch[] = "Z7 beneficiary wrap commitment does not match.";

// Lends the verified stored CURRENT owner key to an action.
class Z7HeartbeatOwnerKeyAccess {
 public:
  virtual ~Z7HeartbeatOwnerKeyAccess() = default;
  virtual QCoro::Task<void> withCurrentOwnerKey(std::function<QCoro::Task<void>(SensitiveBytes&)> action,
                                                std::string sessionToken, std::string userId) = 0;
};

// Releases one plan's Share B once: a fresh copy of the 32 bytes for the
// caller (who wipes it), the plan's buffer disposed in the same step.
class Z7PlanShareBGenerator final : public Z7HeartbeatShareBGenerator {
 public:
  explicit Z7PlanShareBGenerator(std::shared_ptr<SensitiveBytes> buffer) : buffer_(std::move(buffer)) {}
  // StateError "Z7 heartbeat Share B is already consumed." on a second call.
  std::shared_ptr<Bytes> takeShareB() override;

 private:
  std::shared_ptr<SensitiveBytes> buffer_;
  bool consumed_ = false;
};

class Z7PreparedHeartbeatPlan {
 public:
  Z7PreparedHeartbeatPlan(Z7HeartbeatJournalRecord record, std::vector<Z7HeartbeatDeathSharePlan> deathSharePlans,
                          std::vector<std::shared_ptr<SensitiveBytes>> shareBBuffers);
  Z7PreparedHeartbeatPlan(const Z7PreparedHeartbeatPlan&) = delete;
  Z7PreparedHeartbeatPlan& operator=(const Z7PreparedHeartbeatPlan&) = delete;
  ~Z7PreparedHeartbeatPlan();

  // LOCAL_PREPARED, G -> G + 1, without a progress time.
  const Z7HeartbeatJournalRecord& record() const { return record_; }
  // In the server's assignment order.
  const std::vector<Z7HeartbeatDeathSharePlan>& deathSharePlans() const { return deathSharePlans_; }
  const std::vector<std::shared_ptr<SensitiveBytes>>& shareBBuffers() const { return shareBBuffers_; }
  bool isDisposed() const { return disposed_; }
  // How often dispose() was called.
  int disposeCalls() const { return disposeCalls_; }

  // Wipes every Share B buffer still holding bytes; a buffer lent out at that
  // moment fails with "Sensitive bytes cannot be disposed while in use.". A
  // second call does nothing.
  void dispose();

 private:
  Z7HeartbeatJournalRecord record_;
  std::vector<Z7HeartbeatDeathSharePlan> deathSharePlans_;
  std::vector<std::shared_ptr<SensitiveBytes>> shareBBuffers_;
  bool disposed_ = false;
  int disposeCalls_ = 0;
};

// Wipes every buffer that still holds bytes; StateError "Sensitive bytes
// cannot be disposed while in use." for one lent out at that moment.
void disposeZ7ShareBBuffers(const std::vector<std::shared_ptr<SensitiveBytes>>& buffers);

class Z7HeartbeatPlanFactory {
 public:
  virtual ~Z7HeartbeatPlanFactory() = default;
  virtual QCoro::Task<std::shared_ptr<Z7PreparedHeartbeatPlan>> prepare(
      std::int64_t expectedGeneration, std::int64_t frequencyDays, std::string idempotencyKey, std::string operationId,
      std::string sessionToken, std::string userId) = 0;
};

class Z7ProductionHeartbeatPlanFactory final : public Z7HeartbeatPlanFactory {
 public:
  using AssignmentsReader =
      std::function<QCoro::Task<ZelvaneZ7PackAssignments>(std::string sessionToken, std::string userId)>;
  using IdGenerator = std::function<std::string()>;

  // The stores, provider and random source must outlive the factory and its
  // operations. `newUuid` draws the three identifiers of each child.
  Z7ProductionHeartbeatPlanFactory(AssignmentsReader prepareAssignments,
                                   std::shared_ptr<Z7HeartbeatOwnerKeyAccess> ownerKeyAccess,
                                   SecureVaultKeyStore& packageKeys, VaultTimeLockProvider& timeLock,
                                   SecureRandom& random, IdGenerator newUuid);

  // The assignments read through the client's prepareZ7PackAssignments.
  static AssignmentsReader assignmentsReaderOf(std::shared_ptr<const ZelvaneApiClient> client);

  QCoro::Task<std::shared_ptr<Z7PreparedHeartbeatPlan>> prepare(std::int64_t expectedGeneration,
                                                                std::int64_t frequencyDays, std::string idempotencyKey,
                                                                std::string operationId, std::string sessionToken,
                                                                std::string userId) override;

 private:
  AssignmentsReader prepareAssignments_;
  std::shared_ptr<Z7HeartbeatOwnerKeyAccess> ownerKeyAccess_;
  SecureVaultKeyStore& packageKeys_;
  VaultTimeLockProvider& timeLock_;
  SecureRandom& random_;
  IdGenerator newUuid_;
};

}  // namespace zelvane
