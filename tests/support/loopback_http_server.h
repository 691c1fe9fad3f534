// An HTTP/1.1 server on 127.0.0.1 for tests of the real HTTP client. It
// records every request exactly as it arrived (the request target byte for
// byte, the header fields in order) and answers from routes the test adds.
// An answer can also stall (never come) or trickle its body slowly.
//
// It reads the raw request itself instead of using QHttpServer: QHttpServer
// hands its handlers a QUrl, which has already decoded escapes such as "%41"
// and re-cased others, so a test could not see what the client really sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QThread>

#include "app/core/bytes.h"

class QTcpServer;
class QTcpSocket;

namespace zelvane {

struct LoopbackHttpRequest {
  std::string method;
  // The request target as received: path and query, nothing decoded.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;

  // The target up to its first "?".
  std::string path() const;
  // The first header field with this name, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
  // The header field names in the order received.
  std::vector<std::string> headerNames() const;
  // The same request without its body.
  LoopbackHttpRequest withoutBody() const { return {method, target, headers, {}}; }
};

struct LoopbackHttpResponse {
  int statusCode = 200;
  // Written in this order. "Content-Length" is added unless given here.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // Reads the request and never answers (the connection stays open).
  bool stall = false;
  // Sends no Content-Length and closes the connection after the body, so the
  // body's end is known only when the connection closes.
  bool omitContentLength = false;
  // Closes the connection once the answer is written (with a Content-Length
  // larger than the body, the client sees the connection drop mid-body).
  bool closeAfterAnswer = false;
  // With a positive interval, the body is written `dripBytes` at a time, one
  // chunk per interval, after the head has gone out at once.
  std::chrono::milliseconds dripInterval{0};
  std::size_t dripBytes = 1;

  static LoopbackHttpResponse text(int statusCode, std::string body, std::string contentType = "text/plain");
  static LoopbackHttpResponse redirect(int statusCode, std::string location);
  static LoopbackHttpResponse stalled();
};

class LoopbackHttpServer final : public QObject {
 public:
  using Handler = std::function<LoopbackHttpResponse(const LoopbackHttpRequest&)>;

  // Listens on 127.0.0.1 on a free port; throws std::runtime_error if it cannot.
  LoopbackHttpServer();
  ~LoopbackHttpServer() override;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Answers requests with this method and path (the target before any "?").
  void route(std::string method, std::string path, Handler handler);
  // Answers what no route takes; without one the answer is 404.
  void setFallback(Handler handler);

  // Every complete request so far, in arrival order.
  const std::vector<LoopbackHttpRequest>& requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }
  // With false, the requests kept from now on keep everything but their
  // bodies (handlers still get them whole): a benchmark that uploads tens of
  // megabytes does not want the copies.
  void keepRequestBodies(bool keep) { keepBodies_ = keep; }
  bool keepsRequestBodies() const { return keepBodies_; }
  // Connections accepted so far.
  int connectionCount() const { return connectionCount_; }
  // The time this server spent reading, parsing and answering requests so
  // far, on whichever thread it served from (a benchmark reports it: the
  // client waits for this work, which a real server does elsewhere).
  std::chrono::nanoseconds busyTime() const { return std::chrono::nanoseconds(busyNanoseconds_.load()); }

  // From now on the server reads and answers on a thread of its own, as a
  // server in another process would: a benchmark's stand-in server must not
  // stall or slow the client's event loop with its own work. Called on the
  // thread the server lives on. Until serveHere() returns, nothing may touch
  // the routes, the records or the state the handlers use.
  void serveOnOwnThread();
  // Brings the server back to the calling thread and ends its own thread;
  // connections stay open and unfinished writes go on here.
  void serveHere();

 private:
  struct Connection;
  void accept();
  void readFrom(const std::shared_ptr<Connection>& connection);
  void answer(const std::shared_ptr<Connection>& connection, const LoopbackHttpRequest& request);
  void addBusy(std::chrono::steady_clock::duration duration);
  // Writes a large body as the socket drains, then goes on with the
  // connection's next request (or closes it).
  void streamBody(const std::shared_ptr<Connection>& connection, std::shared_ptr<const Bytes> body, bool closeAfter);

  QTcpServer* server_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<LoopbackHttpRequest> requests_;
  int connectionCount_ = 0;
  bool keepBodies_ = true;
  // Read by a benchmark's event loop while the server may work on its own thread.
  std::atomic<std::int64_t> busyNanoseconds_{0};
  std::unique_ptr<QThread> thread_;
};

}  // namespace zelvane
