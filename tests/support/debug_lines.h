// For tests: every debug line (qDebug) written while it exists.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace zelvane {

class DebugLines {
 public:
  // Qt returns the handler in force until now, which is kept so the destructor can put it back.
  DebugLines() : previous_(qInstallMessageHandler(&DebugLines::handle)) { current_ = this; }
  ~DebugLines() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  std::vector<std::string> lines;

 private:
  static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Warnings and other message types are dropped here, not passed on to the previous handler.
    if (type == QtDebugMsg && current_ != nullptr) current_->lines.push_back(message.toStdString());
  }
  // Static because Qt's handler is a plain function without a context argument, so one instance
  // collects at a time.
  inline static DebugLines* current_ = nullptr;
  QtMessageHandler previous_;
};

}  // namespace zelvane
