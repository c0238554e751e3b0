// A ring of stereo frames between two clocks, and the resampler that drains it at a small, steady fill.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace bass {

// Stereo float frames handed from one thread to another; on overflow the oldest frames go. Thread-safe.
// Each push is stamped with the writer's time (seconds on a clock both sides share), so the reader can
// tell how far the writer has got since its last block.
class FrameRing {
 public:
  explicit FrameRing(size_t capacity_frames);
  void Push(const float* stereo, size_t frames, double now);
  size_t Pop(float* stereo, size_t frames);  // returns the frames taken
  size_t Skip(size_t frames);                // drops up to `frames` of the oldest
  size_t Fill() const;
  void Clear();
  struct State {
    size_t fill;
    double last_push;    // time of the latest push (-1: none yet)
    size_t last_frames;  // and its size
  };
  State state() const;

 private:
  mutable std::mutex m_;
  std::vector<float> data_;
  size_t capacity_, read_ = 0, fill_ = 0;
  double last_push_ = -1.0;
  size_t last_frames_ = 0;
};

// Turns the frames of a ring written at one clock (in_rate) into blocks at another (out_rate). The ratio
// follows the ring's fill, counted as if the writer delivered continuously (the frames in the ring plus
// those it has produced since its last push), so the fill holds near a small target whatever the drift
// between the clocks (up to 1 %): the signal is stretched smoothly, never cut or repeated. A start (and
// a restart after the ring ran dry) leads with silence so that the fill starts at the target; running dry
// makes the target grow by as long as the ring stayed empty (the writer's blocks come later than thought).
// The reader's thread only; `now` is on the clock of the ring's pushes, which a writer best stamps with
// the time its frames were captured rather than the time its thread woke up.
//
// The delay held is the target plus either a whole block of the writer (`whole_block`: never runs dry
// while the two clocks' wake-ups slide past each other, as they do between two devices) or only the time
// since the writer's push at the start, at most its block (the least delay, for wake-ups that keep their
// phase).
//
// A reader that stalled finds the ring fuller than the setpoint: beyond four setpoints or 40 ms it skips the
// excess at once; with `catch_up_frames`, also when the fill error, averaged over a tenth of a second, is
// beyond it. Below that the ratio draws the fill back.
class DriftResampler {
 public:
  DriftResampler(uint32_t in_rate, uint32_t out_rate, size_t target_frames, size_t max_target_frames, bool whole_block,
                 size_t catch_up_frames = 0);
  // Writes `frames` stereo frames into out (overwriting); returns how many came from the ring (the rest
  // is silence: before the start, or after the ring ran dry).
  size_t Render(FrameRing& ring, float* out, size_t frames, double now);
  // Seconds a frame spends between its push and leaving the ring (through the filter's centre), as the
  // fill control holds it; before the start, as the start at `now` would set it.
  double HeldSeconds(const FrameRing& ring, double now) const;
  double ratio() const { return ratio_; }    // current input frames per output frame / nominal
  size_t target() const { return target_; }  // input frames held back in the ring
  uint64_t underruns() const { return underruns_; }
  bool running() const { return primed_; }

 private:
  // History holds at least `frames` frames; when short, takes up to `ahead` more while at it.
  bool Need(FrameRing& ring, size_t frames, size_t ahead);
  double Since(const FrameRing::State& st, double now) const;     // frames the writer produced since its push
  double Setpoint(const FrameRing::State& st, double now) const;  // as a start at `now` sets it
  void Restart();

  double nominal_;  // input frames per output frame
  double ratio_ = 1.0;
  double integral_ = 0.0;
  double smoothed_ = 0.0;  // smoothed fill error (input frames)
  size_t target_, max_target_;
  bool whole_block_;
  size_t catch_up_;
  double setpoint_ = 0.0;  // fill, counted as if delivered continuously, that the ratio holds
  bool primed_ = false;
  uint64_t underruns_ = 0;
  double dry_at_ = -1.0;  // when the ring last ran dry (-1: primed since)
  size_t target_before_dry_ = 0;
  int half_;  // filter taps a side
  uint32_t phases_;
  std::vector<float> table_;  // (phases_ + 1) rows of 2 * half_ taps, each tap twice (left, right)
  std::vector<float> hist_;   // input history, stereo; hist_[0] is the first tap of the next output
  size_t hist_frames_ = 0;
  size_t pos_ = 0;     // history frame of the next output's first tap
  uint32_t frac_ = 0;  // position of the next output between tap centre and the next frame, in 2^-32
  uint32_t in_rate_, out_rate_;
  double smoothed_step_;  // smoothing of the fill error per output frame
};

}  // namespace bass
