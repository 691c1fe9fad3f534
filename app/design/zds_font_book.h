// The bundled fonts: loads the font resource file that the build makes beside
// the program and turns a text style into the QFont that draws it.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include "app/design/zds_text_style.h"
#include "app/design/zds_typography.h"

namespace zelvane {

class ZdsFontBook {
 public:
  // The resource file of the bundled fonts and their licences.
  static inline const QString resourceFileName = QStringLiteral("zelvane_fonts.rcc");
  static inline const QString fontFolder = QStringLiteral(":/zelvane/fonts");
  static inline const QString licenceFolder = QStringLiteral(":/zelvane/fonts/licenses");

  // Registers the resource file found beside the program and every font in
  // it, once per process. False (with a warning) when the file or a face is
  // missing; the styles then fall back to the system's fonts.
  static bool ensureLoaded();
  // Registers one resource file and installs its fonts: false (with a
  // warning) when the file is missing or no resource file.
  static bool loadBundle(const QString& path);
  // The families installed from the resource file.
  static QStringList loadedFamilies();

  // The font of a style: the family list is the style's face followed by its
  // fallbacks (bundled ones by their face, the others by name), with the
  // style's weight, pixel size and letter spacing.
  static QFont font(const ZdsTextStyle& style);
  // The font of text that sets none (the application's default): the
  // pointer ramp's body style in the faces of `script`, whose fallbacks are
  // the bundled faces of the other scripts, so such text is drawn by bundled
  // faces and never starts the system's font search.
  static QFont defaultFont(ZdsScript script);
  // The family names in the order the font asks for them.
  static QStringList families(const ZdsTextStyle& style);
};

}  // namespace zelvane
