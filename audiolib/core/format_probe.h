// Content sniffing: which decoder a byte source belongs to (WAV, MPEG audio, MP4, ADTS, FLAC, Ogg) or
// why it is refused.
#pragma once
#include <cstdint>

#include "core/byte_source.h"

namespace bass {

// One MPEG audio frame header (MPEG-1, 2 and 2.5, layers I-III; free format is not accepted).
struct MpegHeader {
  int version = 0;       // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5 (the header's two bits)
  int layer = 0;         // 1, 2 or 3
  uint32_t rate = 0;     // samples per second
  int mode = 0;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  uint32_t bytes = 0;    // the whole frame, header included
  uint32_t samples = 0;  // per channel
  bool SameStream(const MpegHeader& o) const {
    return version == o.version && layer == o.layer && rate == o.rate && (mode == 3) == (o.mode == 3);
  }
};

// Parses the 4 bytes at p; false when they are not a usable frame header.
bool ParseMpegHeader(const uint8_t* p, MpegHeader* out);

// Where the MPEG frames of a source are: the first frame of the stream, the end of the audio (before
// trailing ID3v1 and APE tags) and the first frame's header. False when the acceptance rules fail.
struct MpegLayout {
  uint64_t first_frame = 0, end = 0;
  MpegHeader stream;
};
bool LocateMpegStream(ByteSource& src, MpegLayout* out);

enum class ContentKind { Wav, Mpeg, Mp4, Adts, Flac, Ogg, Refused };

// One ADTS frame header: its length in bytes (header included), 0 when the bytes are not one.
uint32_t AdtsFrameBytes(const uint8_t* p);

// Decides by content. Refused sets *error: BASS_ERROR_EMPTY for no bytes, else BASS_ERROR_FILEFORM.
// MPEG audio is accepted only when an ID3v2 tag or a Xing/Info/VBRI frame is followed by a valid frame,
// or when several consecutive headers of the same stream stand at the offsets their lengths predict.
// MP4 ("ftyp"), Ogg and FLAC are recognised by their signatures, ADTS by a chain of frame headers; FLAC
// and ADTS may follow ID3v2 tags, and *start (when given) is then where their data begins.
ContentKind ProbeContent(ByteSource& src, int* error, uint64_t* start = nullptr);

// The number of ADTS frames from `start` to the end, followed header by header (up to a broken one).
uint64_t CountAdtsFrames(ByteSource& src, uint64_t start);

}  // namespace bass
