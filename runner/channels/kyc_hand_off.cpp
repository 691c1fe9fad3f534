/*
 * Carries an identity-verification return from a newly started process to a running one over Unix
 * sockets. The sending side, HandOffKycReturn, lists the sockets in the shared folder and blocks
 * in offerTo on one after another until a peer accepts. The listening side, KycReturnListener,
 * runs on Qt's event loop: onConnection checks the peer and starts a time limit, and onReadable
 * compares the message, calls the hook and answers. Both sides build the message with refreshLine
 * and judge the peer with PeerIsSameProgram, so a change to either function changes both ends of
 * the protocol.
 */
#include "runner/channels/kyc_hand_off.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "runner/startup/linux_startup.h"
#include "runner/startup/startup_rules.h"

namespace zelvane {

namespace {

std::string refreshLine() { return std::string(kycReturnRefreshMessageName) + "\n"; }

// Owns one descriptor and closes it on every return path of offerTo. It must not be copied, or the
// same descriptor would be closed twice.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Sends the refresh line to one socket; true when its peer is the same
// program and answered exactly "1" in time.
bool offerTo(const std::filesystem::path& socketFile, const std::string& executablePath, int answerMilliseconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketFile.string();
  // The path needs room for its terminating zero, which the copy below includes: with Linux's
  // 108-byte sun_path, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  // A socket file whose process has ended refuses the connection, and the caller goes on to the
  // next one.
  if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return false;
  // The peer is checked before the first byte is sent, so another program listening here never
  // receives the message.
  std::optional<PeerCredentials> peer = PeerCredentialsOf(socket.fd);
  if (!peer || !PeerIsSameProgram(peer->uid, peer->pid, ::getuid(), ::getpid(), executablePath, ExecutableOfProcess)) {
    return false;
  }
  const std::string line = refreshLine();
  // MSG_NOSIGNAL turns a peer that has already closed into an error return; otherwise SIGPIPE
  // could end this process. A partial send counts as failure.
  if (::send(socket.fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
  // The answer is "1" followed by the end of the stream.
  std::string answer;
  // One deadline covers the whole answer. The time left is worked out again on each pass, so
  // neither signals nor single bytes arriving slowly can extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerMilliseconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{socket.fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[8];
    const ssize_t got = ::recv(socket.fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // A listener that refuses closes without writing, which leaves the answer empty here and gives
    // false.
    if (got == 0) return answer == "1";
    answer.append(buffer, static_cast<std::size_t>(got));
    if (answer.size() > 1) return false;
  }
}

}  // namespace

// The hash only narrows the search: two paths with the same hash would share a folder, and
// PeerIsSameProgram still compares the full paths.
std::filesystem::path KycHandOffFolder(const std::filesystem::path& runtimeFolder, const std::string& executablePath) {
  const std::u16string path = Utf8ToUtf16(executablePath).value_or(std::u16string());
  return runtimeFolder / ("Zelvane.KycReturn." + std::to_string(PathHash(path)));
}

// Gives nothing when the process has ended or its link may not be read. Linux adds " (deleted)" to
// the link once the file is removed, so such a process no longer equals the plain path.
std::optional<std::string> ExecutableOfProcess(pid_t pid) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

bool PeerIsSameProgram(uid_t peerUid, pid_t peerPid, uid_t ownUid, pid_t ownPid, const std::string& ownExecutable,
                       const std::function<std::optional<std::string>(pid_t)>& executableOf) {
  // The cheap tests come first, so executableOf is asked only about another process of the same
  // user. A process id of 0 can mean a peer outside this process's pid namespace.
  if (peerUid != ownUid || peerPid <= 0 || peerPid == ownPid || ownExecutable.empty()) return false;
  std::optional<std::string> executable = executableOf(peerPid);
  return executable && *executable == ownExecutable;
}

std::optional<PeerCredentials> PeerCredentialsOf(int socketDescriptor) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof(credentials)) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.uid, credentials.pid};
}

