/*
 * Runs the local services program as a child process and turns its output into lines a test can
 * wait for. The constructor starts it and returns only when it is ready. After that, readPending
 * is the one place that moves output into lines_ and errors_, and the waits call it in turn with
 * the Qt event loop, so services and clients living in the test keep working meanwhile. Lines are
 * only ever appended, so a test can note lines().size() before an action and pass it as `from` to
 * skip older output.
 */
#include "tests/support/local_services_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include <sys/prctl.h>
#include <csignal>

#include "app/core/errors.h"

namespace zelvane::test {

namespace {

constexpr int kStopGraceMs = 5000;

bool isCode(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes unsigned char because std::isspace is undefined for negative values, which a plain char
// can hold.
bool hasWhiteSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// "<prefix><first><separator><second>" with both parts non-empty and without
// white space: the two parts; none for any other text.
std::optional<std::pair<std::string, std::string>> twoParts(std::string_view text, std::string_view prefix,
                                                            std::string_view separator) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  // Splits at the first separator. For "e-mail code for user u1: 123456" the rest is "u1: 123456",
  // the separator is found at 2, and the parts are "u1" and "123456".
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view first = text.substr(0, at);
  const std::string_view second = text.substr(at + separator.size());
  if (first.empty() || second.empty() || hasWhiteSpace(first) || hasWhiteSpace(second)) return std::nullopt;
  return std::pair{std::string(first), std::string(second)};
}

}  // namespace

// A line that fits no pattern, or whose code is not exactly six digits, stays Kind::other with
// empty subject and code; its text is kept in either case.
LocalServicesLine LocalServicesLine::parse(std::string_view text) {
  LocalServicesLine line;
  line.text = std::string(text);
  constexpr std::string_view kVerified = "identity verification verified for user ";
  std::optional<std::pair<std::string, std::string>> parts;
  if (line.text == "zelvane-local-services ready") {
    line.kind = Kind::ready;
  } else if ((parts = twoParts(text, "e-mail code for user ", ": ")) && isCode(parts->second)) {
    line.kind = Kind::emailCode;
  } else if ((parts = twoParts(text, "owner-change code for user ", ": ")) && isCode(parts->second)) {
    line.kind = Kind::ownerChangeCode;
  } else if ((parts = twoParts(text, "TOTP factor ", " enrolled; code now: ")) && isCode(parts->second)) {
    line.kind = Kind::totpEnrolled;
  } else if ((parts = twoParts(text, "TOTP code of factor ", ": ")) && isCode(parts->second)) {
    line.kind = Kind::totpCode;
  } else if (text.starts_with(kVerified) && text.size() > kVerified.size() &&
             !hasWhiteSpace(text.substr(kVerified.size()))) {
    line.kind = Kind::identityVerification;
    line.subject = std::string(text.substr(kVerified.size()));
    return line;
  }
  // `parts` can still hold the pieces of a line whose code was refused, so the kind decides
  // whether they count.
  if (parts && line.kind != Kind::other && line.kind != Kind::ready) {
    line.subject = parts->first;
    line.code = parts->second;
  }
  return line;
}

// ports_ is initialised first, as the member order demands: it reads firstPort before `options` is
// moved from, and it holds the ports before the child starts.
LocalServicesProcess::LocalServicesProcess(Options options)
    : ports_(options.firstPort, 4), options_(std::move(options)), process_(std::make_unique<QProcess>()) {
  QStringList arguments{"--first-port", QString::number(options_.firstPort)};
  for (const std::string& argument : options_.arguments) arguments << QString::fromStdString(argument);
  process_->setProgram(QString::fromStdString(options_.program));
  process_->setArguments(arguments);
  // The child dies with the test process, whatever ends it.
  process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  // The program, arguments and modifier must be set before this call, because they apply only to a
  // start that follows them.
  process_->start();
  if (!process_->waitForStarted(5000)) {
    throw StateError("zelvane-local-services did not start: " + process_->errorString().toStdString());
  }
  QElapsedTimer timer;
  timer.start();
  bool ready = false;
  // Each turn waits up to 20 ms for output, and the loop ends early when the child exits, so a
  // failed start is reported without using up startTimeout.
  while (!ready && running() && timer.elapsed() < options_.startTimeout.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    process_->waitForReadyRead(20);
    readPending();
    bool printed = false;
    for (const LocalServicesLine& line : lines_) printed = printed || line.kind == LocalServicesLine::Kind::ready;
    // The ports are probed only after the ready line has been read; if one refuses, the next turn
    // tries them all again.
    ready = printed && portsAnswer();
  }
  if (!ready) {
    readPending();
    std::string printed;
    for (const LocalServicesLine& line : lines_) printed += line.text + "\n";
    // Stopped by hand, because the destructor does not run when a constructor throws.
    // errorOutput() is read after this, so it also has what the child wrote while ending.
    stop();
    throw StateError("zelvane-local-services was not ready: " + printed + errorOutput());
  }
}

LocalServicesProcess::~LocalServicesProcess() { stop(); }

bool LocalServicesProcess::portsAnswer() const {
  // The loop relies on the four ports being consecutive, from the app server's to the drand
  // relay's.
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
  // Only complete lines are taken. After "ab\ncd" the line "ab" is parsed and "cd" stays in
  // pending_ until its line end arrives.
  for (qsizetype end = pending_.indexOf('\n'); end >= 0; end = pending_.indexOf('\n')) {
    lines_.push_back(LocalServicesLine::parse(pending_.left(end).toStdString()));
    pending_.remove(0, end + 1);
  }
}

const std::vector<LocalServicesLine>& LocalServicesProcess::lines() {
  readPending();
  return lines_;
}

// `matches` sees the lines from `from` on again at every turn, so it must give the same answer
// each time. A `from` past the end is allowed and waits for lines still to come.
std::optional<LocalServicesLine> LocalServicesProcess::waitForLine(
    const std::function<bool(const LocalServicesLine&)>& matches, std::size_t from, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (true) {
    readPending();
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (matches(lines_[i])) return lines_[i];
    }
    // Checked after the scan, so a line already read is found even if the program has ended or the
    // timeout is 0.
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
  // Several codes may have arrived together, so the scan goes on to the end and the last match
  // wins: of 111111 and then 222222, the result is 222222.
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

// Handles one command at a time: the acknowledgement is recognised by its prefix alone, not
// matched to the command that caused it.
bool LocalServicesProcess::command(const std::string& line, std::chrono::milliseconds timeout) {
  readPending();
  // Both marks are taken after reading pending output and before writing, so an older
  // acknowledgement or error line is not taken for this command's answer.
  const std::size_t from = lines_.size();
  const qsizetype errorLinesBefore = errors_.count('\n');
  const QByteArray written = QByteArray::fromStdString(line + "\n");
  if (!running() || process_->write(written) != written.size()) return false;
  QElapsedTimer timer;
  timer.start();
  while (true) {
    // QProcess buffers what is written, so this pushes the command out to the child.
    process_->waitForBytesWritten(20);
    readPending();
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].text.starts_with("scripted: ")) return true;
    }
    // Any complete new line on the error output counts as a refusal, but an acknowledgement
    // already read is looked for first.
    if (errors_.count('\n') > errorLinesBefore) return false;
    if (!running() || timer.elapsed() >= timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    process_->waitForReadyRead(20);
  }
}

std::string LocalServicesProcess::errorOutput() {
  readPending();
  return errors_.toStdString();
}

// Safe to repeat: once the child has ended, a further call returns false and does nothing, which
// is what the destructor meets after an explicit stop.
bool LocalServicesProcess::stop() {
  if (!running()) return false;
  process_->terminate();
  if (process_->waitForFinished(kStopGraceMs)) {
    readPending();
    return process_->exitStatus() == QProcess::NormalExit && process_->exitCode() == 0;
  }
  process_->kill();
  // SIGKILL still needs a wait, so that the child is reaped before its QProcess is destroyed.
  process_->waitForFinished(5000);
  return false;
}

}  // namespace zelvane::test
