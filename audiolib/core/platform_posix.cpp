// Platform services for native builds: files through stdio; no output endpoints, no network.
#include <cstdio>

#include "audiolib/bass.h"
#include "core/backend.h"

namespace bass {
namespace platform {

std::vector<OutputDevice> EnumerateOutputs() { return {}; }

const BackendOps* OutputBackend() { return nullptr; }

std::unique_ptr<ByteSource> OpenFile(const char* path, uint64_t offset, uint64_t length, int* error) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        *error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(f);
    if (bytes.empty()) { *error = BASS_ERROR_EMPTY; return nullptr; }
    if (offset >= bytes.size()) { *error = BASS_ERROR_ILLPARAM; return nullptr; }
    uint64_t end = length ? std::min<uint64_t>(bytes.size(), offset + length) : bytes.size();
    bytes = std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + end);
    return std::make_unique<MemorySource>(std::move(bytes));
}

bool Download(const char*, std::vector<uint8_t>*, int* error) {
    *error = BASS_ERROR_NONET;
    return false;
}

}  // namespace platform
}  // namespace bass
