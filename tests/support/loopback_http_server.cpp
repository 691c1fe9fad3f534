/*
 * A small HTTP/1.x server on a loopback port, which records each request it parses and answers
 * from handlers. Bytes go from a socket into its Connection's buffer; readFrom cuts complete
 * requests out of it, and answer picks the handler and writes the response at once, in timed drips
 * or in blocks. The `stalled` flag holds the order: while it is set, bytes are still collected but
 * no further request is answered. Whoever clears it must call readFrom again, since requests
 * already buffered cause no new signal. The server can move to its own thread and back, taking its
 * sockets along.
 */
#include "tests/support/loopback_http_server.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zelvane {

namespace {

// Bodies above this size go out a block at a time as the socket drains,
// with at most a few blocks queued: a page of tens of megabytes is not
// copied whole into the socket's buffer.
constexpr std::size_t kStreamedBodyBytes = std::size_t{4} << 20;
// The queue is checked before each block, so it can exceed the limit by up to one block: just
// under 4 MiB queued still lets 1 MiB more in.
constexpr std::size_t kStreamedBlockBytes = std::size_t{1} << 20;
constexpr std::size_t kStreamedQueueBytes = std::size_t{4} << 20;

// The casts matter: std::tolower is undefined for negative values, which a plain char can hold.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// A code not listed gets the neutral phrase "Status", so a handler may use any number: 418 goes
// out as "418 Status".
const char* reasonPhrase(int statusCode) {
  switch (statusCode) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Parses one request head ("METHOD SP target SP version" CRLF fields CRLF);
// false when it is malformed.
bool parseHead(const QByteArray& head, LoopbackHttpRequest& request) {
  // Splitting at LF and dropping a trailing CR also accepts lines that end in a bare LF.
  const QList<QByteArray> lines = head.split('\n');
  if (lines.isEmpty()) return false;
  auto stripCr = [](QByteArray line) {
    if (line.endsWith('\r')) line.chop(1);
    return line;
  };
  const QByteArray requestLine = stripCr(lines.front());
  const QList<QByteArray> parts = requestLine.split(' ');
  // The request line must have exactly two spaces; HTTP/1.0 and HTTP/1.1 both pass.
  if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1.")) return false;
  request.method = parts[0].toStdString();
  request.target = parts[1].toStdString();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = stripCr(lines[i]);
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    // Refuses a field without a colon (-1) and one with an empty name (0).
    if (colon <= 0) return false;
    request.headers.emplace_back(line.left(colon).toStdString(), trim(line.mid(colon + 1).toStdString()));
  }
  return true;
}

}  // namespace

// Without a '?' find gives npos and substr returns the whole target; "/a?b=1" gives "/a".
std::string LoopbackHttpRequest::path() const { return target.substr(0, target.find('?')); }

// Names compare without regard to case, and the first of several equal fields wins.
std::optional<std::string> LoopbackHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> LoopbackHttpRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

LoopbackHttpResponse LoopbackHttpResponse::text(int statusCode, std::string body, std::string contentType) {
  LoopbackHttpResponse response;
  response.statusCode = statusCode;
  response.headers.emplace_back("Content-Type", std::move(contentType));
  response.body = bytesOf(body);
  return response;
}

LoopbackHttpResponse LoopbackHttpResponse::redirect(int statusCode, std::string location) {
  LoopbackHttpResponse response;
  response.statusCode = statusCode;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

LoopbackHttpResponse LoopbackHttpResponse::stalled() {
  LoopbackHttpResponse response;
  response.stall = true;
  return response;
}

// The state of one client connection, shared by the callbacks that serve it. The socket deletes
// itself after disconnecting, so the QPointer turns null and late callbacks must check it.
struct LoopbackHttpServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool stalled = false;
};

LoopbackHttpServer::LoopbackHttpServer() : server_(new QTcpServer(this)) {
  // Port 0 lets the system choose a free port, so servers running side by side do not collide;
  // port() reports the choice.
  if (!server_->listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("loopback server cannot listen: " + server_->errorString().toStdString());
  }
  connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The object must be back on the destroying thread before its sockets and listener are torn
  // down, because Qt objects may only be handled on the thread they live in.
  if (thread_) serveHere();
  // Sockets are children of the server object and close with it.
  server_->close();
}

std::uint16_t LoopbackHttpServer::port() const { return server_->serverPort(); }

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

