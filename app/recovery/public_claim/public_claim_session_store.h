// Where a claim page would find the claim session handed to its window. No
// claim session is ever loaded into or received by this app, so the store
// holds none: a handoff yields nothing and nothing is cleared.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

namespace zelvane {

// A claim session handed over to this window.
struct PublicClaimBrowserSession {
  std::string claimSessionId;
};

// The claim session handed over to this window: always none here.
QCoro::Task<std::optional<PublicClaimBrowserSession>> receivePublicClaimHandoff();

// Clears the stored claim session; false, as none is stored.
bool clearPublicClaimSession();

}  // namespace zelvane
