// One playing stream: decoder -> resampler (to the mix rate) -> volume ramp -> added into the mix.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/decoder.h"
#include "core/resampler.h"

namespace bass {

enum class StreamState { Stopped, Playing, Stalled, Paused };

class Stream {
 public:
  Stream(std::unique_ptr<Decoder> decoder, uint32_t mix_rate);

  // Adds `frames` stereo frames into mix (scaled by the stream volume and `master`); at the end of the
  // data the state becomes Stopped. A decoder that is not ready adds nothing and stays where it is.
  // Returns whether the stream is still playing.
  bool MixInto(float* mix, uint32_t frames, float master);

  // Mixes the next `frames` frames with the gain ramped from where it stands down to 0 (a cut without a
  // step in the waveform); the stream is Stopped afterwards, its position after the faded frames.
  void FadeOutInto(float* mix, uint32_t frames, float master);
  // Renders for a device of another mix rate from the same position.
  void SetMixRate(uint32_t mix_rate);

  bool Seek(uint64_t frame);        // resets the resampler
  uint64_t PositionFrames() const;  // frames of the decoded stream played so far
  void Last256(float* mono) const;  // most recent 256 mono samples fed to the mix

  const Decoder& decoder() const { return *decoder_; }
  Decoder& decoder_mut() { return *decoder_; }
  StreamState state = StreamState::Stopped;
  bool ended = false;   // the data ran out (a later Play starts from the beginning)
  float volume = 1.0f;  // target of the ramp
  float gain = 1.0f;    // on top of the volume (loudness matching)
  void SetVolume(float v) {
    volume = v;
    if (state != StreamState::Playing) applied_volume_ = v;  // no ramp from a stale value
  }

 private:
  std::unique_ptr<Decoder> decoder_;
  Resampler resampler_;
  uint32_t channels_;
  uint32_t mix_rate_;
  float applied_volume_ = 1.0f;
  std::vector<float> scratch_;
  std::vector<float> history_;  // ring of mono samples at the stream rate
  size_t history_at_ = 0;
  uint64_t base_frame_ = 0;  // frame the resampler started at (last seek)
};

}  // namespace bass
