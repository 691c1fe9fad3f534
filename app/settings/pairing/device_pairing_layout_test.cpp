// The pairing pages' padding (sides of at least 20, content at most 640
// wide and centred) and the payload style (12 px monospace with slashed
// zeros in the primary ink) on both density ramps.
#include "app/settings/pairing/device_pairing_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/design/zds_colors.h"
#include "app/design/zds_typography.h"

namespace zelvane {
namespace {

TEST(DevicePairingLayoutTest, PagePaddingCentresAtMost640PixelsWithSidesOfAtLeast20) {
  struct Case {
    double width;
    double side;
  };
  const std::vector<Case> cases = {{1000, 180}, {600, 20}, {680, 20}, {681, 20.5}, {640, 20}, {0, 20}, {1920, 640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(devicePairingPagePadding(c.width),
              (DevicePairingPagePadding{.left = c.side, .right = c.side, .top = 16, .bottom = 32}));
  }
}

TEST(DevicePairingLayoutTest, PayloadStyleIsTheSmallMonospaceWithSlashedZerosInPrimaryInk) {
  for (const ZdsRamp ramp : {ZdsRamp::touch, ZdsRamp::pointer}) {
    const ZdsTextStyles& styles = ZdsTypography::styles(ramp);
    const ZdsTextStyle style = devicePairingPayloadStyle(styles);
    EXPECT_EQ(style.fontSize, 12.0);
    EXPECT_TRUE(style.hasFeature(QStringLiteral("zero")));
    EXPECT_EQ(style.fontFamily, ZdsTypography::monoFamily);
    EXPECT_EQ(style.color, ZdsColors::ink);
    EXPECT_NE(styles.mono.color, ZdsColors::ink);  // the design system's own mono is tertiary ink
  }
}

}  // namespace
}  // namespace zelvane
