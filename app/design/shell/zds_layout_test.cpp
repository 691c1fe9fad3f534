/*
 * Runs tables of widths and text scales through the layout functions and compares the class or the
 * whole set of values. A failing case prints its input.
 */
#include "app/design/shell/zds_layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace zelvane {
namespace {

using C = ZdsWindowClass;

TEST(ZdsLayoutTest, WindowClassesChangeAtTheirThresholds) {
  // The cases sit on both sides of each threshold: 599.99 is still compact, 600 is medium.
  // Negative and NaN widths reach compact because they pass none of the comparisons.
  const struct {
    double width;
    C windowClass;
  } cases[] = {{0, C::compact},
               {599, C::compact},
               {599.99, C::compact},
               {600, C::medium},
               {1023, C::medium},
               {1024, C::expanded},
               {1439, C::expanded},
               {1440, C::large},
               {4000, C::large},
               {-5, C::compact},
               {std::numeric_limits<double>::quiet_NaN(), C::compact}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZdsLayout::fromWidth(c.width).windowClass, c.windowClass) << c.width;
  }
}

TEST(ZdsLayoutTest, EachClassCarriesItsLayoutValues) {
  const struct {
    double width;
    ZdsLayout layout;
  } cases[] = {{360, {C::compact, 16, 640, 1, 28}},
               {800, {C::medium, 24, 760, 2, 28}},
               {1200, {C::expanded, 32, 1120, 2, 28}},
               {1600, {C::large, 40, 1280, 3, 32}}};
  // Compares whole layouts through the defaulted `operator==`, so a change to one margin or gap
  // fails here too.
  for (const auto& c : cases) EXPECT_EQ(ZdsLayout::fromWidth(c.width), c.layout) << c.width;
}

TEST(ZdsLayoutTest, LargeTextDemotesEveryClassAboveCompactByOne) {
  // 1200 falls to medium at 1.5 but stays expanded at 1.49. 1600 at 2.0 still drops one class
  // only, and 500 has no smaller class to fall to.
  const struct {
    double width;
    double textScale;
    C windowClass;
  } cases[] = {{1200, 1.5, C::medium}, {1200, 1.49, C::expanded}, {1600, 1.5, C::expanded}, {1600, 2.0, C::expanded},
               {800, 1.5, C::compact}, {950, 1.5, C::compact},    {500, 1.5, C::compact},   {500, 3.0, C::compact},
               {500, 1.0, C::compact}, {1440, 1.0, C::large}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZdsLayout::forWindow(c.width, c.textScale).windowClass, c.windowClass) << c.width << " @ " << c.textScale;
  }
  // The demoted layout takes every value of the smaller class.
  EXPECT_EQ(ZdsLayout::forWindow(1200, 1.5), (ZdsLayout{C::medium, 24, 760, 2, 28}));
}

}  // namespace
}  // namespace zelvane
