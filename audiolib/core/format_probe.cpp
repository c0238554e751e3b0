// Content sniffing: signatures of formats we do not decode, RIFF/WAVE, MP4, Ogg, FLAC, ADTS and MPEG
// frame chains.
#include "core/format_probe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audiolib/bass.h"

namespace bass {
namespace {

// Formats refused by their first bytes: other audio containers and codecs, pictures, programs, archives;
// and those decoded by another decoder (MP4, Ogg, FLAC), which must not be taken for MPEG audio.
struct Signature {
  uint32_t offset;
  const char* bytes;
  uint32_t length;
};
const Signature kRefused[] = {
    {4, "ftyp", 4},  // MP4, M4A, MOV, 3GP
    {0, "OggS", 4},  // Ogg (Vorbis, Opus, FLAC in Ogg)
    {0, "fLaC", 4},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8},  // ASF (WMA, WMV)
    {0, "ADIF", 4},
    {0, "FORM", 4},  // AIFF, AIFC and other IFF files
    {0, "RIFX", 4},
    {0, "RF64", 4},
    {0, "BW64", 4},
    {0, "MThd", 4},
    {0, "wvpk", 4},
    {0, "MAC ", 4},
    {0, "#!AMR", 5},
    {0, ".snd", 4},
    {0, "caff", 4},
    {0, "\x1A\x45\xDF\xA3", 4},  // Matroska, WebM
    {0, "TTA1", 4},
    {0, "MPCK", 4},
    {0, "MP+", 3},
    {0, "OFR ", 4},
    {0, "DSD ", 4},
    {0, ".RMF", 4},
    {0, ".ra\xFD", 4},
    {0, "\x89PNG", 4},
    {0, "\xFF\xD8\xFF", 3},
    {0, "GIF8", 4},
    {0, "BM", 2},
    {0, "II*\0", 4},
    {0, "MM\0*", 4},
    {0, "\0\0\1\0", 4},
    {0, "8BPS", 4},
    {0, "MZ", 2},
    {0,
     "\x7F"
     "ELF",
     4},
    {0, "\xFE\xED\xFA\xCE", 4},
    {0, "\xFE\xED\xFA\xCF", 4},
    {0, "\xCE\xFA\xED\xFE", 4},
    {0, "\xCF\xFA\xED\xFE", 4},
    {0, "\xCA\xFE\xBA\xBE", 4},
    {0, "#!", 2},
    {0, "PK\3\4", 4},
    {0, "Rar!", 4},
    {0, "7z\xBC\xAF", 4},
    {0, "\x1F\x8B", 2},
    {0, "%PDF", 4},
    {0, "\xD0\xCF\x11\xE0", 4},  // OLE compound files
    {0, "\0\0\1\xBA", 4},
    {0, "\0\0\1\xB3", 4},  // MPEG program stream, MPEG video
};

bool IsRefusedSignature(const uint8_t* head, size_t n) {
  for (const auto& s : kRefused)
    if (s.offset + s.length <= n && !std::memcmp(head + s.offset, s.bytes, s.length)) return true;
  // ADTS AAC: the 12-bit sync followed by layer bits 00.
  return n >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
}

const uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},     // layer III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // layers II and III
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const uint32_t kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

uint32_t SyncSafe(const uint8_t* p) {
  return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu);
}

bool IsId3v2(const uint8_t* h) {
  return !std::memcmp(h, "ID3", 3) && h[3] >= 2 && h[3] <= 4 && h[4] != 0xFF && !((h[6] | h[7] | h[8] | h[9]) & 0x80);
}

// End of the audio frames: before a trailing ID3v1 block and an APE tag.
uint64_t AudioEnd(ByteSource& src, uint64_t start) {
  uint64_t end = src.size();
  uint8_t tag[32];
  if (end >= start + 128 && src.read_at(end - 128, tag, 3) && !std::memcmp(tag, "TAG", 3)) end -= 128;
  if (end >= start + 32 && src.read_at(end - 32, tag, 32) && !std::memcmp(tag, "APETAGEX", 8)) {
    uint64_t ape =
        (tag[12] | tag[13] << 8 | tag[14] << 16 | static_cast<uint64_t>(tag[15]) << 24) + (tag[23] & 0x80 ? 32 : 0);
    if (ape <= end - start) end -= ape;
  }
  return end;
}

