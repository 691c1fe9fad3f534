// The start of an owner-change code: the server e-mails the owner a code that
// a change redirecting what beneficiaries receive must then carry as a
// ZelvaneOwnerChangeCodeProof. Part of ZelvaneApiClient.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_requests.h"

namespace zelvane {

class ZelvaneOwnerChangeEndpoints {
 public:
  // POST /v1/users/{user}/owner-change-codes with the start's JSON (with
  // `newCode`: ask for a fresh code instead of resuming the one sent); 200.
  // The start is checked before anything is sent. A refusal becomes
  // BeneficiaryDeliveryEmailRetainedForReleaseException,
  // BeneficiaryRetainedForReleaseException or
  // ZelvaneOwnerChangeCodeLockedException when it is one of those; every
  // other failure passes unchanged.
  QCoro::Task<ZelvaneOwnerChangeCodeChallenge> startOwnerChangeCode(bool newCode, std::string sessionToken,
                                                                    ZelvaneOwnerChangeCodeStart start,
                                                                    std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneOwnerChangeEndpoints() = default;
};

}  // namespace zelvane
