// The one way the app talks HTTP. A request names its method, origin and the
// raw path and query, which go on the wire exactly as given; the answer is
// the status, the headers in order and the body. Redirects are answers, not
// followed. Every request has a time limit and a cap on the response body.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"

class QNetworkAccessManager;

namespace zelvane {

class Scheduler;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  // "scheme://host:port" (the port may be left out); http or https only.
  std::string url;
  // Starts with "/"; already percent-encoded by the caller and sent unchanged.
  std::string pathAndQuery;
  // Sent in this order. Names must be distinct (ignoring case). The real
  // client adds "Accept-Encoding: identity" unless one is named here.
  HttpHeaders headers;
  Bytes body;
  // The whole exchange, from sending to the last body byte, must end within this.
  Duration timeout = std::chrono::seconds(60);
  // A longer response body fails the request.
  std::size_t maxResponseBytes = 16 * 1024 * 1024;
};

struct HttpResponse {
  int statusCode = 0;
  // As received, in order. (Qt joins repeated header fields into one.)
  HttpHeaders headers;
  Bytes body;

  // The first header with this name, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

// The exchange did not produce a response. Later layers turn this into their
// own network failure.
class HttpTransportException : public ZelvaneException {
 public:
  enum class Kind {
    timeout,           // no complete answer within the request's timeout
    responseTooLarge,  // the body would exceed maxResponseBytes
    // refused, reset, name not found, TLS failure, broken answer (among them a
    // head Qt could not keep and a body in a content coding, which this client
    // never decodes)
    connectionFailed,
  };
  HttpTransportException(Kind kind, std::string detail);
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  Kind kind_;
  std::string detail_;
};

// Whether a failure means the server was not reached at all: the connection
// failed or no answer came in time (the exchange's own time limit or an
// AsyncTimeoutException around it). A body too large was an answer.
bool isServerUnreachable(const std::exception_ptr& failure);

// The checks every client applies before sending: the method and header names
// are HTTP tokens, no header repeats or holds a control character, the origin
// and target are as sent, and the timeout is positive. ArgumentError otherwise.
void validateHttpRequest(const HttpRequest& request);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Throws ArgumentError for a request that cannot be sent as given (bad
  // method, origin, path or header) and HttpTransportException when no answer
  // arrives. Any status code, 3xx included, is an answer.
  virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// Checks what both implementations refuse before anything is sent: a method
// that is not an HTTP token, an origin that is not "http(s)://host[:port]", a
// path and query that does not start with "/" or holds bytes other than
// printable ASCII, '#', or percent signs not followed by two hex digits, header
// names that are not tokens or repeat, header values with control characters.
void validateHttpRequest(const HttpRequest& request);

// The Linux client over QNetworkAccessManager. Automatic redirects, cookies
// and the HTTP cache are off. The scheduler times each request's overall
// limit; Qt's transfer timeout (idle time) is set to the same limit as well.
// Qt holds at most 64 KiB of an answer the client has not taken, so a server
// that keeps sending is held back once the body cap is hit and memory stays
// near the cap. Bodies are asked for and accepted in identity coding only. An
// answer head without a single field is refused: Qt drops every field of a
// head with more than 100 or with an oversized one, and a real answer always
// carries some. The client (and the scheduler) must outlive the requests it sends.
class QtHttpClient final : public HttpClient {
 public:
  explicit QtHttpClient(Scheduler& scheduler);
  ~QtHttpClient() override;
  QtHttpClient(const QtHttpClient&) = delete;
  QtHttpClient& operator=(const QtHttpClient&) = delete;

  QCoro::Task<HttpResponse> send(HttpRequest request) override;

 private:
  Scheduler& scheduler_;
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace zelvane
