// Scripted endpoints of the fake app server for the owner's key-protocol,
// beneficiary, heartbeat, identity-verification and release-material calls:
// each scripted route answers what the test gives it and keeps every request
// that reached it (after the server's session and proof checks), so a test can
// look at method, raw target, headers and body exactly as the server got them.
//
//   FakeOwnerEndpointHarness h;                         // server, session, client
//   h.routes.answer("GET", "/v1/users/[^/]+/heartbeat", FakeAppServer::json(200, state));
//   runToCompletion(h.client.getUserHeartbeat(h.token, kFakeOwnerUserId));
//   EXPECT_EQ(h.routes.last().target, ...);
//
// The harness's client is a ZelvaneApiClient's request operations behind any
// endpoint group: `Client<ZelvaneHeartbeatEndpoints>`.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/platform/http_client.h"
#include "app/core/async/scheduler.h"
#include "tests/support/fake_app_server.h"

namespace zelvane {

inline constexpr char kFakeOwnerUserId[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
inline constexpr char kFakeOwnerSessionId[] = "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e7d";
inline constexpr char kFakeOwnerDeviceId[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
inline constexpr char kFakeOwnerInstallId[] = "00000000-0000-4000-8000-000000000001";
inline constexpr std::int64_t kFakeOwnerDeviceGeneration = 2;

// One request as the scripted route received it.
struct FakeOwnerRequest {
  std::string method;
  std::string target;  // raw path and query
  std::optional<std::string> authorization;
  std::optional<std::string> stepUpAuthorization;
  std::optional<std::string> contentType;
  std::string body;  // as received
  std::optional<Json> json;
};

class FakeOwnerEndpointRoutes {
 public:
  explicit FakeOwnerEndpointRoutes(FakeAppServer& server) : server_(server) {}

  // Answers `method` on paths matching `pattern` with the queued answers in
  // order; the last one is repeated once the queue is down to one.
  void answer(const std::string& method, const std::string& pattern, LoopbackHttpResponse response) {
    auto queue = std::make_shared<std::deque<LoopbackHttpResponse>>();
    queue->push_back(std::move(response));
    queues_.push_back(queue);
    std::vector<FakeOwnerRequest>* seen = &requests_;
    server_.route(method, pattern, FakeAppServer::Access::session,
                  [queue, seen](const FakeAppServerRequest& request) {
                    FakeOwnerRequest record;
                    record.method = request.http.method;
                    record.target = request.http.target;
                    record.authorization = request.http.header("authorization");
                    record.stepUpAuthorization = request.http.header("x-zelvane-supabase-step-up-authorization");
                    record.contentType = request.http.header("content-type");
                    record.body = textOf(request.http.body);
                    record.json = request.body;
                    seen->push_back(std::move(record));
                    LoopbackHttpResponse next = queue->front();
                    if (queue->size() > 1) queue->pop_front();
                    return next;
                  });
  }
  // Adds answers to the most recently scripted route, given before the repeated last one.
  void thenAnswer(LoopbackHttpResponse response) {
    auto& queue = *queues_.back();
    queue.push_back(std::move(response));
  }

  const std::vector<FakeOwnerRequest>& requests() const { return requests_; }
  const FakeOwnerRequest& last() const { return requests_.back(); }
  std::size_t count() const { return requests_.size(); }

 private:
  FakeAppServer& server_;
  std::vector<std::shared_ptr<std::deque<LoopbackHttpResponse>>> queues_;
  std::vector<FakeOwnerRequest> requests_;
};

// An endpoint group in front of a client's request operations.
template <typename Group>
struct FakeOwnerClient : Group {
  explicit FakeOwnerClient(ZelvaneApiRequests requests) : r(std::move(requests)) {}
  ZelvaneApiRequests r;
  const ZelvaneApiRequests& apiRequests() const override { return r; }
};

// The fake server with a device-bound session of the owner, a device key
// bound to it, and a client pointed at the server. The clock is shared by the
// client and the server (proof times); it starts at the current time.
struct FakeOwnerEndpointHarness {
  FakeOwnerEndpointHarness()
      : clock(std::make_shared<FakeClock>(SystemClock().now())),
        server(*clock),
        api(dependencies()),
        routes(server) {
    publicKey = keys->installBoundKey(kFakeOwnerUserId, Bytes(32, 0x42), kFakeOwnerDeviceId,
                                      kFakeOwnerDeviceGeneration, kFakeOwnerSessionId, kFakeOwnerInstallId);
    token = server.issueSession(kFakeOwnerUserId, kFakeOwnerSessionId, kFakeOwnerDeviceId,
                                kFakeOwnerDeviceGeneration, publicKey);
  }

  ZelvaneApiClient::Dependencies dependencies() {
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = std::make_shared<QtHttpClient>(scheduler);
    d.config = ZelvaneApiConfig::fromSetting(server.baseUrl() + "/");
    d.clientHeaderValue = std::string("windows/0.1.0+920");
    d.updateGate = &gate;
    d.clock = clock;
    return d;
  }

  template <typename Group>
  FakeOwnerClient<Group> client() const {
    return FakeOwnerClient<Group>(api.requests());
  }

  // Whether the last request the server saw carried a proof that held.
  bool lastProofVerified() const { return !server.records().empty() && server.records().back().proofVerified; }

  RealScheduler scheduler;
  std::shared_ptr<FakeClock> clock;
  FakeAppServer server;
  std::shared_ptr<FakeDeviceSigningKeyStore> keys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient api;
  FakeOwnerEndpointRoutes routes;
  std::string publicKey;
  std::string token;
};

}  // namespace zelvane
