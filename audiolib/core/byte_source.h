// Byte sources: what the decoders read from (a memory block or a file window), never a HANDLE.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bass {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads up to n bytes at the cursor; returns the count (0 at the end or on error).
  virtual size_t read(void* out, size_t n) = 0;
  virtual bool seek(uint64_t pos) = 0;  // pos <= size()
  virtual uint64_t tell() const = 0;
  // Reads exactly n bytes at pos without moving the cursor semantics the caller relies on.
  bool read_at(uint64_t pos, void* out, size_t n) { return seek(pos) && read(out, n) == n; }
  // The bytes under the source were rewritten since it was opened: it reads nothing more.
  virtual bool changed() const { return false; }
};

// Owns a copy of the bytes.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t read(void* out, size_t n) override;
  bool seek(uint64_t pos) override;
  uint64_t tell() const override { return pos_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// A window [offset, offset+length) of an underlying source.
class WindowSource final : public ByteSource {
 public:
  WindowSource(std::unique_ptr<ByteSource> inner, uint64_t offset, uint64_t length)
      : inner_(std::move(inner)), offset_(offset), length_(length) {}
  uint64_t size() const override { return length_; }
  size_t read(void* out, size_t n) override;
  bool seek(uint64_t pos) override;
  uint64_t tell() const override { return pos_; }
  bool changed() const override { return inner_->changed(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  uint64_t offset_, length_, pos_ = 0;
};

// Positional reads of an open file, given by the platform layer.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual uint64_t size() const = 0;
  // Reads up to n bytes at pos; returns the count (short at the end or on error).
  virtual size_t read_at(uint64_t pos, void* out, size_t n) = 0;
  // Whether the file still has the size and last-write time it had when it was opened (an editor that
  // saves in place over a playing file changes them); false also when they cannot be read.
  virtual bool unchanged() { return true; }
};

// The window [offset, offset+length) of a file, read on demand through two cached blocks (a stream's
// opening reads the start and the end of the file in turns: its tags, then its frames), so a stream
// holds a bounded amount of the file whatever its size. Each read from the file is checked against the
// file's size and time: bytes read after the file was rewritten are dropped, and the source reads
// nothing from then on (the old content and the new never mix into noise). Used by one thread at a time.
class FileSource final : public ByteSource {
 public:
  FileSource(std::unique_ptr<FileReader> file, uint64_t offset, uint64_t length)
      : file_(std::move(file)), offset_(offset), length_(length) {}
  uint64_t size() const override { return length_; }
  size_t read(void* out, size_t n) override;
  bool seek(uint64_t pos) override;
  uint64_t tell() const override { return pos_; }
  bool changed() const override { return changed_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  // Reads from the file; 0 once it was rewritten.
  size_t FromFile(uint64_t pos, uint8_t* out, size_t n);
  std::unique_ptr<FileReader> file_;
  uint64_t offset_, length_, pos_ = 0;
  struct Block {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;  // window position of bytes[0]
    bool Holds(uint64_t pos) const { return pos >= at && pos < at + bytes.size(); }
  };
  Block blocks_[2];
  size_t last_used_ = 0;  // the block read from last; a miss refills the other
  bool changed_ = false;
};

// The counter that the calling thread's reads from files advance (nullptr: none): a thread that opens a
// stream shows with it that its file answers.
void SetFileProgressCounter(std::atomic<uint64_t>* counter);

// Opens the file window for streaming: *error is BASS_ERROR_EMPTY for an empty file and
// BASS_ERROR_ILLPARAM for an offset at or beyond its end.
std::unique_ptr<ByteSource> OpenFileWindow(std::unique_ptr<FileReader> file, uint64_t offset, uint64_t length,
                                           int* error);

}  // namespace bass
