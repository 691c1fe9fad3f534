/*
 * Checks one HTTP contract against two clients, then the real client's behaviour on the wire, then
 * the fake's script. A contract test sees just an HttpHarness: it sets a handler, sends through
 * the harness's client and compares what arrived with what came back. The client's coroutine is
 * run to its end on the calling thread by send, while transportFailureOf turns a raised transport
 * failure into a kind that can be compared. Handlers have to be in place before the request goes
 * out, and arrivals are read after the send has ended.
 */
#include "app/platform/http_client.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/platform/http_client_fake.h"
#include "tests/support/endless_http_server.h"
#include "tests/support/loopback_http_server.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Kind = HttpTransportException::Kind;

// Blocks until the coroutine ends; what it throws comes out here. The 20 s bound lies above the
// longest timeout set on a request passed to this helper (15 s), so the client's own limit is the
// one that ends a slow exchange.
HttpResponse send(HttpClient& client, HttpRequest request) {
  return runToCompletion(client.send(std::move(request)), 20s);
}

// Returns the kind of failure the send raised. Exceptions of other types pass through and fail the
// test. If nothing is thrown, ADD_FAILURE marks the test as failed, so the returned
// connectionFailed is a mere filler and cannot make a comparison with that kind pass unnoticed.
Kind transportFailureOf(HttpClient& client, HttpRequest request) {
  try {
    send(client, std::move(request));
  } catch (const HttpTransportException& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no HttpTransportException";
  return Kind::connectionFailed;
}

// HTTP header names do not depend on case, so a name that arrives in another case still counts as
// the one sent.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The received headers that carry one of the names sent, in received order.
HttpHeaders onlyNamesOf(const HttpHeaders& received, const HttpHeaders& sent) {
  // A real client adds headers of its own, such as Host, which would upset a comparison of whole
  // lists. What is kept retains its received spelling and order, so comparing with `sent` still
  // shows a reordered or altered header. A name listed twice in `sent` would add each match twice,
  // so the cases keep their names distinct.
  HttpHeaders out;
  for (const auto& header : received) {
    for (const auto& wanted : sent) {
      if (equalsIgnoringCase(header.first, wanted.first)) out.push_back(header);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The contract: the real client against the loopback server, and the fake.

class HttpHarness {
 public:
  // Needed because the fixture deletes the harness through a pointer to this base.
  virtual ~HttpHarness() = default;
  // The harness owns the client; the reference is good for as long as the harness lives.
  virtual HttpClient& client() = 0;
  virtual std::string origin() const = 0;
  // From now on every request is answered by `answer`.
  virtual void answerWith(LoopbackHttpServer::Handler answer) = 0;
  // The requests as they arrived.
  virtual std::vector<LoopbackHttpRequest> received() const = 0;
};

class LoopbackHarness final : public HttpHarness {
 public:
  HttpClient& client() override { return client_; }
  std::string origin() const override { return server_.origin(); }
  void answerWith(LoopbackHttpServer::Handler answer) override { server_.setFallback(std::move(answer)); }
  std::vector<LoopbackHttpRequest> received() const override { return server_.requests(); }

 private:
  // Members are built in this order and client_ takes scheduler_ in its initializer, so scheduler_
  // has to stay above it. Teardown runs the other way: server, client, scheduler.
  RealScheduler scheduler_;
  QtHttpClient client_{scheduler_};
  LoopbackHttpServer server_;
};

// Runs the same contract in memory. It leaves the fake's queue empty, so the handler set by
// answerWith gets each request that passes the checks.
class ScriptedHarness final : public HttpHarness {
 public:
  HttpClient& client() override { return client_; }
  // Nothing connects to this origin; it just has to pass the request checks in the fake's send.
  std::string origin() const override { return "https://api.zelvane.test:8443"; }
  void answerWith(LoopbackHttpServer::Handler answer) override {
    // Adapts a handler written for the loopback server to the fake. Status, headers and body are
    // carried over and nothing else, so a contract test cannot use drip, stall or close settings:
    // they would have no effect here.
    client_.setHandler([answer = std::move(answer)](const HttpRequest& request) {
      const LoopbackHttpResponse scripted = answer(toServerView(request));
      HttpResponse response;
      response.statusCode = scripted.statusCode;
      response.headers = scripted.headers;
      response.body = scripted.body;
      return response;
    });
  }
  std::vector<LoopbackHttpRequest> received() const override {
    std::vector<LoopbackHttpRequest> out;
    for (const auto& request : client_.requests()) out.push_back(toServerView(request));
    return out;
  }

 private:
  // Gives the fake's request the shape the server reports, with pathAndQuery as the target. The
  // initializer goes by position, so it depends on the field order of LoopbackHttpRequest. The
  // url, timeout and cap are left out of this view.
  static LoopbackHttpRequest toServerView(const HttpRequest& request) {
    return LoopbackHttpRequest{request.method, request.pathAndQuery, request.headers, request.body};
  }
  ScriptedHttpClient client_;
};

// The parameter picks the client: true for the real one over loopback, false for the fake. Each
// test gets a new harness, so its list of received requests starts empty.
class HttpClientContractTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      harness_ = std::make_unique<LoopbackHarness>();
    } else {
      harness_ = std::make_unique<ScriptedHarness>();
    }
  }
  // Needs harness_, so it can be called from SetUp's end onwards. Headers, body, timeout and cap
  // keep their defaults until the test changes them.
  HttpRequest request(std::string method, std::string pathAndQuery) const {
    HttpRequest out;
    out.method = std::move(method);
    out.url = harness_->origin();
    out.pathAndQuery = std::move(pathAndQuery);
    return out;
  }
  std::unique_ptr<HttpHarness> harness_;
};

TEST_P(HttpClientContractTest, SendsTheRequestAsGivenAndReturnsTheAnswerAsReceived) {
  struct Case {
    std::string name;
    std::string method;
    std::string pathAndQuery;
    HttpHeaders headers;
    std::string body;
  };
  // The first query has names out of order, a repeated name, an empty name and a flag without '='.
  // A client that parsed and rebuilt it would be likely to change one of these. The binary body is
  // given its length, 5, because a plain literal would end at its leading NUL.
  const std::vector<Case> cases = {
      {"GET with escapes and an unusual query order",
       "GET",
       "/v1/items/a%2Fb%20c?z=%2B+1&a=2&a=1&=empty&flag&x=%7B%22k%22%7D",
       {{"Zeta", "1"}, {"Authorization", "Bearer abc.def"}, {"Alpha", "2"}},
       ""},
      {"POST with a JSON body",
       "POST",
       "/v1/things",
       {{"Content-Type", "application/json"}, {"X-Proof", "p"}},
       R"({"a":1})"},
      {"PUT", "PUT", "/v1/things/1", {{"Content-Type", "text/plain"}}, "replace"},
      {"PATCH", "PATCH", "/v1/things/1", {{"Content-Type", "application/json"}}, R"({"b":2})"},
      {"DELETE with a body", "DELETE", "/v1/things/1", {{"Content-Type", "application/json"}}, R"({"why":"x"})"},
      {"DELETE without a body", "DELETE", "/v1/things/1?hard=true", {}, ""},
      {"binary body",
       "POST",
       "/upload",
       {{"Content-Type", "application/octet-stream"}},
       std::string("\0\x01\xff\r\n", 5)},
  };
  // The JSON text has 11 bytes; with the NUL and 0xfe that makes 13. The explicit length keeps the
  // two bytes after the text, which shows that the body is not handled as a C string or as UTF-8.
  const Bytes answerBody = bytesOf(std::string("{\"ok\":true}\0\xfe", 13));
  harness_->answerWith([&answerBody](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.statusCode = 201;
    response.headers = {{"X-Second", "b"}, {"X-First", "a"}, {"Content-Type", "application/json"}};
    response.body = answerBody;
    return response;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    HttpRequest out = request(c.method, c.pathAndQuery);
    out.headers = c.headers;
    out.body = bytesOf(c.body);
    const HttpResponse response = send(harness_->client(), out);

    const auto received = harness_->received();
    // One send must give exactly one arrival, so the count is i + 1 in pass i. It is an ASSERT
    // because back() below needs a list that is not empty.
    ASSERT_EQ(received.size(), i + 1);
    EXPECT_EQ(received.back().method, c.method);
    EXPECT_EQ(received.back().target, c.pathAndQuery);
    EXPECT_EQ(onlyNamesOf(received.back().headers, c.headers), c.headers);
    EXPECT_EQ(received.back().body, bytesOf(c.body));

    EXPECT_EQ(response.statusCode, 201);
    ASSERT_GE(response.headers.size(), 3u);
    // Compares just the first three, in order, since the server may add headers after them. The
    // ASSERT above keeps begin() + 3 within the list.
    EXPECT_EQ(HttpHeaders(response.headers.begin(), response.headers.begin() + 3),
              (HttpHeaders{{"X-Second", "b"}, {"X-First", "a"}, {"Content-Type", "application/json"}}));
    // Sent as X-First and looked up in lower case: the lookup must ignore case while the list
    // keeps the received spelling.
    EXPECT_EQ(response.header("x-first"), "a");
    EXPECT_EQ(response.body, answerBody);
  }
}

TEST_P(HttpClientContractTest, EveryStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  const std::vector<int> statuses = {200, 202, 204, 301, 302, 303, 307, 308, 400, 401, 403, 404,
                                     405, 409, 410, 418, 422, 429, 500, 501, 502, 503, 504};
  harness_->answerWith([](const LoopbackHttpRequest& request) {
    // The path carries the wanted status, so one handler serves the whole table: "/404" gives
    // "404" and then 404.
    const int status = std::stoi(request.path().substr(1));
    LoopbackHttpResponse response = LoopbackHttpResponse::text(status, status == 204 ? "" : "body " + request.path());
    if (status >= 300 && status < 400) response.headers.emplace_back("Location", "/elsewhere");
    // A challenge could move a client to try again by itself. The request count below would then
    // be one too high.
    if (status == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
  });
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const int status = statuses[i];
    SCOPED_TRACE(status);
    const std::string path = "/" + std::to_string(status);
    // Methods alternate by index, so redirects are met with both: 301 at index 3 goes out as POST,
    // 302 at index 4 as GET.
    const HttpResponse response = send(harness_->client(), request(i % 2 == 0 ? "GET" : "POST", path));
    EXPECT_EQ(response.statusCode, status);
    // A 204 answer has no body by definition, so the handler and this check both use an empty text
    // for it.
    EXPECT_EQ(textOf(response.body), status == 204 ? "" : "body " + path);
    if (status >= 300 && status < 400) {
      EXPECT_EQ(response.header("Location"), "/elsewhere");
    }
    // A followed redirect or a silent retry would add an arrival, and the last target would no
    // longer be this path.
    ASSERT_EQ(harness_->received().size(), i + 1);
    EXPECT_EQ(harness_->received().back().target, path);
  }
}

TEST_P(HttpClientContractTest, ABodyAboveTheCapFails) {
  struct Case {
    std::size_t bodySize;
    std::size_t cap;
    bool fits;
  };
  // The cap is inclusive: 10 bytes fit a cap of 10 and 11 do not. A cap of 0 means that no body
  // byte is allowed, not that there is no limit, so an empty body passes and 1 byte fails.
  const std::vector<Case> cases = {{10, 10, true}, {11, 10, false}, {0, 0, true}, {1, 0, false}, {70000, 65536, false}};
  harness_->answerWith([](const LoopbackHttpRequest& request) {
    LoopbackHttpResponse response;
    // The path gives the body size, so "/70000" is answered with 70000 bytes.
    response.body = Bytes(std::stoul(request.path().substr(1)), 'x');
    return response;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bodySize) + " bytes, cap " + std::to_string(c.cap));
    HttpRequest out = request("GET", "/" + std::to_string(c.bodySize));
    out.maxResponseBytes = c.cap;
    if (c.fits) {
      EXPECT_EQ(send(harness_->client(), out).body.size(), c.bodySize);
    } else {
      EXPECT_EQ(transportFailureOf(harness_->client(), out), Kind::responseTooLarge);
    }
  }
}

TEST_P(HttpClientContractTest, RequestsThatCannotBeSentAsGivenAreRefusedBeforeSending) {
  struct Case {
    std::string name;
    std::function<void(HttpRequest&)> change;
    std::string argument;
  };
  // Each case spoils one field of a request that is otherwise valid, and names the field the
  // ArgumentError must report. Several paths are legal URLs that a URL library might rewrite, such
  // as "/%41", which means "/A". They are refused because they might not arrive as given.
  const std::vector<Case> cases = {
      {"method with a space", [](HttpRequest& r) { r.method = "GE T"; }, "method"},
      {"empty method", [](HttpRequest& r) { r.method = ""; }, "method"},
      {"other scheme", [](HttpRequest& r) { r.url = "ftp://127.0.0.1:21"; }, "url"},
      {"origin with a path", [](HttpRequest& r) { r.url += "/base"; }, "url"},
      {"origin with user info", [](HttpRequest& r) { r.url = "http://user@127.0.0.1:1"; }, "url"},
      {"no leading slash", [](HttpRequest& r) { r.pathAndQuery = "v1/items"; }, "pathAndQuery"},
      {"space", [](HttpRequest& r) { r.pathAndQuery = "/a b"; }, "pathAndQuery"},
      {"fragment", [](HttpRequest& r) { r.pathAndQuery = "/a#f"; }, "pathAndQuery"},
      {"non-ASCII", [](HttpRequest& r) { r.pathAndQuery = "/\xC3\xBC"; }, "pathAndQuery"},
      {"broken escape", [](HttpRequest& r) { r.pathAndQuery = "/a%2"; }, "pathAndQuery"},
      {"not an escape", [](HttpRequest& r) { r.pathAndQuery = "/a?b=%zz"; }, "pathAndQuery"},
      {"escaped unreserved character", [](HttpRequest& r) { r.pathAndQuery = "/%41"; }, "pathAndQuery"},
      {"escaped tilde in the query", [](HttpRequest& r) { r.pathAndQuery = "/a?b=%7E"; }, "pathAndQuery"},
      {"lower-case escape", [](HttpRequest& r) { r.pathAndQuery = "/a%2fb"; }, "pathAndQuery"},
      {"dot segment", [](HttpRequest& r) { r.pathAndQuery = "/a/./b"; }, "pathAndQuery"},
      {"dot-dot segment", [](HttpRequest& r) { r.pathAndQuery = "/a/../b"; }, "pathAndQuery"},
      {"leading double slash", [](HttpRequest& r) { r.pathAndQuery = "//a"; }, "pathAndQuery"},
      {"header name with a space",
       [](HttpRequest& r) {
         r.headers = {{"X Bad", "1"}};
       },
       "headers"},
      {"header name repeated in another case",
       [](HttpRequest& r) {
         // The two names differ in case alone, so they count as the same header given twice.
         r.headers = {{"Accept", "a"}, {"accept", "b"}};
       },
       "headers"},
      {"header value with a line break",
       [](HttpRequest& r) {
         // On the wire the line break would end X-A and make the rest a second header, X-B.
         r.headers = {{"X-A", "1\r\nX-B: 2"}};
       },
       "headers"},
      {"header value with NUL",
       [](HttpRequest& r) {
         // The length 2 keeps the NUL in the value; without it the string would be just "1".
         r.headers = {{"X-A", std::string("1\0", 2)}};
       },
       "headers"},
      {"zero timeout", [](HttpRequest& r) { r.timeout = Duration::zero(); }, "timeout"},
  };
  // Answers 200 to whatever gets through, so a missed check shows up as "sent" below and not as
  // some other failure.
  harness_->answerWith([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "sent"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest out = request("GET", "/ok");
    c.change(out);
    try {
      send(harness_->client(), out);
      ADD_FAILURE() << "sent";
    } catch (const ArgumentError& error) {
      // An exception of another type is not caught here and fails the test, so the refusal must be
      // an ArgumentError that names this field.
      EXPECT_EQ(error.name(), c.argument);
    }
  }
  // Checked once after the whole table: a single request that reached the server, or was recorded
  // by the fake, would show here.
  EXPECT_TRUE(harness_->received().empty());
}

// The names replace the bare parameter index in test output, so a failure tells which client broke
// the contract.
INSTANTIATE_TEST_SUITE_P(Implementations, HttpClientContractTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "QtOverLoopback" : "Scripted"; });

// ---------------------------------------------------------------------------
// The real client on the wire.

class QtHttpClientTest : public ::testing::Test {
 protected:
  HttpRequest request(std::string method, std::string pathAndQuery) const {
    HttpRequest out;
    out.method = std::move(method);
    out.url = server_.origin();
    out.pathAndQuery = std::move(pathAndQuery);
    return out;
  }

  // The scheduler comes before the client that is built with it. Tests that need two requests on
  // one client, such as the cookie test, rely on client_ living for the whole test.
  RealScheduler scheduler_;
  QtHttpClient client_{scheduler_};
  LoopbackHttpServer server_;
};

TEST_F(QtHttpClientTest, RawPathsAndQueriesArriveByteForByte) {
  // Holds what URL handling tends to rewrite: a bare "?", an escaped slash, "+" beside "%20",
  // brackets, doubled slashes and escaped UTF-8. The target on the request line must equal the
  // string given.
  const std::vector<std::string> targets = {
      "/",
      "/?",
      "/a%2Fb",
      "/with%20space/and+plus",
      "/v1/x?q=a%20b+c&q=%2B&empty=&=novalue&flag",
      "/v1/x?z=9&a=1&m=%2F%3F%26%3D%23",
      "/p;x=1/a,b!$'()*:@=&?k=[1]&j=%5B2%5D",
      "/%E2%82%AC/%F0%9F%90%A2?%C3%BC=%C3%A9",
      "/double//slashes/?x=//",
      "/trailing/",
  };
  server_.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "ok"); });
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(send(client_, request("GET", target)).statusCode, 200);
    ASSERT_FALSE(server_.requests().empty());
    EXPECT_EQ(server_.requests().back().target, target);
  }
}

