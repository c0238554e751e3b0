// Decoder interface: interleaved float frames (1 or 2 channels) at the source's own rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/byte_source.h"

namespace bass {

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual uint32_t rate() const = 0;
  virtual uint32_t channels() const = 0;  // 1 or 2
  virtual uint64_t length_frames() const = 0;
  // Decodes up to `frames` frames into out (frames * channels floats); 0 at the end or on a decode error.
  virtual size_t read(float* out, size_t frames) = 0;
  virtual bool seek(uint64_t frame) = 0;
  // The 128-byte ID3v1 block when the source ends with one.
  virtual const char* id3v1() const { return nullptr; }
  // The source was rewritten under the decoder (ByteSource::changed): a short read ended there.
  virtual bool source_changed() const { return false; }
  // Whether read() has frames now; a decoder fed by another thread may not yet (after a seek, or when
  // its file stalls), and the stream then waits without sounding or moving on.
  virtual bool ready() { return true; }
};

// Damaged data that only looked like audio decodes far beyond full scale: a block of decoded samples
// whose peak passes twice full scale is muted, and what is left is kept within full scale (NaN
// included). Decoders call it on each block they decode (an MP3 frame piece, a packet's frame).
void MuteDamagedBlock(float* x, size_t n);

// Each returns nullptr and sets *error (a BASS_ERROR_* code) when the data is not of its format.
std::unique_ptr<Decoder> OpenWavDecoder(std::unique_ptr<ByteSource>& source, int* error);
std::unique_ptr<Decoder> OpenMp3Decoder(std::unique_ptr<ByteSource>& source, int* error);
// AAC in MP4 or ADTS, FLAC, Vorbis or Opus in Ogg (format_probe.h names the kind), the data from `start`.
enum class ContentKind;
std::unique_ptr<Decoder> OpenAvDecoder(std::unique_ptr<ByteSource>& source, ContentKind kind, uint64_t start,
                                       int* error);
// Picks the decoder by content (format_probe.h); anything else is refused with BASS_ERROR_FILEFORM.
std::unique_ptr<Decoder> OpenDecoder(std::unique_ptr<ByteSource> source, int* error);

}  // namespace bass
