// The key protocol's two readbacks on the app's server: the account's runtime
// state with its receipt verification key, and the CURRENT owner-key material.
// Both answers are checked strictly here, before any other part acts on them.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"

namespace zelvane {

class ZelvaneKeyProtocolEndpoints {
 public:
  // GET /v1/users/{user}/key-authority/runtime. The user id must be a
  // canonical UUID ("userId"), checked before anything is sent.
  QCoro::Task<ZelvaneZ7RuntimeReadback> getZ7RuntimeReadback(std::string sessionToken, std::string userId) const;

  // GET /v1/users/{user}/key-authority/current-material, read with the user
  // id as the expected owner of the wrapper.
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string sessionToken,
                                                                             std::string userId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneKeyProtocolEndpoints() = default;
};

}  // namespace zelvane
