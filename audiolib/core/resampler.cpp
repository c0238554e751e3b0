// Polyphase windowed-sinc resampler: Kaiser window (beta 9.5), 32 taps a side (scaled up when downsampling).
#include "core/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace bass {

// Each output frame is a weighted sum of the input frames around its instant, with weights taken
// from a table shared by resamplers of the same rate pair. process() asks fill() for enough
// buffered input, blends two neighbouring table rows, then advances a position split into whole
// frames (pos_) and a 32-bit fraction (frac_). Equal rates skip all of this and pull straight into
// the output. reset() must run before a new, unrelated input.
constexpr double kPi = 3.14159265358979323846;
namespace {

double BesselI0(double x) {
  double sum = 1.0, term = 1.0, q = x * x / 4.0;
  for (int k = 1; k < 50; ++k) {
    term *= q / (k * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The filter of a rate pair, made once per process: building it is most of a stream's creation time.
std::shared_ptr<const std::vector<float>> FilterTable(uint32_t in_rate, uint32_t out_rate, int half, uint32_t phases,
                                                      double cutoff) {
  static std::mutex m;
  static auto* cache = new std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const std::vector<float>>>;
  std::lock_guard<std::mutex> lock(m);
  // The rates suffice as the key because the constructor derives half and cutoff from them and
  // phases is fixed.
  auto& slot = (*cache)[{in_rate, out_rate}];
  if (slot) return slot;
  const double beta = 9.5, i0beta = BesselI0(beta);
  const int taps = 2 * half;
  // The extra row, for a fraction of exactly 1, lets process() read the row after phase 255 when
  // it interpolates.
  auto table = std::make_shared<std::vector<float>>((phases + 1) * taps);
  for (uint32_t p = 0; p <= phases; ++p) {
    double frac = static_cast<double>(p) / phases;
    double sum = 0.0;
    float* row = &(*table)[p * taps];
    for (int j = 0; j < taps; ++j) {
      double x = (j - half + 1) - frac;  // distance of tap j from the output instant
      double t = x / half;
      double w = std::fabs(t) >= 1.0 ? 0.0 : BesselI0(beta * std::sqrt(1.0 - t * t)) / i0beta;
      double arg = 2.0 * cutoff * x;
      double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
      double h = 2.0 * cutoff * sinc * w;
      row[j] = static_cast<float>(h);
      sum += h;
    }
    // Each row is divided by its own sum, since a gain that varied with the phase would modulate
    // the signal.
    for (int j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);  // unity gain at DC
  }
  slot = std::move(table);
  return slot;
}

}  // namespace

Resampler::Resampler(uint32_t in_rate, uint32_t out_rate, uint32_t channels)
    : channels_(channels), passthrough_(in_rate == out_rate) {
  const double ratio = static_cast<double>(out_rate) / in_rate;
  // Going from 96000 to 48000 gives scale 0.5, so half_ is 64 and each output sums 128 taps: a
  // lower cutoff needs a longer filter.
  const double scale = std::min(1.0, ratio);
  half_ = passthrough_ ? 0 : static_cast<int>(std::ceil(32.0 / scale));
  phases_ = 256;
  // Input frames per output frame in 32.32 fixed point: 96000 to 48000 gives exactly 2.0, 44100 to
  // 48000 about 0.919.
  step_ = (static_cast<uint64_t>(in_rate) << 32) / out_rate;
  if (passthrough_) return;
  const double cutoff = 0.5 * scale * 0.92;  // cycles per input frame
  table_ = FilterTable(in_rate, out_rate, half_, phases_, cutoff);
  reset();
}

void Resampler::reset() {
  frac_ = 0;
  ended_ = false;
  consumed_ = 0;
  dropped_ = 0;
  tail_left_ = static_cast<size_t>(half_);
  // Leading silence so the first output is centred on input frame 0.
  buf_.assign(static_cast<size_t>(half_ > 0 ? half_ - 1 : 0) * channels_, 0.0f);
  buf_frames_ = half_ > 0 ? static_cast<size_t>(half_ - 1) : 0;
  pos_ = 0;
}

// Only a pull of zero frames means the end; a short one is followed by another. The end adds zeros
// once, and when those run out too the result is false.
bool Resampler::fill(size_t need, const Pull& pull) {
  while (buf_frames_ < need) {
    size_t want = std::max<size_t>(need - buf_frames_, 1024);
    buf_.resize((buf_frames_ + want) * channels_);
    size_t got = ended_ ? 0 : pull(&buf_[buf_frames_ * channels_], want);
    if (got == 0) {
      ended_ = true;
      if (tail_left_ == 0) {
        buf_.resize(buf_frames_ * channels_);
        return false;
      }
      size_t pad = std::min(want, tail_left_ + static_cast<size_t>(half_));  // zeros flush the filter
      std::fill(buf_.begin() + buf_frames_ * channels_, buf_.begin() + (buf_frames_ + pad) * channels_, 0.0f);
      got = pad;
      tail_left_ = 0;
    }
    buf_frames_ += got;
    buf_.resize(buf_frames_ * channels_);
  }
  return true;
}

size_t Resampler::process(float* out, size_t frames, const Pull& pull) {
  if (passthrough_) {
    size_t got = pull(out, frames);
    consumed_ += got;
    return got;
  }
  const int taps = 2 * half_;
  size_t done = 0;
  while (done < frames) {
    if (!fill(pos_ + taps, pull)) break;
    uint32_t frac32 = static_cast<uint32_t>(frac_);
    uint32_t phase = frac32 >> 24;                                    // 256 phases
    float mix = static_cast<float>(frac32 & 0xFFFFFF) / 16777216.0f;  // between phase and phase+1
    const float* a = &(*table_)[phase * taps];
    const float* b = a + taps;
    const float* in = &buf_[pos_ * channels_];
    for (uint32_t c = 0; c < channels_; ++c) {
      float acc = 0.0f;
      for (int j = 0; j < taps; ++j) acc += (a[j] + mix * (b[j] - a[j])) * in[j * channels_ + c];
      out[done * channels_ + c] = acc;
    }
    ++done;
    // The carry out of the fraction moves pos_ one frame further: 0.75 plus a step of 0.5 gives
    // one whole frame and 0.25.
    uint64_t next = (static_cast<uint64_t>(frac32)) + (step_ & 0xFFFFFFFFu);
    pos_ += static_cast<size_t>(step_ >> 32) + static_cast<size_t>(next >> 32);
    frac_ = next & 0xFFFFFFFFu;
    // Waiting for this many frames keeps the costly move of the buffer rare; dropped_ preserves
    // the total for input_position().
    if (pos_ > 8192) {  // drop consumed history
      buf_.erase(buf_.begin(), buf_.begin() + pos_ * channels_);
      buf_frames_ -= pos_;
      dropped_ += pos_;
      pos_ = 0;
    }
  }
  return done;
}

// The half_ - 1 frames of leading silence cancel the filter's lead, so tap 0's buffer index is
// already the input frame at the output instant.
uint64_t Resampler::input_position() const {
  if (passthrough_) return consumed_;
  uint64_t at = dropped_ + pos_;  // buffer frame of tap 0; the output instant is half_-1 frames later
  uint64_t lead = static_cast<uint64_t>(half_ - 1);
  return at + lead >= lead ? at : 0;
}

}  // namespace bass
