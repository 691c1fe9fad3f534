/*
 * Exercises the restoring of package keys from escrows and owner packs, and the sealing of new
 * escrows for upload, against in-memory stores and a scripted server. The fixture holds one owner
 * key and server material derived from that same key, so a test starts from a matching pair and
 * breaks one thing at a time. Tests put keys, receipts and assignments in place first, then build
 * a service over the shared stores and run its coroutine to completion. Results are judged by what
 * the key store can read afterwards, by the returned report and by counters on the server
 * callbacks.
 */
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

#include <gtest/gtest.h>

#include "app/api/sync/zelvane_sync_failure.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow.h"
#include "app/vault_crypto/owner_key/escrow/z7_package_key_escrow_opener.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/packs/z7_owner_pack_envelope.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/recovery/z7_owner_key_escrow_resolvers.h"
#include "tests/support/app_server/package_receipt_fixtures.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "0b9f3c1e-5a2d-4c7e-9f10-2b3c4d5e6f70";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
constexpr char kAuthority[] = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a05";
constexpr char kPack[] = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kBeneficiary[] = "8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e";

using test_fixtures::seededBytes;
Bytes seeded(std::uint8_t seed) { return seededBytes(seed); }

// The fill character is repeated 64 times after the prefix, so reference('1') and reference('2')
// are two well-formed references that differ in their whole tail.
std::string reference(char fill) { return "z7.vaultpkg.v1." + std::string(64, fill); }

// The id is computed from the same bytes as the key, so equal seeds give equal keys and ids. A
// test can therefore name a key that was never stored, as the upload cases do with packKey(0x60).
VaultLocalPackageKey packKey(std::uint8_t seed) {
  const Bytes bytes = seeded(seed);
  return VaultLocalPackageKey::fromBytes(bytes, z7PackageKeyIdOf(bytes));
}

// Folds the outcomes of an upload resolution into one string that a table can compare: "escrow"
// for a value, "none" for an empty optional, and otherwise the reason carried by the exception.
// Another exception type is not caught and fails the test.
std::string reasonOf(QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> task) {
  try {
    const auto escrow = runToCompletion(std::move(task));
    return escrow.has_value() ? "escrow" : "none";
  } catch (const ZelvaneOwnerKeyEscrowUnavailableException& e) {
    return e.reason();
  }
}

// Owns the stores, the owner key and the server's answers for one test. Services are created on
// demand and share these members, so a key written by one service is visible to the next.
class RecoveryTest : public ::testing::Test {
 protected:
  // The verifier in material_ is derived from ownerKey_ itself, so the stored key passes the
  // authority check unless a test alters the material. The owner key is not written to the store
  // here, which lets tests start without one.
  RecoveryTest() : packageKeys_(storage_, preferences_, random_), ownerKeys_(storage_) {
    ownerKey_ = std::make_unique<SensitiveBytes>(seeded(0x01));
    ownerKeyId_ = ownerKeyIdOf(seeded(0x01));
    const Z7RekeyVerifier verifier = runToCompletion(deriveZ7RekeyVerifier(*ownerKey_));
    material_.ownerKeyId = kAuthority;
    material_.generation = 3;
    material_.rekeyVerifierPublicKey = verifier.publicKeyBase64Url;
    material_.rekeyVerifierSha256 = verifier.publicKeySha256;
  }

  // Uses the same authority id and generation 3 that the constructor put into material_; the
  // stored key has to agree with the server's current material for a restore to go on.
  void storeOwnerKey() { runToCompletion(ownerKeys_.writeCurrent(kAuthority, 3, *ownerKey_, kUser)); }

