/*
 * Wires the gateway, the cleanup coordinator and the per-panel controllers together, so that all
 * controllers share one gateway and one coordinator.
 */
#include "app/assistant/account_assistant_services.h"

#include <utility>

#include "app/assistant/account_monotonic_clock.h"

namespace zelvane {

// `gateway_` is declared before `cleanup_` and so is built first and destroyed last; the
// coordinator is built on it, so keep that order.
AccountAssistantServices::AccountAssistantServices(const ZelvaneAssistantEndpoints& client,
                                                   ZelvaneCurrentAppSessionLifecycleController& lifecycle,
                                                   EnsureAccountSession ensureSession, const Clock& clock,
                                                   Scheduler& scheduler, SecureRandom& random,
                                                   AccountVoiceTransportFactory voiceTransports)
    : gateway_(client, AccountAssistantLifecycle::of(lifecycle), std::move(ensureSession), clock),
      cleanup_(gateway_, scheduler),
      scheduler_(scheduler),
      random_(random),
      voiceTransports_(std::move(voiceTransports)) {}

std::unique_ptr<AccountAssistantController> AccountAssistantServices::makeController(const QString& languageTag,
                                                                                     QObject* parent) {
  // `voiceTransports_` is copied into the bundle, so moving the bundle on leaves the factory
  // intact for the next panel.
  AccountAssistantControllerServices services{&scheduler_, &processAccountMonotonicClock(), &random_, voiceTransports_};
  return std::make_unique<AccountAssistantController>(cleanup_, gateway_, languageTag.toStdString(),
                                                      std::move(services), parent);
}

}  // namespace zelvane
