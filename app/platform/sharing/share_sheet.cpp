/*
 * Answers every share request with `unavailable`, leaving both arguments unused.
 */
#include "app/platform/sharing/share_sheet.h"

namespace zelvane {

QCoro::Task<ShareSheetOutcome> DesktopShareSheet::share(std::string /*text*/, std::string /*subject*/) {
  co_return ShareSheetOutcome::unavailable;
}

}  // namespace zelvane