  // The lambdas capture shared pointers for the assignments and counters, so a test can change or
  // read them after the server is built. The material is captured by value instead: a change to
  // material_ takes effect only for servers built later.
  Z7PackageKeyRecoveryServer server() {
    Z7PackageKeyRecoveryServer server;
    auto assignments = assignments_;
    auto assignmentFetches = assignmentFetches_;
    auto materialReads = materialReads_;
    auto material = material_;
    server.packAssignments = [assignments, assignmentFetches](std::string,
                                                              std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
      // Counted before the availability check, so a fetch that fails is counted too.
      ++*assignmentFetches;
      // A disengaged optional stands for a server that cannot deliver assignments, which is
      // different from one that delivers an empty list.
      if (!assignments->has_value()) throw StateError("assignments unavailable");
      co_return ZelvaneZ7PackAssignments(**assignments);
    };
    server.currentOwnerKeyMaterial = [material, materialReads](
                                         std::string, std::string) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
      ++*materialReads;
      co_return ZelvaneZ7CurrentOwnerKeyMaterial(material);
    };
    return server;
  }
  // Each call builds a new service with a new server snapshot, so the current material_ is picked
  // up each time while the stores carry over.
  Z7PackageKeyRecoveryService service() {
    return Z7PackageKeyRecoveryService(server(), packageKeys_, ownerKeys_, random_);
  }

  // The caller passes the same asset and package references to the receipt, because both are part
  // of the binding the escrow is sealed under. The user, device and owner key are those of the
  // fixture.
  std::string sealEscrow(const VaultLocalPackageKey& key, const std::string& assetRef, const std::string& packageRef) {
    Z7PackageKeyEscrowBinding binding{.assetRef = assetRef, .contentIdentity = std::nullopt, .packageRef = packageRef};
    return runToCompletion(sealZ7PackageKeyEscrow(binding, kDevice, kUser, *ownerKey_, key, random_));
  }
  // Without the last argument the receipt names a key but brings no escrow, which leaves the owner
  // packs as the only source for that key.
  EncryptedPackageReceipt receipt(const std::string& keyId, const std::string& assetRef, const std::string& packageRef,
                                  std::optional<std::string> escrow = std::nullopt) {
    EncryptedPackageReceipt r;
    r.packageId = "p-" + assetRef;
    r.userId = kUser;
    r.packageRef = packageRef;
    r.assetRef = assetRef;
    r.keyId = keyId;
    r.version = 2;
    r.ownerKeyEscrowBase64Url = std::move(escrow);
    return r;
  }
  bool readable(const std::string& keyId) {
    std::optional<VaultLocalPackageKey> key = runToCompletion(packageKeys_.readZ7PackageKeyById(keyId, kUser));
    return key.has_value();
  }
  // One assignment whose owner pack carries the keys.
  ZelvaneZ7PackAssignment assignmentOf(const std::vector<const VaultLocalPackageKey*>& keys) {
    // Materials, entries and packages are filled in step, so index i means the same key in all
    // three. For two keys the sizes are 100 and 101, the total is 201, and the digests encode 32
    // bytes of 0x40 and of 0x41.
    std::vector<Z7PackEntryMaterial> materials;
    ZelvaneZ7PackAssignment assignment;
    std::int64_t size = 0;
    std::vector<Z7PackAssignmentEntry> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string digest = base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(0x40 + i)));
      Z7PackAssignmentEntry entry(digest, 100 + static_cast<std::int64_t>(i), keys[i]->keyId());
      // The material keeps a pointer to the caller's key, so the keys must live until the pack is
      // wrapped below. The returned assignment holds ids and the envelope, not these pointers.
      materials.push_back({entry, keys[i]});
      entries.push_back(entry);
      size += entry.byteSize();
      // Numbering restarts at 0 for each assignment, so two assignments both contain
      // "asset-pack-0" unless a test renames one.
      assignment.packages.push_back({.encryptedPackageId = "e" + std::to_string(i),
                                     .assetRef = "asset-pack-" + std::to_string(i),
                                     .contentIdentity = std::nullopt,
                                     .keyId = keys[i]->keyId(),
                                     .ciphertextObjectSha256 = digest,
                                     .ciphertextObjectSizeBytes = entry.byteSize()});
    }
    // Built after the loop because the root hash covers the complete entry list and the byte size
    // is the final sum; a binding made earlier would describe a partial pack.
    Z7StablePackBinding binding{
        .ownerId = kUser,
        .stablePackId = kPack,
        .stablePackRootSha256 = zelvaneBodySha256Base64Url(bytesOf(z7StablePackRootText(entries))),
        .stablePackByteSize = size};
    const Z7OwnerPackEnvelope envelope =
        runToCompletion(wrapZ7OwnerPack(materials, binding, *ownerKey_, ownerKeyId_, random_));
    assignment.beneficiaryId = kBeneficiary;
    assignment.stablePackId = kPack;
    // Root and size are taken from the values used for wrapping, so the assignment describes the
    // same pack the envelope was bound to.
    assignment.stablePackRootSha256 = binding.stablePackRootSha256;
    assignment.stablePackByteSize = size;
    assignment.ownerPackEnvelope = ZelvaneZ7OwnerPackEnvelope{.contextSha256 = envelope.contextSha256,
                                                              .ciphertextBase64Url = envelope.ciphertextBase64url,
                                                              .ciphertextSha256 = ""};
    return assignment;
  }

  // Declaration order matters from here on: storage_ refers to memory_ and lifecycle_, and both
  // key stores refer to storage_, so each must be constructed after what it uses.
  InMemorySecureStore memory_;
  ZelvaneNativeAuthenticationLifecycle lifecycle_;
  ZelvaneSecureStorage storage_{memory_, lifecycle_};
  InMemoryPreferencesStore preferences_;
  SystemSecureRandom random_;
  SecureVaultKeyStore packageKeys_;
  SecureZ7AuthorizedOwnerKeyStore ownerKeys_;
  std::unique_ptr<SensitiveBytes> ownerKey_;
  std::string ownerKeyId_;
  ZelvaneZ7CurrentOwnerKeyMaterial material_;
  // Starts as an engaged optional with no assignments, so by default a fetch succeeds and finds
  // nothing. Calling reset() on the optional turns the next fetch into a failure.
  std::shared_ptr<std::optional<ZelvaneZ7PackAssignments>> assignments_ =
      std::make_shared<std::optional<ZelvaneZ7PackAssignments>>(ZelvaneZ7PackAssignments{});
  // Shared rather than plain integers, so that all servers built during one test add to the same
  // counts.
  std::shared_ptr<int> assignmentFetches_ = std::make_shared<int>(0);
  std::shared_ptr<int> materialReads_ = std::make_shared<int>(0);
};

