// The test URL launcher: records every address it is asked to open and
// answers as the test sets it, or fails.
#pragma once

#include <QUrl>

#include <stdexcept>
#include <vector>

#include "app/platform/url_launcher.h"

namespace zelvane {

class RecordingUrlLauncher final : public UrlLauncher {
 public:
  bool openExternally(const QUrl& url) override {
    opened_.push_back(url);
    if (fails_) throw std::runtime_error("no browser");
    return answer_;
  }

  const std::vector<QUrl>& opened() const { return opened_; }
  void answer(bool value) { answer_ = value; }
  void fail(bool value) { fails_ = value; }

 private:
  std::vector<QUrl> opened_;
  bool answer_ = true;
  bool fails_ = false;
};

}  // namespace zelvane