TEST_F(QtHttpClientTest, ARedirectIsReturnedNotFollowed) {
  int followed = 0;
  // One Location is absolute and the other relative, so both forms are shown to be left alone. The
  // 307 matters for the POST, as following it would mean sending the body again.
  server_.route("GET", "/from", [this](const LoopbackHttpRequest&) {
    return LoopbackHttpResponse::redirect(302, server_.origin() + "/to");
  });
  server_.route("POST", "/from", [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::redirect(307, "/to"); });
  server_.route("GET", "/to", [&followed](const LoopbackHttpRequest&) {
    ++followed;
    return LoopbackHttpResponse::text(200, "followed");
  });
  server_.route("POST", "/to", [&followed](const LoopbackHttpRequest&) {
    ++followed;
    return LoopbackHttpResponse::text(200, "followed");
  });

  HttpRequest get = request("GET", "/from");
  get.headers = {{"Authorization", "Bearer secret"}};
  const HttpResponse first = send(client_, get);
  EXPECT_EQ(first.statusCode, 302);
  EXPECT_EQ(first.header("Location"), server_.origin() + "/to");

  HttpRequest post = request("POST", "/from");
  post.body = bytesOf("payload");
  EXPECT_EQ(send(client_, post).statusCode, 307);

  // Two independent signs: /to was not called, and the server saw just the two requests made here,
  // so neither the Authorization header nor the payload was sent on.
  EXPECT_EQ(followed, 0);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(QtHttpClientTest, AStalledServerIsCutOffByTheTimeout) {
  server_.route("GET", "/stall", [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::stalled(); });
  HttpRequest stalled = request("GET", "/stall");
  stalled.timeout = 300ms;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(transportFailureOf(client_, stalled), Kind::timeout);
  // The lower bound shows that the 300 ms were really waited for, with 50 ms of slack for timer
  // precision. The upper one leaves room for a slow machine, yet stays far below the 20 s at which
  // the helper would give up.
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_LT(clock.elapsed(), 5000);

  // The client keeps working.
  server_.route("GET", "/ok", [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "ok"); });
  EXPECT_EQ(textOf(send(client_, request("GET", "/ok")).body), "ok");
}

