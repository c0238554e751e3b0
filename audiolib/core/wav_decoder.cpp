// WAV (RIFF/WAVE) decoder: PCM 8/16/24/32-bit containers, float 32/64-bit, plain or WAVE_FORMAT_EXTENSIBLE,
// any channel count mixed down to stereo.
#include <algorithm>
#include <cstring>
#include <vector>

#include "audiolib/bass.h"
#include "core/decoder.h"

namespace bass {
namespace {

// Reads uncompressed WAV audio from a byte source and hands it out as interleaved floats in one or
// two channels. OpenWavDecoder walks the chunks, checks the format, picks a sample type and gives
// the source to a WavDecoder. Reads there fetch raw blocks at an offset computed from the frame
// number, so seeking only changes that number. Convert then turns each frame into floats, applying
// the downmix weights when there are more than two channels.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened first: as a plain int, 0x80 or more shifted by 24 would not fit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

enum class Sample { U8, S16, S24, S32, F32, F64 };

// Weights of each input channel on the left and right outputs (WAVE channel order).
void DownmixWeights(uint32_t channels, std::vector<float>* left, std::vector<float>* right) {
  enum Pos { L, R, C, LFE, BL, BR, SL, SR, BC };
  static const Pos kLayouts[][8] = {
      {L},
      {L, R},
      {L, R, C},
      {L, R, BL, BR},
      {L, R, C, BL, BR},
      {L, R, C, LFE, BL, BR},
      {L, R, C, LFE, BC, SL, SR},
      {L, R, C, LFE, BL, BR, SL, SR},
  };
  left->assign(channels, 0.0f);
  right->assign(channels, 0.0f);
  const float k = 0.70710678f;
  for (uint32_t i = 0; i < channels; ++i) {
    // The channel count picks the row; above 8 there is no layout, so even indexes go left and odd
    // ones right at full weight.
    Pos p = channels <= 8 ? kLayouts[channels - 1][i] : (i % 2 ? R : L);
    switch (p) {
      case L:
      case BL:
      case SL: (*left)[i] = (p == L) ? 1.0f : k; break;
      case R:
      case BR:
      case SR: (*right)[i] = (p == R) ? 1.0f : k; break;
      case C:
      case BC:
        (*left)[i] = k;
        (*right)[i] = k;
        break;
      case LFE: break;
    }
  }
  // Dividing by the sum keeps full-scale input within full scale. For 6 channels the left sum is 1
  // + 0.707 + 0.707 = 2.414, so L drops to 0.414, and C and BL to 0.293.
  float sl = 0, sr = 0;
  for (uint32_t i = 0; i < channels; ++i) {
    sl += (*left)[i];
    sr += (*right)[i];
  }
  for (uint32_t i = 0; i < channels; ++i) {
    if (sl > 1.0f) (*left)[i] /= sl;
    if (sr > 1.0f) (*right)[i] /= sr;
  }
}

class WavDecoder final : public Decoder {
 public:
  WavDecoder(std::unique_ptr<ByteSource> src, uint64_t data_offset, uint64_t frames, uint32_t rate,
             uint32_t in_channels, Sample sample, uint32_t block_align)
      : src_(std::move(src)),
        data_offset_(data_offset),
        frames_(frames),
        rate_(rate),
        in_channels_(in_channels),
        out_channels_(in_channels >= 2 ? 2 : 1),
        sample_(sample),
        block_align_(block_align) {
    if (in_channels_ > 2) DownmixWeights(in_channels_, &left_, &right_);
  }
  uint32_t rate() const override { return rate_; }
  uint32_t channels() const override { return out_channels_; }
  uint64_t length_frames() const override { return frames_; }
  bool source_changed() const override { return src_->changed(); }

  size_t read(float* out, size_t frames) override {
    // pos_ never passes frames_, because seek refuses larger values and read stops there, so the
    // subtraction cannot wrap.
    size_t want = static_cast<size_t>(std::min<uint64_t>(frames, frames_ - pos_));
    size_t done = 0;
    while (done < want) {
      // A block holds at most 64 KiB, such as 16384 frames of 4 bytes; the minimum of one frame
      // keeps the loop moving.
      size_t chunk = std::min<size_t>(want - done, std::max<size_t>(1, 65536 / block_align_));
      raw_.resize(chunk * block_align_);
      // A failed read returns the frames finished so far and leaves pos_ at the failed block, so a
      // later call tries it again.
      if (!src_->read_at(data_offset_ + pos_ * block_align_, raw_.data(), raw_.size())) break;
      for (size_t f = 0; f < chunk; ++f) Convert(raw_.data() + f * block_align_, out + (done + f) * out_channels_);
      done += chunk;
      pos_ += chunk;
    }
    return done;
  }

  bool seek(uint64_t frame) override {
    // The exact end is a valid target; the next read then returns 0.
    if (frame > frames_) return false;
    pos_ = frame;
    return true;
  }

