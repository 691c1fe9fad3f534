// The device's signature of a Key Authority challenge through the app server,
// with the challenge-signature diagnostics of the sign-in flow around it.
#pragma once

#include <memory>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {

class Z7KeyAuthorityAppServer;

// Emits the start diagnostic, asks the server to sign, and emits success or
// the failure (a configuration failure under its own category) before
// passing the failure on unchanged.
QCoro::Task<std::string> signZ7KeyAuthorityChallenge(std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                                     ZelvaneAuthFlowObservationPtr observation,
                                                     ZelvaneDeviceAuthorizationChallenge challenge, std::string userId);

}  // namespace zelvane
