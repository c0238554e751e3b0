// Per-stream rendering into the mix.
#include "core/stream.h"

#include <algorithm>

namespace bass {

// Mixes one decoder's audio into the shared stereo mix. The resampler pulls decoded frames on
// demand, and a gain ramp scales its output as it is added to what the mix already holds. The
// position is the last seek's frame plus the input the resampler has consumed since, so seeks and
// rate changes update both together.
Stream::Stream(std::unique_ptr<Decoder> decoder, uint32_t mix_rate)
    : decoder_(std::move(decoder)),
      resampler_(decoder_->rate(), mix_rate, decoder_->channels()),
      channels_(decoder_->channels()),
      mix_rate_(mix_rate),
      history_(256, 0.0f) {}

bool Stream::MixInto(float* mix, uint32_t frames, float master) {
  if (state != StreamState::Playing) return false;
  if (!decoder_->ready()) return true;  // its file has not delivered yet: silent, and it starts later
  scratch_.resize(static_cast<size_t>(frames) * channels_);
  // Samples are recorded before resampling and gain, so volume does not affect the history.
  auto pull = [this](float* out, size_t n) {
    size_t got = decoder_->read(out, n);
    for (size_t i = 0; i < got; ++i) {
      float s = channels_ == 2 ? 0.5f * (out[2 * i] + out[2 * i + 1]) : out[i];
      history_[history_at_] = s;
      history_at_ = (history_at_ + 1) % history_.size();
    }
    return got;
  };
  size_t got = resampler_.process(scratch_.data(), frames, pull);
  // The gain moves linearly from the last applied volume to the target over this block (no clicks).
  float from = applied_volume_ * master * gain, to = volume * master * gain;
  float step = frames ? (to - from) / frames : 0.0f;
  for (size_t i = 0; i < got; ++i) {
    // Using i + 1 lands the last frame on the target: 0 to 1 over 4 frames gives 0.25, 0.5, 0.75,
    // 1.
    float g = from + step * static_cast<float>(i + 1);
    float l = scratch_[i * channels_];
    float r = channels_ == 2 ? scratch_[i * channels_ + 1] : l;
    mix[2 * i] += l * g;
    mix[2 * i + 1] += r * g;
  }
  applied_volume_ = volume;
  if (got < frames) {
    state = StreamState::Stopped;
    ended = true;
    return false;
  }
  return true;
}

void Stream::FadeOutInto(float* mix, uint32_t frames, float master) {
  if (state != StreamState::Playing) return;
  float target = volume;
  // A zero target makes MixInto ramp to silence; the real volume is restored for the next play.
  volume = 0.0f;
  MixInto(mix, frames, master);
  volume = target;
  applied_volume_ = target;
  state = StreamState::Stopped;
}

void Stream::SetMixRate(uint32_t mix_rate) {
  if (mix_rate == mix_rate_) return;
  // Read before the resampler is replaced, since the new one knows nothing of the old position.
  uint64_t frame = PositionFrames();
  mix_rate_ = mix_rate;
  resampler_ = Resampler(decoder_->rate(), mix_rate, channels_);
  if (decoder_->seek(frame)) {
    base_frame_ = frame;
  } else {
    base_frame_ = 0;
    state = StreamState::Stopped;
    ended = true;
  }
}

bool Stream::Seek(uint64_t frame) {
  if (!decoder_->seek(frame)) return false;
  resampler_.reset();
  base_frame_ = frame;
  ended = false;
  std::fill(history_.begin(), history_.end(), 0.0f);
  return true;
}

uint64_t Stream::PositionFrames() const {
  uint64_t pos = base_frame_ + resampler_.input_position();
  return std::min(pos, decoder_->length_frames());
}

void Stream::Last256(float* mono) const {
  // history_at_ is the next slot to be overwritten, hence the oldest sample, so the copy runs
  // oldest to newest.
  for (size_t i = 0; i < 256; ++i) mono[i] = history_[(history_at_ + i) % history_.size()];
}

}  // namespace bass
