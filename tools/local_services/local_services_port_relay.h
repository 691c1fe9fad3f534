// A fixed 127.0.0.1 port in front of a fake that listens on a free port: each
// connection is piped byte for byte to the fake and back, so the fake sees
// the request target exactly as the client sent it. A tap sees what the fake
// answers on each connection, in order.
//
// The relay can also play a lost network, so that a test cuts a service and
// brings it back over the same state:
//   silent   connections are taken and what is sent on them is dropped;
//            nothing is answered (packets lost on the way: the client waits
//            for its own timeout). Open connections stop passing bytes.
//   refused  the port is closed and open connections are reset (the client
//            learns at once).
//   answers-lost  requests reach the fake, which acts on them, and each
//            connection is reset when its answer comes back (the answer is
//            lost on the way: the client cannot tell whether the server
//            acted).
//   open     bytes pass again; the connections held while the network was
//            cut are reset, as a network that comes back after a loss does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QObject>

class QTcpServer;

namespace zelvane {

class LocalServicesPortRelay final : public QObject {
 public:
  enum class Network { open, silent, refused, answersLost };

  // Called with the fake's answer bytes of one connection, as they arrive.
  using Tap = std::function<void(const std::string& connectionId, const QByteArray& bytes)>;

  // Listens on 127.0.0.1:`port`; throws std::runtime_error when the port is taken.
  LocalServicesPortRelay(std::uint16_t port, std::uint16_t targetPort, Tap answerTap = {});
  ~LocalServicesPortRelay() override;

  std::uint16_t port() const;

  Network network() const { return network_; }
  // Throws std::runtime_error when the port cannot be listened on again.
  void setNetwork(Network network);

 private:
  void accept();
  void listen();
  void resetConnections();
  bool passesRequests() const { return network_ == Network::open || network_ == Network::answersLost; }

  QTcpServer* server_;
  std::uint16_t port_;
  std::uint16_t targetPort_;
  Tap answerTap_;
  std::uint64_t connections_ = 0;
  Network network_ = Network::open;
};

}  // namespace zelvane
