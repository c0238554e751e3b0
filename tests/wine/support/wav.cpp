// 16-bit stereo WAV files in memory.
#include "tests/wine/support/wav.h"

#include <cmath>
#include <cstring>

// Fills a 44-byte header and then the frames, low byte first, calling sample once per frame for
// both channels.
std::vector<uint8_t> StereoWav(uint32_t rate, uint32_t frames, const std::function<double(uint32_t)>& sample) {
  std::vector<uint8_t> w(44 + frames * 4);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(&w[0], "RIFF", 4);
  put32(4, 36 + frames * 4);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  // Two 16-bit fields in one write: format 1 (PCM) in the low half, 2 channels in the high half.
  put32(20, 1 | (2 << 16));
  put32(24, rate);
  put32(28, rate * 4);
  put32(32, 4 | (16 << 16));
  std::memcpy(&w[36], "data", 4);
  put32(40, frames * 4);
  for (uint32_t f = 0; f < frames; ++f) {
    int16_t v = static_cast<int16_t>(std::lround(32767 * sample(f)));
    for (int c = 0; c < 2; ++c) {
      w[44 + f * 4 + c * 2] = v & 0xFF;
      w[45 + f * 4 + c * 2] = (v >> 8) & 0xFF;
    }
  }
  return w;
}
