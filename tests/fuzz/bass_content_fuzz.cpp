// libFuzzer: stream creation from memory by content (the probe, then libmpg123 or FFmpeg's demuxers and
// decoders over a byte source, the first frames, reads and a seek back): any input is refused with a
// reason or decodes within full scale, without reading outside its buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audiolib/core/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int error = 0;
  std::vector<uint8_t> bytes(data, data + size);
  auto d = bass::OpenDecoder(std::make_unique<bass::MemorySource>(bytes), &error);
  if (!d) {
    if (error == 0) std::abort();  // a refusal always says why
    return 0;
  }
  float out[2 * 1152];
  auto check = [&](size_t frames) {
    for (size_t i = 0; i < frames * d->channels(); ++i)
      if (!(std::fabs(out[i]) <= 1.0f)) std::abort();  // beyond full scale, or NaN
  };
  for (int i = 0; i < 32; ++i) {
    size_t got = d->read(out, 1152);
    check(got);
    if (!got) break;
  }
  d->seek(d->length_frames() / 3);
  check(d->read(out, 1152));
  return 0;
}
