/*
 * Keeps a process-wide list of licence collectors behind a mutex and runs them only when
 * licences() is called. The Arabic font adds its collector through a once-flag, and that collector
 * reads the bundled file anew on each call.
 */
#include "app/design/controls/zds_licenses.h"

#include <QFile>
#include <QRegularExpression>
#include <QtDebug>
#include <mutex>
#include <vector>

#include "app/design/zds_font_book.h"

namespace zelvane {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ZdsLicenseRegistry::Collector> collectors;
};

Registry& registry() {
  static auto* instance = new Registry();
  return *instance;
}

std::once_flag arabicLicenseOnce;

}  // namespace

QStringList ZdsLicenseEntry::paragraphs() const {
  QString normalised = text;
  // The split pattern below knows only \n, so CRLF text has to be converted first.
  normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList out;
  for (const QString& block : normalised.split(QRegularExpression(QStringLiteral("\n[ \t]*\n")))) {
    const QString trimmed = block.trimmed();
    // Several blank lines in a row can leave empty blocks, which are dropped.
    if (!trimmed.isEmpty()) out << block.trimmed();
  }
  return out;
}

void ZdsLicenseRegistry::addLicense(Collector collector) {
  std::lock_guard lock(registry().mutex);
  registry().collectors.push_back(std::move(collector));
}

QList<ZdsLicenseEntry> ZdsLicenseRegistry::licenses() {
  std::vector<Collector> collectors;
  {
    // Copies the list under the lock and runs it outside: a collector that called addLicense()
    // would otherwise deadlock on this non-recursive mutex.
    std::lock_guard lock(registry().mutex);
    collectors = registry().collectors;
  }
  QList<ZdsLicenseEntry> out;
  for (const Collector& collector : collectors) out << collector();
  return out;
}

int ZdsLicenseRegistry::collectorCount() {
  std::lock_guard lock(registry().mutex);
  return static_cast<int>(registry().collectors.size());
}

QString zdsNotoSansArabicLicensePath() {
  return ZdsFontBook::licenceFolder + QStringLiteral("/noto-sans-arabic-license.txt");
}

void registerNotoSansArabicLicense() {
  std::call_once(arabicLicenseOnce, [] {
    ZdsLicenseRegistry::addLicense([]() -> QList<ZdsLicenseEntry> {
      ZdsFontBook::ensureLoaded();
      QFile file(zdsNotoSansArabicLicensePath());
      if (!file.open(QIODevice::ReadOnly)) {
        qWarning("The Arabic font's licence text is missing from the bundled fonts");
        // An unreadable file adds no entry; the other collectors still run.
        return {};
      }
      return {ZdsLicenseEntry{{zdsNotoSansArabicPackage}, QString::fromUtf8(file.readAll())}};
    });
  });
}

}  // namespace zelvane
