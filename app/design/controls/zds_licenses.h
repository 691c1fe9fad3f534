// The process's licence registry and the registration of the Arabic font's
// licence, which the app's entry point makes once at start.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zelvane {

// One licence: the packages it covers and its text with its line breaks.
struct ZdsLicenseEntry {
  QStringList packages;
  QString text;
  // The text's paragraphs: the runs of lines between blank lines.
  QStringList paragraphs() const;
};

class ZdsLicenseRegistry {
 public:
  using Collector = std::function<QList<ZdsLicenseEntry>()>;
  // Adds a collector; it runs only when the licences are read.
  static void addLicense(Collector collector);
  // Every entry of every collector, in the order they were added.
  static QList<ZdsLicenseEntry> licenses();
  static int collectorCount();
};

// The package name of the Arabic font's licence entry and its text's
// resource (among the bundled fonts' licences).
inline const QString zdsNotoSansArabicPackage = QStringLiteral("NotoSansArabic");
QString zdsNotoSansArabicLicensePath();

// Registers the Arabic font's licence text once per process; later calls do
// nothing.
void registerNotoSansArabicLicense();

}  // namespace zelvane