// The damaged escrow comes first in the receipts, so the key can be restored only if the failure
// of one escrow moves the search on to the next receipt with the same key id.
TEST_F(RecoveryTest, AKeyIsRestoredFromItsSecondEscrowWhenTheFirstIsTampered) {
  storeOwnerKey();
  VaultLocalPackageKey key = packKey(0x30);
  std::string good = sealEscrow(key, "asset-1", reference('1'));
  std::string tampered = sealEscrow(key, "asset-1", reference('2'));
  // Swaps in a different letter whatever was there: 'A' becomes 'B' and anything else becomes 'A'.
  // The text stays valid base64url, so the damage has to be noticed in the content and not in the
  // decoding. The blob must be longer than 200 characters.
  tampered[200] = tampered[200] == 'A' ? 'B' : 'A';
  const std::vector<EncryptedPackageReceipt> receipts = {receipt(key.keyId(), "asset-1", reference('2'), tampered),
                                                         receipt(key.keyId(), "asset-1", reference('1'), good)};
  int guards = 0;
  const Z7RecoveryGuard guard = [&guards] { ++guards; };
  const Z7PackageKeyRestoreReport report =
      runToCompletion(service().restoreWithStoredOwnerKey(receipts, guard, "token", kUser));
  // One unusable escrow does not count as an unavailable source, so both flags stay false.
  EXPECT_EQ(report, (Z7PackageKeyRestoreReport{.assignmentsUnavailable = false, .ownerKeyUnavailable = false}));
  EXPECT_TRUE(readable(key.keyId()));
  // A bound instead of an exact count: the guard has to run repeatedly between steps, but the
  // precise number of steps is left open.
  EXPECT_GT(guards, 4);
  // Two receipts still cost a single read of the server's owner key material.
  EXPECT_EQ(*materialReads_, 1);
}

