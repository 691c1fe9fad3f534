// The level-2 recovery journal over the program's own secure store, the
// encrypted file whose every operation waits for its turn of the store's
// exclusive lock and completes later, from the event loop (a worker makes a
// change durable meanwhile). Each fence check of the journal, the account-bound
// reads and writes, the claim reservation, the discard and the purge, then
// really suspends inside the closure lock: the journal must come back from
// each one with its answer (under AddressSanitizer, without touching a frame
// that is gone).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/async/named_locks.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/core/secure_random.h"
#include "app/platform/file_secure_store.h"
#include "app/platform/secure_store_key_source_fake.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {
namespace {

using Stage = Z7Level2RecoveryStage;
using Phase = ZelvaneZ7Level2CapabilityPhase;

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kTrigger[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

Z7Level2RecoveryRecord prepared() {
  Z7Level2RecoveryRecord::Fields f;
  f.userId = kUser;
  f.triggerId = kTrigger;
  f.targetDeviceId = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
  f.targetClientInstallId = "3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f";
  f.currentAuthorityGeneration = 1;
  f.candidateGeneration = 2;
  f.stage = Stage::targetPrepared;
  f.candidateAuthorityOwnerKeyId = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
  f.signingKeySha256 = "iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ";
  f.sealingKeySha256 = "QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts";
  return Z7Level2RecoveryRecord(f);
}

Z7Level2RecoveryRecord reserved() {
  Z7Level2RecoveryRecordChange change;
  change.stage = Stage::claimReserved;
  change.authorizationId = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";
  change.operationId = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
  change.idempotencyKey = "7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b";
  change.authorityBindingSha256 = "gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4";
  return prepared().copyWith(change);
}

struct FileStoreWorld {
  QTemporaryDir folder;
  InMemorySecureStoreKeySource keys;
  SystemSecureRandom random;
  FileSecureStore file{std::filesystem::path(folder.path().toStdString()) / "secure-store.json", keys, random};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{file, lifecycle};
  Z7Level2RecoveryJournal journal{storage, std::make_shared<NamedLocks>()};
};

TEST(Z7Level2RecoveryJournalOverTheFileStore, EveryFencedStepComesBackFromItsSuspendedCheck) {
  FileStoreWorld w;
  ASSERT_TRUE(w.folder.isValid());

  runToCompletion(w.journal.write(prepared()));
  runToCompletion(w.journal.writeClaimReservation(reserved(), "resume-token-1"));
  const std::optional<Z7Level2RecoveryRecord> read = runToCompletion(w.journal.read(kTrigger));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->stage(), Stage::claimReserved);
  EXPECT_EQ(runToCompletion(w.journal.readResumeToken(kTrigger)), "resume-token-1");

  runToCompletion(w.journal.writePhaseCapability(Phase::deviceRegistration, kTrigger, "capability"));
  EXPECT_EQ(runToCompletion(w.journal.readPhaseCapability(Phase::deviceRegistration, kTrigger)), "capability");
  EXPECT_EQ(runToCompletion(w.journal.readPhaseCapability(Phase::authBegin, kTrigger)), std::nullopt);

  // A journal of the next start reads the same file with nothing in memory.
  Z7Level2RecoveryJournal next(w.storage, std::make_shared<NamedLocks>());
  EXPECT_EQ(runToCompletion(next.readActiveTriggerId()), kTrigger);
  EXPECT_EQ(runToCompletion(next.readPhaseCapability(Phase::deviceRegistration, kTrigger)), "capability");

  runToCompletion(w.journal.discardTrigger(kTrigger));
  EXPECT_EQ(runToCompletion(w.journal.read(kTrigger)), std::nullopt);

  // After the account's closure every fenced step answers nothing or refuses.
  runToCompletion(w.journal.write(prepared()));
  runToCompletion(w.journal.purgeForAccountClosure(kUser));
  EXPECT_TRUE(runToCompletion(Z7LocalAccountClosureFence(w.storage).isFenced(kUser)));
  try {
    runToCompletion(w.journal.write(prepared()));
    ADD_FAILURE() << "a write after the closure was taken";
  } catch (const StateError& refused) {
    EXPECT_EQ(refused.text(), "Bad state: Z7 Level 2 journal was purged for account closure.");
  }
  EXPECT_EQ(runToCompletion(w.journal.read(kTrigger)), std::nullopt);
}

}  // namespace
}  // namespace zelvane
