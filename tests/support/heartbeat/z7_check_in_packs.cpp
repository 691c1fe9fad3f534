/*
 * Makes literal check-in packs from two small numbers, with no randomness, so the rig and its
 * tests can compute the same ids, keys and digests separately. A package is built first, then a
 * beneficiary's packages are gathered into an assignment whose root digest and size come from
 * them.
 */
#include "tests/support/heartbeat/z7_check_in_packs.h"

#include <cstdio>

#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane::test {

std::string z7CheckInUuid(int group, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", group, n);
  return text;
}

// Seeds are distinct while a beneficiary has at most 8 packages: (1, 1) gives 0x19 and (2, 1)
// gives 0x21, but so would (1, 9).
std::uint8_t z7CheckInKeySeed(int beneficiary, int package) {
  return static_cast<std::uint8_t>(0x10 + beneficiary * 8 + package);
}

ZelvaneZ7PackAssignmentPackage z7CheckInPackage(int beneficiary, int package) {
  const int n = beneficiary * 8 + package;
  ZelvaneZ7PackAssignmentPackage out;
  out.encryptedPackageId = z7CheckInUuid(90, n);
  char hex[12];
  // The mask keeps the number at four hex digits, so the reference ends in exactly 64 characters.
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(n & 0xffff));
  out.assetRef = "z7.vaultpkg.v1." + std::string(60, 'c') + hex;
  out.keyId = z7PackageKeyIdOf(Bytes(32, z7CheckInKeySeed(beneficiary, package)));
  out.ciphertextObjectSha256 = base64UrlEncodeUnpadded(Bytes(32, static_cast<std::uint8_t>(n)));
  out.ciphertextObjectSizeBytes = 100 + n;
  return out;
}

std::string z7CheckInMarkReference(const ZelvaneZ7PackAssignmentPackage& package) {
  return package.assetRef.empty() ? "z7.vaultpkg.v1." + std::string(64, 'd') : package.assetRef;
}

ZelvaneZ7PackAssignment z7CheckInAssignment(int beneficiary, std::vector<ZelvaneZ7PackAssignmentPackage> packages) {
  // The digest covers these exact bytes, so key order and spacing matter; no packages gives "[]"
  // and size 0.
  std::string root = "[";
  std::int64_t total = 0;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i > 0) root += ",";
    root += "{\"part_ordinal\":" + std::to_string(i + 1) + ",\"object_digest\":\"" +
            packages[i].ciphertextObjectSha256 +
            "\",\"byte_size\":" + std::to_string(packages[i].ciphertextObjectSizeBytes) + "}";
    total += packages[i].ciphertextObjectSizeBytes;
  }
  ZelvaneZ7PackAssignment assignment;
  assignment.beneficiaryId = z7CheckInUuid(10, beneficiary);
  assignment.stablePackId = z7CheckInUuid(20, beneficiary);
  assignment.stablePackRootSha256 = zelvaneBodySha256Base64Url(bytesOf(root + "]"));
  assignment.stablePackByteSize = total;
  assignment.packages = std::move(packages);
  return assignment;
}

}  // namespace zelvane::test