// Three keys cover three situations: one with an escrow, one found only in an owner pack, and one
// that is in a pack but named by no receipt.
TEST_F(RecoveryTest, OwnerPacksRestoreWhatNoEscrowCovers) {
  storeOwnerKey();
  VaultLocalPackageKey escrowed = packKey(0x30);
  VaultLocalPackageKey packed = packKey(0x50);
  VaultLocalPackageKey unrelated = packKey(0x70);
  assignments_->emplace();
  (*assignments_)->assignments = {assignmentOf({&escrowed, &packed}), assignmentOf({&unrelated})};
  // The packed key's receipt says "asset-2" while its pack entry says "asset-pack-1". The key is
  // still restored, so the two are brought together by key id and not by asset reference.
  const std::vector<EncryptedPackageReceipt> receipts = {
      receipt(escrowed.keyId(), "asset-1", reference('1'), sealEscrow(escrowed, "asset-1", reference('1'))),
      receipt(packed.keyId(), "asset-2", reference('3'))};
  const Z7PackageKeyRestoreReport report =
      runToCompletion(service().restoreWithStoredOwnerKey(receipts, {}, "token", kUser));
  EXPECT_FALSE(report.assignmentsUnavailable);
  EXPECT_TRUE(readable(escrowed.keyId()));
  EXPECT_TRUE(readable(packed.keyId()));
  // Only keys that were missing are written.
  EXPECT_FALSE(readable(unrelated.keyId()));
}

// Runs three restores over the same stores, each one adding a piece: no owner key, then an owner
// key without assignments, then a package key that is already readable.
TEST_F(RecoveryTest, TheReportSaysWhichSourceWasUnavailable) {
  VaultLocalPackageKey key = packKey(0x30);
  const std::vector<EncryptedPackageReceipt> receipts = {receipt(key.keyId(), "asset-1", reference('1'))};
  // No stored CURRENT key: nothing is tried.
  EXPECT_EQ(runToCompletion(service().restoreWithStoredOwnerKey(receipts, {}, "token", kUser)),
            (Z7PackageKeyRestoreReport{.assignmentsUnavailable = false, .ownerKeyUnavailable = true}));
  // Assignments that cannot be fetched.
  storeOwnerKey();
  // The receipt carries no escrow, so the owner packs are the last source left and their failure
  // shows up in the report.
  assignments_->reset();
  EXPECT_EQ(runToCompletion(service().restoreWithStoredOwnerKey(receipts, {}, "token", kUser)),
            (Z7PackageKeyRestoreReport{.assignmentsUnavailable = true, .ownerKeyUnavailable = false}));
  EXPECT_FALSE(readable(key.keyId()));
  // Every key readable: no assignments fetched, the owner key still checked.
  runToCompletion(packageKeys_.writeZ7PackageKeyById(key, kUser));
  // The earlier restores already moved the counters, so the checks below compare against these
  // values and not against zero.
  const int fetches = *assignmentFetches_;
  const int reads = *materialReads_;
  // The assignments are still unavailable at this point, so a fetch would have set the first flag;
  // the false value confirms that none was needed.
  EXPECT_EQ(runToCompletion(service().restoreWithStoredOwnerKey(receipts, {}, "token", kUser)),
            (Z7PackageKeyRestoreReport{.assignmentsUnavailable = false, .ownerKeyUnavailable = false}));
  EXPECT_EQ(*assignmentFetches_, fetches);
  EXPECT_EQ(*materialReads_, reads + 1);
}

TEST_F(RecoveryTest, AStoredKeyThatIsNotTheAuthoritysFailsTheRestore) {
  storeOwnerKey();
  // Must happen before service() is called, because the server copies the material when it is
  // built. Only the digest is changed; the public key still belongs to the stored owner key, so
  // the digest alone is enough to reject it.
  material_.rekeyVerifierSha256 = base64UrlEncodeUnpadded(Bytes(32, 9));
  VaultLocalPackageKey key = packKey(0x30);
  try {
    runToCompletion(
        service().restoreWithStoredOwnerKey({receipt(key.keyId(), "asset-1", reference('1'))}, {}, "t", kUser));
    // Reached only if no exception was thrown, which would mean a mismatching owner key had been
    // accepted.
    ADD_FAILURE();
  } catch (const Z7OwnerKeyOrchestrationException& e) {
    EXPECT_EQ(e.text(), "Z7OwnerKeyOrchestrationException: Stored K_owner does not match CURRENT authority.");
  }
}

