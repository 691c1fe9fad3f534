// A hostile HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client's body
// cap: it answers every request with a 200 whose body never ends, written
// from its own thread as fast as the system takes it. Only TCP flow control
// (the client no longer reading) holds it back, so the bytes it managed to
// send show how much the client let in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zelvane {

class EndlessHttpServer {
 public:
  enum class Framing {
    // "Transfer-Encoding: chunked", chunk after chunk, never the last one.
    chunked,
    // No length and no chunks: only a close, which never comes, would end it.
    untilClose,
  };

  // Listens on a free port; throws std::runtime_error if it cannot.
  explicit EndlessHttpServer(Framing framing);
  // Stops the thread and closes every connection.
  ~EndlessHttpServer();
  EndlessHttpServer(const EndlessHttpServer&) = delete;
  EndlessHttpServer& operator=(const EndlessHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Body bytes the system has taken from the server so far, chunk framing
  // included: what clients have read plus what waits in the sockets' buffers.
  std::uint64_t sentBodyBytes() const { return sentBodyBytes_.load(); }
  // Requests whose head has arrived so far.
  int requestCount() const { return requestCount_.load(); }

 private:
  void run();
  // Answers one connection until the client goes away or the server stops.
  void serve(int connection);

  Framing framing_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> sentBodyBytes_{0};
  std::atomic<int> requestCount_{0};
  std::thread thread_;
};

}  // namespace zelvane
