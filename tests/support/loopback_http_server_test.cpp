/*
 * Drives the loopback server with hand-written HTTP over plain QTcpSockets and checks both the
 * bytes that come back and the requests it recorded. A server living on the test's thread makes
 * progress only while that thread pumps its event loop, so those waits call processEvents until
 * the answer arrives or a time limit ends them. Once the server has moved to its own thread, the
 * test blocks in its socket instead, which shows that nothing here had to run for the answer.
 * Handlers report back through captured locals, read after the answer has arrived.
 */
#include "tests/support/loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelvane {
namespace {

// Sends a GET for `path` over a new connection and returns the whole answer
// once it has come; `pump` runs the caller's event loop while it waits (a
// server on this thread needs it), otherwise the caller blocks in the socket.
QByteArray getOver(LoopbackHttpServer& server, const std::string& path, bool pump) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
  // Succeeds even when the server shares this thread and has not run yet: the system completes the
  // connection for a listening port.
  if (!socket.waitForConnected(5000)) return {};
  socket.write(QByteArray::fromStdString("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  socket.flush();
  QByteArray answer;
  QElapsedTimer waited;
  waited.start();
  // The end of the head followed by "ok" ends the wait, so this works only for routes whose body
  // starts that way. After 5 seconds whatever came is returned, perhaps nothing, and the caller's
  // check fails instead of hanging.
  while (!answer.contains("\r\n\r\nok") && waited.elapsed() < 5000) {
    if (pump) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } else {
      socket.waitForReadyRead(100);
    }
    answer += socket.readAll();
  }
  return answer;
}

TEST(LoopbackHttpServerTest, ServesFromItsOwnThreadUntilBroughtBack) {
  LoopbackHttpServer server;
  QThread* answeredOn = nullptr;
  server.route("GET", "/where", [&](const LoopbackHttpRequest&) {
    answeredOn = QThread::currentThread();
    return LoopbackHttpResponse::text(200, "ok");
  });

  server.serveOnOwnThread();
  // This thread only blocks in its socket: the answer can come only from
  // the server's own thread.
  EXPECT_TRUE(getOver(server, "/where", false).startsWith("HTTP/1.1 200 OK\r\n"));
  ASSERT_NE(answeredOn, nullptr);
  EXPECT_NE(answeredOn, QThread::currentThread());

  // Must return before the lines below touch `answeredOn` and the records, which the server's
  // thread may use until then.
  server.serveHere();
  answeredOn = nullptr;
  // Pumping is required now: blocking in the socket would keep the server, back on this thread,
  // from ever answering.
  EXPECT_TRUE(getOver(server, "/where", true).startsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(answeredOn, QThread::currentThread());
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/where");
  EXPECT_EQ(server.requests()[1].target, "/where");
}

TEST(LoopbackHttpServerTest, AServerLeftOnItsOwnThreadStopsItWhenDestroyed) {
  auto server = std::make_unique<LoopbackHttpServer>();
  server->route("GET", "/where", [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "ok"); });
  server->serveOnOwnThread();
  EXPECT_TRUE(getOver(*server, "/where", false).startsWith("HTTP/1.1 200 OK\r\n"));
  // No serveHere() first, so the destructor has to end the thread itself; Qt aborts the process
  // when a QThread is destroyed while running, so getting past this line is the check.
  server.reset();
}

TEST(LoopbackHttpServerTest, WithoutKeptBodiesHandlersStillGetTheWholeBody) {
  LoopbackHttpServer server;
  std::vector<std::size_t> seen;
  server.route("POST", "/upload", [&](const LoopbackHttpRequest& request) {
    seen.push_back(request.body.size());
    return LoopbackHttpResponse::text(200, "ok");
  });
  auto post = [&](const std::string& body) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    // Leaves only this lambda on failure; the test goes on and fails at the counts below.
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(QByteArray::fromStdString("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body));
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    // Waiting for the answer also ensures that the request was handled before the caller changes
    // keepRequestBodies().
    while (!answer.contains("\r\n\r\nok") && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      answer += socket.readAll();
    }
  };
  post("kept");
  server.keepRequestBodies(false);
  post("dropped");
  EXPECT_EQ(seen, (std::vector<std::size_t>{4, 7}));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].body, bytesOf("kept"));
  EXPECT_TRUE(server.requests()[1].body.empty());
  EXPECT_EQ(server.requests()[1].header("Content-Length"), "7");
}

// A large body goes out a block at a time; it arrives whole, and a request
// that waited behind it on the same connection is answered after it.
TEST(LoopbackHttpServerTest, ALargeBodyArrivesWholeBeforeTheNextAnswer) {
  LoopbackHttpServer server;
  Bytes large((std::size_t{9} << 20) + 5);
  // The 26-letter cycle does not divide a power of two, so a lost or repeated block shows: the
  // byte 1 MiB in is 'w' (1048576 % 26 = 22), not 'a'.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>('a' + i % 26);
  server.route("GET", "/large", [&](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.body = large;
    return response;
  });
  server.route("GET", "/small", [](const LoopbackHttpRequest&) { return LoopbackHttpResponse::text(200, "ok"); });
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  // Both requests go out in one write, so the second is sent without waiting for the first answer.
  socket.write("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const QByteArray largeHead =
      "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(qulonglong(large.size())) + "\r\n\r\n";
  const QByteArray smallAnswer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
  const qsizetype expected = largeHead.size() + static_cast<qsizetype>(large.size()) + smallAnswer.size();
  QByteArray answer;
  QElapsedTimer waited;
  waited.start();
  while (answer.size() < expected && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    answer += socket.readAll();
  }
  ASSERT_EQ(answer.size(), expected);
  EXPECT_TRUE(answer.startsWith(largeHead));
  EXPECT_TRUE(answer.mid(largeHead.size(), static_cast<qsizetype>(large.size())) ==
              QByteArray(reinterpret_cast<const char*>(large.data()), static_cast<qsizetype>(large.size())));
  // With the total size exact, the head, body and this ending account for every byte, so nothing
  // stands between the two answers.
  EXPECT_TRUE(answer.endsWith(smallAnswer));
}

}  // namespace
}  // namespace zelvane
