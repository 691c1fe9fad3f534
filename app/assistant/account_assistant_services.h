// The window's assistant services: one authenticated gateway and one cleanup
// coordinator, built by the root right after the session lifecycle
// controller and kept for the life of the window, and the way the assistant
// button makes a controller each time the panel opens.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "app/assistant/account_assistant_cleanup_coordinator.h"
#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/account_assistant_gateway.h"

namespace zelvane {

class AccountAssistantServices {
 public:
  // Every reference outlives the services (the root's services). Without a
  // voice transport factory the controllers offer text only.
  AccountAssistantServices(const ZelvaneAssistantEndpoints& client,
                           ZelvaneCurrentAppSessionLifecycleController& lifecycle, EnsureAccountSession ensureSession,
                           const Clock& clock, Scheduler& scheduler, SecureRandom& random,
                           AccountVoiceTransportFactory voiceTransports = {});
  AccountAssistantServices(const AccountAssistantServices&) = delete;
  AccountAssistantServices& operator=(const AccountAssistantServices&) = delete;

  AccountAssistantGateway& gateway() { return gateway_; }
  AccountAssistantCleanupCoordinator& cleanup() { return cleanup_; }

  // A controller for one open panel, in the app's language; the caller
  // disposes it when the panel closes.
  std::unique_ptr<AccountAssistantController> makeController(const QString& languageTag, QObject* parent = nullptr);

 private:
  AuthenticatedAccountAssistantGateway gateway_;
  AccountAssistantCleanupCoordinator cleanup_;
  Scheduler& scheduler_;
  SecureRandom& random_;
  AccountVoiceTransportFactory voiceTransports_;
};

}  // namespace zelvane
