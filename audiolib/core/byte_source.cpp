// Memory and window byte sources.
#include "core/byte_source.h"

#include <algorithm>
#include <cstring>

#include "audiolib/bass.h"

namespace bass {

namespace {
// Serves bytes from memory, from a window of another source, or from a file through two cached
// blocks. Each source keeps its own cursor, which seek may place at the end but not past it, so
// the subtractions for the bytes left cannot wrap. FileSource reads its file only through
// FromFile, which advances the calling thread's counter and, once the file has changed, returns 0
// for good.
thread_local std::atomic<uint64_t>* t_file_progress = nullptr;
}  // namespace

void SetFileProgressCounter(std::atomic<uint64_t>* counter) { t_file_progress = counter; }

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
  // The inner source is positioned anew for each read, as its own cursor need not match offset_ +
  // pos_.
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

size_t FileSource::read(void* out, size_t n) {
  auto* dst = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n && pos_ < length_) {
    if (!blocks_[last_used_].Holds(pos_)) {
      if (blocks_[1 - last_used_].Holds(pos_)) {
        last_used_ = 1 - last_used_;
      } else if (n - done >= kBlock) {  // large reads bypass the cache
        size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, length_ - pos_));
        size_t got = FromFile(offset_ + pos_, dst + done, want);
        done += got;
        pos_ += got;
        // A short count means the end, an error or a changed file, so the loop stops instead of
        // retrying.
        if (got < want) break;
        continue;
      } else {
        last_used_ = 1 - last_used_;
        Block& b = blocks_[last_used_];
        b.bytes.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, length_ - pos_)));
        b.at = pos_;
        // Shrinks the block to what arrived, so Holds() does not claim bytes that were never read.
        b.bytes.resize(FromFile(offset_ + pos_, b.bytes.data(), b.bytes.size()));
        if (b.bytes.empty()) break;
      }
    }
    const Block& b = blocks_[last_used_];
    size_t at = static_cast<size_t>(pos_ - b.at);
    size_t count = std::min(n - done, b.bytes.size() - at);
    std::memcpy(dst + done, b.bytes.data() + at, count);
    done += count;
    pos_ += count;
  }
  return done;
}

size_t FileSource::FromFile(uint64_t pos, uint8_t* out, size_t n) {
  if (changed_) return 0;
  const size_t got = file_->read_at(pos, out, n);
  // Counts the read even when it returned nothing or its bytes are dropped below.
  if (t_file_progress) t_file_progress->fetch_add(1);
  // Checked after the read: bytes that a writer changed before or while they were read are caught.
  if (!file_->unchanged()) {
    changed_ = true;
    return 0;
  }
  return got;
}

bool FileSource::seek(uint64_t pos) {
  if (pos > length_) return false;
  pos_ = pos;
  return true;
}

std::unique_ptr<ByteSource> OpenFileWindow(std::unique_ptr<FileReader> file, uint64_t offset, uint64_t length,
                                           int* error) {
  const uint64_t total = file->size();
  if (total == 0) {
    *error = BASS_ERROR_EMPTY;
    return nullptr;
  }
  if (offset >= total) {
    *error = BASS_ERROR_ILLPARAM;
    return nullptr;
  }
  // Comparing with total - offset avoids an overflowing sum: with total 100 and offset 40, length
  // 30 ends at 70, while 0 or 80 ends at 100.
  const uint64_t end = length && length < total - offset ? offset + length : total;
  *error = BASS_OK;
  return std::make_unique<FileSource>(std::move(file), offset, end - offset);
}

}  // namespace bass
