#include "app/design/zds_font_book.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
#include <QScreen>
#include <cmath>

#include "app/design/zds_font_face.h"

namespace zelvane {

namespace {

struct LoadState {
  bool done = false;
  bool complete = false;
  QStringList families;
};

LoadState& loadState() {
  static LoadState state;
  return state;
}

// A face's bytes. The bundle is packed uncompressed and Qt maps a
// registered resource file, so the bytes are read in place from the mapped
// file (the system's page cache) instead of being copied: the faces weigh
// about 21 MiB, most of it the CJK face, of which a start touches a few
// tables. A face that is not in place (compressed) is read into memory.
QByteArray faceData(const QString& path) {
  const QResource resource(path);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.data() != nullptr) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

bool ZdsFontBook::ensureLoaded() {
  LoadState& state = loadState();
  if (state.done) return state.complete;
  state.done = true;
  state.complete = loadBundle(QDir(QCoreApplication::applicationDirPath()).filePath(resourceFileName));
  return state.complete;
}

bool ZdsFontBook::loadBundle(const QString& path) {
  if (!QFileInfo::exists(path) || !QResource::registerResource(path)) {
    qWarning("Design fonts: %s cannot be registered; text uses the system's fonts", qPrintable(path));
    return false;
  }
  LoadState& state = loadState();
  const QDir folder(fontFolder);
  for (const QString& name : folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
    const int id = QFontDatabase::addApplicationFontFromData(faceData(folder.filePath(name)));
    if (id < 0) {
      qWarning("Design fonts: %s cannot be loaded", qPrintable(name));
      continue;
    }
    state.families << QFontDatabase::applicationFontFamilies(id);
  }
  bool complete = true;
  for (const ZdsFontFace& face : ZdsFontFace::plan()) {
    if (!state.families.contains(face.familyName())) {
      qWarning("Design fonts: the face %s is missing", qPrintable(face.familyName()));
      complete = false;
    }
  }
  return complete;
}

QStringList ZdsFontBook::loadedFamilies() { return loadState().families; }

QStringList ZdsFontBook::families(const ZdsTextStyle& style) {
  QStringList list;
  const auto face = ZdsFontFace::of(style);
  list << (face ? face->familyName() : style.fontFamily);
  if (const auto extension = face ? face->extensionFace() : std::nullopt) list << extension->familyName();
  for (const QString& family : style.fontFamilyFallback) {
    const auto bundled = ZdsFontFace::fallback(family, style.fontWeight.value_or(400));
    const QString name = bundled ? bundled->familyName() : family;
    if (!list.contains(name)) list << name;
  }
  return list;
}

QFont ZdsFontBook::defaultFont(ZdsScript script) {
  return font(ZdsTypography::forScript(ZdsTypography::textTheme(ZdsTypography::pointer()).bodyMedium, script));
}

QFont ZdsFontBook::font(const ZdsTextStyle& style) {
  ensureLoaded();
  QFont font;
  font.setFamilies(families(style));
  font.setWeight(static_cast<QFont::Weight>(style.fontWeight.value_or(400)));
  const double size = style.fontSize.value_or(14);
  if (size == std::floor(size)) {
    font.setPixelSize(static_cast<int>(size));
  } else {
    // QFont keeps whole pixel sizes only; a fractional size (13.5) goes in as
    // points at the screen's logical resolution.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(size * 72.0 / dpi);
  }
  font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  font.setKerning(true);
  return font;
}

}  // namespace zelvane
