/*
 * Joins a real API client to scripted answers, with a device key bound first so that it can sign.
 */
#include "tests/support/scripted_api_client.h"

#include <string>

namespace zelvane::test {

ScriptedApiClient::ScriptedApiClient(VirtualScheduler& scheduler)
    : server(std::make_shared<ScriptedHostedAuthService>(scheduler)) {
  keys->installBoundKey("11111111-1111-4111-8111-111111111111", Bytes(32, 0x42), "33333333-3333-4333-8333-333333333333",
                        1, "22222222-2222-4222-8222-222222222222");
  ZelvaneApiClient::Dependencies dependencies;
  dependencies.deviceSigningKeyStore = keys;
  dependencies.httpClient = server;
  dependencies.config = ZelvaneApiConfig::fromSetting("https://api.zelvane.test/");
  dependencies.clientHeaderValue = std::string("windows/0.1.0+920");
  // The deleter does nothing because the scheduler owns the clock, so the scheduler must outlive
  // this client.
  dependencies.clock = std::shared_ptr<const Clock>(&scheduler.clock(), [](const Clock*) {});
  api = std::make_unique<ZelvaneApiClient>(std::move(dependencies));
}

}  // namespace zelvane::test