TEST_F(QtHttpClientTest, ATrickleThatKeepsTheConnectionBusyIsCutOffAtTheOverallTimeout) {
  // A byte every 50 ms never leaves the connection idle, so only the overall
  // limit can end this exchange.
  server_.route("GET", "/trickle", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    // 100 bytes at one per 50 ms take about 5 s. If each byte started the 600 ms limit afresh, the
    // body would arrive whole and no failure would be raised; the 3 s bound below also lies short
    // of that full run.
    response.body = Bytes(100, 'x');
    response.dripInterval = 50ms;
    response.dripBytes = 1;
    return response;
  });
  HttpRequest slow = request("GET", "/trickle");
  slow.timeout = 600ms;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(transportFailureOf(client_, slow), Kind::timeout);
  EXPECT_LT(clock.elapsed(), 3000);
}

// A body of megabytes is put together off the calling thread as it comes:
// it arrives byte for byte, in order, at and just past the size from which
// it is, also when it comes in dozens of small chunks at intervals (each
// copied as it comes, by drains that end and start again).
TEST_F(QtHttpClientTest, ALargeBodyArrivesWholeAndInOrder) {
  struct Case {
    std::size_t length;
    std::size_t dripBytes;  // 0: written at once
  };
  // The sizes are 4 MiB, one byte less, 27 MiB and 5 bytes, and 4 MiB and 5 bytes dripped. At 64
  // KiB a chunk the last is 64 full chunks and one of 5 bytes, so an uneven end is covered too.
  for (const Case& shape : {Case{std::size_t{4} << 20, 0}, Case{(std::size_t{4} << 20) - 1, 0},
                            Case{(std::size_t{27} << 20) + 5, 0}, Case{(std::size_t{4} << 20) + 5, 64 * 1024}}) {
    SCOPED_TRACE(testing::Message() << shape.length << " bytes, drip " << shape.dripBytes);
    Bytes sent(shape.length);
    // Fills the body with values that depend on the position: the first three bytes are 0, 27 and
    // 55. A constant fill would hide chunks that were swapped or copied twice in place of another.
    for (std::size_t i = 0; i < shape.length; ++i) sent[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 17);
    // The handler refers to this pass's `sent`, which ends with the pass, so the route has to be
    // set again each time.
    server_.route("GET", "/large", [&sent, &shape](const LoopbackHttpRequest&) {
      LoopbackHttpResponse response;
      response.body = sent;
      if (shape.dripBytes > 0) {
        response.dripInterval = 1ms;
        response.dripBytes = shape.dripBytes;
      }
      return response;
    });
    HttpRequest large = request("GET", "/large");
    // The cap is above the largest body here, 27 MiB and 5 bytes, so it plays no part in the
    // outcome.
    large.maxResponseBytes = 64 * 1024 * 1024;
    large.timeout = 20s;
    const HttpResponse answer = runToCompletion(client_.send(large), 20s);
    EXPECT_EQ(answer.statusCode, 200);
    ASSERT_EQ(answer.body.size(), sent.size());
    EXPECT_TRUE(answer.body == sent);
  }
}

