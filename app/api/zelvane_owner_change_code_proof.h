// The owner's answer to an owner-change code challenge, carried by changes
// that could redirect what beneficiaries receive.
#pragma once

#include <string>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneOwnerChangeCodeProof {
  std::string challengeId;
  std::string code;

  // {"challenge_id": ..., "code": ...}
  Json toJson() const;
  // "ZelvaneOwnerChangeCodeProof(challengeId: <id>, code: <redacted>)": the code is never shown.
  std::string text() const;

  bool operator==(const ZelvaneOwnerChangeCodeProof&) const = default;
};

}  // namespace zelvane