// The receipt has a good escrow, so the key would be restored if the guard let the run continue.
TEST_F(RecoveryTest, AFailingGuardEndsTheRestore) {
  storeOwnerKey();
  VaultLocalPackageKey key = packKey(0x30);
  const std::vector<EncryptedPackageReceipt> receipts = {
      receipt(key.keyId(), "asset-1", reference('1'), sealEscrow(key, "asset-1", reference('1')))};
  int calls = 0;
  const Z7RecoveryGuard guard = [&calls] {
    // Throws on the third call only. If the exception were swallowed, later calls would pass and
    // the key would be written, so the unreadable key below also shows that the run really
    // stopped.
    if (++calls == 3) throw StateError("superseded");
  };
  EXPECT_THROW(runToCompletion(service().restoreWithStoredOwnerKey(receipts, guard, "token", kUser)), StateError);
  EXPECT_FALSE(readable(key.keyId()));
}

// Of the keys assigned, only the first is in the local store, so packages that use the second one
// are the missing ones.
TEST_F(RecoveryTest, MissingAssignedAssetRefsAreReportedOnce) {
  VaultLocalPackageKey present = packKey(0x30);
  VaultLocalPackageKey absent = packKey(0x50);
  runToCompletion(packageKeys_.writeZ7PackageKeyById(present, kUser));
  storeOwnerKey();
  ZelvaneZ7PackAssignments assignments;
  ZelvaneZ7PackAssignment first = assignmentOf({&present, &absent});
  ZelvaneZ7PackAssignment second = assignmentOf({&absent});
  // This assignment's sole package would be "asset-pack-0", the name the present key has in the
  // first one. Renaming it makes it repeat the reference already missing there, and the set must
  // hold it once.
  second.packages[0].assetRef = "asset-pack-1";
  ZelvaneZ7PackAssignment messages = assignmentOf({&absent, &absent});
  messages.packages[0].assetRef = "";
  messages.packages[1].assetRef = "";
  assignments.assignments = {first, second, messages};
  *assignments_ = assignments;
  // From first comes "asset-pack-1", from second the same value again, and from messages two
  // packages with equal references, which leaves two elements.
  EXPECT_EQ(runToCompletion(service().missingAssignedPackageAssetRefs("token", kUser)),
            (std::set<std::string>{"", "asset-pack-1"}));
  // Unavailable assignments give an empty set and no exception, so an empty answer alone does not
  // prove that nothing is missing.
  assignments_->reset();
  EXPECT_TRUE(runToCompletion(service().missingAssignedPackageAssetRefs("token", kUser)).empty());
}

