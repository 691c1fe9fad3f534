// A fixed 127.0.0.1 port in front of a fake that listens on a free port: each
// connection is piped byte for byte to the fake and back, so the fake sees
// the request target exactly as the client sent it. A tap sees what the fake
// answers on each connection, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QObject>

class QTcpServer;

namespace zelvane {

class LocalServicesPortRelay final : public QObject {
 public:
  // Called with the fake's answer bytes of one connection, as they arrive.
  using Tap = std::function<void(const std::string& connectionId, const QByteArray& bytes)>;

  // Listens on 127.0.0.1:`port`; throws std::runtime_error when the port is taken.
  LocalServicesPortRelay(std::uint16_t port, std::uint16_t targetPort, Tap answerTap = {});
  ~LocalServicesPortRelay() override;

  std::uint16_t port() const;

 private:
  void accept();

  QTcpServer* server_;
  std::uint16_t targetPort_;
  Tap answerTap_;
  std::uint64_t connections_ = 0;
};

}  // namespace zelvane
