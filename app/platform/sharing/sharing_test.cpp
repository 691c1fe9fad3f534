// The desktop's clipboard and share sheet: what the owner copies comes back
// as the same UTF-8 text, and Linux's missing share sheet answers
// unavailable so that callers copy instead.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/async/run_to_completion.h"
#include "app/platform/sharing/clipboard.h"
#include "app/platform/sharing/share_sheet.h"

namespace zelvane {
namespace {

TEST(SystemClipboardTest, PlainTextRoundTripsThroughTheDesktopClipboard) {
  ASSERT_NE(QGuiApplication::clipboard(), nullptr);
  SystemClipboard clipboard;
  const std::string link = "https://zelvane.example/register?ref=Z3LV-\xc3\xa9t\xc3\xa9";
  ASSERT_TRUE(clipboard.setText(link));
  EXPECT_EQ(clipboard.text(), link);
  EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString(), link);

  QGuiApplication::clipboard()->setText("pasted elsewhere", QClipboard::Clipboard);
  EXPECT_EQ(clipboard.text(), "pasted elsewhere");
}

TEST(DesktopShareSheetTest, LinuxHasNoShareSheet) {
  DesktopShareSheet sheet;
  EXPECT_EQ(runToCompletion(sheet.share("https://zelvane.example/register?ref=A", "Zelvane")),
            ShareSheetOutcome::unavailable);
}

}  // namespace
}  // namespace zelvane