TEST_F(QtHttpClientTest, AnOversizedBodyFails) {
  // Declared too large: refused as soon as the head arrives, without waiting.
  server_.route("GET", "/declared", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.headers = {{"Content-Length", "100000000"}};
    response.body = Bytes(10, 'x');
    return response;
  });
  // Declared too large in identity coding: the declared length is the body's.
  server_.route("GET", "/declared-identity", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.headers = {{"Content-Encoding", "identity"}, {"Content-Length", "100000000"}};
    response.body = Bytes(10, 'x');
    return response;
  });
  // Sent too large: refused while it streams in.
  server_.route("GET", "/streamed", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.body = Bytes(4 * 1024 * 1024, 'y');
    return response;
  });
  // The first two send 10 bytes of a declared 100000000. A client that waited for the rest would
  // end in a timeout after 10 s, so the kind and the 5 s bound together show that the declared
  // length was enough to refuse.
  for (const char* path : {"/declared", "/declared-identity", "/streamed"}) {
    SCOPED_TRACE(path);
    HttpRequest big = request("GET", path);
    big.maxResponseBytes = 1024 * 1024;
    big.timeout = 10s;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(transportFailureOf(client_, big), Kind::responseTooLarge);
    EXPECT_LT(clock.elapsed(), 5000);
  }
}

