/*
 * Wires a real client to the fake server over shared keys and, on request, a shared clock. Members
 * are built in the order the class declares them: options and clocks, then the server that reads
 * them, and the client last, because its dependencies need the server's address.
 */
#include "tests/support/api_test_harness.h"

#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/platform/http_client.h"

namespace zelvane {

ApiTestHarness::ApiTestHarness() : ApiTestHarness(Options{}) {}

ApiTestHarness::ApiTestHarness(Options options)
    : options_(std::move(options)),
      clock(options_.fakeClock ? std::make_shared<FakeClock>(SystemClock().now()) : nullptr),
      server(serverClock()),
      client(dependencies()) {
  // Installed first, because the session is issued for the public key this returns.
  publicKey = keys->installBoundKey(options_.userId, options_.keySeed, options_.deviceId, options_.deviceGeneration,
                                    options_.sessionId, options_.clientInstallId);
  token =
      server.issueSession(options_.userId, options_.sessionId, options_.deviceId, options_.deviceGeneration, publicKey);
}

const Clock& ApiTestHarness::serverClock() {
  // The same object the client gets, so moving it moves both sides.
  if (clock) return *clock;
  return systemClock_;
}

ZelvaneApiClient::Dependencies ApiTestHarness::dependencies() {
  ZelvaneApiClient::Dependencies d;
  d.deviceSigningKeyStore = keys;
  d.httpClient = std::make_shared<QtHttpClient>(scheduler);
  d.config = ZelvaneApiConfig::fromSetting(server.baseUrl() + "/");
  d.clientHeaderValue = std::string(kApiTestClientHeader);
  d.updateGate = &gate;
  if (clock) d.clock = clock;
  d.deviceEnrollmentJournal = options_.deviceEnrollmentJournal;
  return d;
}

const FakeAppServerRecord& ApiTestHarness::lastRecord() const {
  // Calling `back()` on an empty list would be undefined behaviour.
  if (server.records().empty()) throw StateError("The fake app server has received no request.");
  return server.records().back();
}

}  // namespace zelvane
