// Byte sources: what the decoders read from (a memory block or a file window), never a HANDLE.
#pragma once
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

private:
    std::unique_ptr<ByteSource> inner_;
    uint64_t offset_, length_, pos_ = 0;
};

}  // namespace bass
