// Windowed-sinc (Kaiser) polyphase resampler with interpolated phases; pulls its input from a callback.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bass {

class Resampler {
 public:
  // Fills `out` with up to `frames` frames of `channels` interleaved floats; returns the count, 0 at the end.
  using Pull = std::function<size_t(float* out, size_t frames)>;

  Resampler(uint32_t in_rate, uint32_t out_rate, uint32_t channels);
  // Produces up to `frames` output frames; fewer only after the input ended and the filter tail is out.
  size_t process(float* out, size_t frames, const Pull& pull);
  // Forgets the history (after a seek).
  void reset();
  // Input frames consumed so far, corrected for the filter delay (the input time of the last output).
  uint64_t input_position() const;
  bool passthrough() const { return passthrough_; }

 private:
  bool fill(size_t need, const Pull& pull);

  uint32_t channels_;
  bool passthrough_;
  int half_;  // taps on each side
  uint32_t phases_;
  std::shared_ptr<const std::vector<float>> table_;  // (phases_ + 1) rows of 2 * half_ taps, shared per rate pair
  uint64_t step_;                                    // input frames per output frame, 32.32 fixed point
  uint64_t frac_ = 0;                                // 32-bit fraction of the read position
  size_t pos_ = 0;                                   // integer read position in buf_ (frames)
  std::vector<float> buf_;                           // input history, interleaved
  size_t buf_frames_ = 0;
  uint64_t dropped_ = 0;  // frames removed from the front of buf_
  bool ended_ = false;
  size_t tail_left_ = 0;
  uint64_t consumed_ = 0;  // passthrough: frames delivered
};

}  // namespace bass
