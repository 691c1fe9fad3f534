/*
 * Turns the server's pack assignments into a journal record, a list of death-share items and one
 * Share B buffer per assignment. prepare() checks the generation, borrows the owner key and takes
 * the assignments one at a time: load the K_packs, obtain the owner envelope, then build the death
 * share while fresh key material is lent out. Results gather in a shared PlanBuild, so a failure
 * at a later assignment can still reach the Share B buffers made earlier. Steps that hold secrets
 * catch the exception, wipe, and only then rethrow.
 */
#include "app/heartbeat/z7_heartbeat_plan.h"

#include <exception>
#include <optional>
#include <span>
#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/owner_key/packs/z7_beneficiary_death_key_material.h"
#include "app/vault_crypto/owner_key/packs/z7_beneficiary_pack_wrap.h"
#include "app/vault_crypto/owner_key/packs/z7_owner_pack_envelope.h"
#include "app/vault_crypto/owner_key/packs/z7_stable_pack.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {

namespace {

constexpr char kInUse[] = "Sensitive bytes cannot be disposed while in use.";

// The K_packs of one assignment, loaded in package order, with their entries.
struct LoadedPack {
  // Parallel to entries: entries[i] describes keys[i]. Each key has its own heap allocation, so
  // its address stays the same while the vector grows.
  std::vector<std::unique_ptr<VaultLocalPackageKey>> keys;
  std::vector<Z7PackAssignmentEntry> entries;

  // The result holds raw pointers into keys, so this object must stay alive and unwiped for as
  // long as the materials are in use.
  std::vector<Z7PackEntryMaterial> materials() const {
    std::vector<Z7PackEntryMaterial> out;
    out.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back(Z7PackEntryMaterial{entries[i], keys[i].get()});
    return out;
  }
  void wipe() {
    for (const auto& key : keys) key->dispose();
  }
};

// Has the same shape whether the envelope was sealed here or came from the server, so the steps
// after it need not know which.
struct OwnerEnvelopeMaterial {
  std::string contextSha256;
  std::string ciphertextBase64Url;
  std::string envelopeSha256;
};

// What one prepare collects while the owner key is lent.
struct PlanBuild {
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 0;
  std::string userId;
  ZelvaneZ7PackAssignments assignments;
  // plans and children get one element each per assignment, in the same order, so equal indexes
  // belong together.
  std::vector<Z7HeartbeatDeathSharePlan> plans;
  std::vector<Z7HeartbeatJournalChild> children;
  // Also shared with the generators in plans. A buffer is listed here as soon as it exists, so
  // that cleanup after a failure finds it.
  std::vector<std::shared_ptr<SensitiveBytes>> shareBBuffers;
};

// The owner envelope and the beneficiary wrap both get their binding from here, which ties them to
// the same user, pack id, root hash and size.
Z7StablePackBinding bindingOf(const ZelvaneZ7PackAssignment& assignment, const std::string& userId) {
  return Z7StablePackBinding{userId, assignment.stablePackId, assignment.stablePackRootSha256,
                             assignment.stablePackByteSize};
}

}  // namespace

std::shared_ptr<Bytes> Z7PlanShareBGenerator::takeShareB() {
  if (consumed_) throw StateError(kZ7HeartbeatShareBConsumed);
  // Set before the buffer is looked at, so a call that fails below still uses up the single
  // release.
  consumed_ = true;
  // A buffer already wiped by the plan's dispose() gives the same error as a second take.
  if (!buffer_ || buffer_->isDisposed()) throw StateError(kZ7HeartbeatShareBConsumed);
  if (buffer_->isInUse()) throw StateError(kInUse);
  auto copy = std::make_shared<Bytes>();
  // The borrow does not suspend, so it has finished when use() returns.
  auto take = [copy](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    copy->assign(bytes.begin(), bytes.end());
    co_return;
  };
  try {
    auto done = buffer_->use(take);
    (void)done;
  } catch (...) {
    // A failed borrow ends the release as well: neither the buffer nor a partly filled copy keeps
    // bytes.
    buffer_->dispose();
    wipeBytes(*copy);
    throw;
  }
  buffer_->dispose();
  return copy;
}