// The process's peak resident memory in KiB (VmHWM), or -1 where it cannot be
// read. With `reset`, the peak is first brought down to what is resident now.
long long peakResidentKiB(bool reset) {
  if (reset) {
    // Linux takes "5" in this file as the order to reset the peak. QFile buffers the write, and
    // leaving the block closes the file and flushes it, so the reset comes before the status is
    // read below.
    QFile clear("/proc/self/clear_refs");
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) return -1;
  }
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // Takes the number out of a line such as "VmHWM:   123456 kB": mid(6) drops the label, trimmed
    // the padding, and the part before the space is 123456.
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
  }
  return -1;
}

TEST_F(QtHttpClientTest, AnEndlessBodyFailsAtTheCapWhileMemoryStaysBounded) {
  using Framing = EndlessHttpServer::Framing;
  // Neither framing states a length in advance, so the cap can be applied only by counting the
  // bytes as they come in.
  for (const Framing framing : {Framing::chunked, Framing::untilClose}) {
    SCOPED_TRACE(framing == Framing::chunked ? "chunked" : "until close");
    EndlessHttpServer endless(framing);
    HttpRequest out = request("GET", "/endless");
    // request() fills in the fixture's own server; this test talks to the endless one instead.
    out.url = endless.origin();
    // A cap well above the point where the hold starts, so that on a loaded
    // machine the hold still comes before the cap ends the answer.
    out.maxResponseBytes = 4 * 1024 * 1024;
    out.timeout = 15s;
    // The event loop is held for a moment once the body is under way, as a
    // busy UI thread would hold it: a client without flow control keeps
    // taking in the server's bytes meanwhile (hundreds of MB), one with it
    // lets the server fill no more than the sockets' buffers.
    QTimer busy;
    bool held = false;
    // Looks every millisecond and holds the loop once, after the server has sent 512 KiB. The
    // timer fires on the thread that runs the client's event loop, so the sleep keeps that loop
    // from handling any socket event.
    QObject::connect(&busy, &QTimer::timeout, [&endless, &held] {
      if (held || endless.sentBodyBytes() < 512 * 1024) return;
      held = true;
      std::this_thread::sleep_for(300ms);
    });
    busy.start(1);
    // Taken last before the send, so that memory used by earlier tests or the first framing does
    // not hide growth in this one.
    const long long peakBefore = peakResidentKiB(true);

    EXPECT_EQ(transportFailureOf(client_, out), Kind::responseTooLarge);

    const long long peakAfter = peakResidentKiB(false);
    // Without the hold the memory and byte limits below would prove little, so a run in which it
    // did not happen counts as failed.
    EXPECT_TRUE(held);
    // 16 MiB is four times the cap. The surplus allows for bytes that sit in socket buffers, which
    // the server counts as sent though the client has not read them.
    EXPECT_LT(endless.sentBodyBytes(), 16u * 1024 * 1024);
    // Where the peak cannot be read, both calls give -1 and this check is skipped. Otherwise the
    // values are in KiB, so the limit is 64 MiB of growth.
    if (peakBefore >= 0 && peakAfter >= 0) {
      EXPECT_LT(peakAfter - peakBefore, 64 * 1024);
    }
  }
}

