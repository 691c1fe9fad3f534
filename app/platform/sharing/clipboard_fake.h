// The test clipboard: holds the last text set (or a text the test pastes)
// and counts the copies; it can refuse like a desktop without a clipboard.
#pragma once

#include <string>
#include <vector>

#include "app/platform/sharing/clipboard.h"

namespace zelvane {

class FakeClipboard final : public Clipboard {
 public:
  bool setText(const std::string& text) override {
    if (unavailable_) return false;
    copies_.push_back(text);
    text_ = text;
    return true;
  }
  std::string text() const override { return text_; }

  // What the owner copied elsewhere, as a paste would find it.
  void paste(std::string text) { text_ = std::move(text); }
  void setUnavailable(bool unavailable) { unavailable_ = unavailable; }
  const std::vector<std::string>& copies() const { return copies_; }

 private:
  std::string text_;
  std::vector<std::string> copies_;
  bool unavailable_ = false;
};

}  // namespace zelvane
