// Loudness measurement: EBU Tech 3341's minimum-requirement signals (1 kHz sines in sequences that
// exercise both gates) within 0.1 LU at two rates, mono played on two channels, and the sample peak.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audiolib/core/loudness.h"

using namespace bass;

namespace {

struct Segment {
  double dbfs;
  double seconds;
};
struct Case {
  const char* name;
  std::vector<Segment> segments;
  double lufs;
};

// A 1 kHz sine of the given peak level in both channels, segment after segment, phase continuous.
std::vector<float> Sines(const std::vector<Segment>& segments, uint32_t rate, uint32_t channels) {
  std::vector<float> out;
  double total = 0;
  for (const auto& s : segments) total += s.seconds;
  out.reserve(static_cast<size_t>(total * rate + segments.size()) * channels);
  double phase = 0;
  for (const auto& s : segments) {
    const double a = std::pow(10.0, s.dbfs / 20.0);
    const size_t n = static_cast<size_t>(s.seconds * rate + 0.5);
    for (size_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(a * std::sin(phase));
      for (uint32_t c = 0; c < channels; ++c) out.push_back(x);
      phase += 2 * M_PI * 1000.0 / rate;
    }
  }
  return out;
}

double Measure(const std::vector<float>& pcm, uint32_t rate, uint32_t channels, float* peak = nullptr) {
  LoudnessMeter meter(rate, channels);
  // fed in uneven pieces, as a decoder hands them over
  for (size_t at = 0, piece = 1; at < pcm.size() / channels; at += piece, piece = piece * 3 % 4097 + 1)
    meter.Add(&pcm[at * channels], std::min(piece, pcm.size() / channels - at));
  if (peak) *peak = meter.Peak();
  return meter.IntegratedLoudness();
}

TEST(Loudness, Tech3341SignalsWithinATenthOfALoudnessUnit) {
  const std::vector<Case> cases = {
      {"1: -23 dBFS", {{-23, 20}}, -23.0},
      {"2: -33 dBFS", {{-33, 20}}, -33.0},
      {"3: relative gate", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
      {"4: both gates", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
      {"5: 20.1 s in the middle", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(Measure(Sines(c.segments, 48000, 2), 48000, 2), c.lufs, 0.1);
  }
  // The filter is derived for the rate: the same levels at 44.1 kHz.
  for (const auto& c : {cases[0], cases[1]}) {
    SCOPED_TRACE(std::string(c.name) + " at 44.1 kHz");
    EXPECT_NEAR(Measure(Sines(c.segments, 44100, 2), 44100, 2), c.lufs, 0.1);
  }
}

TEST(Loudness, MonoIsMeasuredAsPlayedOnBothChannels) {
  EXPECT_NEAR(Measure(Sines({{-23, 5}}, 44100, 1), 44100, 1), -23.0, 0.1);
}

TEST(Loudness, SilenceShortAudioAndPeak) {
  EXPECT_EQ(Measure(std::vector<float>(2 * 48000, 0.0f), 48000, 2), -HUGE_VAL);
  EXPECT_EQ(Measure(Sines({{-80, 3}}, 48000, 2), 48000, 2), -HUGE_VAL);  // under the absolute gate
  float peak = 0;
  EXPECT_NEAR(Measure(Sines({{-23, 0.2}}, 48000, 2), 48000, 2, &peak), -23.0, 0.1);  // shorter than a block
  EXPECT_NEAR(20 * std::log10(peak), -23.0, 0.01);
}

}  // namespace
