// MP3 decoder over libmpg123: reads through the frame guard, float output, gapless (delay/padding trimmed).
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <mpg123.h>

#include "audiolib/bass.h"
#include "core/decoder.h"
#include "core/format_probe.h"
#include "core/mpeg_guard.h"

namespace bass {
namespace {

#if defined(_WIN32) && !defined(_SSIZE_T_DEFINED)
typedef long ssize_t;
#endif

ssize_t ReadCallback(void* handle, void* buf, size_t n) {
  return static_cast<ssize_t>(static_cast<ByteSource*>(handle)->read(buf, n));
}

off_t SeekCallback(void* handle, off_t offset, int whence) {
  auto* src = static_cast<ByteSource*>(handle);
  int64_t base = whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? static_cast<int64_t>(src->tell())
                                      : static_cast<int64_t>(src->size());
  int64_t target = base + static_cast<int64_t>(offset);
  if (target < 0 || !src->seek(static_cast<uint64_t>(target))) return -1;
  return static_cast<off_t>(target);
}

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// True when the first frame's Xing/Info header announces the frame count and a byte count equal to the
// data after the ID3v2 tag (with or without a trailing ID3v1 block): the count is then exact and the frame
// scan can be skipped. A cut or extended file fails the byte check and is scanned.
bool XingCountIsExact(ByteSource& src) {
  const uint64_t size = src.size();
  uint64_t start = 0;
  uint8_t h[10];
  if (size >= 10 && src.read_at(0, h, 10) && !std::memcmp(h, "ID3", 3))
    start = 10 + ((h[6] & 0x7Fu) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 | (h[9] & 0x7Fu)) +
            (h[5] & 0x10 ? 10 : 0);
  uint8_t f[64];
  if (start + sizeof f > size || !src.read_at(start, f, sizeof f)) return false;
  if (f[0] != 0xFF || (f[1] & 0xE0) != 0xE0) return false;
  const int version = (f[1] >> 3) & 3, layer = (f[1] >> 1) & 3;  // version 3: MPEG-1; layer 1: Layer III
  if (layer != 1 || version == 1) return false;
  const bool mono = (f[3] >> 6) == 3;
  size_t at = 4 + (version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + ((f[1] & 1) ? 0 : 2);
  if (at + 16 > sizeof f || (std::memcmp(f + at, "Xing", 4) && std::memcmp(f + at, "Info", 4))) return false;
  const uint32_t flags = BigEndian32(f + at + 4), frames = BigEndian32(f + at + 8), bytes = BigEndian32(f + at + 12);
  if ((flags & 3) != 3 || frames == 0) return false;
  const uint64_t audio = size - start;
  uint8_t tag[3];
  const bool id3v1 = size >= start + 128 && src.read_at(size - 128, tag, 3) && !std::memcmp(tag, "TAG", 3);
  return bytes == audio || (id3v1 && bytes == audio - 128);
}

class Mp3Decoder final : public Decoder {
 public:
  ~Mp3Decoder() override {
    if (mh_) {
      mpg123_close(mh_);
      mpg123_delete(mh_);
    }
  }
  uint32_t rate() const override { return rate_; }
  uint32_t channels() const override { return channels_; }
  uint64_t length_frames() const override { return frames_; }
  const char* id3v1() const override { return has_id3v1_ ? id3v1_ : nullptr; }
  bool source_changed() const override { return src_->changed(); }

  size_t read(float* out, size_t frames) override {
    size_t done = 0;
    while (done < frames && pos_ < frames_) {
      size_t got = 0;
      size_t want = static_cast<size_t>(std::min<uint64_t>({frames - done, frames_ - pos_, kPiece}));
      float* piece = out + done * channels_;
      int rc = mpg123_read(mh_, reinterpret_cast<unsigned char*>(piece), want * channels_ * sizeof(float), &got);
      size_t f = got / (channels_ * sizeof(float));
      MuteDamagedBlock(piece, f * channels_);
      done += f;
      pos_ += f;
      if (rc == MPG123_NEW_FORMAT && SameFormat()) continue;  // the library repeats the format after seeks
      if (rc != MPG123_OK || f == 0) {
        frames_ = pos_;  // a broken or short tail, or a change of rate or channels, ends the stream here
        break;
      }
    }
    return done;
  }

  // Reopens and decodes up to the frame: exact with gapless trimming, where libmpg123's own seek
  // after decoding was seen to land off by part of a frame.
  bool seek(uint64_t frame) override {
    if (frame > frames_) return false;
    if (frame == pos_) return true;
    mpg123_close(mh_);
    src_->seek(0);
    pos_ = 0;
    if (mpg123_open_handle(mh_, src_.get()) != MPG123_OK) return false;
    std::vector<float> skip(4096 * channels_);
    while (pos_ < frame) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(4096, frame - pos_));
      if (read(skip.data(), n) != n) return false;
    }
    return true;
  }

