/*
 * Turns the icon set into data: free routines write strokes, outlines and fills into a pen,
 * constants pair each catalogued routine with its mirror flag, and a name table makes them
 * searchable. A caller looks up a name, gets a pointer to a constant, and that constant's paths()
 * runs the routine on first use and caches the result. The routine's address is the cache key, so
 * a routine must depend on nothing but its own numbers. Several routines build on another one or
 * share an outline, so changing a shared shape changes each glyph that uses it.
 */
#include "app/design/glyphs/zds_glyphs.h"

#include <QPainterPath>
#include <cmath>

namespace zelvane {
namespace {

// Shared outlines, each one closed contour on the path it is given.
void bellBody(QPainterPath& p) {
  // Symmetric about x = 12, running from the bottom left along the base and back over the dome.
  // The last curve ends on the start point, so closing adds no extra line.
  p.moveTo(4.5, 17);
  p.lineTo(19.5, 17);
  p.cubicTo(18.2, 15.8, 17.5, 14.4, 17.5, 12.6);
  p.lineTo(17.5, 10);
  p.cubicTo(17.5, 7, 15, 4.5, 12, 4.5);
  p.cubicTo(9, 4.5, 6.5, 7, 6.5, 10);
  p.lineTo(6.5, 12.6);
  p.cubicTo(6.5, 14.4, 5.8, 15.8, 4.5, 17);
  p.closeSubpath();
}

// A four-pointed star centred on (11, 11.5) with its tips 8 units out. The controls lie near the
// centre, which makes the sides concave. Sitting left of the grid's middle leaves room for the
// plus and the dot that spark() adds.
void sparkPath(QPainterPath& p) {
  p.moveTo(11, 3.5);
  p.cubicTo(11.6, 8.6, 13.9, 10.9, 19, 11.5);
  p.cubicTo(13.9, 12.1, 11.6, 14.4, 11, 19.5);
  p.cubicTo(10.4, 14.4, 8.1, 12.1, 3, 11.5);
  p.cubicTo(8.1, 10.9, 10.4, 8.6, 11, 3.5);
  p.closeSubpath();
}

// Makes 11 path elements: one move, two lines, two curves of three elements each, one line and the
// closing line back to (12, 2.5). The catalogue test compares exactly these 11 between shield and
// shieldCheck, so both must draw this outline before anything else.
void shieldOutline(QPainterPath& p) {
  p.moveTo(12, 2.5);
  p.lineTo(20.5, 6.2);
  p.lineTo(20.5, 12.8);
  p.cubicTo(20.5, 17.3, 16.8, 20.6, 12, 21.8);
  p.cubicTo(7.2, 20.6, 3.5, 17.3, 3.5, 12.8);
  p.lineTo(3.5, 6.2);
  p.closeSubpath();
}

// Seven elements, one move and two curves; the close adds none because the second curve returns to
// the start. The lids peak at y = 7.875 and 16.125, leaving room for the iris of radius 3.
void eyeShape(QPainterPath& p) {
  p.moveTo(2.5, 12);
  p.cubicTo(5.5, 6.5, 18.5, 6.5, 21.5, 12);
  p.cubicTo(18.5, 17.5, 5.5, 17.5, 2.5, 12);
  p.closeSubpath();
}

// Not in the catalogue itself; it is the base that bellRing() draws its arcs around.
void bell(ZdsGlyphPen& g) {
  g.path(bellBody);
  g.stroke(10, 20.5, 14, 20.5);
}

// A stroke between two circles, starting and ending one unit clear of their
// edges.
void link(ZdsGlyphPen& g, double x0, double y0, double r0, double x1, double y1, double r1) {
  // (ux, uy) is the unit vector from the first centre to the second. The centres must differ, or
  // this divides zero by zero, and must be more than r0 + r1 + 2 apart, or the stroke runs
  // backwards. In heirs(), the middle link has d = 12 and runs from y = 6.5 + 3.6 = 10.1 to 18.5 -
  // 3.5 = 15.
  const double dx = x1 - x0, dy = y1 - y0, d = std::hypot(dx, dy);
  const double ux = dx / d, uy = dy / d;
  g.stroke(x0 + ux * (r0 + 1), y0 + uy * (r0 + 1), x1 - ux * (r1 + 1), y1 - uy * (r1 + 1));
}

void home(ZdsGlyphPen& g) {
  g.poly({4, 10, 12, 3.5, 20, 10, 20, 20, 4, 20}, true, 1.6);
  // The door stays open at the bottom because both ends stand on the wall's base line at y = 20;
  // only its two upper corners are rounded.
  g.poly({9.75, 20, 9.75, 14.75, 14.25, 14.75, 14.25, 20}, false, 1);
}

void vault(ZdsGlyphPen& g) {
  g.rect(3.5, 3.5, 17, 17, 3);
  g.circle(12, 12, 4.4);
  // The handle starts at the dial's centre and is about 3.7 long, so it ends inside the circle of
  // radius 4.4.
  g.stroke(12, 12, 14.6, 9.4);
  // The feet start on the body's lower edge, 3.5 + 17 = 20.5; move them together with the
  // rectangle.
  g.stroke(7.5, 20.5, 7.5, 21.5);
  g.stroke(16.5, 20.5, 16.5, 21.5);
}

void heirs(ZdsGlyphPen& g) {
  g.circle(12, 6.5, 2.6);
  g.circle(5.5, 17.5, 2.5);
  g.circle(12, 18.5, 2.5);
  g.circle(18.5, 17.5, 2.5);
  link(g, 12, 6.5, 2.6, 5.5, 17.5, 2.5);
  link(g, 12, 6.5, 2.6, 12, 18.5, 2.5);
  link(g, 12, 6.5, 2.6, 18.5, 17.5, 2.5);
}

void pulse(ZdsGlyphPen& g) {
  // The trace starts and ends on the base line y = 12.5. The small radius keeps the peaks pointed,
  // and the catalogue test expects the first element at x = 2.5.
  g.poly({2.5, 12.5, 7, 12.5, 9, 8, 12, 17.5, 14.5, 5.5, 17, 12.5, 21.5, 12.5}, false, 0.6);
}

// Shoulders under a head: two cubic curves from the bottom left up to the
// middle of the top and down to the bottom right.
void shoulders(QPainterPath& p, double left, double right, double top, double bottom) {
  // The outer controls sit straight above the ends and the inner ones level with the top, so the
  // sides leave vertically and the halves join smoothly. For userShoulders: middle 12, half 7.5,
  // rise 3.9, giving first controls (4.5, 16.6) and (7.8, 14). The contour stays open at the
  // bottom.
  const double middle = (left + right) / 2, half = (right - left) / 2, rise = (bottom - top) * 0.6;
  p.moveTo(left, bottom);
  p.cubicTo(left, bottom - rise, middle - half * 0.56, top, middle, top);
  p.cubicTo(middle + half * 0.56, top, right, bottom - rise, right, bottom);
}

// ZdsGlyphPen::path() takes a plain function of the path alone, so each set of shoulder
// measurements needs its own small function; a lambda with captures would not convert.
void userShoulders(QPainterPath& p) { shoulders(p, 4.5, 19.5, 14, 20.5); }

void user(ZdsGlyphPen& g) {
  g.circle(12, 8, 4);
  g.path(userShoulders);
}

void bellRing(ZdsGlyphPen& g) {
  bell(g);
  // The two arcs mirror each other about x = 12: 200° to 230° at the upper left, 310° to 340° at
  // the upper right. With the bell's body and clapper they make the four moves the sub-path test
  // counts.
  g.arc(12, 10, 10, 200, 30);
  g.arc(12, 10, 10, -50, 30);
}

void lifeBuoy(ZdsGlyphPen& g) {
  g.circle(12, 12, 9);
  g.circle(12, 12, 4);
  for (const double degrees : {45.0, 135.0, 225.0, 315.0}) {
    // Each spoke spans the ring from the inner radius 4 to the outer radius 9. At 45° it runs from
    // about (14.83, 14.83) to (18.36, 18.36), the lower right since y points down.
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    g.stroke(12 + 4 * c, 12 + 4 * s, 12 + 9 * c, 12 + 9 * s);
  }
}

void shield(ZdsGlyphPen& g) {
  g.path(shieldOutline);
  g.fillCircle(12, 12, 1.9);
}

void shieldCheck(ZdsGlyphPen& g) {
  g.path(shieldOutline);
  g.poly({8.5, 12.2, 11, 14.7, 15.6, 9.8});
}

void key(ZdsGlyphPen& g) {
  g.circle(8, 15.5, 4.25);
  // The shaft starts 3 units right of and above the bow's centre, a distance of 4.24, so it meets
  // the circle of radius 4.25. Both teeth start on the shaft, where x + y = 23.5.
  g.stroke(11, 12.5, 19.5, 4);
  g.stroke(16.5, 7, 18.5, 9);
  g.stroke(14, 9.5, 15.8, 11.3);
}

// Shared by the closed and the open padlock. Its top edge at y = 10.5 is where a shackle leg has
// to end to look joined.
void lockBody(ZdsGlyphPen& g) {
  g.rect(5, 10.5, 14, 10.5, 2.5);
  g.stroke(12, 14.5, 12, 17);
}

void lock(ZdsGlyphPen& g) {
  lockBody(g);
  // The upper half circle ends at (8, 7.5) and (16, 7.5). An arc is its own sub-path, so the legs
  // are separate strokes that must start at exactly those points.
  g.arc(12, 7.5, 4, 180, 180);
  g.stroke(8, 7.5, 8, 10.5);
  g.stroke(16, 7.5, 16, 10.5);
}

// The open padlock: the shackle lifted, only its right leg in the body.
void lockOpen(ZdsGlyphPen& g) {
  lockBody(g);
  // The same half circle one unit higher. The left leg stops at y = 7.5, three units above the
  // body, while the right one still reaches it.
  g.arc(12, 6.5, 4, 180, 180);
  g.stroke(8, 6.5, 8, 7.5);
  g.stroke(16, 6.5, 16, 10.5);
}

void check(ZdsGlyphPen& g) { g.poly({5, 12.5, 9.8, 17.2, 19, 7.2}); }

void checkCircle(ZdsGlyphPen& g) {
  g.circle(12, 12, 9);
  g.poly({8.25, 12.25, 10.75, 14.75, 15.75, 9.5});
}

void close(ZdsGlyphPen& g) {
  g.stroke(6, 6, 18, 18);
  g.stroke(18, 6, 6, 18);
}

void chevronRight(ZdsGlyphPen& g) { g.poly({9.5, 6, 15.5, 12, 9.5, 18}); }
void chevronDown(ZdsGlyphPen& g) { g.poly({6, 9.5, 12, 15.5, 18, 9.5}); }

void arrowRight(ZdsGlyphPen& g) {
  g.stroke(4.5, 12, 19.5, 12);
  g.poly({13.5, 6, 19.5, 12, 13.5, 18});
}

void plus(ZdsGlyphPen& g) {
  g.stroke(12, 5, 12, 19);
  g.stroke(5, 12, 19, 12);
}

void trash(ZdsGlyphPen& g) {
  g.stroke(4, 6.5, 20, 6.5);
  // The handle and the can both begin and end on the lid line y = 6.5, which closes them visually.
  // The can narrows from 12 units to 9.6, and the two inner strokes lean the same way.
  g.poly({9, 6.5, 9.5, 3.5, 14.5, 3.5, 15, 6.5}, false, 0.8);
  g.poly({6, 6.5, 7.2, 20.5, 16.8, 20.5, 18, 6.5}, false, 1.5);
  g.stroke(10, 10.5, 10.3, 16.5);
  g.stroke(14, 10.5, 13.7, 16.5);
}

void edit(ZdsGlyphPen& g) {
  g.poly({16, 4, 20, 8, 9, 19, 4.5, 19.5, 5, 15}, true, 0.8);
  // The band across the pencil ends on its two long edges, the lines x + y = 20 and x + y = 28.
  g.stroke(13.5, 6.5, 17.5, 10.5);
}

void eye(ZdsGlyphPen& g) {
  g.path(eyeShape);
  g.circle(12, 12, 3);
}

void eyeOff(ZdsGlyphPen& g) {
  // The eye comes first so that both glyphs start with the same seven elements, as the catalogue
  // test requires; the slash is added after it.
  eye(g);
  g.stroke(4, 4, 20, 20);
}

void copy(ZdsGlyphPen& g) {
  g.rect(8.5, 8.5, 12, 12, 2.25);
  // Only the visible part of the rear sheet is drawn: the line leaves the front sheet's top edge
  // at (15.5, 8.5) and returns to its left edge at (8.5, 15.5).
  g.poly({15.5, 8.5, 15.5, 3.5, 3.5, 3.5, 3.5, 15.5, 8.5, 15.5}, false, 2);
}

void download(ZdsGlyphPen& g) {
  g.stroke(12, 3.5, 12, 15.5);
  g.poly({6.5, 10, 12, 15.5, 17.5, 10});
  g.stroke(4.5, 20, 19.5, 20);
}

void external(ZdsGlyphPen& g) {
  // The frame stays open at the upper right, between (11, 4.5) and (19.5, 13), where the arrow
  // passes out to the corner (19.5, 4.5).
  g.poly({11, 4.5, 4.5, 4.5, 4.5, 19.5, 19.5, 19.5, 19.5, 13}, false, 2.2);
  g.stroke(11.5, 12.5, 19.5, 4.5);
  g.poly({13.5, 4.5, 19.5, 4.5, 19.5, 10.5});
}

void refresh(ZdsGlyphPen& g) {
  // The arc ends at 330°, which is about (18.93, 8); the arrowhead's middle point (18.9, 8) sits
  // there. A change to the radius or sweep has to move the head too.
  g.arc(12, 12, 8, 30, 300);
  g.poly({19.6, 3.8, 18.9, 8, 14.8, 7.2}, false, 0.4);
}

void history(ZdsGlyphPen& g) {
  // Here the arrowhead is at the arc's start, 180° or (3.5, 12), so it points anticlockwise. The
  // sweep ends at 120°, leaving a gap at the lower left.
  g.arc(12, 12, 8.5, 180, 300);
  g.poly({2.8, 8.2, 3.5, 12, 7.3, 11.2}, false, 0.4);
  g.poly({12, 7.5, 12, 12, 15, 13.8}, false, 0.6);
}

void devicePair(ZdsGlyphPen& g) {
  g.rect(3.5, 4.5, 9, 15, 2.25);
  g.stroke(7, 16.5, 9, 16.5);
  // Both waves share the centre (14.5, 12) and cover 50° above and below the horizontal, so they
  // open to the right of the device, whose edge is at x = 12.5.
  g.arc(14.5, 12, 3, -50, 100);
  g.arc(14.5, 12, 6.25, -50, 100);
}

void mail(ZdsGlyphPen& g) {
  g.rect(3, 5, 18, 14, 2.5);
  g.poly({3.75, 7.25, 12, 13, 20.25, 7.25}, false, 1);
}

void atTail(QPainterPath& p) {
  // Starts at x = 15.75, the right edge of the inner circle (12 + 3.75), hooks to the right and
  // then runs anticlockwise round the outside. It is left open on purpose of shape: closing it
  // would draw a line across the sign.
  p.moveTo(15.75, 8.5);
  p.lineTo(15.75, 13.25);
  p.cubicTo(15.75, 15.3, 17, 16.25, 18.25, 16.25);
  p.cubicTo(19.9, 16.25, 21, 14.5, 21, 12);
  p.cubicTo(21, 7, 17, 3, 12, 3);
  p.cubicTo(7, 3, 3, 7, 3, 12);
  p.cubicTo(3, 17.6, 9.8, 22.6, 16.8, 19.5);
}

void atSign(ZdsGlyphPen& g) {
  g.circle(12, 12, 3.75);
  g.path(atTail);
}

void phone(ZdsGlyphPen& g) {
  g.rect(6.5, 2.5, 11, 19, 2.5);
  g.stroke(10.5, 18, 13.5, 18);
}

// The middle is (5 + 12) / 2 = 8.5, directly under the head that idCard() draws at x = 8.5.
void cardShoulders(QPainterPath& p) { shoulders(p, 5, 12, 13.5, 16); }

void idCard(ZdsGlyphPen& g) {
  g.rect(2.5, 5, 19, 14, 2.5);
  g.circle(8.5, 10.5, 2.25);
  g.path(cardShoulders);
  g.stroke(15, 10, 18.5, 10);
  g.stroke(15, 14, 17.5, 14);
}

void globe(ZdsGlyphPen& g) {
  g.circle(12, 12, 9);
  g.stroke(3, 12, 21, 12);
  // The box is given by two corners, so the meridian is 8 wide and 18 high and touches the circle
  // at its top and bottom.
  g.oval(QRectF(QPointF(8, 3), QPointF(16, 21)));
}

// A corner's cut is limited to half of the adjoining side: the 1.5 unit side beside the tail gives
// up 0.75 at each end, not the full 2.
void message(ZdsGlyphPen& g) { g.poly({4, 5, 20, 5, 20, 16, 10.5, 16, 5.5, 20, 5.5, 16, 4, 16}, true, 2); }

void send(ZdsGlyphPen& g) { g.poly({3.5, 11, 20.5, 3.5, 13, 20.5, 11, 13}, true, 1); }

void calendar(ZdsGlyphPen& g) {
  g.rect(3.5, 5, 17, 15.5, 2.5);
  g.stroke(3.5, 10, 20.5, 10);
  g.stroke(8, 3, 8, 7);
  g.stroke(16, 3, 16, 7);
}

void clock(ZdsGlyphPen& g) {
  g.circle(12, 12, 9);
  g.poly({12, 7, 12, 12, 15.5, 14}, false, 0.6);
}

void camera(ZdsGlyphPen& g) {
  g.rect(3, 6.5, 18, 13, 2.5);
  g.poly({8, 6.5, 9.5, 4, 14.5, 4, 16, 6.5}, false, 0.8);
  g.circle(12, 13, 3.5);
}

void laptop(ZdsGlyphPen& g) {
  g.rect(4.5, 4.5, 15, 10.5, 1.5);
  g.poly({4.5, 15.5, 2.5, 19, 21.5, 19, 19.5, 15.5}, false, 0.8);
}

void building(ZdsGlyphPen& g) {
  g.rect(4.5, 3.5, 10, 17.5, 1.2);
  // The wing starts on the tower's right edge (4.5 + 10 = 14.5) and ends on the ground line y =
  // 21, so it needs no closing side.
  g.poly({14.5, 9, 18.5, 9, 19.5, 10, 19.5, 21}, false, 0.6);
  g.stroke(2.5, 21, 21.5, 21);
  // The fill path uses the odd-even rule, so overlapping discs would cut holes in each other.
  // Centres 3 units apart with radius 0.95 leave 1.1 between the windows of a row.
  for (const double y : {7.5, 11.0, 14.5}) {
    g.fillCircle(8, y, 0.95);
    g.fillCircle(11, y, 0.95);
  }
}

void safe(ZdsGlyphPen& g) {
  g.rect(3.5, 4, 17, 15, 2.5);
  g.stroke(7, 19, 7, 20.5);
  g.stroke(17, 19, 17, 20.5);
  g.circle(12, 11.5, 3.25);
  g.fillCircle(12, 11.5, 0.9);
  g.stroke(6.5, 9, 6.5, 14);
}

void scrollSheet(QPainterPath& p) {
  // One continuous open line: up the right side, over the top, down the left, along the lower roll
  // and back through (11, 17) to the curl at (8, 21), a point it has already passed.
  p.moveTo(20, 17);
  p.lineTo(20, 5.5);
  p.quadTo(20, 3, 17.5, 3);
  p.lineTo(7.5, 3);
  p.quadTo(5, 3, 5, 5.5);
  p.lineTo(5, 18);
  p.cubicTo(5, 19.7, 6.3, 21, 8, 21);
  p.lineTo(19, 21);
  p.cubicTo(20.2, 21, 21, 20.2, 21, 19);
  p.cubicTo(21, 17.8, 20.2, 17, 19, 17);
  p.lineTo(11, 17);
  p.cubicTo(11, 19.3, 9.7, 21, 8, 21);
}

void scroll(ZdsGlyphPen& g) {
  g.path(scrollSheet);
  g.stroke(9, 8, 16, 8);
  g.stroke(9, 12, 14.5, 12);
}

void chartAxes(QPainterPath& p) {
  p.moveTo(3.5, 3.5);
  p.lineTo(3.5, 18.5);
  // The arc begins at the path's current point, so the line to (3.5, 18.5) must come first. Half
  // the chord is about 1.41, so the radius 2 is kept, and the centre (5.5, 18.5) makes the bend
  // run smoothly into both axes.
  ZdsPathOps::arcToPoint(p, QPointF(5.5, 20.5), 2, false);
  p.lineTo(20.5, 20.5);
}

void chart(ZdsGlyphPen& g) {
  g.path(chartAxes);
  g.poly({7.5, 15, 11, 11.5, 14, 14.5, 19.5, 9}, false, 0.6);
}

void frame(ZdsGlyphPen& g) {
  g.rect(3.5, 3.5, 17, 17, 2.5);
  g.poly({4, 17.5, 9.5, 11.5, 13, 15.2, 15.5, 12.7, 20, 17.2}, false, 0.6);
  g.circle(15.5, 8.5, 1.6);
}

void gem(ZdsGlyphPen& g) {
  g.poly({6.5, 4, 17.5, 4, 21, 9, 12, 20.5, 3, 9}, true, 1);
  // The corners at (3, 9) and (21, 9) are rounded, so the line stops half a unit short of each.
  g.stroke(3.5, 9, 20.5, 9);
  g.poly({10, 4.5, 8.5, 9, 12, 19.5, 15.5, 9, 14, 4.5});
}

void file(ZdsGlyphPen& g) {
  g.poly({6, 3, 14, 3, 19, 8, 19, 21, 6, 21}, true, 1.8);
  g.poly({14, 3.5, 14, 8, 18.5, 8}, false, 0.6);
  g.stroke(9.5, 13, 15.5, 13);
  g.stroke(9.5, 16.5, 13.5, 16.5);
}

void wallet(ZdsGlyphPen& g) {
  g.rect(3.5, 6.5, 17, 13, 2.5);
  g.poly({5.5, 6.5, 15.5, 3.75, 16.5, 6.5}, false, 0.8);
  // The pocket's right edge, 14.5 + 6 = 20.5, coincides with the wallet's own; keep both when
  // resizing either.
  g.rect(14.5, 10.75, 6, 4.5, 1.5);
  g.fillCircle(17, 13, 0.9);
}

// Drawn with fills alone, so this glyph's stroke path stays empty; code that reads paths() must
// not count on a stroke.
void more(ZdsGlyphPen& g) {
  g.fillCircle(6, 12, 1.5);
  g.fillCircle(12, 12, 1.5);
  g.fillCircle(18, 12, 1.5);
}

void info(ZdsGlyphPen& g) {
  g.circle(12, 12, 9);
  g.stroke(12, 11, 12, 16.5);
  g.dot(12, 7.8);
}

void alertCircle(ZdsGlyphPen& g) {
  g.circle(12, 12, 9);
  g.stroke(12, 7.5, 12, 12.5);
  g.fillCircle(12, 16, 1.1);
}

void logOut(ZdsGlyphPen& g) {
  g.poly({9.5, 4, 5, 4, 5, 20, 9.5, 20}, false, 2);
  g.stroke(10.5, 12, 20, 12);
  g.poly({16.5, 8.5, 20, 12, 16.5, 15.5});
}

// Centred on x = 9.5 like the head in userPlus(), which leaves the right side free for the plus
// around (19, 9).
void plusShoulders(QPainterPath& p) { shoulders(p, 3, 16, 14, 20.5); }

void userPlus(ZdsGlyphPen& g) {
  g.circle(9.5, 8, 3.75);
  g.path(plusShoulders);
  g.stroke(19, 6, 19, 12);
  g.stroke(16, 9, 22, 9);
}

void spark(ZdsGlyphPen& g) {
  g.path(sparkPath);
  g.stroke(19, 3, 19, 7);
  g.stroke(17, 5, 21, 5);
  g.fillCircle(19.5, 19.5, 1.1);
}

// Ridges of a fingertip: nested arcs open at the bottom, the inner ones
// running down into short strokes.
void fingerprint(ZdsGlyphPen& g) {
  g.arc(12, 12, 9, 200, 140);
  // This half circle ends at (6, 12.5) and (18, 12.5), and the one below at (9, 13) and (15, 13).
  // The strokes start at those points, so each ridge looks continuous although it is made of
  // separate sub-paths.
  g.arc(12, 12.5, 6, 180, 180);
  g.stroke(6, 12.5, 6, 15.5);
  g.stroke(18, 12.5, 18, 17);
  g.arc(12, 13, 3, 180, 180);
  g.stroke(9, 13, 9, 19);
  g.stroke(15, 13, 15, 16.5);
  g.stroke(12, 12.5, 12, 21);
}

// A microphone: the rounded capsule, its holder's arc below it, the stem and
// the foot.
void microphone(ZdsGlyphPen& g) {
  // The corner radius is half the width, which turns the ends into half circles. The holder's arc
  // is a lower half circle reaching y = 11 + 6 = 17, where the stem starts.
  g.rect(9, 3, 6, 11, 3);
  g.arc(12, 11, 6, 0, 180);
  g.stroke(12, 17, 12, 20.5);
  g.stroke(8.5, 20.5, 15.5, 20.5);
}

// The microphone struck through from top left to bottom right.
void microphoneOff(ZdsGlyphPen& g) {
  // The test expects the microphone's elements unchanged and then exactly two more, the slash's
  // move and line, so the slash has to stay last.
  microphone(g);
  g.stroke(3.5, 3.5, 20.5, 20.5);
}

}  // namespace

// The routine needs the zelvane:: prefix: inside a member's initializer a bare `home` would name
// the constant itself. Glyphs are told apart by the address of these objects, so pass them by
// pointer or reference rather than copying them.
const ZdsGlyph ZdsGlyphs::home{zelvane::home, false};
const ZdsGlyph ZdsGlyphs::vault{zelvane::vault, false};
const ZdsGlyph ZdsGlyphs::heirs{zelvane::heirs, false};
const ZdsGlyph ZdsGlyphs::pulse{zelvane::pulse, false};
const ZdsGlyph ZdsGlyphs::user{zelvane::user, false};
const ZdsGlyph ZdsGlyphs::bellRing{zelvane::bellRing, false};
const ZdsGlyph ZdsGlyphs::lifeBuoy{zelvane::lifeBuoy, false};
const ZdsGlyph ZdsGlyphs::shield{zelvane::shield, false};
const ZdsGlyph ZdsGlyphs::shieldCheck{zelvane::shieldCheck, false};
const ZdsGlyph ZdsGlyphs::key{zelvane::key, false};
const ZdsGlyph ZdsGlyphs::lock{zelvane::lock, false};
const ZdsGlyph ZdsGlyphs::check{zelvane::check, false};
const ZdsGlyph ZdsGlyphs::checkCircle{zelvane::checkCircle, false};
const ZdsGlyph ZdsGlyphs::close{zelvane::close, false};
// True only for glyphs that point along the reading direction: this one, arrowRight, external,
// send and logOut. The tests pin that list and check that chevronDown and refresh stay as they
// are.
const ZdsGlyph ZdsGlyphs::chevronRight{zelvane::chevronRight, true};
const ZdsGlyph ZdsGlyphs::chevronDown{zelvane::chevronDown, false};
const ZdsGlyph ZdsGlyphs::arrowRight{zelvane::arrowRight, true};
const ZdsGlyph ZdsGlyphs::plus{zelvane::plus, false};
const ZdsGlyph ZdsGlyphs::trash{zelvane::trash, false};
const ZdsGlyph ZdsGlyphs::edit{zelvane::edit, false};
const ZdsGlyph ZdsGlyphs::eye{zelvane::eye, false};
const ZdsGlyph ZdsGlyphs::eyeOff{zelvane::eyeOff, false};
const ZdsGlyph ZdsGlyphs::copy{zelvane::copy, false};
const ZdsGlyph ZdsGlyphs::download{zelvane::download, false};
const ZdsGlyph ZdsGlyphs::external{zelvane::external, true};
const ZdsGlyph ZdsGlyphs::refresh{zelvane::refresh, false};
const ZdsGlyph ZdsGlyphs::history{zelvane::history, false};
const ZdsGlyph ZdsGlyphs::devicePair{zelvane::devicePair, false};
const ZdsGlyph ZdsGlyphs::mail{zelvane::mail, false};
const ZdsGlyph ZdsGlyphs::atSign{zelvane::atSign, false};
const ZdsGlyph ZdsGlyphs::phone{zelvane::phone, false};
const ZdsGlyph ZdsGlyphs::idCard{zelvane::idCard, false};
const ZdsGlyph ZdsGlyphs::globe{zelvane::globe, false};
const ZdsGlyph ZdsGlyphs::message{zelvane::message, false};
const ZdsGlyph ZdsGlyphs::send{zelvane::send, true};
const ZdsGlyph ZdsGlyphs::calendar{zelvane::calendar, false};
const ZdsGlyph ZdsGlyphs::clock{zelvane::clock, false};
const ZdsGlyph ZdsGlyphs::camera{zelvane::camera, false};
const ZdsGlyph ZdsGlyphs::laptop{zelvane::laptop, false};
const ZdsGlyph ZdsGlyphs::building{zelvane::building, false};
const ZdsGlyph ZdsGlyphs::safe{zelvane::safe, false};
const ZdsGlyph ZdsGlyphs::scroll{zelvane::scroll, false};
const ZdsGlyph ZdsGlyphs::chart{zelvane::chart, false};
const ZdsGlyph ZdsGlyphs::frame{zelvane::frame, false};
const ZdsGlyph ZdsGlyphs::gem{zelvane::gem, false};
const ZdsGlyph ZdsGlyphs::file{zelvane::file, false};
const ZdsGlyph ZdsGlyphs::wallet{zelvane::wallet, false};
const ZdsGlyph ZdsGlyphs::more{zelvane::more, false};
const ZdsGlyph ZdsGlyphs::info{zelvane::info, false};
const ZdsGlyph ZdsGlyphs::alertCircle{zelvane::alertCircle, false};
const ZdsGlyph ZdsGlyphs::logOut{zelvane::logOut, true};
const ZdsGlyph ZdsGlyphs::userPlus{zelvane::userPlus, false};
const ZdsGlyph ZdsGlyphs::spark{zelvane::spark, false};
const ZdsGlyph ZdsGlyphs::fingerprint{zelvane::fingerprint, false};
const ZdsGlyph ZdsGlyphs::lockOpen{zelvane::lockOpen, false};
const ZdsGlyph ZdsGlyphs::microphone{zelvane::microphone, false};
const ZdsGlyph ZdsGlyphs::microphoneOff{zelvane::microphoneOff, false};

const QList<std::pair<QString, const ZdsGlyph*>>& ZdsGlyphs::all() {
  // Built on the first call and kept until the process ends, so the returned reference and the
  // pointers in it stay valid. A new glyph needs an entry here as well as its constant, or
  // byName() won't find it. The tests check the count, unique names, unique routines and, for the
  // mirrored and the filled glyphs, the order.
  static const QList<std::pair<QString, const ZdsGlyph*>> glyphs{
      {QStringLiteral("home"), &home},
      {QStringLiteral("vault"), &vault},
      {QStringLiteral("heirs"), &heirs},
      {QStringLiteral("pulse"), &pulse},
      {QStringLiteral("user"), &user},
      {QStringLiteral("bellRing"), &bellRing},
      {QStringLiteral("lifeBuoy"), &lifeBuoy},
      {QStringLiteral("shield"), &shield},
      {QStringLiteral("shieldCheck"), &shieldCheck},
      {QStringLiteral("key"), &key},
      {QStringLiteral("lock"), &lock},
      {QStringLiteral("check"), &check},
      {QStringLiteral("checkCircle"), &checkCircle},
      {QStringLiteral("close"), &close},
      {QStringLiteral("chevronRight"), &chevronRight},
      {QStringLiteral("chevronDown"), &chevronDown},
      {QStringLiteral("arrowRight"), &arrowRight},
      {QStringLiteral("plus"), &plus},
      {QStringLiteral("trash"), &trash},
      {QStringLiteral("edit"), &edit},
      {QStringLiteral("eye"), &eye},
      {QStringLiteral("eyeOff"), &eyeOff},
      {QStringLiteral("copy"), &copy},
      {QStringLiteral("download"), &download},
      {QStringLiteral("external"), &external},
      {QStringLiteral("refresh"), &refresh},
      {QStringLiteral("history"), &history},
      {QStringLiteral("devicePair"), &devicePair},
      {QStringLiteral("mail"), &mail},
      {QStringLiteral("atSign"), &atSign},
      {QStringLiteral("phone"), &phone},
      {QStringLiteral("idCard"), &idCard},
      {QStringLiteral("globe"), &globe},
      {QStringLiteral("message"), &message},
      {QStringLiteral("send"), &send},
      {QStringLiteral("calendar"), &calendar},
      {QStringLiteral("clock"), &clock},
      {QStringLiteral("camera"), &camera},
      {QStringLiteral("laptop"), &laptop},
      {QStringLiteral("building"), &building},
      {QStringLiteral("safe"), &safe},
      {QStringLiteral("scroll"), &scroll},
      {QStringLiteral("chart"), &chart},
      {QStringLiteral("frame"), &frame},
      {QStringLiteral("gem"), &gem},
      {QStringLiteral("file"), &file},
      {QStringLiteral("wallet"), &wallet},
      {QStringLiteral("more"), &more},
      {QStringLiteral("info"), &info},
      {QStringLiteral("alertCircle"), &alertCircle},
      {QStringLiteral("logOut"), &logOut},
      {QStringLiteral("userPlus"), &userPlus},
      {QStringLiteral("spark"), &spark},
      {QStringLiteral("fingerprint"), &fingerprint},
      {QStringLiteral("lockOpen"), &lockOpen},
      {QStringLiteral("microphone"), &microphone},
      {QStringLiteral("microphoneOff"), &microphoneOff},
  };
  return glyphs;
}

const ZdsGlyph* ZdsGlyphs::byName(const QString& name) {
  // A linear search with an exact, case-sensitive match; the first entry would win if a name
  // appeared twice.
  for (const auto& [glyphName, glyph] : all()) {
    if (glyphName == name) return glyph;
  }
  // An unknown or empty name ends here, so callers must check for null before using the glyph.
  return nullptr;
}

}  // namespace zelvane
