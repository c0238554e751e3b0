// Colour maths of the skin engine: WCAG contrast, gradient steps and the host's HSL adjustment.
#include <gtest/gtest.h>

#include "skinengine/skin_colour.h"

using namespace skin;

// The formula is (lighter + 0.05) / (darker + 0.05), with luminances from 0 to 1: black on white
// gives 1.05 / 0.05 = 21, and equal colours give 1.
TEST(SkinColour, ContrastRatioFollowsWcag) {
  EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9) << "order of the colours does not matter";
  EXPECT_NEAR(ContrastRatio(0x336699, 0x336699), 1.0, 1e-12);
  // Reference values of the WCAG formula: #777777 just fails 4.5:1 on white, #767676 just passes.
  EXPECT_LT(ContrastRatio(0x777777, 0xFFFFFF), 4.5);
  EXPECT_GE(ContrastRatio(0x767676, 0xFFFFFF), 4.5);
  // Full red and full green return their bare weights, which also pins the channel order: red is
  // the top byte of an Rgb, green the middle one.
  EXPECT_NEAR(RelativeLuminance(0xFF0000), 0.2126, 1e-9);
  EXPECT_NEAR(RelativeLuminance(0x00FF00), 0.7152, 1e-9);
}

TEST(SkinColour, InterpolateRunsFromTopToBottom) {
  EXPECT_EQ(Interpolate(0x000000, 0xFF8040, 0, 10), 0x000000u);
  EXPECT_EQ(Interpolate(0x000000, 0xFF8040, 10, 10), 0xFF8040u);
  // Halfway values are cut, not rounded: 0xFF / 2 = 127.5 becomes 0x7F.
  EXPECT_EQ(Interpolate(0x000000, 0xFF8040, 1, 2), 0x7F4020u);
  EXPECT_EQ(Interpolate(0x123456, 0x654321, 99, 0), 0x123456u) << "no span: top colour";
  EXPECT_EQ(Interpolate(0x000000, 0xFFFFFF, 20, 10), 0xFFFFFFu) << "clamped past the end";
}

// Hue is in degrees, saturation and brightness in percent from -100 to 100. Rounding goes up here:
// red without saturation has lightness 127.5 and gives 0x80.
TEST(SkinColour, HslShift) {
  struct Case {
    Rgb in;
    int hue, sat, bri;
    Rgb out;
    const char* what;
  };
  const Case cases[] = {
      {0x3A6EA5, 0, 0, 0, 0x3A6EA5, "no shift keeps the colour exactly"},
      {0xFF0000, 120, 0, 0, 0x00FF00, "red turned a third round is green"},
      {0xFF0000, -120, 0, 0, 0x0000FF, "and backwards blue"},
      {0xFF0000, 360 + 240, 0, 0, 0x0000FF, "whole turns wrap"},
      {0x3A6EA5, 0, 0, 100, 0xFFFFFF, "full brightness is white"},
      {0x3A6EA5, 0, 0, -100, 0x000000, "no brightness is black"},
      {0xFF0000, 0, -100, 0, 0x808080, "no saturation is grey"},
      {0x808080, 200, 50, 0, 0x808080, "grey has no hue to turn and stays grey"},
      {0xFF0000, 0, 0, 300, 0xFFFFFF, "out-of-range amounts are clamped"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShiftHsl(c.in, c.hue, c.sat, c.bri), c.out) << c.what;
}
