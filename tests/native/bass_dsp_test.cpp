// Resampler quality (a pure tone stays pure) and the FFT of a known tone.
#include <gtest/gtest.h>

#include "audiolib/core/fft.h"
#include "audiolib/core/resampler.h"
#include "bass_test_util.h"

using namespace bass;

namespace {

// One resampling case: rates in Hz and the tone's frequency, which has to stay below half of the
// lower rate to survive the conversion.
struct RateCase {
  uint32_t in, out;
  double freq;
};

class ResamplerQuality : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerQuality, PureToneHasSpuriousEnergyBelowMinus60dB) {
  const RateCase c = GetParam();
  const size_t in_frames = c.in;  // one second
  size_t fed = 0;
  Resampler r(c.in, c.out, 1);
  // Source callback counted in frames: it hands over at most what is left of the second, and its
  // return of 0 at the end lets the loop below drain the resampler and stop.
  auto pull = [&](float* out, size_t n) {
    size_t k = std::min(n, in_frames - fed);
    // The phase comes from the absolute index fed + i, so the tone has no jump where one pull ends
    // and the next begins.
    for (size_t i = 0; i < k; ++i) out[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * c.freq * (fed + i) / c.in));
    fed += k;
    return k;
  };
  std::vector<float> out;
  float block[512];
  size_t got;
  while ((got = r.process(block, 512, pull)) > 0) out.insert(out.end(), block, block + got);
  // Length follows the rate ratio (plus the flushed filter tail).
  EXPECT_NEAR(static_cast<double>(out.size()), in_frames * static_cast<double>(c.out) / c.in, 200.0);
  // Skip the edges (filter ramp-in/out), judge the steady part.
  std::vector<float> mid(out.begin() + c.out / 10, out.begin() + c.out * 9 / 10);
  double db = bass_test::SpuriousDb(mid, c.out, c.freq);
  EXPECT_LT(db, -60.0) << c.in << " -> " << c.out << " at " << c.freq << " Hz";
  // A sine's peak is its RMS times sqrt(2), so unity gain gives back the 0.8 fed in.
  double amp = bass_test::Rms(mid.data(), mid.size()) * std::sqrt(2.0);
  EXPECT_NEAR(amp, 0.8, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerQuality,
                         ::testing::Values(RateCase{44100, 48000, 1000}, RateCase{48000, 44100, 1000},
                                           RateCase{22050, 48000, 440}, RateCase{44100, 48000, 15000},
                                           RateCase{48000, 22050, 3000}, RateCase{8000, 48000, 1000}));

TEST(Resampler, PassthroughCopiesAndCounts) {
  Resampler r(48000, 48000, 2);
  EXPECT_TRUE(r.passthrough());
  std::vector<float> src(200);
  for (size_t i = 0; i < src.size(); ++i) src[i] = i * 0.001f;
  size_t at = 0;
  auto pull = [&](float* out, size_t n) {
    // `at` counts samples but n and k count frames: 200 samples make 100 stereo frames, so the
    // request for 200 below comes back short.
    size_t k = std::min(n, (src.size() - at) / 2);
    std::copy(src.begin() + at, src.begin() + at + 2 * k, out);
    at += 2 * k;
    return k;
  };
  float out[400];
  EXPECT_EQ(r.process(out, 200, pull), 100u);
  EXPECT_EQ(r.input_position(), 100u);
  // Index 51 is the right sample of frame 25, so swapped or shifted channels would show.
  EXPECT_FLOAT_EQ(out[51], src[51]);
}

TEST(Fft, ToneOnABinPeaksThereAtFullScale) {
  float x[256], mag[128];
  // Exactly 16 cycles fit in the 256 samples, which puts the tone on the centre of bin 16.
  for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * 16 * i / 256.0));
  MagnitudeSpectrum(x, 256, mag);
  int peak = static_cast<int>(std::max_element(mag, mag + 128) - mag);
  EXPECT_EQ(peak, 16);
  EXPECT_NEAR(mag[16], 1.0, 0.02);
  // Bins 15 and 17 are exempt, leaving room for leakage beside the peak.
  for (int k = 0; k < 128; ++k)
    if (std::abs(k - 16) > 1) EXPECT_LT(mag[k], 1e-3) << k;
}

TEST(Fft, SilenceIsZero) {
  // Only x is zeroed; mag starts indeterminate, so the transform has to write all 128 bins.
  float x[256] = {}, mag[128];
  MagnitudeSpectrum(x, 256, mag);
  for (float m : mag) EXPECT_EQ(m, 0.0f);
}

}  // namespace
