/*
 * Exercises the Key Authority client over real loopback sockets and checks both what goes on the
 * wire and how answers surface. The fixture joins the harness's signer and receipt key to a
 * transport that swaps the request URL for the local server's. Each test installs the server's
 * answer first, sends one post, then inspects the recorded request or the outcome. Redirect and
 * conflict answers come back from the send as ordinary responses and become exceptions only when
 * decoded. The stall test puts the HTTP client on a virtual scheduler, so the limit is reached
 * without waiting it out.
 */
#include "app/key_authority/client/key_authority_transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include "app/core/async/scheduler.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/loopback_http_server.h"

namespace zelvane {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The HTTP transport, aimed at the loopback server instead of the Key
// Authority's host (the client itself only takes https endpoints).
class LoopbackKeyAuthorityTransport final : public KeyAuthorityTransport {
 public:
  LoopbackKeyAuthorityTransport(HttpClient& http, std::string origin) : http_(http), origin_(std::move(origin)) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    // Only the URL is replaced; the headers and body the client prepared pass through untouched,
    // so the tests see what the client really built.
    request.url = origin_ + "/functions/v1/key-authority";
    co_return co_await http_.post(std::move(request));
  }

 private:
  HttpKeyAuthorityTransport http_;
  std::string origin_;
};

// Member order matters: http refers to a scheduler, transport to http and client to transport.
// Members are destroyed in reverse, so the client goes before what it refers to.
struct TransportFixture : ::testing::Test {
  explicit TransportFixture(bool onVirtualTime = false)
      : http(onVirtualTime ? static_cast<Scheduler&>(virtualTime) : real), transport(http, server.origin()) {
    // The client reads time from the harness clock, while http runs on real or virtualTime, so
    // advancing virtualTime does not move the client's clock.
    client = std::make_unique<KeyAuthorityClient>(kFakeKeyAuthorityEndpoint, transport, *h.signer, h.receiptKey,
                                                  h.receiptKey, h.scheduler.clock());
    // Milliseconds become microseconds: 1500 ms is passed as 1500000.
    h.scheduler.clock().set(UtcInstant::fromMicroseconds(QDateTime::currentMSecsSinceEpoch() * 1000));
  }
  // Builds equal values on every call, which lets tests compare a recorded request with a fresh
  // post().
  KeyAuthorityCanonicalPost post() const {
    KeyAuthorityCanonicalPost p;
    p.action = "advance_candidate";
    p.bearerToken = kKaBearer;
    p.body = bytesOf(R"({"version":"z7-key-authority-v1"})");
    p.bodySha256 = base64UrlEncodeUnpadded(sha256(p.body));
    p.clientInstallId = kKaInstallId;
    p.deviceId = kKaDeviceId;
    p.deviceGeneration = kKaDeviceGeneration;
    p.idempotencyKey = kKaIdempotencyKey;
    p.operationId = kKaOperationId;
    p.ownerId = kKaOwnerId;
    p.purpose = KeyAuthorityPurpose::candidateLifecycle;
    return p;
  }
  KeyAuthorityTransportResponse send() { return runToCompletion(client->postCanonicalBody(post(), {}), 20s); }

  KeyAuthorityHarness h;
  LoopbackHttpServer server;
  RealScheduler real;
  VirtualScheduler virtualTime;
  QtHttpClient http;
  LoopbackKeyAuthorityTransport transport;
  std::unique_ptr<KeyAuthorityClient> client;
};

TEST_F(TransportFixture, TheProofHeadersArriveInOrderWithTheExactBody) {
  server.setFallback(
      [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "{}", "application/json"); });
  const auto response = send();
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_TRUE(decodeKeyAuthoritySuccessfulResponse(response).empty());
  ASSERT_EQ(server.requests().size(), 1u);
  const auto& request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/functions/v1/key-authority");
  EXPECT_EQ(request.body, post().body);
  const std::vector<std::string> ours = {"accept",
                                         "authorization",
                                         "content-type",
                                         "x-zelvane-proof-version",
                                         "x-zelvane-proof-algorithm",
                                         "x-zelvane-proof-key-id",
                                         "x-zelvane-proof-generation",
                                         "x-zelvane-proof-created-at",
                                         "x-zelvane-proof-nonce",
                                         "x-zelvane-proof-body-sha256",
                                         "x-zelvane-proof-signature"};
  std::vector<std::string> received;
  // Header names are case-insensitive, so they are lowered before matching. Headers outside the
  // list are skipped; comparing the whole vector then catches a missing, repeated or reordered
  // one.
  for (const auto& name : request.headerNames()) {
    const auto lower = QString::fromStdString(name).toLower().toStdString();
    if (std::find(ours.begin(), ours.end(), lower) != ours.end()) received.push_back(lower);
  }
  EXPECT_EQ(received, ours);
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKaBearer);
  EXPECT_EQ(request.header("x-zelvane-proof-body-sha256"), post().bodySha256);
}

TEST_F(TransportFixture, ARedirectIsAnAnswerAndIsNotFollowed) {
  // If the client followed this, the second request would reach the same server and the count
  // below would be 2.
  server.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::redirect(307, "/elsewhere"); });
  const auto response = send();
  EXPECT_EQ(response.statusCode, 307);
  EXPECT_EQ(server.requests().size(), 1u);
  try {
    decodeKeyAuthoritySuccessfulResponse(response);
    // Reached only if decoding returns instead of throwing.
    ADD_FAILURE() << "decoded";
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_EQ(error.statusCode(), 307);
  }
}

TEST_F(TransportFixture, AConflictBodyGivesStatusAndCode) {
  server.setFallback([](const LoopbackHttpRequest&) {
    return LoopbackHttpResponse::text(409, R"({"error":"key_authority_conflict"})", "application/json");
  });
  const auto response = send();
  try {
    decodeKeyAuthoritySuccessfulResponse(response);
    ADD_FAILURE() << "decoded";
  } catch (const KeyAuthorityTransportException& error) {
    EXPECT_EQ(error.statusCode(), 409);
    EXPECT_EQ(error.errorCode(), "key_authority_conflict");
    EXPECT_TRUE(error.isConflict());
  }
}

struct StalledTransportFixture : TransportFixture {
  StalledTransportFixture() : TransportFixture(true) {}
};

// Real sockets, virtual time for the post limit.
TEST_F(StalledTransportFixture, AStalledServerEndsAtThePostLimitWithoutStatus) {
  server.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::stalled(); });
  // Starts the post without blocking, so the test can pump events and move virtual time itself.
  auto outcome = observe(client->postCanonicalBody(post(), {}));
  QElapsedTimer waited;
  waited.start();
  // The request must have arrived before time moves; the 10 s bound is real time and only stops a
  // hang.
  while (server.requests().empty() && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_EQ(server.requests().size(), 1u);
  // 59 s must leave the post pending and one more second must end it, which pins the limit at 60
  // s. Pumping events in between lets an early completion show itself.
  virtualTime.advanceBy(59s);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(outcome->done);
  virtualTime.advanceBy(1s);
  waited.restart();
  while (!outcome->done && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(outcome->done);
  try {
    std::rethrow_exception(outcome->error);
  } catch (const KeyAuthorityTransportException& error) {
    // No answer arrived, so there is neither a status nor an error code to report.
    EXPECT_FALSE(error.statusCode());
    EXPECT_FALSE(error.errorCode());
  }
}

}  // namespace
}  // namespace zelvane
