/*
 * Reads two Key Authority records of one user with authenticated GET requests and returns each
 * only after its fromJson has accepted the answer.
 */
#include "app/api/owner_key/zelvane_key_protocol_endpoints.h"

#include "app/core/canonical_encoding.h"

namespace zelvane {

QCoro::Task<ZelvaneZ7RuntimeReadback> ZelvaneKeyProtocolEndpoints::getZ7RuntimeReadback(std::string sessionToken,
                                                                                        std::string userId) const {
  // The id is joined into the path as it stands, so this check must come first; it stops a value
  // such as "../admin".
  requireCanonicalZelvaneUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = "/v1/users/" + userId + "/key-authority/runtime";
  Json answer = co_await requests.getJson(path, sessionToken);
  co_return ZelvaneZ7RuntimeReadback::fromJson(answer);
}

QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> ZelvaneKeyProtocolEndpoints::getZ7CurrentOwnerKeyMaterial(
    std::string sessionToken, std::string userId) const {
  requireCanonicalZelvaneUuid(userId, "userId");
  const ZelvaneApiRequests requests = apiRequests();
  const std::string path = "/v1/users/" + userId + "/key-authority/current-material";
  Json answer = co_await requests.getJson(path, sessionToken);
  // The owner the wrapper must name comes from the caller, not from the answer.
  co_return ZelvaneZ7CurrentOwnerKeyMaterial::fromJson(answer, userId);
}

}  // namespace zelvane
