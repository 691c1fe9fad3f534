// The test share sheet: records what it was offered and answers with the
// outcome the test sets (by default like the desktop: unavailable).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/platform/sharing/share_sheet.h"

namespace zelvane {

class FakeShareSheet final : public ShareSheet {
 public:
  QCoro::Task<ShareSheetOutcome> share(std::string text, std::string subject) override {
    offered_.emplace_back(std::move(text), std::move(subject));
    co_return outcome_;
  }

  void answer(ShareSheetOutcome outcome) { outcome_ = outcome; }
  const std::vector<std::pair<std::string, std::string>>& offered() const { return offered_; }

 private:
  ShareSheetOutcome outcome_ = ShareSheetOutcome::unavailable;
  std::vector<std::pair<std::string, std::string>> offered_;
};

}  // namespace zelvane
