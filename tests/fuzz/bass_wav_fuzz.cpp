// libFuzzer: WAV stream creation and decoding from memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audiolib/core/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int error = 0;
    std::vector<uint8_t> bytes(data, data + size);
    auto src = std::unique_ptr<bass::ByteSource>(new bass::MemorySource(bytes));
    auto d = bass::OpenWavDecoder(src, &error);
    if (!d) return 0;
    float out[2 * 512];
    for (int i = 0; i < 64 && d->read(out, 512) > 0; ++i) {}
    d->seek(d->length_frames() / 2);
    d->read(out, 512);
    return 0;
}
