// The desktop launcher hands the address to the handler the system has for
// its scheme (here one the test installs) and says whether one took it.
#include "app/platform/url_launcher.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <vector>

namespace zelvane {
namespace {

class SchemeHandler final : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> received;

 public slots:
  void open(const QUrl& url) { received.push_back(url); }
};

TEST(DesktopUrlLauncherTest, HandsTheAddressToTheSchemesHandler) {
  SchemeHandler handler;
  QDesktopServices::setUrlHandler(QStringLiteral("zelvane-test"), &handler, "open");
  DesktopUrlLauncher launcher;
  const QUrl page(QStringLiteral("zelvane-test://app.zelvane.example:8443/download/desktop"));
  EXPECT_TRUE(launcher.openExternally(page));
  QDesktopServices::unsetUrlHandler(QStringLiteral("zelvane-test"));
  ASSERT_EQ(handler.received.size(), 1u);
  EXPECT_EQ(handler.received.front(), page);
}

}  // namespace
}  // namespace zelvane

#include "url_launcher_test.moc"
