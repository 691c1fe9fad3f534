// The measures of the signed-out page frame and of its top bar, and the
// language menu the bar offers, computed here and read by the views
// (ZelvanePublicPage.qml, ZelvaneGlobalTopBar.qml).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/design/zds_states.h"
#include "app/l10n/zelvane_locale.h"

namespace zelvane {

// The one variant of the signed-out top bar; it changes nothing in the drawing.
enum class ZelvaneGlobalTopBarVariant { unauth };

// Where the frame puts its parts for the width offered to it.
struct ZelvanePublicPageGeometry {
  double sideMargin = 16;
  double topPadding = 12;
  double bottomPadding = 40;
  // Between the top bar and the content: 24 px in a compact window, else 32.
  double gapBelowBar = 24;
  // The content column: the page width's cap of the layout's maximum, never
  // wider than the space between the margins.
  double contentWidth = 0;

  static ZelvanePublicPageGeometry of(double offeredWidth, ZdsPageWidth pageWidth);
};

// One entry of the language menu.
struct ZelvaneLocaleMenuEntry {
  QString tag;
  QString autonym;
  bool selected = false;
};

// The language menu of a current locale: the code on its button (upper
// case), its accessible label and tooltip in that locale's language, and one
// entry per supported locale, the current one selected.
struct ZelvaneLocaleMenu {
  QString buttonCode;
  QString title;
  QList<ZelvaneLocaleMenuEntry> entries;

  static ZelvaneLocaleMenu of(const ZelvaneLocale& current);
};

class ZelvanePublicPageRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // ZdsPageWidth in its declaration order, as the views name it.
  enum PageWidth { Full, Readable, Form };
  Q_ENUM(PageWidth)

  static constexpr double topBarMinHeight = 48;
  static constexpr double topBarTopGap = 4;
  static constexpr double logoTileSide = 38;
  static constexpr double logoMarkSide = 22;
  static constexpr double wordmarkGap = 10;
  static constexpr double secondaryGap = 8;
  static constexpr double controlMinHeight = 40;
  static constexpr double menuItemHeight = 48;
  static constexpr double barTextScaleLimit = 1.3;
  static constexpr double wordmarkTextScaleLimit = 1.15;

  using QObject::QObject;

  // The text scale inside the bar: the ambient one, at most 1.3.
  static double barTextScale(double ambientScale);
  // The wordmark's: the ambient one, at most 1.15.
  static double wordmarkTextScale(double ambientScale);
  // The secondary button exists only with both a label and an action.
  static bool showsSecondaryAction(const QString& label, const QJSValue& action);

  // sideMargin, topPadding, bottomPadding, gapBelowBar, contentWidth.
  Q_INVOKABLE QVariantMap page(double offeredWidth, int pageWidth) const;
  // topBarMinHeight, topBarTopGap, logoTileSide, logoMarkSide, wordmarkGap,
  // secondaryGap, controlMinHeight, menuItemHeight.
  Q_INVOKABLE QVariantMap bar() const;
  Q_INVOKABLE double barScale(double ambientScale) const { return barTextScale(ambientScale); }
  Q_INVOKABLE double wordmarkScale(double ambientScale) const { return wordmarkTextScale(ambientScale); }
  Q_INVOKABLE bool showsSecondary(const QString& label, const QJSValue& action) const {
    return showsSecondaryAction(label, action);
  }
  // buttonCode, title, entries (tag, autonym, selected) for a locale tag; a
  // tag that names no offered language reads Italian.
  Q_INVOKABLE QVariantMap localeMenu(const QString& currentTag) const;
  // The accent of the wordmark's "AI".
  Q_INVOKABLE QColor accent() const;
};

}  // namespace zelvane
