// The hand-off of an identity-verification return between two starts of the
// same executable on Linux. Every running window listens on a Unix socket
// "<pid>.sock" in a folder of the user's private runtime folder named after
// the executable's path hash; the socket's presence marks the window as
// target. A start with the return URL connects to each socket of that
// folder, takes the first peer that is another process of the same user
// running the same executable, sends the refresh message's name and a line
// feed, and succeeds when the peer answers exactly "1". The listener checks
// its peers the same way and accepts only that message.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runner/channels/kyc_return_bridge.h"

class QLocalServer;
class QLocalSocket;

namespace zelvane {

inline constexpr int kycHandOffAnswerMilliseconds = 60'000;
// How long the listener waits for a connected peer's message.
inline constexpr int kycHandOffMessageMilliseconds = 5'000;

// "<runtime folder>/Zelvane.KycReturn.<decimal path hash>".
std::filesystem::path KycHandOffFolder(const std::filesystem::path& runtimeFolder, const std::string& executablePath);

// The executable of a process (/proc/<pid>/exe), or std::nullopt.
std::optional<std::string> ExecutableOfProcess(pid_t pid);

// Whether a peer (user id and process id from the socket's credentials) is
// another process of the same user running exactly the same executable path.
bool PeerIsSameProgram(uid_t peerUid, pid_t peerPid, uid_t ownUid, pid_t ownPid, const std::string& ownExecutable,
                       const std::function<std::optional<std::string>(pid_t)>& executableOf);

// The peer's credentials of a connected Unix socket.
struct PeerCredentials {
  uid_t uid = 0;
  pid_t pid = 0;
};
std::optional<PeerCredentials> PeerCredentialsOf(int socketDescriptor);

// The sending side: true when a running instance accepted the return.
bool HandOffKycReturn(const std::optional<std::filesystem::path>& runtimeFolder, const std::string& executablePath,
                      int answerMilliseconds = kycHandOffAnswerMilliseconds);

// The listening side, the window's hand-off target. `acceptPeer` decides on a
// connected peer's descriptor; `hook` is the bridge's message hook; `accepted`
// runs after each accepted return (the window comes to the front).
class KycReturnListener final : public QObject, public KycReturnTarget {
  Q_OBJECT

 public:
  using Hook = std::function<bool(unsigned message, unsigned long long wParam, long long lParam)>;
  KycReturnListener(std::filesystem::path socketFile, std::function<bool(int socketDescriptor)> acceptPeer, Hook hook,
                    std::function<void()> accepted = {});
  ~KycReturnListener() override;

  bool listening() const;
  const std::filesystem::path& socketFile() const { return socketFile_; }

  // The production check: the same user and executable as this process.
  static bool IsSameProgramPeer(int socketDescriptor);

 private:
  void onConnection();
  void onReadable(QLocalSocket* socket);

  std::filesystem::path socketFile_;
  std::function<bool(int)> acceptPeer_;
  Hook hook_;
  std::function<void()> accepted_;
  QLocalServer* server_ = nullptr;
};

}  // namespace zelvane
