/*
 * Pipes each accepted loopback connection to a target port through a pair of sockets, and plays
 * lost networks over the same pairs. accept() builds a pair and its signal handlers; from then on
 * the event loop moves the bytes. The data handlers read network_ when they run, so setNetwork()
 * also changes how connections already open behave, besides closing or reopening the listener and
 * resetting held clients.
 */
#include "tools/local_services/local_services_port_relay.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace zelvane {

namespace {

// One client connection and its connection to the fake. Bytes the client
// sends before the fake's side is connected wait here.
struct Pipe {
  QTcpSocket* client = nullptr;
  QTcpSocket* upstream = nullptr;
  QByteArray pending;
  bool upstreamConnected = false;
};

}  // namespace

// The client sockets of every connection are children of the relay named
// with this property, so that a change of the network finds them all.
constexpr char kClientProperty[] = "zelvaneRelayClient";

LocalServicesPortRelay::LocalServicesPortRelay(std::uint16_t port, std::uint16_t targetPort, Tap answerTap)
    : server_(new QTcpServer(this)), port_(port), targetPort_(targetPort), answerTap_(std::move(answerTap)) {
  listen();
  // With port 0 the system picks a number; keeping it lets listen() return to the same port after
  // a refused network.
  if (port_ == 0) port_ = server_->serverPort();
  connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

LocalServicesPortRelay::~LocalServicesPortRelay() = default;

std::uint16_t LocalServicesPortRelay::port() const { return port_; }

void LocalServicesPortRelay::listen() {
  if (server_->isListening()) return;
  if (!server_->listen(QHostAddress::LocalHost, port_)) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " +
                             server_->errorString().toStdString());
  }
}

void LocalServicesPortRelay::resetConnections() {
  // Upstream sockets are children of their client, so this search skips them. A client closed here
  // is deleted later by the event loop, which keeps the pointers in the list valid during the
  // walk.
  for (QTcpSocket* client : findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (client->property(kClientProperty).toBool()) client->abort();
  }
}

void LocalServicesPortRelay::setNetwork(Network network) {
  if (network == network_) return;
  const Network before = network_;
  // Set before the switch, because abort() can run disconnect handlers at once and they read
  // network_.
  network_ = network;
  switch (network) {
    case Network::open:
      resetConnections();
      listen();
      break;
    case Network::silent:
    case Network::answersLost:
      // Only refused closes the listener; coming from open, it is still up.
      if (before == Network::refused) listen();
      break;
    case Network::refused:
      server_->close();
      resetConnections();
      break;
  }
}

void LocalServicesPortRelay::accept() {
  while (QTcpSocket* client = server_->nextPendingConnection()) {
    client->setParent(this);
    client->setProperty(kClientProperty, true);
    auto pipe = std::make_shared<Pipe>();
    pipe->client = client;
    pipe->upstream = new QTcpSocket(client);
    const std::string id = std::to_string(++connections_);

    connect(client, &QTcpSocket::readyRead, client, [this, pipe] {
      // Read even when the bytes are then dropped: left in the socket, they would reach the fake
      // with a later request.
      const QByteArray bytes = pipe->client->readAll();
      if (!passesRequests()) return;
      if (pipe->upstreamConnected) {
        pipe->upstream->write(bytes);
      } else {
        pipe->pending.append(bytes);
      }
    });
    connect(pipe->upstream, &QTcpSocket::connected, client, [pipe] {
      pipe->upstreamConnected = true;
      if (!pipe->pending.isEmpty()) pipe->upstream->write(pipe->pending);
      pipe->pending.clear();
    });
    connect(pipe->upstream, &QTcpSocket::readyRead, client, [this, pipe, id] {
      const QByteArray bytes = pipe->upstream->readAll();
      // The first answer bytes show that the request arrived, so the reset comes only after the
      // fake has read it.
      if (network_ == Network::answersLost) {
        pipe->client->abort();
        return;
      }
      if (network_ != Network::open) return;
      if (answerTap_) answerTap_(id, bytes);
      pipe->client->write(bytes);
    });
    // Either side closing closes the other once what it had is written.
    connect(pipe->upstream, &QTcpSocket::disconnected, client, [this, pipe] {
      // While the network is cut, the fake closing its side must not show at the client.
      if (network_ != Network::open) return;
      const QByteArray rest = pipe->upstream->readAll();
      if (!rest.isEmpty()) pipe->client->write(rest);
      pipe->client->disconnectFromHost();
    });
    connect(pipe->upstream, &QTcpSocket::errorOccurred, client, [this, pipe](QAbstractSocket::SocketError error) {
      if (network_ != Network::open) return;
      // A remote close also emits disconnected, whose handler passes on the remaining bytes first.
      // Other errors, such as a refused connect, may bring no such signal, so the client is closed
      // here.
      if (error != QAbstractSocket::RemoteHostClosedError) pipe->client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, client, [pipe] {
      pipe->upstream->disconnectFromHost();
      pipe->client->deleteLater();
    });
    // A connection taken while the network is silent never reaches the fake.
    if (passesRequests()) pipe->upstream->connectToHost(QHostAddress::LocalHost, targetPort_);
  }
}

}  // namespace zelvane
