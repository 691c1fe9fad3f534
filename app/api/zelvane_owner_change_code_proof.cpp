/*
 * Gives the proof two forms: toJson carries the code for the request, while text leaves it out for
 * display.
 */
#include "app/api/zelvane_owner_change_code_proof.h"

namespace zelvane {

Json ZelvaneOwnerChangeCodeProof::toJson() const {
  Json json = Json::object();
  json["challenge_id"] = challengeId;
  json["code"] = code;
  return json;
}

std::string ZelvaneOwnerChangeCodeProof::text() const {
  return "ZelvaneOwnerChangeCodeProof(challengeId: " + challengeId + ", code: <redacted>)";
}

}  // namespace zelvane