TEST_F(QtHttpClientTest, IdentityIsAskedForAndABodyInAnotherCodingFails) {
  // gzip of {"ok":true,"padding":"abcdefgh...
  const Bytes gzip =
      bytesOf(QByteArray::fromHex("1f8b0800000000000203ab56cacf56b22a292a4dd5512a484c49c9cc4b57b2524a4c4a4e4"
                                  "94d4bcf209756aa0500cb2c0f3558000000")
                  .toStdString());
  // Keeps the 10 bytes of the fixed gzip header and puts junk where the compressed data should
  // start, so the format is recognised but cannot be unpacked.
  Bytes broken(gzip.begin(), gzip.begin() + 10);
  broken.insert(broken.end(), 40, 'x');
  const Bytes truncated(gzip.begin(), gzip.begin() + 30);
  // An empty `coding` means that no Content-Encoding header is sent. `answer` tells whether the
  // body must come back as it is or the send must fail.
  struct Case {
    std::string name;
    HttpHeaders requestHeaders;
    std::string coding;
    Bytes body;
    std::string acceptEncodingSent;
    bool answer;
  };
  const std::vector<Case> cases = {
      {"gzip", {}, "gzip", gzip, "identity", false},
      {"gzip that does not decompress", {}, "gzip", broken, "identity", false},
      {"truncated gzip", {}, "gzip", truncated, "identity", false},
      {"deflate that does not decompress", {}, "deflate", Bytes(20, 'x'), "identity", false},
      {"identity", {}, "identity", bytesOf(R"({"ok":true})"), "identity", true},
      {"no coding named", {}, "", bytesOf(R"({"ok":true})"), "identity", true},
      // The caller's own choice goes out unchanged; the client decodes nothing.
      {"gzip the caller asked for", {{"Accept-Encoding", "gzip"}}, "gzip", gzip, "gzip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("GET", "/coded", [&c](const LoopbackHttpRequest&) {
      LoopbackHttpResponse response;
      if (!c.coding.empty()) response.headers = {{"Content-Encoding", c.coding}};
      response.body = c.body;
      return response;
    });
    HttpRequest out = request("GET", "/coded");
    out.headers = c.requestHeaders;
    if (c.answer) {
      EXPECT_EQ(send(client_, out).body, c.body);
    } else {
      // The valid gzip body fails just like the damaged ones: the coding decides, not whether the
      // data could be unpacked.
      EXPECT_EQ(transportFailureOf(client_, out), Kind::connectionFailed);
    }
    ASSERT_FALSE(server_.requests().empty());
    // Holds for failed cases as well, since the request had reached the server before its answer
    // was refused.
    EXPECT_EQ(server_.requests().back().header("Accept-Encoding"), c.acceptEncodingSent);
  }
}

