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
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {

inline constexpr const char* kFakeOwnerUserId = kApiTestUserId;
inline constexpr const char* kFakeOwnerSessionId = kApiTestSessionId;
inline constexpr const char* kFakeOwnerDeviceId = kApiTestDeviceId;
inline constexpr const char* kFakeOwnerInstallId = kApiTestInstallId;
inline constexpr std::int64_t kFakeOwnerDeviceGeneration = kApiTestDeviceGeneration;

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
    server_.route(method, pattern, FakeAppServer::Access::session, [queue, seen](const FakeAppServerRequest& request) {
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

// The shared API harness with the owner's session on a FakeClock (shared by
// the client and the server for proof times; it starts at the current time),
// plus the scripted routes.
struct FakeOwnerEndpointHarness : ApiTestHarness {
  FakeOwnerEndpointHarness() : ApiTestHarness(options()), routes(server) {}

  static Options options() {
    Options o;
    o.fakeClock = true;
    return o;
  }

  FakeOwnerEndpointRoutes routes;
};

}  // namespace zelvane
