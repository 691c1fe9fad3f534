/*
 * Gives a test a client and a fake server that already agree on one signed-in session. The key
 * store and the server are given the same user, session, device and generation, and the server
 * also gets the public key the store returned, so it can check the client's proofs. Tests then
 * script routes and inspect the last request.
 */
#include "tests/support/fake_account_routes.h"

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"

namespace zelvane {

// dependencies() runs in the initializer list and reads scheduler, server, keys and gate, so these
// must stay declared before client.
FakeAccountRoutes::FakeAccountRoutes() : client(dependencies()) {
  const std::string publicKey = keys->installBoundKey(kUser, Bytes(32, 0x42), kDevice, 2, kSession);
  token = server.issueSession(kUser, kSession, kDevice, 2, publicKey);
}

ZelvaneApiClient::Dependencies FakeAccountRoutes::dependencies() {
  ZelvaneApiClient::Dependencies d;
  d.deviceSigningKeyStore = keys;
  d.httpClient = std::make_shared<QtHttpClient>(scheduler);
  d.config = ZelvaneApiConfig::fromSetting(server.baseUrl() + "/");
  d.clientHeaderValue = std::string("windows/0.1.0+920");
  d.updateGate = &gate;
  return d;
}

std::string FakeAccountRoutes::userPath() { return std::string("/v1/users/") + kUser; }

void FakeAccountRoutes::answer(const std::string& method, const std::string& pathPattern,
                               FakeAppServer::Access access, LoopbackHttpResponse response) {
  // The response is captured by value, so it outlives this call and each request gets a fresh
  // copy.
  server.route(method, pathPattern, access,
               [response](const FakeAppServerRequest&) { return response; });
}

void FakeAccountRoutes::answer(const std::string& method, const std::string& pathPattern,
                               FakeAppServer::Access access, FakeAppServer::Handler handler) {
  server.route(method, pathPattern, access, std::move(handler));
}

const FakeAppServerRecord& FakeAccountRoutes::lastRecord() const {
  if (server.records().empty()) throw StateError("The fake app server has received no request.");
  return server.records().back();
}

std::string FakeAccountRoutes::lastBody() const { return textOf(lastRecord().request.body); }

std::string failureTextOf(QCoro::Task<void> task) {
  try {
    runToCompletion(std::move(task));
  } catch (const ZelvaneException& e) {
    return e.text();
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  }
  return "no failure";
}

}  // namespace zelvane
