// The system's share sheet (hand a text or link to another app). Linux
// desktops have none, so the platform's sheet always answers `unavailable`
// and callers fall back to copying the text to the clipboard.
#pragma once

#include <string>

#include <QCoroTask>

namespace zelvane {

enum class ShareSheetOutcome {
  shared,       // the owner picked a target
  dismissed,    // the owner closed the sheet without sharing
  unavailable,  // the platform has no share sheet
};

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  // Offers `text` (with `subject` where a target takes one) to the sheet.
  virtual QCoro::Task<ShareSheetOutcome> share(std::string text, std::string subject) = 0;
};

// The desktop's share sheet: there is none on Linux.
class DesktopShareSheet final : public ShareSheet {
 public:
  QCoro::Task<ShareSheetOutcome> share(std::string text, std::string subject) override;
};

}  // namespace zelvane