// Table of inputs and the resulting reason. Except for the legacy row, each row departs from the
// "sealed" row in one condition, so the reason can be traced to that condition.
TEST_F(RecoveryTest, UploadEscrowReasons) {
  VaultLocalPackageKey key = packKey(0x30);
  runToCompletion(packageKeys_.writeZ7PackageKeyById(key, kUser));
  int seals = 0;
  struct Case {
    const char* name;
    std::string keyId;
    // A value of blanks only counts as missing, as the "no asset" row expects.
    std::optional<std::string> assetRef;
    std::string deviceId;
    bool ownerKeyStored;
    // With 4, the first three calls pass and the fourth and later ones throw, which lets the
    // session end after work has begun.
    int failSealAt;  // the session-seal calls fail from the n-th on; 0 never
    bool ownerAbsent;
    std::string expected;
  };
  // The legacy row sets both the session failure and the absent owner and still expects "none", so
  // that key id must be turned away before either callback runs.
  const std::vector<Case> cases = {
      {"legacy key", "z1.kvault.v1.abc", std::nullopt, kDevice, false, 1, true, "none"},
      {"no asset", key.keyId(), std::string("  "), kDevice, true, 0, false, "asset_ref_missing"},
      {"key not here", packKey(0x60).keyId(), std::string("asset-1"), kDevice, true, 0, false,
       "package_key_unavailable"},
      {"bad device", key.keyId(), std::string("asset-1"), "not-a-device", true, 0, false, "escrow_binding_invalid"},
      {"no owner key", key.keyId(), std::string("asset-1"), kDevice, false, 0, false, "owner_key_unavailable"},
      {"session gone at first seal", key.keyId(), std::string("asset-1"), kDevice, true, 1, false,
       "session_unavailable"},
      {"session gone while sealing", key.keyId(), std::string("asset-1"), kDevice, true, 4, false,
       "session_unavailable"},
      {"owner absent", key.keyId(), std::string("asset-1"), kDevice, true, 0, true, "owner_absent"},
      {"sealed", key.keyId(), std::string("asset-1"), kDevice, true, 0, false, "escrow"},
  };
  bool stored = false;
  for (const Case& c : cases) {
    if (c.ownerKeyStored && !stored) {
      storeOwnerKey();
      stored = true;
    }
    if (!c.ownerKeyStored && stored) continue;  // the store keeps its key; cases without one run first
    // The counter restarts for each case, since both the failure threshold and the zero check
    // after the call refer to a single resolution.
    seals = 0;
    const int failAt = c.failSealAt;
    const bool absent = c.ownerAbsent;
    Z7OwnerKeyEscrowUpload upload{.assetRef = c.assetRef,
                                  .contentIdentity = std::nullopt,
                                  .deviceId = c.deviceId,
                                  .packageKeyId = c.keyId,
                                  .packageRef = reference('1'),
                                  .requireSessionSeal =
                                      [&seals, failAt] {
                                        // Once stale, the session stays stale.
                                        if (++seals >= failAt && failAt > 0) {
                                          throw ZelvaneOwnerKeyEscrowUnavailableException("session_unavailable");
                                        }
                                      },
                                  .requireOwnerPresent =
                                      [absent] {
                                        if (absent) throw ZelvaneOwnerKeyEscrowUnavailableException("owner_absent");
                                      },
                                  .sessionToken = "token",
                                  .userId = kUser};
    EXPECT_EQ(reasonOf(service().resolveOwnerKeyEscrowForUpload(upload)), c.expected) << c.name;
    if (c.expected == "none") {
      // Confirms that the empty result came without a single session check.
      EXPECT_EQ(seals, 0);
    }
  }
}

// Seals through the resolvers and opens the result with an opener derived from the same user and
// owner key, which shows the stored owner key is the one used for sealing.
TEST_F(RecoveryTest, TheResolversSealEscrowsThatThisDeviceOpens) {
  storeOwnerKey();
  VaultLocalPackageKey key = packKey(0x30);
  runToCompletion(packageKeys_.writeZ7PackageKeyById(key, kUser));
  Z7PackageKeyRecoveryService recovery = service();
  // Both callbacks return without throwing, so neither can stop the resolution.
  Z7OwnerKeyEscrowResolvers resolvers(
      recovery, kDevice, [] {}, [] {});
  const std::optional<EncryptedPackageOwnerKeyEscrow> escrow = runToCompletion(resolvers.resolveOwnerKeyEscrow(
      ZelvaneOwnerKeyEscrowRequest{kUser, key.keyId(), reference('1'), "asset-1", "token"}));
  ASSERT_TRUE(escrow.has_value());
  auto opener = runToCompletion(Z7PackageKeyEscrowOpener::derive(kUser, *ownerKey_));
  // The binding repeats the references from the request. The expected key id is passed as well,
  // and the bytes are then compared with the original key.
  VaultLocalPackageKey opened = runToCompletion(opener->open(
      escrow->blobBase64Url(),
      Z7PackageKeyEscrowBinding{
          .assetRef = std::string("asset-1"), .contentIdentity = std::nullopt, .packageRef = reference('1')},
      key.keyId()));
  EXPECT_EQ(opened.copyBytes(), key.copyBytes());

  // A message is bound by its identity where a package has an asset reference. Here only the
  // presence of an escrow is checked, not its opening.
  const BeneficiaryMessageIdentity identity(
      {.ownerId = kUser, .beneficiaryId = kBeneficiary, .messageId = kPack, .revision = 1});
  ZelvaneMessageOwnerKeyEscrowRequest message{kUser, key.keyId(), reference('1'), identity, "token"};
  EXPECT_TRUE(runToCompletion(resolvers.resolveMessageOwnerKeyEscrow(message)).has_value());
}

}  // namespace
}  // namespace zelvane
