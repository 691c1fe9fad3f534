// Helpers of the tests and the benchmark that start the program: a started
// process whose output is read line by line, the time stamp of a diagnostic
// line, and a private Xvfb display.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelvane {

// A started process whose merged output is read line by line; stopped (and
// waited for) when destroyed.
class ProgramRun {
 public:
  ProgramRun(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  void stop();
  // The first line (read so far or within the time) that contains `text`.
  std::optional<QString> waitForLine(const QString& text, int milliseconds = 15000);
  // Waits for the process to end; its exit code, or std::nullopt.
  std::optional<int> waitForExit(int milliseconds = 15000);
  const QStringList& lines();
  qint64 pid() const { return process_.processId(); }

 private:
  void readLines();
  std::optional<QString> findLine(const QString& text) const;

  QProcess process_;
  QByteArray buffer_;
  QStringList lines_;
};

// The monotonic time in milliseconds at the start of a line (after a
// "category: " prefix, if any), or -1.
long long timeOf(const QString& line);

// Makes the sandbox's "runtime" (0700), "data" and "home" folders and answers
// this process's environment with the program pointed at them and at the X
// display (Qt's xcb platform, the host diagnostics on).
QProcessEnvironment SandboxEnvironment(const QString& sandbox, const QString& display);

// An Xvfb server on a display it picks itself; stopped when destroyed.
class XvfbDisplay {
 public:
  // The Xvfb program, or "" when it is not installed.
  static QString program();
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<number>", or "" when the server did not start.
  const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

}  // namespace zelvane
