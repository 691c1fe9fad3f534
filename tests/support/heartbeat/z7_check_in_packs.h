// The literal beneficiary packs the check-in rigs serve: package n of
// beneficiary b has a key of 32 bytes of seedOf(b, n), a key id derived from
// it, a digest of 32 bytes of its number and a size of 100 + its number; a
// pack's root digest is over the parts' canonical list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/api/packages/zelvane_release_state_endpoints.h"

namespace zelvane::test {

// "<group, 8 digits>-0000-4000-8000-<n, 12 digits>", a canonical UUID.
std::string z7CheckInUuid(int group, int n);
// The package key's fill byte.
std::uint8_t z7CheckInKeySeed(int beneficiary, int package);
ZelvaneZ7PackAssignmentPackage z7CheckInPackage(int beneficiary, int package);
// The durability mark's reference of a package: marks are matched by key id,
// digest and size; a message gets a reference of its own.
std::string z7CheckInMarkReference(const ZelvaneZ7PackAssignmentPackage& package);
ZelvaneZ7PackAssignment z7CheckInAssignment(int beneficiary, std::vector<ZelvaneZ7PackAssignmentPackage> packages);

}  // namespace zelvane::test
