// What an assistant controller runs over in tests, on one virtual scheduler:
// the scripted gateway, the cleanup coordinator over it, the monotonic clock,
// request ids and scripted voice transports.
#pragma once

#include "app/assistant/account_assistant_cleanup_coordinator.h"
#include "app/assistant/account_assistant_controller.h"
#include "app/assistant/account_assistant_gateway_fake.h"
#include "app/assistant/account_voice_transport_fake.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"

namespace zelvane {

struct FakeAccountAssistantControllerRig {
  VirtualScheduler scheduler;
  FakeAccountAssistantGateway gateway{scheduler};
  AccountAssistantCleanupCoordinator cleanup{gateway, scheduler};
  VirtualAccountMonotonicClock clock{scheduler};
  SystemSecureRandom random;
  FakeAccountVoiceTransports voices{scheduler};

  AccountAssistantControllerServices services() {
    return AccountAssistantControllerServices{&scheduler, &clock, &random, voices.factory()};
  }
};

}  // namespace zelvane