bool HasVbrHeader(ByteSource& src, uint64_t pos, const MpegHeader& h) {
  uint8_t f[40];
  if (h.layer != 3 || h.bytes < sizeof f || !src.read_at(pos, f, sizeof f)) return false;
  const bool mono = h.mode == 3;
  const size_t side = h.version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const size_t at = 4 + side + ((f[1] & 1) ? 0 : 2);
  if (at + 4 <= sizeof f && (!std::memcmp(f + at, "Xing", 4) || !std::memcmp(f + at, "Info", 4))) return true;
  return !std::memcmp(f + 36, "VBRI", 4);
}

// Follows frames from pos while their headers continue the first one's stream, up to `want` frames.
// *exact_end: the last frame counted ends exactly at `end`.
int FollowChain(ByteSource& src, uint64_t pos, uint64_t end, int want, bool* exact_end) {
  MpegHeader first, h;
  uint8_t b[4];
  int count = 0;
  *exact_end = false;
  while (count < want && pos + 4 <= end && src.read_at(pos, b, 4) && ParseMpegHeader(b, &h)) {
    if (count == 0)
      first = h;
    else if (!h.SameStream(first))
      break;
    ++count;
    pos += h.bytes;
    if (pos == end) *exact_end = true;
  }
  return count;
}

// An MPEG stream starts at pos: a VBR header frame followed by a valid frame, several consistent frames,
// or (with `lenient`, after an ID3v2 tag) one frame that the next continues or that ends the data.
bool StreamStartsAt(ByteSource& src, uint64_t pos, uint64_t end, bool lenient) {
  const int kChain = 4;
  uint8_t b[4];
  MpegHeader h;
  if (pos + 4 > end || !src.read_at(pos, b, 4) || !ParseMpegHeader(b, &h)) return false;
  bool exact_end = false;
  int chain = FollowChain(src, pos, end, kChain, &exact_end);
  if (chain >= kChain) return true;
  if ((lenient || HasVbrHeader(src, pos, h)) && (chain >= 2 || (chain == 1 && exact_end))) return true;
  return chain >= 2 && exact_end;  // a short file: every frame to the end of the data
}

// Where the data after any ID3v2 tags begins (0 without tags).
uint64_t AfterId3v2(ByteSource& src) {
  uint64_t pos = 0;
  uint8_t id3[10];
  while (pos + 10 <= src.size() && src.read_at(pos, id3, 10) && IsId3v2(id3))
    pos += 10 + static_cast<uint64_t>(SyncSafe(id3 + 6)) + (id3[5] & 0x10 ? 10 : 0);
  return pos;
}

// An ADTS stream starts at pos: several frames in a chain, or every frame to the end of a short file.
bool AdtsStartsAt(ByteSource& src, uint64_t pos) {
  const uint64_t end = AudioEnd(src, pos);
  uint8_t h[7];
  int count = 0;
  uint8_t first[4] = {};
  while (count < 4 && pos + 7 <= end && src.read_at(pos, h, 7)) {
    const uint32_t bytes = AdtsFrameBytes(h);
    if (!bytes) return false;
    // The profile, rate and channel configuration stay the same along the stream.
    if (count == 0)
      std::memcpy(first, h, 4);
    else if (first[2] != h[2] || (first[3] & 0xC0) != (h[3] & 0xC0))
      return false;
    ++count;
    pos += bytes;
    if (pos == end) return true;
  }
  return count >= 4;
}

}  // namespace

uint32_t AdtsFrameBytes(const uint8_t* p) {
  if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;  // sync, layer 00
  const int rate_index = (p[2] >> 2) & 0xF;
  if (rate_index > 12) return 0;
  const uint32_t bytes = ((p[3] & 3u) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
  const uint32_t header = (p[1] & 1) ? 7 : 9;
  return bytes > header ? bytes : 0;
}

uint64_t CountAdtsFrames(ByteSource& src, uint64_t start) {
  const uint64_t end = src.size();
  uint64_t pos = start, count = 0;
  uint8_t h[7];
  while (pos + 7 <= end && src.read_at(pos, h, 7)) {
    const uint32_t bytes = AdtsFrameBytes(h);
    if (!bytes) break;
    count += 1 + (h[6] & 3);  // raw data blocks in the frame
    pos += bytes;
  }
  return count;
}

bool ParseMpegHeader(const uint8_t* p, MpegHeader* out) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3, layer_bits = (p[1] >> 1) & 3;
  const int bitrate_index = p[2] >> 4, rate_index = (p[2] >> 2) & 3;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      (p[3] & 3) == 2)
    return false;
  MpegHeader h;
  h.version = version;
  h.layer = 4 - layer_bits;
  h.rate = kRates[version][rate_index];
  h.mode = p[3] >> 6;
  const uint32_t kbps = kBitrates[version == 3 ? 0 : 1][h.layer - 1][bitrate_index];
  const uint32_t padding = (p[2] >> 1) & 1;
  if (h.layer == 1) {
    h.bytes = (12000 * kbps / h.rate + padding) * 4;
    h.samples = 384;
  } else {
    const uint32_t per = (h.layer == 3 && version != 3) ? 72 : 144;
    h.bytes = per * 1000 * kbps / h.rate + padding;
    h.samples = per * 8;
  }
  *out = h;
  return true;
}