 private:
  float SampleAt(const uint8_t* p) const {
    switch (sample_) {
      // 8-bit WAV is unsigned with silence at 128: 0 becomes -1 and 255 becomes 0.992.
      case Sample::U8: return (p[0] - 128) / 128.0f;
      case Sample::S16: return static_cast<int16_t>(Le16(p)) / 32768.0f;
      case Sample::S24: return 0.0f;  // read in SampleOf (3 bytes)
      case Sample::S32: return static_cast<float>(static_cast<int32_t>(Le32(p)) / 2147483648.0);
      case Sample::F32: {
        uint32_t u = Le32(p);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
      }
      case Sample::F64: {
        uint64_t u = Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
        double d;
        std::memcpy(&d, &u, 8);
        return static_cast<float>(d);
      }
    }
    return 0.0f;
  }
  float SampleOf(const uint8_t* frame, uint32_t ch) const {
    uint32_t bytes = block_align_ / in_channels_;
    const uint8_t* p = frame + ch * bytes;
    if (sample_ == Sample::S24) {  // read 3 bytes as the top of an int32
      // Filling from the top puts the sign bit in place without a separate sign extension: bytes
      // 00 00 80 give -1, 00 00 40 give 0.5.
      int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                       (static_cast<uint32_t>(p[2]) << 24));
      return static_cast<float>(v / 2147483648.0);
    }
    float f = SampleAt(p);
    return f != f ? 0.0f : std::max(-1.0f, std::min(1.0f, f));  // NaN and floats beyond full scale
  }
  void Convert(const uint8_t* frame, float* out) const {
    if (in_channels_ <= 2) {
      for (uint32_t c = 0; c < in_channels_; ++c) out[c] = SampleOf(frame, c);
      return;
    }
    float l = 0, r = 0;
    for (uint32_t c = 0; c < in_channels_; ++c) {
      float s = SampleOf(frame, c);
      l += s * left_[c];
      r += s * right_[c];
    }
    out[0] = l;
    out[1] = r;
  }

  std::unique_ptr<ByteSource> src_;
  uint64_t data_offset_, frames_, pos_ = 0;
  uint32_t rate_, in_channels_, out_channels_;
  Sample sample_;
  uint32_t block_align_;
  std::vector<float> left_, right_;
  std::vector<uint8_t> raw_;
};

}  // namespace

// src is moved from only on success, so after a failure the caller still holds it. The error is
// FILEFORM for a broken or foreign container and FORMAT for an encoding or layout not handled.
std::unique_ptr<Decoder> OpenWavDecoder(std::unique_ptr<ByteSource>& src, int* error) {
  uint8_t head[12];
  *error = BASS_ERROR_FILEFORM;
  if (!src->read_at(0, head, 12) || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4)) return nullptr;
  // Chunks come in any order, each padded to an even size; the first "fmt " and "data" count.
  const uint64_t end = src->size();
  uint64_t pos = 12, data_at = 0, data_size = 0, declared = 0;
  bool have_fmt = false, have_data = false;
  uint8_t f[40] = {};
  uint64_t fmt_size = 0;
  // The condition guarantees room for a whole chunk header, hence body <= end, and end - body
  // below cannot wrap.
  while (pos + 8 <= end && !(have_fmt && have_data)) {
    uint8_t ch[8];
    if (!src->read_at(pos, ch, 8)) return nullptr;
    const uint64_t size = Le32(ch + 4), body = pos + 8;
    if (!have_fmt && !std::memcmp(ch, "fmt ", 4)) {
      if (size < 16 || body + 16 > end) return nullptr;
      fmt_size = std::min<uint64_t>({size, sizeof f, end - body});
      if (!src->read_at(body, f, static_cast<size_t>(fmt_size))) return nullptr;
      have_fmt = true;
    } else if (!have_data && !std::memcmp(ch, "data", 4)) {
      data_at = body;
      declared = size;
      data_size = std::min<uint64_t>(size, end - body);  // a cut data chunk plays what is there
      have_data = true;
    }
    // A 5-byte chunk advances 6 bytes past its header. The sum is 64-bit, so an oversized chunk
    // ends the loop instead of wrapping.
    pos = body + size + (size & 1);
  }
  if (!have_fmt || !have_data) return nullptr;
  uint16_t tag = Le16(f);
  const uint32_t channels = Le16(f + 2), rate = Le32(f + 4), align = Le16(f + 12), bits = Le16(f + 14);
  if (tag == 0xFFFE) {  // WAVE_FORMAT_EXTENSIBLE: the subformat GUID is the real tag on the standard base
    static const uint8_t kBase[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    if (fmt_size < 40) return nullptr;
    // An unknown GUID becomes tag 0, which matches no sample type below and ends as a format
    // error.
    tag = std::memcmp(f + 26, kBase, sizeof kBase) ? 0 : Le16(f + 24);
  }
  *error = BASS_ERROR_FORMAT;
  if (channels == 0 || align == 0 || align % channels || bits == 0) return nullptr;
  const uint32_t bytes = align / channels;  // the container of one sample; bits may use only part of it
  // A 20-bit sample in a 3-byte container passes and is decoded as 24-bit, since the container
  // size picks the type below.
  if (bits > bytes * 8) return nullptr;
  Sample sample;
  if (tag == 1 && bytes == 1)
    sample = Sample::U8;
  else if (tag == 1 && bytes == 2)
    sample = Sample::S16;
  else if (tag == 1 && bytes == 3)
    sample = Sample::S24;
  else if (tag == 1 && bytes == 4)
    sample = Sample::S32;
  else if (tag == 3 && bytes == 4)
    sample = Sample::F32;
  else if (tag == 3 && bytes == 8)
    sample = Sample::F64;
  else
    return nullptr;  // ADPCM, mu-law, A-law, MP3 in WAV and other encodings are not decoded
  if (rate < 1000 || rate > 384000) return nullptr;
  const uint64_t frames = data_size / align;
  // There is less than one whole frame. A chunk declared with size 0 is reported as empty; one too
  // short or cut off counts as malformed.
  if (frames == 0) {
    *error = declared == 0 ? BASS_ERROR_EMPTY : BASS_ERROR_FILEFORM;
    return nullptr;
  }
  *error = BASS_OK;
  return std::make_unique<WavDecoder>(std::move(src), data_at, frames, rate, channels, sample, align);
}

}  // namespace bass
