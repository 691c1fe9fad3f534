// The relay in front of each fake: bytes pass both ways, and the network it
// plays (open, silent, refused) cuts a service and brings it back.
#include "tools/local_services/local_services_port_relay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace zelvane {
namespace {

using Network = LocalServicesPortRelay::Network;

// Turns the event loop until `done` holds or `limitMs` passes.
bool turnUntil(const std::function<bool()>& done, int limitMs = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// The fake behind the relay: answers "pong:" and what it read.
class EchoServer {
 public:
  EchoServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections;
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [socket] { socket->write("pong:" + socket->readAll()); });
      }
    });
  }
  std::uint16_t port() const { return server_.serverPort(); }
  int connections = 0;

 private:
  QTcpServer server_;
};

// A client of the relay's port and what it has heard.
struct Client {
  explicit Client(std::uint16_t port) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { heard += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) { error = e; });
    socket.connectToHost(QHostAddress::LocalHost, port);
  }
  QTcpSocket socket;
  QByteArray heard;
  bool closed = false;
  std::optional<QAbstractSocket::SocketError> error;
};

// A port of the test's own: the relay's fixed port is chosen by the system
// first and then kept across a refused network.
std::uint16_t freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

TEST(LocalServicesPortRelayTest, PassesBytesWhileOpenAndPlaysASilentThenARefusedNetwork) {
  EchoServer fake;
  LocalServicesPortRelay relay(freePort(), fake.port());

  Client before(relay.port());
  before.socket.write("1");
  ASSERT_TRUE(turnUntil([&] { return before.heard == "pong:1"; }));

  // Silent: the open connection and a new one are taken and hear nothing,
  // and the new one never reaches the fake.
  relay.setNetwork(Network::silent);
  before.socket.write("2");
  Client during(relay.port());
  ASSERT_TRUE(turnUntil([&] { return during.socket.state() == QAbstractSocket::ConnectedState; }));
  during.socket.write("3");
  EXPECT_FALSE(turnUntil([&] { return !during.heard.isEmpty() || before.heard != "pong:1"; }, 400));
  EXPECT_FALSE(before.closed);
  EXPECT_FALSE(during.closed);
  EXPECT_EQ(fake.connections, 1);

  // Refused: the held connections are reset and a new one is refused at once.
  relay.setNetwork(Network::refused);
  ASSERT_TRUE(turnUntil([&] { return before.socket.state() == QAbstractSocket::UnconnectedState; }));
  ASSERT_TRUE(turnUntil([&] { return during.socket.state() == QAbstractSocket::UnconnectedState; }));
  Client refused(relay.port());
  ASSERT_TRUE(turnUntil([&] { return refused.error.has_value(); }));
  EXPECT_EQ(*refused.error, QAbstractSocket::ConnectionRefusedError);

  // Open again on the same port: bytes pass.
  relay.setNetwork(Network::open);
  Client after(relay.port());
  after.socket.write("4");
  ASSERT_TRUE(turnUntil([&] { return after.heard == "pong:4"; }));
}

TEST(LocalServicesPortRelayTest, AConnectionHeldWhileSilentIsResetWhenTheNetworkComesBack) {
  EchoServer fake;
  LocalServicesPortRelay relay(freePort(), fake.port());
  relay.setNetwork(Network::silent);
  Client held(relay.port());
  ASSERT_TRUE(turnUntil([&] { return held.socket.state() == QAbstractSocket::ConnectedState; }));
  held.socket.write("lost");
  relay.setNetwork(Network::open);
  // Its request was lost: the client learns so, instead of waiting forever.
  ASSERT_TRUE(turnUntil([&] { return held.socket.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(held.heard.isEmpty());
  Client fresh(relay.port());
  fresh.socket.write("x");
  ASSERT_TRUE(turnUntil([&] { return fresh.heard == "pong:x"; }));
}

// Answers lost: the fake reads and acts on each request, and the client's
// connection is reset as the answer comes back, so that it hears nothing.
TEST(LocalServicesPortRelayTest, WithAnswersLostTheFakeActsAndTheClientHearsOnlyAReset) {
  EchoServer fake;
  LocalServicesPortRelay relay(freePort(), fake.port());
  relay.setNetwork(Network::answersLost);
  Client lost(relay.port());
  lost.socket.write("rotate");
  ASSERT_TRUE(turnUntil([&] { return lost.socket.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_TRUE(lost.heard.isEmpty());
  EXPECT_EQ(fake.connections, 1);
  ASSERT_TRUE(lost.error.has_value());
  EXPECT_EQ(*lost.error, QAbstractSocket::RemoteHostClosedError);

  relay.setNetwork(Network::open);
  Client after(relay.port());
  after.socket.write("y");
  ASSERT_TRUE(turnUntil([&] { return after.heard == "pong:y"; }));
}

}  // namespace
}  // namespace zelvane