// Visits every buffer before reporting a refusal. With three buffers and the second lent out, the
// first and third are wiped and then the StateError is thrown. Null and already disposed buffers
// are skipped, so buffers consumed by their generator do no harm here.
void disposeZ7ShareBBuffers(const std::vector<std::shared_ptr<SensitiveBytes>>& buffers) {
  bool refused = false;
  for (const auto& buffer : buffers) {
    if (!buffer || buffer->isDisposed()) continue;
    if (buffer->isInUse()) {
      refused = true;
      continue;
    }
    buffer->dispose();
  }
  if (refused) throw StateError(kInUse);
}

Z7PreparedHeartbeatPlan::Z7PreparedHeartbeatPlan(Z7HeartbeatJournalRecord record,
                                                 std::vector<Z7HeartbeatDeathSharePlan> deathSharePlans,
                                                 std::vector<std::shared_ptr<SensitiveBytes>> shareBBuffers)
    : record_(std::move(record)),
      deathSharePlans_(std::move(deathSharePlans)),
      shareBBuffers_(std::move(shareBBuffers)) {}

// A buffer that is lent out is passed over and not reported, because an exception leaving a
// destructor would end the program.
Z7PreparedHeartbeatPlan::~Z7PreparedHeartbeatPlan() {
  // A plan dropped without dispose() still leaves no Share B behind (the
  // holders wipe themselves when destroyed).
  for (const auto& buffer : shareBBuffers_)
    if (buffer && !buffer->isDisposed() && !buffer->isInUse()) buffer->dispose();
}

void Z7PreparedHeartbeatPlan::dispose() {
  // Counts each call, including those that return early on the next line.
  ++disposeCalls_;
  if (disposed_) return;
  disposed_ = true;
  disposeZ7ShareBBuffers(shareBBuffers_);
}

Z7ProductionHeartbeatPlanFactory::Z7ProductionHeartbeatPlanFactory(
    AssignmentsReader prepareAssignments, std::shared_ptr<Z7HeartbeatOwnerKeyAccess> ownerKeyAccess,
    SecureVaultKeyStore& packageKeys, VaultTimeLockProvider& timeLock, SecureRandom& random, IdGenerator newUuid)
    : prepareAssignments_(std::move(prepareAssignments)),
      ownerKeyAccess_(std::move(ownerKeyAccess)),
      packageKeys_(packageKeys),
      timeLock_(timeLock),
      random_(random),
      newUuid_(std::move(newUuid)) {}

Z7ProductionHeartbeatPlanFactory::AssignmentsReader Z7ProductionHeartbeatPlanFactory::assignmentsReaderOf(
    std::shared_ptr<const ZelvaneApiClient> client) {
  // The reader shares ownership of the client, so the client lives at least as long as any copy of
  // the reader.
  return [client](std::string sessionToken, std::string userId) -> QCoro::Task<ZelvaneZ7PackAssignments> {
    return client->prepareZ7PackAssignments(std::move(sessionToken), std::move(userId));
  };
}

