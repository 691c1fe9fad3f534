// Settling a check-in that an earlier run left in the journal: from the
// record's state, version and age and what the server and the Key Authority
// say now, the earlier check-in either committed (its readback becomes the
// answer), has its Key Authority commit replayed from the journalled body, is
// still settling (the owner must wait), or is discarded with the reason the
// journal accepts for its state. The durability marks follow: COMMITTED with a
// readback, SAFETY_HOLD where the server may hold the earlier check-in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"
#include "app/core/clock.h"
#include "app/heartbeat/z7_heartbeat_authority.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/vault_crypto/durability/z7_asset_durability_store.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"

namespace zelvane {

inline constexpr Duration kZ7HeartbeatPrepareSettling = std::chrono::seconds(300);
inline constexpr Duration kZ7HeartbeatRemoteSettling = std::chrono::seconds(600);
inline constexpr Duration kZ7HeartbeatCommitReplayStart = std::chrono::seconds(420);
inline constexpr Duration kZ7HeartbeatReceiptAbsenceDefinitive = std::chrono::seconds(1200);

inline constexpr char kZ7FinalReadbackMismatch[] = "Z7 final heartbeat readback does not match the journal.";
inline constexpr char kZ7FinalChildSetMismatch[] = "Z7 final heartbeat child set does not match the journal.";

// What the executor and the resolution work with: the durability marks, the
// Key Authority port, the journal and the clock.
struct Z7HeartbeatSettlementParts {
  std::shared_ptr<Z7AssetDurabilityStore> durability;
  std::shared_ptr<Z7HeartbeatAuthorityPort> port;
  std::shared_ptr<Z7HeartbeatOperationJournal> journal;
  const Clock* clock = nullptr;
};

struct Z7PendingHeartbeatResolution {
  Z7HeartbeatRunCredentials credentials;
  // The earlier check-in committed: its validated readback.
  std::optional<ZelvaneZ7HeartbeatFinalReadback> committedReadback;
  // The earlier Key Authority commit was replayed but no readback is there yet.
  std::optional<std::int64_t> replayedGeneration;
};

enum class Z7CommitRecovery { recovered, receiptAbsent, abandoned };
// "Z7CommitRecovery.recovered", ...
std::string toString(Z7CommitRecovery recovery);

// The time windows, measured from the record's last progress to `now`.
bool z7HeartbeatIsSettling(const Z7HeartbeatJournalRecord& record, UtcInstant now);
bool z7HeartbeatCommitReplayMayStart(const Z7HeartbeatJournalRecord& record, UtcInstant now);
bool z7HeartbeatCommitReceiptAbsenceIsDefinitive(const Z7HeartbeatJournalRecord& record, UtcInstant now);

// Z7HeartbeatExecutorException with kZ7FinalReadbackMismatch or
// kZ7FinalChildSetMismatch unless the readback is the record's check-in.
void validateZ7FinalHeartbeatReadback(const Z7HeartbeatJournalRecord& record,
                                      const ZelvaneZ7HeartbeatFinalReadback& readback);

// Validates, marks the record's assets COMMITTED, then clears the journal (in
// this order).
QCoro::Task<void> completeZ7CommittedHeartbeat(Z7HeartbeatSettlementParts parts, Z7HeartbeatJournalRecord record,
                                               ZelvaneZ7HeartbeatFinalReadback readback);
// Moves the record's assets still PENDING_HEARTBEAT to SAFETY_HOLD.
QCoro::Task<void> markZ7HeartbeatDurabilitySafetyHold(Z7HeartbeatSettlementParts parts,
                                                      Z7HeartbeatJournalRecord record);
// The validated readback of the record's check-in, or none when the read or
// the validation fails for any reason.
QCoro::Task<std::optional<ZelvaneZ7HeartbeatFinalReadback>> tryReadZ7CommittedHeartbeat(
    Z7HeartbeatSettlementParts parts, Z7HeartbeatJournalRecord record, std::string sessionToken);

// Settles the record before a new check-in is planned; fails with
// Z7HeartbeatSettlingException (the record untouched) or a lower layer's failure.
QCoro::Task<Z7PendingHeartbeatResolution> resolvePendingZ7Heartbeat(Z7HeartbeatSettlementParts parts,
                                                                    Z7HeartbeatJournalRecord record,
                                                                    Z7HeartbeatRunCredentials credentials);

// Replays the journalled Key Authority commit.
QCoro::Task<Z7CommitRecovery> recoverZ7HeartbeatKeyAuthorityCommit(Z7HeartbeatSettlementParts parts, std::string body,
                                                                   std::string digest,
                                                                   Z7HeartbeatRunCredentials credentials,
                                                                   Z7HeartbeatJournalRecord record);

}  // namespace zelvane
