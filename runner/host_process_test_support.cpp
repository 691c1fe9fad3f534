/*
 * Starts programs for the tests, collects their output as lines and gives them a private
 * environment and X display. ProgramRun reads only when it is asked: waitForLine, waitForExit and
 * lines() pull the output through readLines into one growing list, and searches run over that
 * whole list from its start. Both ProgramRun and XvfbDisplay end their process through stopProcess
 * when destroyed.
 */
#include "runner/host_process_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

namespace zelvane {

namespace {

// Asks first and kills only after three seconds, so a program has time for its own teardown; the
// call can block for about six seconds.
void stopProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished(3000);
  }
}

}  // namespace

ProgramRun::ProgramRun(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
  process_.setProgram(program);
  process_.setArguments(arguments);
  process_.setProcessEnvironment(environment);
  // Standard output and standard error become one stream, so a search finds a line from either.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start();
}

ProgramRun::~ProgramRun() { stop(); }

void ProgramRun::stop() { stopProcess(process_); }

std::optional<QString> ProgramRun::findLine(const QString& text) const {
  for (const QString& line : lines_) {
    if (line.contains(text)) return line;
  }
  return std::nullopt;
}

std::optional<QString> ProgramRun::waitForLine(const QString& text, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    readLines();
    if (auto line = findLine(text)) return line;
    const qint64 left = milliseconds - timer.elapsed();
    // A process that has ended writes nothing more, so the wait stops early. The second read picks
    // up output that arrived after the first one. With a time of 0 this branch is taken at once.
    if (left <= 0 || process_.state() == QProcess::NotRunning) {
      readLines();
      return findLine(text);
    }
    process_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
  }
}

std::optional<int> ProgramRun::waitForExit(int milliseconds) {
  // waitForFinished also answers false for a process that had already ended, so the state decides
  // whether this was a timeout.
  if (!process_.waitForFinished(milliseconds) && process_.state() != QProcess::NotRunning) return std::nullopt;
  readLines();
  if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
  return process_.exitCode();
}

const QStringList& ProgramRun::lines() {
  readLines();
  return lines_;
}

void ProgramRun::readLines() {
  buffer_ += process_.readAll();
  qsizetype end;
  // Only whole lines are taken: "a\nb" yields "a" and keeps "b" for the next read. Decoding per
  // line keeps a multi-byte character from being split between two reads.
  while ((end = buffer_.indexOf('\n')) >= 0) {
    lines_.push_back(QString::fromUtf8(buffer_.left(end)));
    buffer_.remove(0, end + 1);
  }
}

long long timeOf(const QString& line) {
  // "zelvane.host: 1234 window created" gives 1234, and so does the line without its prefix. The
  // prefix may hold only lower-case letters and dots.
  static const QRegularExpression pattern(QStringLiteral("^(?:[a-z.]+: )?(\\d+) "));
  const QRegularExpressionMatch match = pattern.match(line);
  return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QProcessEnvironment SandboxEnvironment(const QString& sandbox, const QString& display) {
  const QDir folder(sandbox);
  for (const char* name : {"runtime", "data", "home"}) folder.mkpath(QString::fromLatin1(name));
  QFile::setPermissions(folder.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display);
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("QT_LOGGING_RULES", "zelvane.host.info=true");
  environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
  environment.insert("XDG_DATA_HOME", folder.filePath("data"));
  environment.insert("HOME", folder.filePath("home"));
  return environment;
}

QString XvfbDisplay::program() { return QStandardPaths::findExecutable(QStringLiteral("Xvfb")); }

XvfbDisplay::XvfbDisplay() {
  const QString xvfb = program();
  if (xvfb.isEmpty()) return;
  // Xvfb picks a free display and writes its number to the descriptor.
  server_.setProgram(xvfb);
  server_.setArguments({"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
  server_.start();
  if (!server_.waitForStarted(5000)) return;
  QByteArray number;
  QElapsedTimer timer;
  timer.start();
  // The number can arrive in pieces, so reading goes on to the newline, the end of the server or
  // ten seconds; "99\n" becomes ":99".
  while (!number.contains('\n') && timer.elapsed() < 10000 && server_.state() == QProcess::Running) {
    server_.waitForReadyRead(200);
    number += server_.readAllStandardOutput();
  }
  number = number.trimmed();
  if (!number.isEmpty()) display_ = ":" + QString::fromLatin1(number);
}

XvfbDisplay::~XvfbDisplay() { stopProcess(server_); }

}  // namespace zelvane
