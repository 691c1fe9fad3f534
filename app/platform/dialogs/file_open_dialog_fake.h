// A file-open dialog whose answers the test scripts: each pick takes the next
// queued answer (a file or a cancel); with none queued it cancels.
#pragma once

#include <deque>
#include <optional>

#include "app/platform/dialogs/file_open_dialog.h"

namespace zelvane {

class FakeFileOpenDialog final : public FileOpenDialog {
 public:
  std::deque<std::optional<PickedLocalFile>> answers;
  int opened = 0;

  QCoro::Task<std::optional<PickedLocalFile>> pickOneFile() override {
    ++opened;
    if (answers.empty()) co_return std::nullopt;
    std::optional<PickedLocalFile> answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
};

}  // namespace zelvane
