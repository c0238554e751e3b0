// Integrated loudness (ITU-R BS.1770-4 with the EBU R128 gating) and sample peak of decoded audio.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decoder.h"

namespace bass {

// Fed interleaved float frames of one or two channels at one rate; memory grows by one value per 100 ms.
class LoudnessMeter {
 public:
  LoudnessMeter(uint32_t rate, uint32_t channels);
  void Add(const float* frames, size_t count);
  // LUFS; -HUGE_VAL when nothing passes the absolute gate (silence). Audio shorter than one 400 ms
  // block is measured as one block of its own length.
  double IntegratedLoudness() const;
  float Peak() const { return peak_; }  // the largest sample magnitude, 0 .. 1

 private:
  struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1[2] = {0, 0}, z2[2] = {0, 0};
    double Run(double x, uint32_t c) {
      double y = b0 * x + z1[c];
      z1[c] = b1 * x - a1 * y + z2[c];
      z2[c] = b2 * x - a2 * y;
      return y;
    }
  };
  uint32_t channels_;
  Biquad shelf_, highpass_;
  size_t step_frames_;   // 100 ms
  double step_sum_ = 0;  // the K-weighted square sum of the step being filled
  size_t step_count_ = 0;
  std::vector<double> steps_;  // mean square of each complete 100 ms step, channels summed
  double partial_sum_ = 0;     // everything, for audio shorter than one block
  uint64_t total_frames_ = 0;
  float peak_ = 0;
};

// Decodes the whole stream through the meter. Mono is measured as it is played, on both channels.
void MeasureDecoder(Decoder& decoder, double* loudness, float* peak);

}  // namespace bass
