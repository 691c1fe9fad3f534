// For tests: collects the warnings written with qWarning while it exists;
// other messages go to the handler that was installed before.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

namespace zelvane {

class WarningCapture {
 public:
  WarningCapture() : outer_(current_), previous_(qInstallMessageHandler(&WarningCapture::handle)) { current_ = this; }
  ~WarningCapture() {
    qInstallMessageHandler(previous_);
    current_ = outer_;
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && current_ != nullptr) {
      current_->warnings_.push_back(message.toStdString());
    } else if (current_ != nullptr && current_->previous_ != nullptr) {
      current_->previous_(type, context, message);
    }
  }

  inline static WarningCapture* current_ = nullptr;
  WarningCapture* outer_;
  QtMessageHandler previous_;
  std::vector<std::string> warnings_;
};

}  // namespace zelvane