ContentKind ProbeContent(ByteSource& src, int* error, uint64_t* start) {
  if (start) *start = 0;
  const uint64_t size = src.size();
  *error = BASS_ERROR_FILEFORM;
  if (size == 0) {
    *error = BASS_ERROR_EMPTY;
    return ContentKind::Refused;
  }
  uint8_t head[16] = {};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (!src.read_at(0, head, n)) return ContentKind::Refused;
  if (n >= 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "WAVE", 4)) {
    *error = BASS_OK;
    return ContentKind::Wav;
  }
  if (n >= 4 && !std::memcmp(head, "RIFF", 4)) return ContentKind::Refused;  // AVI, WebP, MIDI in RIFF...
  if (n >= 8 && !std::memcmp(head + 4, "ftyp", 4)) {
    *error = BASS_OK;
    return ContentKind::Mp4;
  }
  if (n >= 4 && !std::memcmp(head, "OggS", 4)) {
    *error = BASS_OK;
    return ContentKind::Ogg;
  }
  // FLAC and ADTS, after ID3v2 tags when a tagger put them there.
  const uint64_t data = AfterId3v2(src);
  uint8_t lead[7] = {};
  if (data + sizeof lead <= size && src.read_at(data, lead, sizeof lead)) {
    ContentKind kind = ContentKind::Refused;
    if (!std::memcmp(lead, "fLaC", 4))
      kind = ContentKind::Flac;
    else if (AdtsFrameBytes(lead) && AdtsStartsAt(src, data))
      kind = ContentKind::Adts;
    if (kind != ContentKind::Refused) {
      if (start) *start = data;
      *error = BASS_OK;
      return kind;
    }
  }
  if (IsRefusedSignature(head, n)) return ContentKind::Refused;

  MpegLayout layout;
  if (!LocateMpegStream(src, &layout)) return ContentKind::Refused;
  *error = BASS_OK;
  return ContentKind::Mpeg;
}

bool LocateMpegStream(ByteSource& src, MpegLayout* out) {
  const uint64_t size = src.size();
  uint64_t pos = 0;
  bool tagged = false;
  uint8_t id3[10];
  while (pos + 10 <= size && src.read_at(pos, id3, 10) && IsId3v2(id3)) {  // taggers sometimes write two
    pos += 10 + static_cast<uint64_t>(SyncSafe(id3 + 6)) + (id3[5] & 0x10 ? 10 : 0);
    tagged = true;
  }
  if (pos >= size) return false;
  if (tagged) {  // the tag may hide another format behind it (FLAC and AAC files carry ID3v2 too)
    uint8_t after[16] = {};
    const size_t m = static_cast<size_t>(std::min<uint64_t>(size - pos, sizeof after));
    if (!src.read_at(pos, after, m) || IsRefusedSignature(after, m)) return false;
  }
  const uint64_t end = AudioEnd(src, pos);
  // Leading bytes before the first frame: padding after a tag, or a little junk at the start.
  const uint64_t search = std::min<uint64_t>(end, pos + (tagged ? 4096 : 16384));
  std::vector<uint8_t> window(static_cast<size_t>(search > pos ? search - pos : 0));
  if (window.empty() || !src.read_at(pos, window.data(), window.size())) return false;
  for (size_t i = 0; i + 1 < window.size(); ++i) {
    if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
    if (StreamStartsAt(src, pos + i, end, tagged)) {
      out->first_frame = pos + i;
      out->end = end;
      ParseMpegHeader(&window[i], &out->stream);
      return true;
    }
  }
  return false;
}

}  // namespace bass
