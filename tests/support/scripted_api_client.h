// The real API client for root tests on virtual time whose transport answers
// with the test's own literal lines (ScriptedHostedAuthService), with the
// device key of the lease rig's account A bound, so signed requests go out.
#pragma once

#include <memory>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/scheduler_fake.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane::test {

struct ScriptedApiClient {
  explicit ScriptedApiClient(VirtualScheduler& scheduler);

  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  std::shared_ptr<ScriptedHostedAuthService> server;
  std::unique_ptr<ZelvaneApiClient> api;
};

}  // namespace zelvane::test
