// The app's glyph set: one constant per icon, each pairing its drawing
// routine with its right-to-left mirror flag.
#pragma once

#include <QList>
#include <QString>
#include <utility>

#include "app/design/glyphs/zds_glyph.h"

namespace zelvane {

// A namespace-like class: every member is static, so callers name a glyph directly and need no
// object. The constants are only declared here, and each one used needs exactly one definition in
// a source file, or the link fails. They have static storage, so a pointer to one stays valid
// while the program runs. Declaring a constant does not put it in the list that all() returns; a
// new glyph needs its entry there too.
class ZdsGlyphs {
 public:
  static const ZdsGlyph home;
  static const ZdsGlyph vault;
  static const ZdsGlyph heirs;
  static const ZdsGlyph pulse;
  static const ZdsGlyph user;
  static const ZdsGlyph bellRing;
  static const ZdsGlyph lifeBuoy;
  static const ZdsGlyph shield;
  static const ZdsGlyph shieldCheck;
  static const ZdsGlyph key;
  static const ZdsGlyph lock;
  static const ZdsGlyph check;
  static const ZdsGlyph checkCircle;
  static const ZdsGlyph close;
  // No left-pointing twin is declared for this or for arrowRight, so within this set only the
  // mirror flag can turn them for right-to-left text.
  static const ZdsGlyph chevronRight;
  static const ZdsGlyph chevronDown;
  static const ZdsGlyph arrowRight;
  static const ZdsGlyph plus;
  static const ZdsGlyph trash;
  static const ZdsGlyph edit;
  static const ZdsGlyph eye;
  // A glyph of its own, not a state of eye: the caller picks one or the other.
  static const ZdsGlyph eyeOff;
  static const ZdsGlyph copy;
  static const ZdsGlyph download;
  static const ZdsGlyph external;
  static const ZdsGlyph refresh;
  static const ZdsGlyph history;
  static const ZdsGlyph devicePair;
  static const ZdsGlyph mail;
  static const ZdsGlyph atSign;
  static const ZdsGlyph phone;
  static const ZdsGlyph idCard;
  static const ZdsGlyph globe;
  static const ZdsGlyph message;
  static const ZdsGlyph send;
  static const ZdsGlyph calendar;
  static const ZdsGlyph clock;
  static const ZdsGlyph camera;
  static const ZdsGlyph laptop;
  static const ZdsGlyph building;
  static const ZdsGlyph safe;
  static const ZdsGlyph scroll;
  static const ZdsGlyph chart;
  static const ZdsGlyph frame;
  static const ZdsGlyph gem;
  static const ZdsGlyph file;
  static const ZdsGlyph wallet;
  static const ZdsGlyph more;
  static const ZdsGlyph info;
  static const ZdsGlyph alertCircle;
  static const ZdsGlyph logOut;
  static const ZdsGlyph userPlus;
  static const ZdsGlyph spark;
  static const ZdsGlyph fingerprint;
  static const ZdsGlyph lockOpen;
  static const ZdsGlyph microphone;
  static const ZdsGlyph microphoneOff;

  // Every glyph with its name, in catalogue order.
  static const QList<std::pair<QString, const ZdsGlyph*>>& all();
  // The glyph of a name, or null.
  static const ZdsGlyph* byName(const QString& name);
};

}  // namespace zelvane
