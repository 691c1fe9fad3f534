/*
 * Works from a single read of the server's beneficiaries and sends at most one update. The same
 * list first tells whether the asset is already allocated and then supplies the record to extend,
 * so the update builds on the server's allocations and not on the view model's. An exception from
 * the read or the write is kept by the outer catch, logged by type and turned into failed.
 */
#include "app/vault/form/asset_beneficiary_assignment.h"

#include <exception>
#include <optional>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/errors.h"
#include "app/vault/form/asset_form_failure_type.h"

namespace zelvane {
namespace {

std::string trimmedId(const Beneficiary& beneficiary) {
  return beneficiary.beneficiaryId ? trimZelvaneText(*beneficiary.beneficiaryId) : std::string();
}

// Changes only A to Z, so "AB-12" becomes "ab-12" and bytes outside ASCII stay as they are.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

QCoro::Task<AssetBeneficiaryAssignmentOutcome> assignCreatedAssetToBeneficiary(
    const ZelvaneApiClient& apiClient, VaultWriteModel& model, std::string assetRef, std::string title,
    std::string beneficiaryId, ZelvaneRuntimeSession session, AssetFormLog log) {
  std::exception_ptr failure;
  try {
    const std::vector<Beneficiary> server =
        co_await apiClient.listBeneficiaries(session.sessionToken(), session.userId());
    const std::string key = lowerAscii(assetRef);
    bool held = false;
    bool heldByOther = false;
    for (const Beneficiary& beneficiary : server) {
      bool holds = false;
      for (const BeneficiaryAssetAllocation& allocation : beneficiary.allocations) {
        if (allocation.normalizedAssetKey() == key) holds = true;
      }
      if (!holds) continue;
      held = true;
      // The chosen id is compared as given, so the caller must pass it already trimmed. One other
      // holder is enough for a conflict, even when the chosen beneficiary holds the asset too.
      if (trimmedId(beneficiary) != beneficiaryId) heldByOther = true;
    }
    if (held) {
      co_return heldByOther ? AssetBeneficiaryAssignmentOutcome::conflict
                            : AssetBeneficiaryAssignmentOutcome::alreadyAssigned;
    }
    std::optional<Beneficiary> target;
    for (const Beneficiary& beneficiary : server) {
      if (trimmedId(beneficiary) == beneficiaryId) {
        target = beneficiary;
        break;
      }
    }
    if (!target) co_return AssetBeneficiaryAssignmentOutcome::failed;
    std::vector<BeneficiaryAssetAllocation> allocations = target->allocations;
    // Appended to a copy of the server's list, so the update carries the beneficiary's other
    // allocations as well.
    allocations.push_back(BeneficiaryAssetAllocation{.assetName = title, .percent = 100, .assetRef = assetRef});
    BeneficiaryChanges changes;
    changes.allocations = std::move(allocations);
    Beneficiary updated = target->copyWith(changes);
    const Beneficiary answer = co_await apiClient.updateBeneficiary(std::move(updated), beneficiaryId,
                                                                    session.sessionToken(), session.userId());
    // The server has accepted the update by now, so a StateError from the model is only logged and
    // the outcome stays assigned.
    try {
      model.updateBeneficiary(answer);
    } catch (const StateError&) {
      if (log)
        log("Zelvane asset beneficiary local update skipped type=" + assetFormFailureType(std::current_exception()));
    }
    model.noteOwnerVaultChange(true);
    co_return AssetBeneficiaryAssignmentOutcome::assigned;
  } catch (...) {
    failure = std::current_exception();
  }
  if (log) log("Zelvane asset beneficiary assignment failure type=" + assetFormFailureType(failure));
  co_return AssetBeneficiaryAssignmentOutcome::failed;
}

}  // namespace zelvane
