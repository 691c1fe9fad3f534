/*
 * Checks the width caps, the glow colours and the numeric positions of the enumerations.
 */
#include "app/design/zds_states.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

TEST(ZdsStatesTest, PageWidthsCapTheLayoutsMaximum) {
  // Covers maxima above and below each cap, since a narrow layout must keep its own width.
  const struct {
    ZdsPageWidth width;
    double maximum;
    double expected;
  } table[] = {
      {ZdsPageWidth::full, 1200, 1200},   {ZdsPageWidth::readable, 1200, 760}, {ZdsPageWidth::form, 1200, 560},
      {ZdsPageWidth::readable, 600, 600}, {ZdsPageWidth::form, 500, 500},      {ZdsPageWidth::full, 320, 320},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ZdsStates::contentWidth(row.width, row.maximum), row.expected) << static_cast<int>(row.width);
  }
}

TEST(ZdsStatesTest, UrgencyChoosesTheHeroGlow) {
  // The values are in QRgb order, alpha first, so 0x47 is the alpha here.
  EXPECT_EQ(ZdsStates::heroGlow(ZdsUrgency::normal), 0x47C9A961u);
  EXPECT_EQ(ZdsStates::heroGlow(ZdsUrgency::soon), 0x4DD4A045u);
  EXPECT_EQ(ZdsStates::heroGlow(ZdsUrgency::alert), 0x4DC25450u);
}

TEST(ZdsStatesTest, DeclarationOrderOfTheEnumerations) {
  // Inserting an enumerator before the last one shifts these numbers and fails the test.
  EXPECT_EQ(static_cast<int>(ZdsPageWidth::form), 2);
  EXPECT_EQ(static_cast<int>(ZdsUrgency::alert), 2);
  EXPECT_EQ(static_cast<int>(ZdsCheckInState::idle), 0);
  EXPECT_EQ(static_cast<int>(ZdsCheckInState::queuedOffline), 4);
}

}  // namespace
}  // namespace zelvane