namespace {

// The exact K_pack of every package, in order; the keys collected so far are
// wiped when one is missing or an entry is malformed.
QCoro::Task<std::shared_ptr<LoadedPack>> loadExactEntries(SecureVaultKeyStore& store,
                                                          const ZelvaneZ7PackAssignment& assignment,
                                                          std::string userId) {
  auto loaded = std::make_shared<LoadedPack>();
  std::exception_ptr failure;
  try {
    for (const ZelvaneZ7PackAssignmentPackage& package : assignment.packages) {
      // The store takes the user's account-closure lock itself; that lock is
      // not re-entrant, so no lock is held around this call.
      std::optional<VaultLocalPackageKey> key = co_await store.readZ7PackageKeyById(package.keyId, userId);
      // A key that comes back under another id is treated like a missing one. It is not yet in
      // loaded, so the cleanup below would not reach it and it is disposed here.
      if (!key || key->keyId() != package.keyId) {
        if (key) key->dispose();
        throw Z7HeartbeatExecutorException(kZ7HeartbeatExactPackKeysRequired);
      }
      // The key is stored before its entry is built, so if the entry's constructor throws, wipe()
      // still finds the key.
      loaded->keys.push_back(std::make_unique<VaultLocalPackageKey>(std::move(*key)));
      loaded->entries.emplace_back(package.ciphertextObjectSha256, package.ciphertextObjectSizeBytes, package.keyId);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    loaded->wipe();
    std::rethrow_exception(failure);
  }
  co_return loaded;
}

// Without a server envelope the loaded K_packs are sealed under the owner key. With one, it is
// opened and its keys are compared with the loaded ones, and then the server's values are returned
// as they are, so nothing is sealed again.
QCoro::Task<OwnerEnvelopeMaterial> ownerEnvelope(const ZelvaneZ7PackAssignment& assignment,
                                                 std::shared_ptr<LoadedPack> loaded, SensitiveBytes& ownerKey,
                                                 std::string ownerKeyId, std::string userId, SecureRandom& random) {
  const Z7StablePackBinding binding = bindingOf(assignment, userId);
  if (!assignment.ownerPackEnvelope) {
    std::vector<Z7PackEntryMaterial> materials = loaded->materials();
    const Z7OwnerPackEnvelope sealed =
        co_await wrapZ7OwnerPack(std::move(materials), binding, ownerKey, std::move(ownerKeyId), random);
    co_return OwnerEnvelopeMaterial{sealed.contextSha256, sealed.ciphertextBase64url,
                                    z7DigestDecoded(sealed.ciphertextBase64url)};
  }
  const ZelvaneZ7OwnerPackEnvelope& server = *assignment.ownerPackEnvelope;
  // Only the context hash and the ciphertext come from the server's envelope; the key id is that
  // of the borrowed owner key, and the binding is built from the assignment.
  Z7OwnerPackEnvelope envelope{std::move(ownerKeyId), binding, server.contextSha256, server.ciphertextBase64Url};
  // The size check has to come first, since the loop indexes loaded->keys by the position in
  // opened.
  Z7OwnerPackCallback compare = [loaded](const std::vector<VaultLocalPackageKey>& opened) -> QCoro::Task<void> {
    if (opened.size() != loaded->keys.size())
      throw Z7HeartbeatExecutorException(kZ7HeartbeatOwnerEnvelopeKeySetInvalid);
    // Every position and every byte is compared; nothing stops early.
    bool same = true;
    for (std::size_t i = 0; i < opened.size(); ++i) {
      const VaultLocalPackageKey& mine = *loaded->keys[i];
      const bool idEqual = opened[i].keyId() == mine.keyId();
      const bool bytesEqual = constantTimeEquals(opened[i].secretKeyView(), mine.secretKeyView());
      same = same & idEqual & bytesEqual;
    }
    if (!same) throw Z7HeartbeatExecutorException(kZ7HeartbeatOwnerEnvelopeMismatch);
    co_return;
  };
  // Copied, not moved out of loaded, because the beneficiary wrap later calls materials(), which
  // reads the same entries.
  std::vector<Z7PackAssignmentEntry> entries = loaded->entries;
  co_await withOpenedZ7OwnerPack(std::move(envelope), std::move(entries), ownerKey, compare);
  co_return OwnerEnvelopeMaterial{server.contextSha256, server.ciphertextBase64Url, server.ciphertextSha256};
}

Z7HeartbeatJournalPackage journalPackageOf(const ZelvaneZ7PackAssignmentPackage& package) {
  // A message package has no asset ref; its membership key names it instead.
  return Z7HeartbeatJournalPackage(package.encryptedPackageId, package.membershipKey(), package.keyId,
                                   package.ciphertextObjectSha256, package.ciphertextObjectSizeBytes);
}

// The death share of one assignment: time-locked Share A, the beneficiary
// pack wrap, the Share B buffer, then the three identifiers, the item and the
// journal child.
struct DeathShareStep {
  std::shared_ptr<PlanBuild> build;
  // Points into build->assignments. The build pointer above keeps that list alive, and the list
  // must not be changed while a step runs.
  const ZelvaneZ7PackAssignment* assignment;
  std::shared_ptr<LoadedPack> loaded;
  OwnerEnvelopeMaterial envelope;
  std::string beneficiaryKeySha256;
  std::string shareBSha256;
  VaultTimeLockProvider* timeLock;
  SecureRandom* random;
  const std::function<std::string()>* newUuid;
};

// Runs inside the key material's consume(), which lends the three spans. Whatever is needed as
// SensitiveBytes, or has to last longer than the loan, is copied out of them first.
QCoro::Task<void> buildDeathShare(std::shared_ptr<DeathShareStep> step, std::span<std::uint8_t> beneficiaryKey,
                                  std::span<std::uint8_t> shareA, std::span<std::uint8_t> shareB) {
  PlanBuild& build = *step->build;
  const ZelvaneZ7PackAssignment& assignment = *step->assignment;
  // The material belongs to the generation this check-in will create: expecting 8 gives 9, the
  // same number prepare() writes into the journal record.
  const std::int64_t materialGeneration = build.expectedGeneration + 1;

  std::optional<Z7TimeLockedShareA> locked;
  {
    // The provider takes SensitiveBytes, so Share A is copied for this one call. The copy is
    // disposed on success and on failure, before anything is rethrown.
    SensitiveBytes shareACopy{ByteView(shareA.data(), shareA.size())};
    ZelvaneAuthFlowFailureObserver observer(nullptr, ZelvaneAuthFlowStage::z7ShareAPrepare);
    std::exception_ptr failure;
    try {
      locked.emplace(co_await step->timeLock->timeLockShareA(observer, build.frequencyDays, shareACopy));
    } catch (...) {
      failure = std::current_exception();
    }
    shareACopy.dispose();
    if (failure) std::rethrow_exception(failure);
  }

  std::optional<Z7BeneficiaryPackWrap> wrap;
  {
    // The beneficiary key copy follows the same pattern: it exists for the wrap alone and is gone
    // before the commitment is checked.
    SensitiveBytes keyCopy{ByteView(beneficiaryKey.data(), beneficiaryKey.size())};
    std::exception_ptr failure;
    try {
      std::vector<Z7PackEntryMaterial> materials = step->loaded->materials();
      Z7StablePackBinding binding = bindingOf(assignment, build.userId);
      wrap.emplace(co_await wrapZ7BeneficiaryPack(keyCopy, std::move(materials), std::move(binding), materialGeneration,
                                                  *step->random));
    } catch (...) {
      failure = std::current_exception();
    }
    keyCopy.dispose();
    if (failure) std::rethrow_exception(failure);
  }
  // The wrap reports a commitment of the key it used, which must equal the hash taken from the key
  // material before the loan. A mismatch stops here, before a Share B buffer or any identifier
  // exists.
  if (wrap->beneficiaryKeyCommitmentSha256 != step->beneficiaryKeySha256)
    throw Z7HeartbeatExecutorException(kZ7HeartbeatWrapCommitmentMismatch);

  // This copy outlives the loan. It is registered in build at once, so if a later line throws,
  // prepare() can still wipe it.
  auto buffer = std::make_shared<SensitiveBytes>(ByteView(shareB.data(), shareB.size()));
  build.shareBBuffers.push_back(buffer);

  // Each identifier is drawn once and used in both the item and the journal child, so the two name
  // the same operation. The order of the draws decides which value goes where when the generator
  // returns a fixed sequence.
  const std::string childOperationId = (*step->newUuid)();
  const std::string childIdempotencyKey = (*step->newUuid)();
  const std::string materialId = (*step->newUuid)();

  ZelvaneZ7DeathShareARegistration::Fields shareAFields;
  shareAFields.materialGeneration = materialGeneration;
  shareAFields.timeLockRound = locked->round();
  shareAFields.timeLockNotBefore = locked->notBefore();
  shareAFields.timeLockCiphertextBase64Url = locked->ciphertext();
  shareAFields.beneficiaryPackWrapContextSha256 = wrap->contextSha256;
  shareAFields.beneficiaryPackWrapCiphertextBase64Url = wrap->ciphertextBase64url;
  shareAFields.beneficiaryKeyCommitmentSha256 = step->beneficiaryKeySha256;

  // Filled by position, so the order must follow the declaration. Several neighbours are hashes,
  // such as shareBSha256 and beneficiaryKeySha256, and swapping two of the same type would still
  // compile.
  ZelvaneZ7PrepareHeartbeatDeathShareItem::Fields item{
      childOperationId,
      childIdempotencyKey,
      materialId,
      assignment.stablePackId,
      assignment.beneficiaryId,
      assignment.stablePackRootSha256,
      assignment.stablePackByteSize,
      step->envelope.envelopeSha256,
      step->shareBSha256,
      step->beneficiaryKeySha256,
      ZelvaneZ7PackEnvelopeRegistration(step->envelope.contextSha256, step->envelope.ciphertextBase64Url),
      ZelvaneZ7DeathShareARegistration(shareAFields),
  };

  // Keeps the order of the assignment's packages, which is also the order in which the K_packs
  // were loaded.
  std::vector<Z7HeartbeatJournalPackage> packages;
  packages.reserve(assignment.packages.size());
  for (const ZelvaneZ7PackAssignmentPackage& package : assignment.packages)
    packages.push_back(journalPackageOf(package));
  // Holds the same identifiers, hashes and ciphertexts as the item above. A value changed in one
  // must be changed in the other, or the journal would describe a different request.
  Z7HeartbeatJournalChild::Fields child;
  child.childOperationId = childOperationId;
  child.childIdempotencyKey = childIdempotencyKey;
  child.materialId = materialId;
  child.stablePackId = assignment.stablePackId;
  child.beneficiaryId = assignment.beneficiaryId;
  child.stablePackRootSha256 = assignment.stablePackRootSha256;
  child.stablePackByteSize = assignment.stablePackByteSize;
  child.packEnvelopeContextSha256 = step->envelope.contextSha256;
  child.packEnvelopeCiphertextBase64Url = step->envelope.ciphertextBase64Url;
  child.packEnvelopeSha256 = step->envelope.envelopeSha256;
  child.shareBCommitmentSha256 = step->shareBSha256;
  child.beneficiaryKeyCommitmentSha256 = step->beneficiaryKeySha256;
  child.materialGeneration = materialGeneration;
  child.timeLockRound = locked->round();
  child.timeLockNotBefore = locked->notBefore();
  child.timeLockCiphertextBase64Url = locked->ciphertext();
  child.beneficiaryPackWrapContextSha256 = wrap->contextSha256;
  child.beneficiaryPackWrapCiphertextBase64Url = wrap->ciphertextBase64url;
  child.packages = std::move(packages);
  // Built before either list is touched, so if the constructor throws, plans and children still
  // have equal length.
  Z7HeartbeatJournalChild journalChild(std::move(child));

  // The generator and build.shareBBuffers share one buffer: taking Share B empties it for the
  // plan, and disposing the plan leaves the generator nothing to take.
  build.plans.push_back(Z7HeartbeatDeathSharePlan{ZelvaneZ7PrepareHeartbeatDeathShareItem(std::move(item)),
                                                  std::make_shared<Z7PlanShareBGenerator>(buffer)});
  build.children.push_back(std::move(journalChild));
}

}  // namespace

// A coroutine, so even the argument check reports its exception through the returned task when
// that is awaited.
QCoro::Task<std::shared_ptr<Z7PreparedHeartbeatPlan>> Z7ProductionHeartbeatPlanFactory::prepare(
    std::int64_t expectedGeneration, std::int64_t frequencyDays, std::string idempotencyKey, std::string operationId,
    std::string sessionToken, std::string userId) {
  if (expectedGeneration < 1 || frequencyDays < 1) throw Z7HeartbeatExecutorException(kZ7HeartbeatPlanArgumentsInvalid);
  auto build = std::make_shared<PlanBuild>();
  build->expectedGeneration = expectedGeneration;
  build->frequencyDays = frequencyDays;
  build->userId = userId;
  build->assignments = co_await prepareAssignments_(sessionToken, userId);
  // Checked before the owner key is borrowed or any K_pack is read. If the caller expects 8 and
  // the server already reports 9, the plan would be built for the wrong generation.
  if (build->assignments.ownerReleaseGeneration != expectedGeneration) throw Z7HeartbeatStaleGenerationException();

  // The callback captures these pointers instead of the factory. newUuid points at a member, so
  // the factory itself must stay alive until the returned task has finished.
  SecureVaultKeyStore* packageKeys = &packageKeys_;
  VaultTimeLockProvider* timeLock = &timeLock_;
  SecureRandom* random = &random_;
  const IdGenerator* newUuid = &newUuid_;
  std::function<QCoro::Task<void>(SensitiveBytes&)> withOwnerKey =
      [build, packageKeys, timeLock, random, newUuid](SensitiveBytes& ownerKey) -> QCoro::Task<void> {
    std::string ownerKeyId;
    // The id is computed inside a short loan of the key bytes and leaves it as a plain string,
    // which then serves every assignment.
    auto readId = [&ownerKeyId](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
      ownerKeyId = z7OwnerKeyId(ByteView(bytes.data(), bytes.size()));
      co_return;
    };
    co_await ownerKey.use(readId);
    // One assignment is finished before the next begins, so the K_packs of only one pack are
    // loaded at a time.
    for (const ZelvaneZ7PackAssignment& assignment : build->assignments.assignments) {
      std::shared_ptr<LoadedPack> loaded = co_await loadExactEntries(*packageKeys, assignment, build->userId);
      std::exception_ptr failure;
      try {
        OwnerEnvelopeMaterial envelope =
            co_await ownerEnvelope(assignment, loaded, ownerKey, ownerKeyId, build->userId, *random);
        // Fresh key material is generated only after the owner envelope has been sealed or
        // checked, so a mismatch there ends the assignment before any share exists.
        std::unique_ptr<Z7BeneficiaryDeathKeyMaterial> material = generateZ7BeneficiaryDeathKeyMaterial(*random);
        auto step = std::make_shared<DeathShareStep>();
        step->build = build;
        step->assignment = &assignment;
        step->loaded = loaded;
        step->envelope = std::move(envelope);
        step->beneficiaryKeySha256 = material->beneficiaryKeySha256();
        step->shareBSha256 = material->shareBSha256();
        step->timeLock = timeLock;
        step->random = random;
        step->newUuid = newUuid;
        // Not a coroutine itself: it passes on the task of buildDeathShare, whose frame holds its
        // own reference to step.
        auto consume = [step](std::span<std::uint8_t> key, std::span<std::uint8_t> a,
                              std::span<std::uint8_t> b) -> QCoro::Task<void> {
          return buildDeathShare(step, key, a, b);
        };
        co_await material->consume(consume);
      } catch (...) {
        failure = std::current_exception();
      }
      // Runs on success and on failure. The finished plan keeps only ciphertexts, hashes and
      // identifiers of this pack, so its keys are not needed after this point.
      loaded->wipe();
      if (failure) std::rethrow_exception(failure);
    }
  };

  std::exception_ptr failure;
  std::optional<Z7HeartbeatJournalRecord> record;
  try {
    co_await ownerKeyAccess_->withCurrentOwnerKey(withOwnerKey, sessionToken, userId);
    Z7HeartbeatJournalRecord::Fields fields;
    fields.ownerId = userId;
    fields.operationId = operationId;
    fields.idempotencyKey = idempotencyKey;
    fields.expectedGeneration = expectedGeneration;
    // Always one above the expected generation, matching the materialGeneration of each child.
    fields.ownerReleaseGeneration = expectedGeneration + 1;
    fields.frequencyDays = frequencyDays;
    fields.state = Z7HeartbeatJournalState::localPrepared;
    fields.children = build->children;
    fields.version = 3;
    record.emplace(std::move(fields));
  } catch (...) {
    failure = std::current_exception();
  }
  // The K_packs and the scoped copies were wiped where they were used. What can remain are the
  // Share B buffers of the assignments handled before the failure, or of the failing one.
  if (failure) {
    disposeZ7ShareBBuffers(build->shareBBuffers);
    std::rethrow_exception(failure);
  }
  // Reached only when record was filled. Moving the lists out of build hands the Share B buffers
  // to the plan, whose dispose() or destructor wipes them from now on.
  co_return std::make_shared<Z7PreparedHeartbeatPlan>(std::move(*record), std::move(build->plans),
                                                      std::move(build->shareBBuffers));
}

}  // namespace zelvane
