// libFuzzer: WAV stream creation and decoding from memory: refused, or samples within full scale.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audiolib/core/decoder.h"

// Hands a copy of the input straight to the WAV opener, reads up to 64 blocks of 512 frames, then
// reads once more after a seek to the middle.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int error = 0;
  std::vector<uint8_t> bytes(data, data + size);
  auto src = std::unique_ptr<bass::ByteSource>(new bass::MemorySource(bytes));
  auto d = bass::OpenWavDecoder(src, &error);
  if (!d) return 0;
  float out[2 * 512];
  // The comparison inside is negated so that NaN, which fails every comparison, aborts too.
  auto check = [&](size_t frames) {
    for (size_t i = 0; i < frames * d->channels(); ++i)
      if (!(std::fabs(out[i]) <= 1.0f)) std::abort();
  };
  for (int i = 0; i < 64; ++i) {
    size_t got = d->read(out, 512);
    check(got);
    if (!got) break;
  }
  d->seek(d->length_frames() / 2);
  check(d->read(out, 512));
  return 0;
}
