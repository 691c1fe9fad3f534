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

LocalServicesPortRelay::LocalServicesPortRelay(std::uint16_t port, std::uint16_t targetPort, Tap answerTap)
    : server_(new QTcpServer(this)), targetPort_(targetPort), answerTap_(std::move(answerTap)) {
  if (!server_->listen(QHostAddress::LocalHost, port)) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             server_->errorString().toStdString());
  }
  connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

LocalServicesPortRelay::~LocalServicesPortRelay() = default;

std::uint16_t LocalServicesPortRelay::port() const { return server_->serverPort(); }

void LocalServicesPortRelay::accept() {
  while (QTcpSocket* client = server_->nextPendingConnection()) {
    auto pipe = std::make_shared<Pipe>();
    pipe->client = client;
    pipe->upstream = new QTcpSocket(client);
    const std::string id = std::to_string(++connections_);

    connect(client, &QTcpSocket::readyRead, client, [pipe] {
      const QByteArray bytes = pipe->client->readAll();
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
      if (answerTap_) answerTap_(id, bytes);
      pipe->client->write(bytes);
    });
    // Either side closing closes the other once what it had is written.
    connect(pipe->upstream, &QTcpSocket::disconnected, client, [pipe] {
      const QByteArray rest = pipe->upstream->readAll();
      if (!rest.isEmpty()) pipe->client->write(rest);
      pipe->client->disconnectFromHost();
    });
    connect(pipe->upstream, &QTcpSocket::errorOccurred, client, [pipe](QAbstractSocket::SocketError error) {
      if (error != QAbstractSocket::RemoteHostClosedError) pipe->client->disconnectFromHost();
    });
    connect(client, &QTcpSocket::disconnected, client, [pipe] {
      pipe->upstream->disconnectFromHost();
      pipe->client->deleteLater();
    });
    pipe->upstream->connectToHost(QHostAddress::LocalHost, targetPort_);
  }
}

}  // namespace zelvane
