#include "tests/support/local_services_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTcpSocket>

#include <regex>

#include <sys/prctl.h>
#include <csignal>

#include "app/core/errors.h"

namespace zelvane::test {

namespace {

constexpr int kStopGraceMs = 5000;

bool isCode(const std::string& text) {
  static const std::regex kCode("^[0-9]{6}$");
  return std::regex_match(text, kCode);
}

}  // namespace

LocalServicesLine LocalServicesLine::parse(std::string_view text) {
  static const std::regex kEmailCode("^e-mail code for user (\\S+): (\\S+)$");
  static const std::regex kTotpEnrolled("^TOTP factor (\\S+) enrolled; code now: (\\S+)$");
  static const std::regex kTotpCode("^TOTP code of factor (\\S+): (\\S+)$");
  static const std::regex kVerified("^identity verification verified for user (\\S+)$");
  LocalServicesLine line;
  line.text = std::string(text);
  std::smatch match;
  if (line.text == "zelvane-local-services ready") {
    line.kind = Kind::ready;
  } else if (std::regex_match(line.text, match, kEmailCode) && isCode(match[2])) {
    line.kind = Kind::emailCode;
  } else if (std::regex_match(line.text, match, kTotpEnrolled) && isCode(match[2])) {
    line.kind = Kind::totpEnrolled;
  } else if (std::regex_match(line.text, match, kTotpCode) && isCode(match[2])) {
    line.kind = Kind::totpCode;
  } else if (std::regex_match(line.text, match, kVerified)) {
    line.kind = Kind::identityVerification;
  }
  if (line.kind != Kind::other && line.kind != Kind::ready) line.subject = match[1];
  if (line.kind == Kind::emailCode || line.kind == Kind::totpEnrolled || line.kind == Kind::totpCode) {
    line.code = match[2];
  }
  return line;
}

LocalServicesProcess::LocalServicesProcess(Options options)
    : options_(std::move(options)), process_(std::make_unique<QProcess>()) {
  QStringList arguments{"--first-port", QString::number(options_.firstPort)};
  for (const std::string& argument : options_.arguments) arguments << QString::fromStdString(argument);
  process_->setProgram(QString::fromStdString(options_.program));
  process_->setArguments(arguments);
  // The child dies with the test process, whatever ends it.
  process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process_->start();
  if (!process_->waitForStarted(5000)) {
    throw StateError("zelvane-local-services did not start: " + process_->errorString().toStdString());
  }
  QElapsedTimer timer;
  timer.start();
  bool ready = false;
  while (!ready && running() && timer.elapsed() < options_.startTimeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    process_->waitForReadyRead(20);
    readPending();
    bool printed = false;
    for (const LocalServicesLine& line : lines_) printed = printed || line.kind == LocalServicesLine::Kind::ready;
    ready = printed && portsAnswer();
  }
  if (!ready) {
    readPending();
    std::string printed;
    for (const LocalServicesLine& line : lines_) printed += line.text + "\n";
    stop();
    throw StateError("zelvane-local-services was not ready: " + printed + errorOutput());
  }
}

LocalServicesProcess::~LocalServicesProcess() { stop(); }

bool LocalServicesProcess::portsAnswer() const {
  for (int port = appServerPort(); port <= drandRelayPort(); ++port) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
    if (!socket.waitForConnected(1000)) return false;
    socket.disconnectFromHost();
  }
  return true;
}

void LocalServicesProcess::readPending() {
  pending_ += process_->readAllStandardOutput();
  errors_ += process_->readAllStandardError();
  for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
    lines_.push_back(LocalServicesLine::parse(pending_.left(end).toStdString()));
    pending_.remove(0, end + 1);
  }
}

const std::vector<LocalServicesLine>& LocalServicesProcess::lines() {
  readPending();
  return lines_;
}

std::optional<LocalServicesLine> LocalServicesProcess::waitForLine(
    const std::function<bool(const LocalServicesLine&)>& matches, std::size_t from, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (true) {
    readPending();
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (matches(lines_[i])) return lines_[i];
    }
    if (!running() || timer.elapsed() >= timeout.count()) return std::nullopt;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    process_->waitForReadyRead(20);
  }
}

std::optional<std::string> LocalServicesProcess::waitForEmailCode(const std::string& userId, std::size_t from,
                                                                  std::chrono::milliseconds timeout) {
  const auto isUsers = [&userId](const LocalServicesLine& line) {
    return line.kind == LocalServicesLine::Kind::emailCode && line.subject == userId;
  };
  if (!waitForLine(isUsers, from, timeout)) return std::nullopt;
  std::string code;
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (isUsers(lines_[i])) code = lines_[i].code;
  }
  return code;
}

std::optional<std::string> LocalServicesProcess::waitForTotpCode(const std::string& factorId, std::size_t from,
                                                                 std::chrono::milliseconds timeout) {
  const auto line = waitForLine(
      [&factorId](const LocalServicesLine& line) {
        return (line.kind == LocalServicesLine::Kind::totpEnrolled || line.kind == LocalServicesLine::Kind::totpCode) &&
               line.subject == factorId;
      },
      from, timeout);
  if (!line) return std::nullopt;
  return line->code;
}

std::string LocalServicesProcess::errorOutput() {
  readPending();
  return errors_.toStdString();
}

bool LocalServicesProcess::stop() {
  if (!running()) return false;
  process_->terminate();
  if (process_->waitForFinished(kStopGraceMs)) {
    readPending();
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
  }
  process_->kill();
  process_->waitForFinished(5000);
  return false;
}

}  // namespace zelvane::test