TEST_F(QtHttpClientTest, AnAnswerWhoseHeadQtDropsFails) {
  // Qt keeps no field of a head with more than 100 of them or with an
  // oversized one, and would read the body without its length.
  struct Case {
    std::string name;
    int fields;
    std::size_t valueBytes;
    bool closeAfterAnswer;
    bool answer;
  };
  // Content-Length is one of the counted fields, so 100 means that header and X-Field-1 to
  // X-Field-99. The pair 100 and 101 brackets the limit, and 101 is tried with and without a
  // close, because an open connection gives no end of body to fall back on.
  const std::vector<Case> cases = {
      {"100 fields", 100, 1, false, true},
      {"100 fields of 1000 bytes", 100, 1000, false, true},
      {"101 fields, then the close", 101, 1, true, false},
      {"101 fields on a kept connection", 101, 1, false, false},
      {"150 fields", 150, 1, true, false},
      {"a field of 200000 bytes", 2, 200000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("GET", "/fields", [&c](const LoopbackHttpRequest&) {
      LoopbackHttpResponse response;
      response.headers = {{"Content-Length", "2"}};
      for (int i = 1; i < c.fields; ++i) {
        response.headers.emplace_back("X-Field-" + std::to_string(i), std::string(c.valueBytes, 'v'));
      }
      response.body = bytesOf("ok");
      response.closeAfterAnswer = c.closeAfterAnswer;
      return response;
    });
    HttpRequest out = request("GET", "/fields");
    out.timeout = 10s;
    QElapsedTimer clock;
    clock.start();
    if (c.answer) {
      const HttpResponse response = send(client_, out);
      // The exact count shows that no field was lost or added; the last X-Field shows that the
      // tail of the head came through with its full value.
      EXPECT_EQ(response.headers.size(), static_cast<std::size_t>(c.fields));
      EXPECT_EQ(response.header("X-Field-" + std::to_string(c.fields - 1)), std::string(c.valueBytes, 'v'));
      EXPECT_EQ(textOf(response.body), "ok");
    } else {
      EXPECT_EQ(transportFailureOf(client_, out), Kind::connectionFailed);
    }
    // Refused when the head arrives, not when the time runs out.
    EXPECT_LT(clock.elapsed(), 5000);
  }
}

TEST_F(QtHttpClientTest, ARefusedOrDroppedConnectionIsAConnectionFailure) {
  std::string closedOrigin;
  {
    // Borrows a port that was just in use: the server is gone at the end of the block, so nothing
    // listens at the origin kept from it.
    LoopbackHttpServer gone;
    closedOrigin = gone.origin();
  }
  HttpRequest refused = request("GET", "/");
  refused.url = closedOrigin;
  EXPECT_EQ(transportFailureOf(client_, refused), Kind::connectionFailed);

  server_.route("GET", "/drop", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    // Promises 100 bytes, sends 10 and closes. The missing 90 must make the exchange fail; the
    // short body must not be handed over as an answer.
    response.headers = {{"Content-Length", "100"}};
    response.body = Bytes(10, 'x');
    response.closeAfterAnswer = true;
    return response;
  });
  EXPECT_EQ(transportFailureOf(client_, request("GET", "/drop")), Kind::connectionFailed);
}

