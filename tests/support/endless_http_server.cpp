/*
 * Runs one thread that accepts loopback connections and serves them one after another, so a second
 * client waits until the first has gone. The thread waits through waitFor, which polls in short
 * slices, so the stop flag set by the destructor can end it while it waits for a client, a request
 * or room to send. The counters are atomic because a test reads them while the thread is still
 * sending.
 */
#include "tests/support/endless_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zelvane {

namespace {

// How often a blocked wait looks at the stop flag.
constexpr int kPollMilliseconds = 20;
constexpr std::size_t kPieceBytes = 64 * 1024;

// Waits until `fd` is ready for `events`; false when the server stops first
// or the socket fails.
bool waitFor(int fd, short events, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) return false;
    // A timeout or an interrupted poll loops back to the stop flag. A hang-up alone still counts
    // as ready, so the following recv or send reports the end itself.
    if (ready > 0) return (entry.revents & (POLLERR | POLLNVAL)) == 0;
  }
  return false;
}

}  // namespace

EndlessHttpServer::EndlessHttpServer(Framing framing) : framing_(framing) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("endless server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error(std::string("endless server cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  // Started last, because run() uses the listener without a lock.
  thread_ = std::thread([this] { run(); });
}

EndlessHttpServer::~EndlessHttpServer() {
  // The flag must be set before the join, or run() would never return; the listener is closed
  // after it, so the thread never polls a closed descriptor.
  stopping_.store(true);
  thread_.join();
  ::close(listener_);
}

std::string EndlessHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void EndlessHttpServer::run() {
  while (waitFor(listener_, POLLIN, stopping_)) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void EndlessHttpServer::serve(int connection) {
  // The request head; its body, if any, is never read.
  std::string head;
  char buffer[4096];
  // Searches all bytes so far, so a blank line split across two reads is still found.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!waitFor(connection, POLLIN, stopping_)) return;
    const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
    if (received <= 0) return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  ++requestCount_;

  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (framing_ == Framing::chunked) answer += "Transfer-Encoding: chunked\r\n";
  answer += "\r\n";
  std::string piece(kPieceBytes, 'z');
  if (framing_ == Framing::chunked) {
    char size[32];
    // 65536 bytes give the size line "10000" in hex.
    std::snprintf(size, sizeof(size), "%zx\r\n", kPieceBytes);
    piece = size + piece + "\r\n";
  }

  std::size_t headLeft = answer.size();
  std::string pending = answer;
  while (true) {
    // Refilled only once empty, so a partial send resumes mid-piece and the chunk framing stays
    // intact.
    if (pending.empty()) pending = piece;
    if (!waitFor(connection, POLLOUT, stopping_)) return;
    // MSG_NOSIGNAL: a client that has gone answers EPIPE instead of a signal.
    const ssize_t sent = ::send(connection, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      // With MSG_DONTWAIT a full buffer ends up here and goes back to waitFor; a blocking send
      // would not see the stop flag.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return;
    }
    auto written = static_cast<std::size_t>(sent);
    pending.erase(0, written);
    // One send can cover the end of the head and body bytes: with 90 head bytes left and 1000
    // written, 910 count as body.
    const std::size_t ofHead = std::min(headLeft, written);
    headLeft -= ofHead;
    sentBodyBytes_ += written - ofHead;
  }
}

}  // namespace zelvane
