// BS.1770-4 loudness: the K-weighting pre-filter for any rate, 400 ms blocks overlapping by 75 %, the
// absolute gate at -70 LUFS and the relative gate 10 LU under the absolutely gated loudness.
#include "core/loudness.h"

#include <algorithm>
#include <cmath>

namespace bass {
namespace {

// Samples run through a shelf and then a high-pass filter per channel, and their squares, summed
// over the channels, collect into 100 ms steps. Filter state and the unfinished step carry over
// between Add calls, so a stream may arrive in pieces of any size, but one meter serves one
// stream. The gated result is worked out afresh from the stored steps on each call and changes
// nothing, so more audio may follow it.
constexpr double kPi = 3.14159265358979323846;

double LoudnessOf(double mean_square) { return mean_square > 0 ? -0.691 + 10 * std::log10(mean_square) : -HUGE_VAL; }

}  // namespace

// The two stages of BS.1770's K-weighting, derived from their analogue prototypes for the given rate
// (at 48 kHz they give the standard's published coefficients).
LoudnessMeter::LoudnessMeter(uint32_t rate, uint32_t channels)
    : channels_(std::min<uint32_t>(std::max<uint32_t>(channels, 1), 2)),
      step_frames_(std::max<uint32_t>(rate / 10, 1)) {
  const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
  // The tangent pre-warps the corner frequency for the bilinear transform, so it stays at f0
  // whatever the rate.
  double k = std::tan(kPi * f0 / rate);
  const double vh = std::pow(10.0, gain_db / 20.0), vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / q + k * k;
  shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  const double f1 = 38.13547087602444, q1 = 0.5003270373238773;
  k = std::tan(kPi * f1 / rate);
  a0 = 1.0 + k / q1 + k * k;
  // The numerator stays 1, -2, 1, not divided by a0, as in the standard's table; dividing it would
  // shift the readings.
  highpass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q1 + k * k) / a0};
}

void LoudnessMeter::Add(const float* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    double energy = 0;
    for (uint32_t c = 0; c < channels_; ++c) {
      const float s = frames[i * channels_ + c];
      peak_ = std::max(peak_, std::fabs(s));
      const double y = highpass_.Run(shelf_.Run(s, c), c);
      energy += y * y;
    }
    // Doubling the energy raises a mono reading by about 3 LU.
    if (channels_ == 1) energy *= 2;  // played on both channels
    step_sum_ += energy;
    partial_sum_ += energy;
    if (++step_count_ == step_frames_) {
      steps_.push_back(step_sum_ / static_cast<double>(step_frames_));
      step_sum_ = 0;
      step_count_ = 0;
    }
  }
  total_frames_ += count;
}

double LoudnessMeter::IntegratedLoudness() const {
  if (steps_.size() < 4) {
    if (total_frames_ == 0) return -HUGE_VAL;
    const double l = LoudnessOf(partial_sum_ / static_cast<double>(total_frames_));
    return l > -70.0 ? l : -HUGE_VAL;
  }
  std::vector<double> blocks;
  blocks.reserve(steps_.size() - 3);
  // Each block starts one step after the last: 10 steps give 7 blocks. A trailing step that is not
  // full is left out.
  for (size_t i = 0; i + 3 < steps_.size(); ++i)
    blocks.push_back((steps_[i] + steps_[i + 1] + steps_[i + 2] + steps_[i + 3]) / 4.0);
  auto gated_mean = [&](double threshold, double* mean) {
    double sum = 0;
    size_t n = 0;
    for (double z : blocks)
      if (LoudnessOf(z) > threshold) {
        sum += z;
        ++n;
      }
    if (n == 0) return false;
    *mean = sum / static_cast<double>(n);
    return true;
  };
  double absolute = 0, relative = 0;
  if (!gated_mean(-70.0, &absolute)) return -HUGE_VAL;
  // Means are taken over energies, not LUFS values. An absolute result of -20 sets the second gate
  // at -30; one of -65 would set -75, so the maximum holds it at -70.
  if (!gated_mean(std::max(-70.0, LoudnessOf(absolute) - 10.0), &relative)) return -HUGE_VAL;
  return LoudnessOf(relative);
}

void MeasureDecoder(Decoder& decoder, double* loudness, float* peak) {
  LoudnessMeter meter(decoder.rate(), decoder.channels());
  std::vector<float> block(4096 * decoder.channels());
  size_t got;
  while ((got = decoder.read(block.data(), 4096)) > 0) meter.Add(block.data(), got);
  *loudness = meter.IntegratedLoudness();
  *peak = meter.Peak();
}

}  // namespace bass
