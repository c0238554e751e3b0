// The frame guard: follows the frame chain as the decoder reads, checks layer III side information and
// rewrites what must not reach the decoder.
#include "core/mpeg_guard.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "core/format_probe.h"

namespace bass {
namespace {

class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t Get(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i, ++at_) v = v << 1 | (at_ / 8 < n_ ? (p_[at_ / 8] >> (7 - at_ % 8)) & 1 : 0);
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

// Layer III side information: size, and whether an encoder could have written it (big_values within the
// spectrum, a real block type with window switching, no more bits than the frame and reservoir hold).
struct SideInfo {
  size_t offset = 0, length = 0;
  uint32_t main_data_begin = 0, main_data_bytes = 0, bits = 0;
  bool valid = true;
};

// `frame` holds the `have` bytes of the frame that the source has (fewer when it ends inside the frame).
SideInfo ReadSideInfo(const uint8_t* frame, size_t have, const MpegHeader& h) {
  SideInfo s;
  const bool mpeg1 = h.version == 3, mono = h.mode == 3;
  const int channels = mono ? 1 : 2, granules = mpeg1 ? 2 : 1;
  s.offset = 4 + ((frame[1] & 1) ? 0 : 2);
  s.length = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  if (s.offset + s.length > h.bytes || s.offset + s.length > have) {
    s.valid = false;
    return s;
  }
  s.main_data_bytes = static_cast<uint32_t>(h.bytes - s.offset - s.length);
  BitReader bits(frame + s.offset, s.length);
  s.main_data_begin = bits.Get(mpeg1 ? 9 : 8);
  bits.Get(mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));
  if (mpeg1) bits.Get(4 * channels);
  uint32_t total = 0;
  for (int g = 0; g < granules; ++g)
    for (int c = 0; c < channels; ++c) {
      total += bits.Get(12);
      if (bits.Get(9) > 288) s.valid = false;
      bits.Get(8);
      bits.Get(mpeg1 ? 4 : 9);
      if (bits.Get(1)) {
        if (bits.Get(2) == 0) s.valid = false;
        bits.Get(1 + 10 + 9);
      } else {
        bits.Get(15 + 7);
      }
      bits.Get(mpeg1 ? 3 : 2);
    }
  if (total > (s.main_data_begin + s.main_data_bytes) * 8) s.valid = false;
  s.bits = total;
  return s;
}

class MpegGuard final : public ByteSource {
 public:
  explicit MpegGuard(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {
    active_ = LocateMpegStream(*inner_, &layout_);
    Restart(layout_.first_frame);
  }
  uint64_t size() const override { return inner_->size(); }
  uint64_t tell() const override { return pos_; }
  bool changed() const override { return inner_->changed(); }
  bool seek(uint64_t pos) override {
    if (pos > inner_->size()) return false;
    pos_ = pos;
    return true;
  }
  size_t read(void* out, size_t n) override {
    if (!inner_->seek(pos_)) return 0;
    const size_t got = inner_->read(out, n);
    if (active_ && got) Filter(pos_, static_cast<uint8_t*>(out), got);
    pos_ += got;
    return got;
  }

 private:
  enum class Kind { Pass, Zero, SilentSide };
  struct Span {
    uint64_t pos, bytes;
    Kind kind;
    size_t side_offset, side_length;
  };

  // Forgets what was analysed and follows the chain again from `from` (the decoder went back, or far ahead).
  void Restart(uint64_t from) {
    spans_.clear();
    cursor_ = std::max(from, layout_.first_frame);
    clean_ = ~0u;  // what lies before is not known to be damaged
    md_total_ = 0;
    md_end_ = -1;
  }

  bool HeaderAt(uint64_t pos, MpegHeader* h) {
    uint8_t b[4];
    return pos + 4 <= layout_.end && inner_->read_at(pos, b, 4) && ParseMpegHeader(b, h) &&
           h->SameStream(layout_.stream);
  }

  // The next position from `pos` where a frame of the stream starts and the following one continues it.
  uint64_t Resync(uint64_t pos) {
    std::vector<uint8_t> block(4096);
    while (pos + 4 <= layout_.end) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), layout_.end - pos));
      if (!inner_->read_at(pos, block.data(), n)) break;
      for (size_t i = 0; i + 1 < n; ++i) {
        if (block[i] != 0xFF || (block[i + 1] & 0xE0) != 0xE0) continue;
        MpegHeader h, next;
        if (HeaderAt(pos + i, &h) && (pos + i + h.bytes >= layout_.end || HeaderAt(pos + i + h.bytes, &next)))
          return pos + i;
      }
      pos += n - 1;
    }
    return layout_.end;
  }

  void Analyse(uint64_t until) {
    while (cursor_ < until && cursor_ < layout_.end) {
      MpegHeader h;
      if (!HeaderAt(cursor_, &h)) {
        const uint64_t next = Resync(cursor_ + 1);
        spans_.push_back({cursor_, next - cursor_, Kind::Zero, 0, 0});
        clean_ = 0;
        md_end_ = -1;
        cursor_ = next;
        continue;
      }
      Span span{cursor_, h.bytes, Kind::Pass, 0, 0};
      if (h.layer == 3) {
        std::vector<uint8_t> head(4 + 2 + 32);
        const size_t n = static_cast<size_t>(std::min<uint64_t>({head.size(), h.bytes, layout_.end - cursor_}));
        head.resize(n);
        SideInfo side;
        if (!inner_->read_at(cursor_, head.data(), n) || n < 6)
          side.valid = false;
        else
          side = ReadSideInfo(head.data(), head.size(), h);
        // This frame's main data starts mdb bytes back in the reservoir: never inside the previous
        // frame's own main data, which an encoder does not overwrite.
        const int64_t start = md_total_ - static_cast<int64_t>(side.main_data_begin);
        if (md_end_ >= 0 && start < md_end_) side.valid = false;
        const bool tainted = side.main_data_begin > clean_;
        if (!side.valid || tainted) {
          span.kind = Kind::SilentSide;
          span.side_offset = side.offset;
          span.side_length = side.length;
        }
        // Damage in this frame spoils the reservoir of the next ones; a good body adds to it.
        if (!side.valid) {
          clean_ = 0;
          md_end_ = -1;
        } else {
          if (tainted)
            clean_ = side.main_data_bytes;
          else if (clean_ != ~0u)
            clean_ = std::min<uint32_t>(clean_ + side.main_data_bytes, 1u << 20);
          md_end_ = start + (side.bits + 7) / 8;
        }
        md_total_ += side.main_data_bytes;
      }
      spans_.push_back(span);
      cursor_ += h.bytes;
      while (spans_.size() > 4096) spans_.pop_front();
    }
  }

  void Filter(uint64_t pos, uint8_t* buf, size_t n) {
    const uint64_t end = pos + n;
    if (end <= layout_.first_frame || pos >= layout_.end) return;
    if ((!spans_.empty() && pos < spans_.front().pos) || pos > cursor_ + (1u << 20)) Restart(pos);
    Analyse(end);
    auto it = std::upper_bound(spans_.begin(), spans_.end(), pos, [](uint64_t p, const Span& s) { return p < s.pos; });
    if (it != spans_.begin()) --it;
    for (; it != spans_.end() && it->pos < end; ++it) {
      uint64_t from = it->pos, to = it->pos + it->bytes;
      if (it->kind == Kind::Pass) continue;
      if (it->kind == Kind::SilentSide) {
        from = it->pos + it->side_offset;
        to = from + it->side_length;
      }
      from = std::max(from, pos);
      to = std::min(to, end);
      if (from < to) std::memset(buf + (from - pos), 0, static_cast<size_t>(to - from));
    }
  }

  std::unique_ptr<ByteSource> inner_;
  uint64_t pos_ = 0;
  bool active_ = false;
  MpegLayout layout_;
  std::deque<Span> spans_;  // analysed frames and gaps, in file order
  uint64_t cursor_ = 0;     // where the analysis goes on
  uint32_t clean_ = 0;      // bytes of undamaged main data just before cursor_ (~0: not known)
  int64_t md_total_ = 0;    // layer III main data bytes of the frames analysed since the restart
  int64_t md_end_ = -1;     // where the last good frame's main data ended in that count (-1: not known)
};

}  // namespace

std::unique_ptr<ByteSource> GuardMpegFrames(std::unique_ptr<ByteSource> inner) {
  return std::make_unique<MpegGuard>(std::move(inner));
}

}  // namespace bass
