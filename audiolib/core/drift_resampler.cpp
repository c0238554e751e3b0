// The frame ring and the drift-correcting resampler (Kaiser-windowed sinc, 12 taps a side at unity).
#include "core/drift_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bass {

FrameRing::FrameRing(size_t capacity_frames) : data_(capacity_frames * 2), capacity_(capacity_frames) {}

void FrameRing::Push(const float* stereo, size_t frames, double now) {
  std::lock_guard<std::mutex> lock(m_);
  last_push_ = now;
  last_frames_ = frames;
  if (frames > capacity_) {
    stereo += 2 * (frames - capacity_);
    frames = capacity_;
  }
  if (fill_ + frames > capacity_) {  // the oldest frames make room
    size_t drop = fill_ + frames - capacity_;
    read_ = (read_ + drop) % capacity_;
    fill_ -= drop;
  }
  size_t write = (read_ + fill_) % capacity_;
  size_t first = std::min(frames, capacity_ - write);  // up to the end of the storage, the rest from its start
  std::memcpy(&data_[2 * write], stereo, first * 2 * sizeof(float));
  std::memcpy(data_.data(), stereo + 2 * first, (frames - first) * 2 * sizeof(float));
  fill_ += frames;
}

size_t FrameRing::Pop(float* stereo, size_t frames) {
  std::lock_guard<std::mutex> lock(m_);
  size_t n = std::min(frames, fill_);
  size_t first = std::min(n, capacity_ - read_);
  std::memcpy(stereo, &data_[2 * read_], first * 2 * sizeof(float));
  std::memcpy(stereo + 2 * first, data_.data(), (n - first) * 2 * sizeof(float));
  read_ = (read_ + n) % capacity_;
  fill_ -= n;
  return n;
}

size_t FrameRing::Skip(size_t frames) {
  std::lock_guard<std::mutex> lock(m_);
  size_t n = std::min(frames, fill_);
  read_ = (read_ + n) % capacity_;
  fill_ -= n;
  return n;
}

size_t FrameRing::Fill() const {
  std::lock_guard<std::mutex> lock(m_);
  return fill_;
}

void FrameRing::Clear() {
  std::lock_guard<std::mutex> lock(m_);
  read_ = fill_ = 0;
}

FrameRing::State FrameRing::state() const {
  std::lock_guard<std::mutex> lock(m_);
  return State{fill_, last_push_, last_frames_};
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Loop gains of the fill control, per second of fill error: proportional and integral, critically damped
// (time constant about half a second, so a jittery writer does not make the pitch wobble).
constexpr double kProportional = 2.0, kIntegral = 1.0;
constexpr double kSmoothingSeconds = 0.1;
constexpr double kMaxCorrection = 0.01;
constexpr double kDeadBandSeconds = 0.001;
constexpr double kLateWriterSeconds = 0.05;
// The filter's table holds 2^kPhaseBits phases between two frames; the position between two frames is
// counted in 2^32 steps, of which the top bits choose the phase and the rest how far towards the next.
constexpr int kPhaseBits = 7;
constexpr uint64_t kFracOne = uint64_t{1} << 32;
constexpr uint32_t kPhaseSpan = uint32_t{1} << (32 - kPhaseBits);

// Four floats as one value: the compiler turns the arithmetic into vector instructions where it has them.
// (Only ever a local: passed or returned by value, it would depend on the target's calling convention.)
typedef float Float4 __attribute__((vector_size(16)));

double BesselI0(double x) {
  double sum = 1.0, term = 1.0, q = x * x / 4.0;
  for (int k = 1; k < 50 && term > sum * 1e-17; ++k) {
    term *= q / (k * k);
    sum += term;
  }
  return sum;
}

}  // namespace

