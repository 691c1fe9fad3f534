// The window classes of the design system and the layout values of each:
// page margin, width limit of the content column, columns and gap.
#pragma once

#include <QObject>

namespace zelvane {

enum class ZdsWindowClass { compact, medium, expanded, large };

struct ZdsLayout {
  ZdsWindowClass windowClass = ZdsWindowClass::compact;
  double margin = 16;
  double maxContentWidth = 640;
  int columns = 1;
  double gap = 28;

  // The layout of a window class.
  static ZdsLayout ofClass(ZdsWindowClass windowClass);
  // The layout of a width in logical px; a width that is not a number is
  // compact.
  static ZdsLayout fromWidth(double width);
  // The layout of a window of this width whose text is scaled by this factor:
  // from 1.5 up, a class above compact falls to the next smaller one.
  static ZdsLayout forWindow(double width, double textScaleFactor);
  // The layout of the window that shows an object, with its text scale.
  static ZdsLayout of(const QObject* object);

  static constexpr double demotingTextScale = 1.5;

  friend bool operator==(const ZdsLayout&, const ZdsLayout&) = default;
};

}  // namespace zelvane