bool HandOffKycReturn(const std::optional<std::filesystem::path>& runtimeFolder, const std::string& executablePath,
                      int answerMilliseconds) {
  // Without a runtime folder, an executable path or a message number there is nothing to offer,
  // and false tells the caller that no instance took the return.
  if (!runtimeFolder || executablePath.empty() || KycReturnRefreshMessage() == 0) return false;
  const std::filesystem::path folder = KycHandOffFolder(*runtimeFolder, executablePath);
  const std::string own = std::to_string(::getpid()) + ".sock";
  std::vector<std::filesystem::path> sockets;
  std::error_code error;
  // With the error code passed in, a folder that does not exist gives an empty loop instead of an
  // exception, and the result is false.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // Skips this process's own socket and a file named just ".sock", which is 5 characters long
    // and has no process id.
    if (name != own && name.size() > 5 && name.ends_with(".sock")) sockets.push_back(entry.path());
  }
  // Makes the order independent of the directory's. It is text order, so "1000.sock" comes before
  // "999.sock".
  std::sort(sockets.begin(), sockets.end());
  for (const auto& socket : sockets) {
    // The time limit applies to each socket, so two silent peers can take twice
    // answerMilliseconds. The first acceptance ends the loop, and later windows are not asked.
    if (offerTo(socket, executablePath, answerMilliseconds)) return true;
  }
  return false;
}

KycReturnListener::KycReturnListener(std::filesystem::path socketFile, std::function<bool(int)> acceptPeer, Hook hook,
                                     std::function<void()> accepted)
    : socketFile_(std::move(socketFile)),
      acceptPeer_(std::move(acceptPeer)),
      hook_(std::move(hook)),
      accepted_(std::move(accepted)),
      server_(new QLocalServer(this)) {
  const QString path = QString::fromStdString(socketFile_.string());
  // A socket left by an earlier process of the same id is stale.
  QLocalServer::removeServer(path);
  // Must be set before listen, which applies it when it creates the socket; it limits access to
  // the same user.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // On failure the object stays usable but idle: listening() is false and the destructor leaves
  // the file alone.
  if (!server_->listen(path)) {
    qWarning("The identity-verification hand-off socket cannot listen: %s", qPrintable(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, &KycReturnListener::onConnection);
}

KycReturnListener::~KycReturnListener() {
  if (server_->isListening()) {
    server_->close();
    QLocalServer::removeServer(QString::fromStdString(socketFile_.string()));
  }
}

bool KycReturnListener::listening() const { return server_->isListening(); }

bool KycReturnListener::IsSameProgramPeer(int socketDescriptor) {
  std::optional<PeerCredentials> peer = PeerCredentialsOf(socketDescriptor);
  return peer && PeerIsSameProgram(peer->uid, peer->pid, ::getuid(), ::getpid(), ExecutablePath(), ExecutableOfProcess);
}

void KycReturnListener::onConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied here.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // The server is the socket's parent, so without this a finished connection would stay in
    // memory until the server is destroyed.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!acceptPeer_(static_cast<int>(socket->socketDescriptor()))) {
      qWarning("Refused an identity-verification hand-off from a process of another user or program.");
      // The sender sees its connection end without a "1" and tries its next socket.
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // As a child of the socket the timer is destroyed with it, so it cannot fire for a deleted
    // socket, and onReadable can find it there.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
      qWarning("Refused an identity-verification hand-off that sent no message in time.");
      socket->abort();
      socket->deleteLater();
    });
    timer->start(kycHandOffMessageMilliseconds);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    // Bytes that arrived before the connect above raise no new signal, so they are handled now.
    if (socket->bytesAvailable() > 0) onReadable(socket);
  }
}

void KycReturnListener::onReadable(QLocalSocket* socket) {
  const QByteArray expected = QByteArray::fromStdString(refreshLine());
  // Peeking leaves a partial message in the buffer, so the next call sees it from the start. The
  // one extra byte reveals a message that is too long.
  const QByteArray received = socket->peek(expected.size() + 1);
  // A wrong beginning is refused at once, without waiting for a line feed; a correct but
  // unfinished one waits until the timer ends it.
  const bool complete = received.endsWith('\n') || received.size() > expected.size();
  if (!complete && expected.startsWith(received)) return;  // more to come
  if (received != expected) {
    // The content is not logged: it is whatever another process sent.
    qWarning("Refused an identity-verification hand-off message of %lld bytes that is not the refresh message.",
             static_cast<long long>(socket->bytesAvailable()));
    socket->abort();
    socket->deleteLater();
    return;
  }
  socket->read(expected.size());
  // The limit covers only the arrival of the message. Stopped before the hook runs, it cannot
  // abort the socket before the answer is written.
  for (QTimer* timer : socket->findChildren<QTimer*>()) timer->stop();
  const bool handled = hook_(KycReturnRefreshMessage(), 0, 0);
  if (handled) socket->write("1");
  // Closes only after the pending "1" has been written. The sender needs this end of stream,
  // because it accepts the answer only once the stream is over.
  socket->disconnectFromServer();
  if (handled && accepted_) accepted_();
}

}  // namespace zelvane
