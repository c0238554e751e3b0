// Loudness matching of the custom slots: the gain to the built-in loudness, its peak limit, and the
// one-decimal text of the gain keys read back.
#include <gtest/gtest.h>

#include <cmath>

#include "board/loudness_gain.h"

namespace {

TEST(MatchingGain, ReachesTheTargetUnlessThePeakWouldPassMinusOneDbfs) {
  struct Case {
    double loudness, peak, gain;
  };
  const Case cases[] = {
      {-40.0, -30.0, 23.9},         // a quiet recording is raised all the way (peak ends at -6.1 dBFS)
      {-40.0, -12.0, 11.0},         // ... unless its peak would pass -1 dBFS
      {-8.0, -0.1, -8.1},           // a loud master is lowered
      {-16.1, -20.0, 0.0},          // already at the target
      {-16.1, 0.0, -1.0},           // at the target but peaking at full scale
      {-90.0, -60.0, 40.0},         // limited to +40 dB
      {-HUGE_VAL, -HUGE_VAL, 0.0},  // silence is left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loudness);
    const double gain = MatchingGain(c.loudness, c.peak, -16.1);
    EXPECT_NEAR(gain, c.gain, 1e-9);
    if (std::isfinite(c.peak) && gain < 40) EXPECT_LE(c.peak + gain, kMatchedPeakLimit + 1e-9);
  }
}

TEST(GainText, OneDecimalWrittenAndReadBack) {
  EXPECT_EQ(FormatGain(-7.46), "-7.5");
  EXPECT_EQ(FormatGain(12.0), "12.0");
  EXPECT_EQ(FormatGain(-0.04), "0.0");
  for (double g : {-40.0, -7.5, 0.0, 0.1, 23.9, 40.0}) EXPECT_EQ(ParseGain(FormatGain(g)), g);
  const struct {
    const char* text;
    std::optional<double> value;
  } reads[] = {{"", std::nullopt},  {"abc", std::nullopt},         {"3,5", std::nullopt},
               {"-", std::nullopt}, {"1.2.3", std::nullopt},       {"+2.5", 2.5},
               {"-100", -40.0},     {"99999999999", std::nullopt}, {"7", 7.0}};
  for (const auto& r : reads) EXPECT_EQ(ParseGain(r.text), r.value) << r.text;
}

}  // namespace
