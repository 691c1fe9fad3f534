// Check-in journal records for tests: two children (the first with an asset
// package and a message package), every field literal.
#pragma once

#include <string>
#include <vector>

#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"

namespace zelvane::journal_fixtures {

inline constexpr char kOwner[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
inline constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
inline constexpr char kIdempotencyKey[] = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
// Unpadded base64url of 32 bytes of the value 1 .. 8.
inline const std::vector<std::string> kDigest = {
    "",
    "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE",
    "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI",
    "AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM",
    "BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ",
    "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU",
    "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY",
    "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc",
    "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg",
};
// Each of the three packages in twoChildren takes its own key id, so a mix-up between packages
// shows in a comparison.
inline constexpr char kKeyIdA[] = "z7.kpack.v1.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr char kKeyIdB[] = "z7.kpack.v1.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
inline constexpr char kKeyIdC[] = "z7.kpack.v1.ccccccccccccccccccccccccccccccccccccccccccc";
inline constexpr char kMessageAssetRef[] =
    "message1/55555555-5555-4555-8555-555555555555/16fd2706-8baf-433b-82eb-8c7fada847da";
// base64url of {"kind":"commit","generation":8} and its SHA-256, computed
// apart from this code.
inline constexpr char kCommitBody[] = "eyJraW5kIjoiY29tbWl0IiwiZ2VuZXJhdGlvbiI6OH0";
// Belongs to the exact text of kCommitBody; change one and the other must be computed anew.
inline constexpr char kCommitBodySha256[] = "a9f0zgJTuY5o6ZwpnxbBzvkdoB9ucbm00JMvxVb26k4";

// "cccccccc-cccc-4ccc-8ccc-cccccccccccc" for 'c'.
inline std::string repeatedUuid(char c) {
  // The fixed 4 and 8 keep the version and variant digits valid for a UUID, so only 30 of the 32
  // digits repeat c. Pass a lower-case hex digit to stay within the usual UUID form.
  return std::string(8, c) + "-" + std::string(4, c) + "-4" + std::string(3, c) + "-8" + std::string(3, c) + "-" +
         std::string(12, c);
}

// ids needs at least five characters, one for each id in the order they are set below. firstDigest
// picks six neighbouring digests, firstDigest to firstDigest + 5, so it must lie between 1 and 3
// to stay within the filled entries of kDigest.
inline Z7HeartbeatJournalChild child(const std::string& ids, UtcInstant notBefore,
                                     std::vector<Z7HeartbeatJournalPackage> packages, int firstDigest) {
  Z7HeartbeatJournalChild::Fields f;
  f.childOperationId = repeatedUuid(ids[0]);
  f.childIdempotencyKey = repeatedUuid(ids[1]);
  f.materialId = repeatedUuid(ids[2]);
  f.stablePackId = repeatedUuid(ids[3]);
  f.beneficiaryId = repeatedUuid(ids[4]);
  f.stablePackRootSha256 = kDigest[firstDigest];
  f.stablePackByteSize = 4096;
  f.packEnvelopeContextSha256 = kDigest[firstDigest + 1];
  f.packEnvelopeCiphertextBase64Url = "cGFjay1lbnZlbG9wZQ";
  f.packEnvelopeSha256 = kDigest[firstDigest + 2];
  f.shareBCommitmentSha256 = kDigest[firstDigest + 3];
  f.beneficiaryKeyCommitmentSha256 = kDigest[firstDigest + 4];
  f.materialGeneration = 2;
  f.timeLockRound = 1234567;
  f.timeLockNotBefore = notBefore;
  f.timeLockCiphertextBase64Url = "dGltZS1sb2Nr";
  f.beneficiaryPackWrapContextSha256 = kDigest[firstDigest + 5];
  f.beneficiaryPackWrapCiphertextBase64Url = "d3JhcA";
  f.packages = std::move(packages);
  return Z7HeartbeatJournalChild(std::move(f));
}

// 2027-01-02T03:04:05Z.
inline constexpr std::int64_t kNotBeforeSeconds = 1798859045;

// Builds fresh records on each call, so a test may alter its copy. The id characters 1 to 9 and a
// to d are each used once across both children and their packages, which keeps these ids distinct.
inline std::vector<Z7HeartbeatJournalChild> twoChildren() {
  std::vector<Z7HeartbeatJournalChild> children;
  // The 64-bit constant keeps this product from overflowing an int. This time ends in .678
  // seconds, a whole number of milliseconds. Digests 1 to 6 go to the child, leaving 7 and 8 for
  // its packages.
  children.push_back(child("12345", UtcInstant::fromMicroseconds(kNotBeforeSeconds * 1000000 + 678000),
                           {Z7HeartbeatJournalPackage(repeatedUuid('6'), "asset-1", kKeyIdA, kDigest[7], 1024),
                            Z7HeartbeatJournalPackage(repeatedUuid('7'), kMessageAssetRef, kKeyIdB, kDigest[8], 512)},
                           1));
  // This time ends in .678901 seconds, so cutting it to milliseconds would lose the last 901
  // microseconds. The child takes digests 2 to 7, and its package takes 1.
  children.push_back(child("89abc", UtcInstant::fromMicroseconds(kNotBeforeSeconds * 1000000 + 678901),
                           {Z7HeartbeatJournalPackage(repeatedUuid('d'), "asset-2", kKeyIdC, kDigest[1], 2048)}, 2));
  return children;
}

// The LOCAL_PREPARED plan as the plan factory builds it: no progress time.
inline Z7HeartbeatJournalRecord preparedPlan(const std::string& operationId = kOperation) {
  // Two plans with different operationId arguments still share owner, idempotency key and
  // children. The release generation 8 is one above the expected generation 7 and equals the
  // generation inside kCommitBody.
  Z7HeartbeatJournalRecord::Fields f;
  f.ownerId = kOwner;
  f.operationId = operationId;
  f.idempotencyKey = kIdempotencyKey;
  f.expectedGeneration = 7;
  f.ownerReleaseGeneration = 8;
  f.frequencyDays = 30;
  f.state = Z7HeartbeatJournalState::localPrepared;
  f.children = twoChildren();
  return Z7HeartbeatJournalRecord(std::move(f));
}

}  // namespace zelvane::journal_fixtures