DriftResampler::DriftResampler(uint32_t in_rate, uint32_t out_rate, size_t target_frames, size_t max_target_frames,
                               bool whole_block, size_t catch_up_frames)
    : nominal_(static_cast<double>(in_rate) / out_rate),
      target_(target_frames),
      max_target_(std::max(target_frames, max_target_frames)),
      whole_block_(whole_block),
      catch_up_(catch_up_frames),
      in_rate_(in_rate),
      out_rate_(out_rate),
      smoothed_step_(1.0 - std::exp(-1.0 / (kSmoothingSeconds * out_rate))) {
  const double scale = std::min(1.0, static_cast<double>(out_rate) / in_rate);
  half_ = static_cast<int>(std::ceil(12.0 / scale));
  phases_ = 1u << kPhaseBits;
  const double cutoff = 0.5 * scale * 0.9, beta = 8.0, i0beta = BesselI0(beta);
  const int taps = 2 * half_;
  table_.resize(static_cast<size_t>(phases_ + 1) * 2 * taps);
  std::vector<double> h(static_cast<size_t>(taps));
  for (uint32_t p = 0; p <= phases_; ++p) {
    double frac = static_cast<double>(p) / phases_, sum = 0.0;
    for (int j = 0; j < taps; ++j) {
      double x = (j - half_ + 1) - frac, t = x / half_;
      double w = std::fabs(t) >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - t * t)) / i0beta;
      double arg = 2.0 * cutoff * x;
      h[j] = 2.0 * cutoff * (std::fabs(arg) < 1e-12 ? 1.0 : std::sin(kPi * arg) / (kPi * arg)) * w;
      sum += h[j];
    }
    // Each tap twice, once for either channel, so a row lines up with the interleaved history.
    float* row = &table_[static_cast<size_t>(p) * 2 * taps];
    for (int j = 0; j < taps; ++j) row[2 * j] = row[2 * j + 1] = static_cast<float>(h[j] / sum);
  }
  Restart();
}

void DriftResampler::Restart() {
  // Silence before the first frame: the filter rises from zero instead of starting on a step.
  hist_.assign(static_cast<size_t>(half_ - 1) * 2, 0.0f);
  hist_frames_ = static_cast<size_t>(half_ - 1);
  pos_ = 0;
  frac_ = 0;
  // The integral is what the clocks drift apart by: it survives a restart after running dry, so the
  // pitch does not swing back to nominal and out again.
  ratio_ = 1.0 + integral_;
  smoothed_ = 0.0;
}

bool DriftResampler::Need(FrameRing& ring, size_t frames, size_t ahead) {
  if (hist_frames_ >= frames) return true;
  size_t want = frames + ahead - hist_frames_;
  hist_.resize((hist_frames_ + want) * 2);
  hist_frames_ += ring.Pop(&hist_[hist_frames_ * 2], want);
  hist_.resize(hist_frames_ * 2);
  return hist_frames_ >= frames;
}

// What the writer has produced since its last push and not delivered yet. Counted in, the fill is continuous
// across pushes and does not jump by a block each time the two clocks slip past each other. A writer woken
// late still produced all along (a capture device keeps capturing; its thread brings the frames in one go
// when it runs), so the time since its push counts in full, up to a bound past which the writer is taken
// to have stopped.
double DriftResampler::Since(const FrameRing::State& st, double now) const {
  return std::min(st.last_push < 0 ? 0.0 : std::max(0.0, now - st.last_push) * in_rate_, kLateWriterSeconds * in_rate_);
}

// Never more than the writer's last block, though: a start while the writer happens to be late would
// otherwise hold its lateness back for as long as the ring runs.
double DriftResampler::Setpoint(const FrameRing::State& st, double now) const {
  const double block = static_cast<double>(st.last_frames);
  return static_cast<double>(target_) + (whole_block_ ? block : std::min(block, Since(st, now)));
}

double DriftResampler::HeldSeconds(const FrameRing& ring, double now) const {
  return (primed_ ? setpoint_ : Setpoint(ring.state(), now)) / in_rate_;
}

