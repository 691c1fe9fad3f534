// The server's form of a beneficiary and the app's `Beneficiary` record: the
// server keeps plain contact data with allocations in basis points, the app
// whole per cents per asset.
#pragma once

#include <cstdint>

#include "app/core/json.h"
#include "app/records/beneficiary.h"

namespace zelvane::api {

// 0 to 10000 basis points as the nearest whole per cent, halves away from
// zero (50 is 1, 149 is 1, 150 is 2). Anything else raises FormatException
// "API response field \"allocation_bps\" is outside 0..10000: <value>".
int basisPointsToPercent(std::int64_t basisPoints);

// 0 to 100 per cent times 100; else ArgumentError("percentage",
// "percentage must be between 0 and 100").
std::int64_t percentToBasisPoints(int percent);

// The allocation's trimmed asset ref when it is present and not blank, else
// the ref made from its asset name (zelvaneAssetRefFromTitle).
std::string beneficiaryAllocationAssetRef(const BeneficiaryAssetAllocation& allocation);

// One beneficiary of a list, create or update answer. Absent "relationship"
// and "personal_message_package_ref" become "", absent "allocations" none;
// each server allocation names its asset by the asset ref.
Beneficiary beneficiaryFromApiJson(const Json& json);

// The body of a create or update: "name", "relationship", "email" (only with
// `includeEmail`), "phone" (each trimmed, the last three only when not blank),
// "allocation_bps" and "allocations" [{"asset_ref", "allocation_bps"}]. The
// id, the message reference and nothing else are left out. ArgumentError
// "name must not be empty" or the percentage error before anything is built.
Json beneficiaryToApiJson(const Beneficiary& beneficiary, bool includeEmail);

}  // namespace zelvane::api
