// The owner's beneficiaries on the app's server: list, create, update and
// delete, translated between the server's form (basis points) and the app's
// `Beneficiary` (whole per cents). Changes the server protects carry an
// owner-change code proof. Local rule violations (blank name, per cent outside
// 0 to 100, blank asset title) fail before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_requests.h"
#include "app/api/packages/zelvane_beneficiary_release_exceptions.h"
#include "app/records/beneficiary.h"

namespace zelvane {

class ZelvaneBeneficiaryEndpoints {
 public:
  // GET /v1/users/{user}/beneficiaries: a JSON array, in the server's order.
  QCoro::Task<std::vector<Beneficiary>> listBeneficiaries(std::string sessionToken, std::string userId) const;

  // POST /v1/users/{user}/beneficiaries (201); the e-mail is sent when present.
  QCoro::Task<Beneficiary> createBeneficiary(Beneficiary beneficiary,
                                             std::optional<ZelvaneOwnerChangeCodeProof> ownerChangeCode,
                                             std::string sessionToken, std::string userId) const;

  // PATCH /v1/users/{user}/beneficiaries/{beneficiary} (200); the e-mail only
  // with `includeDeliveryEmail`. A refused e-mail change of a beneficiary in a
  // started release raises BeneficiaryDeliveryEmailRetainedForReleaseException.
  QCoro::Task<Beneficiary> updateBeneficiary(
      Beneficiary beneficiary, std::string beneficiaryId, std::string sessionToken, std::string userId,
      bool includeDeliveryEmail = false,
      std::optional<ZelvaneOwnerChangeCodeProof> ownerChangeCode = std::nullopt) const;

  // DELETE /v1/users/{user}/beneficiaries/{beneficiary} (204), with the body
  // {"owner_change_code": proof} only when a proof is given. A refused removal
  // of a beneficiary in a started release raises BeneficiaryRetainedForReleaseException.
  QCoro::Task<void> deleteBeneficiary(std::string beneficiaryId,
                                      std::optional<ZelvaneOwnerChangeCodeProof> ownerChangeCode,
                                      std::string sessionToken, std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneBeneficiaryEndpoints() = default;
};

}  // namespace zelvane