TEST_F(QtHttpClientTest, CookiesAreNeitherKeptNorSent) {
  server_.route("GET", "/set", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response = LoopbackHttpResponse::text(200, "set");
    // Path=/ makes the cookie fit /check on the same origin, so a client with a cookie store would
    // send it with the next request.
    response.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    return response;
  });
  server_.route("GET", "/check", [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "ok"); });
  EXPECT_EQ(send(client_, request("GET", "/set")).header("Set-Cookie"), "session=abc; Path=/");
  send(client_, request("GET", "/check"));
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests().back().header("Cookie"), std::nullopt);
}

TEST_F(QtHttpClientTest, NoHeaderIsAddedThatChangesTheMeaningOfTheRequest) {
  server_.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "ok"); });
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpRequest out = request(method, "/no-type");
    // Three raw bytes without a type. The length is needed to frame the body, hence the "3" below,
    // while an invented Content-Type would tell the server to read the body in a way the caller
    // did not ask for.
    out.body = bytesOf("raw");
    send(client_, out);
    EXPECT_EQ(server_.requests().back().header("Content-Type"), std::nullopt);
    EXPECT_EQ(server_.requests().back().header("Content-Length"), "3");
    EXPECT_EQ(server_.requests().back().header("Cookie"), std::nullopt);
  }
}

TEST_F(QtHttpClientTest, AHeadAnswerHasNoBody) {
  server_.route("HEAD", "/resource", [](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response = LoopbackHttpResponse::text(200, "would-be body");
    return response;
  });
  const HttpResponse response = send(client_, request("HEAD", "/resource"));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_TRUE(response.body.empty());
  // "would-be body" has 13 characters. The header still states that length although no body
  // follows a HEAD answer, so the client must finish without waiting for those bytes.
  EXPECT_EQ(response.header("Content-Length"), "13");
}

// ---------------------------------------------------------------------------
// The fake's script.

TEST(ScriptedHttpClientTest, AnswersFromItsQueueThenItsHandlerAndRecordsEveryRequest) {
  // The same request is sent three times with three outcomes: the first queued answer, the queued
  // failure, then a StateError because the queue is empty and no handler is set yet.
  ScriptedHttpClient client;
  client.enqueueResponse(200, "first", {{"X-A", "1"}});
  client.enqueue(HttpTransportException(Kind::timeout, "scripted"));
  HttpRequest out;
  out.method = "GET";
  out.url = "https://api.zelvane.test";
  out.pathAndQuery = "/one";

  EXPECT_EQ(textOf(send(client, out).body), "first");
  try {
    send(client, out);
    ADD_FAILURE() << "no failure";
  } catch (const HttpTransportException& error) {
    EXPECT_EQ(error.kind(), Kind::timeout);
  }
  EXPECT_THROW(send(client, out), StateError);
  // Takes over now that the queue is used up. It echoes the path, so the answer "/two" proves that
  // the handler was given the current request.
  client.setHandler([](const HttpRequest& request) {
    HttpResponse response;
    response.statusCode = 202;
    response.body = bytesOf(request.pathAndQuery);
    return response;
  });
  out.pathAndQuery = "/two";
  EXPECT_EQ(textOf(send(client, out).body), "/two");
  // Four sends, four records: the scripted failure and the StateError count too, as recording
  // comes before the choice of an answer.
  ASSERT_EQ(client.requests().size(), 4u);
  EXPECT_EQ(client.requests().back().pathAndQuery, "/two");
  EXPECT_EQ(client.pendingAnswers(), 0u);
}

}  // namespace
}  // namespace zelvane
