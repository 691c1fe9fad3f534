/*
 * Translates beneficiaries between the server's JSON and the app's record, in both directions.
 * Reading checks shape and range and raises FormatException; writing checks the app's own values
 * and raises ArgumentError. Both directions share the two per cent conversions, for the
 * beneficiary's total as well as for its allocations. Reading rounds, so 2550 basis points become
 * 26 per cent and are written as 2600.
 */
#include "app/api/packages/zelvane_beneficiary_api_form.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/packages/zelvane_asset_ref.h"
#include "app/core/errors.h"

namespace zelvane::api {
namespace {

BeneficiaryAssetAllocation allocationFromApiJson(const Json& item) {
  if (!item.is_object()) throw FormatException("Beneficiary allocation item must be an object");
  const std::string assetRef = requiredString(item, "asset_ref");
  const int percent = basisPointsToPercent(requiredInt(item, "allocation_bps"));
  // The reference fills both fields. With assetRef set, writing the record back sends the same
  // reference instead of making a slug from the name.
  return BeneficiaryAssetAllocation{.assetName = assetRef, .percent = percent, .assetRef = assetRef};
}

std::vector<BeneficiaryAssetAllocation> allocationsFromApiJson(const Json& json) {
  std::vector<BeneficiaryAssetAllocation> allocations;
  const auto it = json.find("allocations");
  // An explicit null counts as absent; any other value that is not an array is refused below.
  if (it == json.end() || it->is_null()) return allocations;
  if (!it->is_array()) throw FormatException(fieldMessage("allocations", "must be an array"));
  for (const Json& item : *it) allocations.push_back(allocationFromApiJson(item));
  return allocations;
}

// The trimmed text when it is present and not blank.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimZelvaneText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

int basisPointsToPercent(std::int64_t basisPoints) {
  // Checked before the arithmetic, so the addition cannot overflow and the result fits an int.
  if (basisPoints < 0 || basisPoints > 10000) {
    throw FormatException(fieldMessage("allocation_bps", "is outside 0..10000: ") + std::to_string(basisPoints));
  }
  // Adding half a per cent before the integer division rounds: 2550 gives 2600 / 100 = 26, and 49
  // gives 99 / 100 = 0.
  return static_cast<int>((basisPoints + 50) / 100);
}

std::int64_t percentToBasisPoints(int percent) {
  if (percent < 0 || percent > 100) {
    throw ArgumentError("percentage", "percentage must be between 0 and 100", std::to_string(percent));
  }
  return static_cast<std::int64_t>(percent) * 100;
}

std::string beneficiaryAllocationAssetRef(const BeneficiaryAssetAllocation& allocation) {
  // A stored reference wins over the name. The name is looked at only in the fallback, so a blank
  // name raises an error only when there is no usable reference.
  if (std::optional<std::string> ref = nonBlank(allocation.assetRef)) return *ref;
  return zelvaneAssetRefFromTitle(allocation.assetName);
}

Beneficiary beneficiaryFromApiJson(const Json& json) {
  Beneficiary beneficiary;
  beneficiary.beneficiaryId = requiredString(json, "beneficiary_id");
  beneficiary.name = requiredString(json, "name");
  beneficiary.relationship = optionalString(json, "relationship").value_or("");
  beneficiary.allocationPercent = basisPointsToPercent(requiredInt(json, "allocation_bps"));
  beneficiary.email = optionalString(json, "email");
  beneficiary.phone = optionalString(json, "phone");
  beneficiary.allocations = allocationsFromApiJson(json);
  beneficiary.personalMessageEncrypted = optionalString(json, "personal_message_package_ref").value_or("");
  return beneficiary;
}

Json beneficiaryToApiJson(const Beneficiary& beneficiary, bool includeEmail) {
  Json body = Json::object();
  body["name"] = requiredNonEmptyClientString(beneficiary.name, "name");
  if (std::optional<std::string> relationship = nonBlank(beneficiary.relationship))
    body["relationship"] = *relationship;
  // Without the flag the key is missing even when the record holds an address.
  if (includeEmail) {
    if (std::optional<std::string> email = nonBlank(beneficiary.email)) body["email"] = *email;
  }
  if (std::optional<std::string> phone = nonBlank(beneficiary.phone)) body["phone"] = *phone;
  body["allocation_bps"] = percentToBasisPoints(beneficiary.allocationPercent);
  // Written even when there are no allocations, as an empty array.
  Json allocations = Json::array();
  for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
    Json item = Json::object();
    item["asset_ref"] = beneficiaryAllocationAssetRef(allocation);
    item["allocation_bps"] = percentToBasisPoints(allocation.percent);
    allocations.push_back(std::move(item));
  }
  body["allocations"] = std::move(allocations);
  return body;
}

}  // namespace zelvane::api