  bool Open(std::unique_ptr<ByteSource> src, int* error) {
    src_ = GuardMpegFrames(std::move(src));
    *error = BASS_ERROR_MEM;
    mh_ = mpg123_new(nullptr, nullptr);
    if (!mh_) return false;
    mpg123_param(mh_, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    mpg123_param(mh_, MPG123_RESYNC_LIMIT, 16384, 0.0);
    mpg123_format_none(mh_);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(mh_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    *error = BASS_ERROR_FILEFORM;
    const bool counted = XingCountIsExact(*src_);
    src_->seek(0);
    if (mpg123_replace_reader_handle(mh_, ReadCallback, SeekCallback, nullptr) != MPG123_OK) return false;
    if (mpg123_open_handle(mh_, src_.get()) != MPG123_OK) return false;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK) return false;
    if (channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32 || rate <= 0) return false;
    if (!counted && mpg123_scan(mh_) != MPG123_OK) return false;
    off_t length = mpg123_length(mh_);
    if (length <= 0) {
      *error = src_->size() == 0 ? BASS_ERROR_EMPTY : BASS_ERROR_FILEFORM;
      return false;
    }
    rate_ = static_cast<uint32_t>(rate);
    channels_ = static_cast<uint32_t>(channels);
    frames_ = static_cast<uint64_t>(length);
    // Proves that at least one frame decodes, so garbage that happened to sync is refused.
    float probe[1152 * 2];
    if (read(probe, 1) != 1) return false;
    if (!seek(0)) return false;
    frames_ = static_cast<uint64_t>(length);
    uint64_t size = src_->size();
    if (size >= 128 && src_->read_at(size - 128, id3v1_, 128) && !std::memcmp(id3v1_, "TAG", 3)) has_id3v1_ = true;
    id3v1_[128] = 0;
    src_->seek(0);
    *error = BASS_OK;
    return true;
  }

 private:
  static constexpr size_t kPiece = 576;  // the shortest layer III frame: garbage is muted in such pieces

  bool SameFormat() {
    long rate = 0;
    int channels = 0, encoding = 0;
    return mpg123_getformat(mh_, &rate, &channels, &encoding) == MPG123_OK && static_cast<uint32_t>(rate) == rate_ &&
           static_cast<uint32_t>(channels) == channels_;
  }

  std::unique_ptr<ByteSource> src_;
  mpg123_handle* mh_ = nullptr;
  uint32_t rate_ = 0, channels_ = 0;
  uint64_t frames_ = 0, pos_ = 0;
  char id3v1_[129] = {};
  bool has_id3v1_ = false;
};

}  // namespace

std::unique_ptr<Decoder> OpenMp3Decoder(std::unique_ptr<ByteSource>& src, int* error) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  if (src->size() == 0) {
    *error = BASS_ERROR_EMPTY;
    return nullptr;
  }
  auto dec = std::make_unique<Mp3Decoder>();
  if (!dec->Open(std::move(src), error)) return nullptr;
  return dec;
}

void MuteDamagedBlock(float* x, size_t n) {
  float peak = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    if (!(std::fabs(x[i]) <= 4.0f)) x[i] = 4.0f;
    peak = std::max(peak, std::fabs(x[i]));
  }
  if (peak > 2.0f) std::fill(x, x + n, 0.0f);
  for (size_t i = 0; i < n; ++i) x[i] = std::max(-1.0f, std::min(1.0f, x[i]));
}

std::unique_ptr<Decoder> OpenDecoder(std::unique_ptr<ByteSource> src, int* error) {
  uint64_t start = 0;
  const ContentKind kind = ProbeContent(*src, error, &start);
  switch (kind) {
    case ContentKind::Wav: return OpenWavDecoder(src, error);
    case ContentKind::Mpeg: src->seek(0); return OpenMp3Decoder(src, error);
    case ContentKind::Mp4:
    case ContentKind::Adts:
    case ContentKind::Flac:
    case ContentKind::Ogg: src->seek(0); return OpenAvDecoder(src, kind, start, error);
    case ContentKind::Refused: break;
  }
  return nullptr;
}

}  // namespace bass
