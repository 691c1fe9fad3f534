// A file-save dialog whose answers the test scripts: each pick records the
// suggested name and takes the next queued answer (a path or a cancel); with
// none queued it cancels.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/dialogs/file_save_dialog.h"

namespace zelvane {

class FakeFileSaveDialog final : public FileSaveDialog {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> suggestedNames;  // one per pick, in order

  QCoro::Task<std::optional<std::string>> pickSavePath(std::string suggestedName) override {
    suggestedNames.push_back(suggestedName);
    if (answers.empty()) co_return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
};

}  // namespace zelvane