size_t DriftResampler::Render(FrameRing& ring, float* out, size_t frames, double now) {
  std::fill(out, out + 2 * frames, 0.0f);
  const size_t taps = static_cast<size_t>(2 * half_);
  // Input frames not yet reached by the filter's centre.
  auto fill = [&] {
    size_t ahead = hist_frames_ > pos_ + half_ ? hist_frames_ - pos_ - half_ : 0;
    return static_cast<double>(ring.Fill() + ahead);
  };
  FrameRing::State st = ring.state();
  const double since = Since(st, now);
  const double per_block = nominal_ * frames;
  size_t start = 0;
  if (!primed_) {
    if (dry_at_ >= 0) {  // after running dry: the target covers how long the ring stayed empty
      size_t gap = static_cast<size_t>(std::max(0.0, now - dry_at_) * in_rate_);
      target_ = std::max(target_, std::min(max_target_, target_before_dry_ + gap));
      dry_at_ = -1.0;
    }
    setpoint_ = Setpoint(st, now);
    double spare = fill() - (setpoint_ - since);
    if (spare < nominal_ * 16) return 0;  // too little yet to start without running dry at once
    Restart();
    double excess = spare - per_block;
    if (excess > 0)
      ring.Skip(static_cast<size_t>(excess));  // begin at the target, not behind it
    else
      start = frames - static_cast<size_t>(spare / nominal_);
    primed_ = true;
  } else {
    double error = fill() + since - per_block - setpoint_;  // fill left after this block
    // Far behind (the reader stalled, the writer kept going): catch up at once rather than over seconds.
    double limit = std::max(4.0 * setpoint_, 0.04 * in_rate_);
    if (error > limit) {
      ring.Skip(static_cast<size_t>(error));
      error = 0;
      integral_ = 0;
      smoothed_ = 0;
    }
    double a = 1.0 - std::pow(1.0 - smoothed_step_, static_cast<double>(frames));
    smoothed_ += a * (error - smoothed_);
    // Behind by more than a stall's worth on average (a block's error alone swings by the reader's
    // block, which varies with its device's wake-ups): skip back into step, the drift learnt kept.
    if (catch_up_ && smoothed_ > static_cast<double>(catch_up_) && error > 0) {
      double skip = std::min(smoothed_, error);  // never more than this block leaves over the setpoint
      ring.Skip(static_cast<size_t>(skip));
      smoothed_ -= skip;
    }
    // Within a millisecond of the setpoint the ratio holds still: the wake-ups of two threads wander
    // that much without any drift, and a ratio that followed them would smear the samples.
    const double band = kDeadBandSeconds * in_rate_;
    double outside = smoothed_ > band ? smoothed_ - band : smoothed_ < -band ? smoothed_ + band : 0.0;
    double seconds = outside / in_rate_, dt = static_cast<double>(frames) / out_rate_;
    integral_ = std::max(-kMaxCorrection, std::min(kMaxCorrection, integral_ + kIntegral * seconds * dt));
    ratio_ = 1.0 + std::max(-kMaxCorrection, std::min(kMaxCorrection, kProportional * seconds + integral_));
  }
  const double step = nominal_ * ratio_;
  // The position advances in fixed point: an integer addition a frame, where a floating one would make
  // every frame wait for the rounding of the one before.
  const uint64_t fixed_step = static_cast<uint64_t>(std::llround(step * kFracOne));
  size_t done = start;
  for (; done < frames; ++done) {
    // What the rest of the block reaches comes from the ring in one go, not a frame at a time.
    if (hist_frames_ < pos_ + taps &&
        !Need(ring, pos_ + taps, static_cast<size_t>(static_cast<double>(frames - done) * step) + 1))
      break;
    const uint32_t phase = frac_ >> (32 - kPhaseBits);
    const float mix = static_cast<float>(frac_ & (kPhaseSpan - 1)) * (1.0f / kPhaseSpan);
    const float* a = &table_[static_cast<size_t>(phase) * 2 * taps];
    const float* b = a + 2 * taps;
    const float* in = &hist_[pos_ * 2];
    float l = 0.0f, r = 0.0f;
    if (fixed_step == kFracOne && frac_ == 0) {  // same rate, no correction: the samples as they are
      l = in[2 * (half_ - 1)];
      r = in[2 * (half_ - 1) + 1];
    } else {
      // Four lanes at a time (left and right of two taps; 2 * taps is a multiple of four): the
      // taps between the two nearest phases, times the history.
      const Float4 m = {mix, mix, mix, mix};
      Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
      for (size_t k = 0; k < 2 * taps; k += 4) {
        Float4 av, bv, iv;
        std::memcpy(&av, a + k, sizeof av);
        std::memcpy(&bv, b + k, sizeof bv);
        std::memcpy(&iv, in + k, sizeof iv);
        acc += (av + m * (bv - av)) * iv;
      }
      l = acc[0] + acc[2];
      r = acc[1] + acc[3];
    }
    out[2 * done] = l;
    out[2 * done + 1] = r;
    const uint64_t next = frac_ + fixed_step;
    pos_ += static_cast<size_t>(next >> 32);
    frac_ = static_cast<uint32_t>(next);
    if (pos_ > 4096) {
      hist_.erase(hist_.begin(), hist_.begin() + pos_ * 2);
      hist_frames_ -= pos_;
      pos_ = 0;
    }
  }
  if (done < frames) {  // ran dry: the writer is later than the target allowed for
    primed_ = false;
    ++underruns_;
    size_t missing = static_cast<size_t>((frames - done) * step);
    target_before_dry_ = target_;
    target_ = std::min(max_target_, target_ + std::max<size_t>(in_rate_ / 500, missing));
    dry_at_ = now;
  }
  return done - start;
}

}  // namespace bass
