// Memory and window byte sources.
#include "core/byte_source.h"

#include <algorithm>
#include <cstring>

namespace bass {

size_t MemorySource::read(void* out, size_t n) {
    size_t count = std::min(n, bytes_.size() - pos_);
    if (count) std::memcpy(out, bytes_.data() + pos_, count);
    pos_ += count;
    return count;
}

bool MemorySource::seek(uint64_t pos) {
    if (pos > bytes_.size()) return false;
    pos_ = static_cast<size_t>(pos);
    return true;
}

size_t WindowSource::read(void* out, size_t n) {
    uint64_t left = length_ - pos_;
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, left));
    if (want == 0 || !inner_->seek(offset_ + pos_)) return 0;
    size_t got = inner_->read(out, want);
    pos_ += got;
    return got;
}

bool WindowSource::seek(uint64_t pos) {
    if (pos > length_) return false;
    pos_ = pos;
    return true;
}

}  // namespace bass
