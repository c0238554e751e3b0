// libFuzzer: MP3 stream creation and decoding from memory (libmpg123 over a byte source).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audiolib/core/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int error = 0;
    std::vector<uint8_t> bytes(data, data + size);
    auto d = bass::OpenDecoder(std::make_unique<bass::MemorySource>(bytes), &error);
    if (!d) return 0;
    float out[2 * 1152];
    for (int i = 0; i < 32 && d->read(out, 1152) > 0; ++i) {}
    d->seek(d->length_frames() / 3);
    d->read(out, 1152);
    return 0;
}