// A second call for the same method and path replaces the handler. The path is compared without
// the query, so it must not contain one.
void LoopbackHttpServer::route(std::string method, std::string path, Handler handler) {
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackHttpServer::setFallback(Handler handler) { fallback_ = std::move(handler); }

void LoopbackHttpServer::addBusy(std::chrono::steady_clock::duration duration) {
  busyNanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

// Must be called on the thread the server lives in, since moveToThread can only push an object
// away from its current thread. Handlers run on the new thread from then on.
void LoopbackHttpServer::serveOnOwnThread() {
  if (thread_) return;
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QStringLiteral("loopback-http-server"));
  thread_->start();
  // The listening socket and every connection are children and move along.
  moveToThread(thread_.get());
}

// Must not be called from the server's own thread, a handler included: the blocking call would
// wait for itself.
void LoopbackHttpServer::serveHere() {
  if (!thread_) return;
  QThread* here = QThread::currentThread();
  // The move back has to run on the worker, where the object lives now. Blocking until it is done
  // ensures that the worker's loop is not ended before the move.
  QMetaObject::invokeMethod(
      this, [this, here] { moveToThread(here); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  thread_.reset();
}

void LoopbackHttpServer::accept() {
  const auto started = std::chrono::steady_clock::now();
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // Counts connections, not requests: three requests over one kept-alive connection add 1.
    ++connectionCount_;
    // Ties the socket to this object, so it moves between threads and is destroyed with it.
    socket->setParent(this);
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
      const auto reading = std::chrono::steady_clock::now();
      readFrom(connection);
      addBusy(std::chrono::steady_clock::now() - reading);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Data may have arrived before readyRead was connected, and no signal would report it again.
    readFrom(connection);
  }
  addBusy(std::chrono::steady_clock::now() - started);
}

// Runs on new data and again when a delayed body is finished. Nothing is removed from the buffer
// until a request is complete, so a partial one is parsed again from its head on the next call.
void LoopbackHttpServer::readFrom(const std::shared_ptr<Connection>& connection) {
  if (!connection->socket) return;
  connection->buffer.append(connection->socket->readAll());
  // Several requests may wait in the buffer (keep-alive); answer them in order.
  while (!connection->stalled) {
    const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    LoopbackHttpRequest request;
    if (!parseHead(connection->buffer.left(headEnd), request)) {
      connection->socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      connection->socket->disconnectFromHost();
      return;
    }
    // Bodies are delimited by Content-Length alone; a chunked one would be misread as the next
    // request.
    if (request.header("Transfer-Encoding")) {
      connection->socket->write("HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      connection->socket->disconnectFromHost();
      return;
    }
    // Without a Content-Length the request has no body, and what follows the head is the next
    // request.
    std::size_t length = 0;
    if (auto declared = request.header("Content-Length")) {
      bool ok = false;
      length = QByteArray::fromStdString(*declared).toULongLong(&ok);
      if (!ok) {
        connection->socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        connection->socket->disconnectFromHost();
        return;
      }
    }
    const qsizetype bodyStart = headEnd + 4;
    // With the head ending at 60, the body starts at 64, and a length of 5 needs 69 bytes in the
    // buffer; with fewer, it waits for the next read.
    if (static_cast<std::size_t>(connection->buffer.size() - bodyStart) < length) return;
    // Copied as a block (an element-wise copy from char to byte made tens of
    // megabytes of upload cost a visible pause of the event loop).
    const auto* body = reinterpret_cast<const std::uint8_t*>(connection->buffer.constData() + bodyStart);
    // Must come before the removal below, because `body` points into the buffer.
    request.body.assign(body, body + length);
    connection->buffer.remove(0, bodyStart + static_cast<qsizetype>(length));
    // A large upload's buffer is not kept for the next request of the connection.
    if (connection->buffer.isEmpty()) connection->buffer = QByteArray();
    // Recorded before it is answered, so a handler already finds its own request in the record.
    // The handler gets the body even when the record leaves it out.
    requests_.push_back(keepBodies_ ? request : request.withoutBody());
    answer(connection, request);
  }
}

void LoopbackHttpServer::answer(const std::shared_ptr<Connection>& connection, const LoopbackHttpRequest& request) {
  LoopbackHttpResponse response;
  // The method must match exactly: a HEAD request does not use a GET route but goes to the
  // fallback, or gets 404.
  auto route = routes_.find({request.method, request.path()});
  if (route != routes_.end()) {
    response = route->second(request);
  } else if (fallback_) {
    response = fallback_(request);
  } else {
    response = LoopbackHttpResponse::text(404, "no route");
  }
  if (response.stall) {
    // Nothing clears the flag for this case: the connection stays open and silent until the client
    // gives up or the server closes.
    connection->stalled = true;
    return;
  }
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(response.statusCode) + " " + reasonPhrase(response.statusCode) + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
    head += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
  }
  // A HEAD answer still states the length of the body it leaves out.
  const bool sendsBody = request.method != "HEAD";
  // Without a length the client can tell the end of the body only by the close, so closing is
  // forced. Setting hasLength just keeps the automatic field from being added.
  if (response.omitContentLength) {
    response.closeAfterAnswer = true;
    hasLength = true;
    head += "Connection: close\r\n";
  }
  if (!hasLength)
    head += "Content-Length: " + QByteArray::number(static_cast<qulonglong>(response.body.size())) + "\r\n";
  head += "\r\n";
  QTcpSocket* socket = connection->socket;
  socket->write(head);
  // A drip interval takes precedence over streaming, whatever the size of the body.
  if (sendsBody && response.body.size() > kStreamedBodyBytes && response.dripInterval.count() <= 0) {
    streamBody(connection, std::make_shared<const Bytes>(std::move(response.body)), response.closeAfterAnswer);
    return;
  }
  if (!sendsBody || response.body.empty() || response.dripInterval.count() <= 0) {
    // Written from the response in place (the socket copies what it sends).
    if (sendsBody) {
      socket->write(reinterpret_cast<const char*>(response.body.data()), static_cast<qint64>(response.body.size()));
    }
    if (response.closeAfterAnswer) {
      // Keeps further requests already in the buffer from being answered on a closing connection.
      // disconnectFromHost still sends what is queued.
      connection->stalled = true;
      socket->disconnectFromHost();
    }
    return;
  }
  // A copy, because the timer goes on after `response` has gone out of scope.
  const QByteArray body(reinterpret_cast<const char*>(response.body.data()),
                        static_cast<qsizetype>(response.body.size()));
  // Later requests on this connection wait until the body is out.
  connection->stalled = true;
  // As a child of the socket, the timer ends with it when the client disconnects midway.
  auto* timer = new QTimer(socket);
  auto offset = std::make_shared<qsizetype>(0);
  // At least one byte per tick, or a dripBytes of 0 would never finish.
  const auto chunk = static_cast<qsizetype>(std::max<std::size_t>(response.dripBytes, 1));
  const bool closeAfter = response.closeAfterAnswer;
  connect(timer, &QTimer::timeout, socket, [this, connection, timer, offset, body, chunk, closeAfter] {
    if (!connection->socket) return;
    // mid() stops at the end of the body: 10 bytes in chunks of 4 go out as 4, 4 and 2, and the
    // offset ends at 12. The first chunk comes one interval after the head.
    connection->socket->write(body.mid(*offset, chunk));
    *offset += chunk;
    if (*offset >= body.size()) {
      timer->deleteLater();
      if (closeAfter) {
        connection->socket->disconnectFromHost();
        return;
      }
      // The flag must be cleared first, or readFrom would return without answering the requests
      // that came in meanwhile.
      connection->stalled = false;
      readFrom(connection);
    }
  });
  timer->start(response.dripInterval);
}

// The pump tops up the socket's queue, returns, and is called again by bytesWritten as data
// drains. The shared pointers keep the body and the offset alive between those calls.
void LoopbackHttpServer::streamBody(const std::shared_ptr<Connection>& connection, std::shared_ptr<const Bytes> body,
                                    bool closeAfter) {
  // Later requests on this connection wait until the body is out.
  connection->stalled = true;
  auto offset = std::make_shared<std::size_t>(0);
  auto written = std::make_shared<QMetaObject::Connection>();
  auto pump = [this, connection, body, offset, written, closeAfter] {
    const auto started = std::chrono::steady_clock::now();
    QTcpSocket* socket = connection->socket;
    if (socket == nullptr) return;
    // If nothing has drained yet, a 5 MiB body queues four blocks here; the head already in the
    // queue takes it past the limit, and the fifth waits for bytesWritten.
    while (*offset < body->size() && socket->bytesToWrite() < static_cast<qint64>(kStreamedQueueBytes)) {
      const std::size_t take = std::min(body->size() - *offset, kStreamedBlockBytes);
      socket->write(reinterpret_cast<const char*>(body->data() + *offset), static_cast<qint64>(take));
      *offset += take;
    }
    if (*offset >= body->size()) {
      // Disconnected before readFrom, which may start another streamed answer on the same socket;
      // this finished pump must not react to that one's bytes.
      disconnect(*written);
      if (closeAfter) {
        socket->disconnectFromHost();
      } else {
        connection->stalled = false;
        readFrom(connection);
      }
    }
    addBusy(std::chrono::steady_clock::now() - started);
  };
  *written = connect(connection->socket, &QTcpSocket::bytesWritten, this, pump);
  // The first call starts the transfer. It follows the connect, so that `written` is already set
  // when the pump needs it to disconnect itself.
  pump();
}

}  // namespace zelvane
