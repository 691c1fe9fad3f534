// The Arabic font's licence: registered once however often it is asked for,
// read only when the licences are read, one entry with the bundled text.
#include <gtest/gtest.h>

#include <QFile>

#include "app/design/controls/zds_licenses.h"
#include "app/design/zds_font_book.h"

namespace zelvane {
namespace {

TEST(ZdsLicensesTest, ArabicFontLicenceIsRegisteredOncePerProcess) {
  const int before = ZdsLicenseRegistry::collectorCount();
  registerNotoSansArabicLicense();
  registerNotoSansArabicLicense();
  registerNotoSansArabicLicense();
  // One collector, whether or not another test registered it first.
  EXPECT_LE(ZdsLicenseRegistry::collectorCount(), before + 1);
  int arabic = 0;
  QString text;
  for (const ZdsLicenseEntry& entry : ZdsLicenseRegistry::licenses()) {
    if (entry.packages.contains(zdsNotoSansArabicPackage)) {
      ++arabic;
      text = entry.text;
    }
  }
  EXPECT_EQ(arabic, 1);
  // The entry is the bundled text itself, line breaks kept.
  ASSERT_TRUE(ZdsFontBook::ensureLoaded());
  QFile file(zdsNotoSansArabicLicensePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString bundled = QString::fromUtf8(file.readAll());
  EXPECT_FALSE(bundled.isEmpty());
  EXPECT_EQ(text, bundled);
  EXPECT_TRUE(text.contains('\n'));
}

TEST(ZdsLicensesTest, CollectorsRunOnlyWhenTheLicencesAreRead) {
  int runs = 0;
  ZdsLicenseRegistry::addLicense([&runs]() -> QList<ZdsLicenseEntry> {
    ++runs;
    return {ZdsLicenseEntry{{"probe"}, "First paragraph\nstill first.\n\n  \nSecond.\r\n\r\nThird"}};
  });
  EXPECT_EQ(runs, 0);
  QList<ZdsLicenseEntry> probes;
  for (const ZdsLicenseEntry& entry : ZdsLicenseRegistry::licenses()) {
    if (entry.packages == QStringList{"probe"}) probes << entry;
  }
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(probes.size(), 1);
  EXPECT_EQ(probes[0].paragraphs(), (QStringList{"First paragraph\nstill first.", "Second.", "Third"}));
}

}  // namespace
}  // namespace zelvane
