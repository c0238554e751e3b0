// Reading a ZIP archive's central directory from memory, and the match rule of unpacked files.
#include "payload/archive_index.h"

#include "common/path_chars.h"
#include "payload/entry_name.h"

namespace {
// Parses a ZIP central directory held in memory into entries, and decides which unpacked files
// must be written again. ReadArchiveIndex finds the end record from the back, walks the directory
// it points to and checks each entry's local header, so that the packed bytes of a returned entry
// lie before the directory. One bad entry rejects the whole archive. NeedsRewrite then compares an
// entry with what the caller found on disk; NeedsChecksum tells that caller beforehand when a CRC
// is needed.
constexpr std::uint32_t kEndRecord = 0x06054B50, kCentralHeader = 0x02014B50, kLocalHeader = 0x04034B50;
constexpr std::size_t kEndRecordSize = 22, kCentralHeaderSize = 46, kLocalHeaderSize = 30;

std::uint32_t Read16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }
std::uint32_t Read32(const unsigned char* p) { return Read16(p) | Read16(p + 2) << 16; }

// Only `text` is lowered, so `suffix` must be given in lower case: "A.DLL" then ends with ".dll".
bool EndsWith(const std::string& text, const char* suffix) {
  const std::string s = suffix;
  if (text.size() < s.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = text[text.size() - s.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != s[i]) return false;
  }
  return true;
}

long long Abs(long long v) { return v < 0 ? -v : v; }
}  // namespace

std::optional<std::vector<ArchiveEntry>> ReadArchiveIndex(const unsigned char* data, std::size_t size) {
  if (!data || size < kEndRecordSize) return std::nullopt;
  // The end record has no comment in the archives written here, but allow one as the format does.
  std::size_t end = size - kEndRecordSize;
  const std::size_t lowest = size - kEndRecordSize > 0xFFFF ? size - kEndRecordSize - 0xFFFF : 0;
  // The signature may also occur by chance inside a comment, so the record and its comment must
  // end exactly at the last byte. In 1000 bytes with a 5-byte comment the search starts at 978 and
  // stops at 973, as 973 + 22 + 5 = 1000.
  while (Read32(data + end) != kEndRecord || end + kEndRecordSize + Read16(data + end + 20) != size) {
    if (end == lowest) return std::nullopt;
    --end;
  }
  const std::uint32_t count = Read16(data + end + 10);
  const std::uint64_t directorySize = Read32(data + end + 12), directoryOffset = Read32(data + end + 16);
  if (directoryOffset > end || directorySize > end - directoryOffset) return std::nullopt;

  std::vector<ArchiveEntry> entries;
  std::size_t at = static_cast<std::size_t>(directoryOffset);
  const std::size_t directoryEnd = static_cast<std::size_t>(directoryOffset + directorySize);
  for (std::uint32_t i = 0; i < count; ++i) {
    // `at` never passes directoryEnd, because the full header length is checked before each step,
    // so this subtraction cannot wrap.
    if (directoryEnd - at < kCentralHeaderSize || Read32(data + at) != kCentralHeader) return std::nullopt;
    const unsigned char* h = data + at;
    ArchiveEntry e;
    const std::uint32_t flags = Read16(h + 8);
    e.method = static_cast<std::uint16_t>(Read16(h + 10));
    e.dosDateTime = Read16(h + 14) << 16 | Read16(h + 12);
    e.crc = Read32(h + 16);
    e.packedSize = Read32(h + 20);
    e.size = Read32(h + 24);
    const std::size_t nameLength = Read16(h + 28), extraLength = Read16(h + 30), commentLength = Read16(h + 32);
    e.attributes = Read32(h + 38) & 0xFF;
    const std::uint64_t localOffset = Read32(h + 42);
    if ((flags & 1) || (e.method != 0 && e.method != 8)) return std::nullopt;
    const std::size_t headerSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
    if (directoryEnd - at < headerSize) return std::nullopt;
    e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLength);
    if (!IsSafeEntryName(e.name)) return std::nullopt;
    e.isFolder = EndsWithSeparator(e.name, IsGbkLeadByte);  // names are GBK: a 0x5C trail byte ends no folder

    if (localOffset > directoryOffset || directoryOffset - localOffset < kLocalHeaderSize) return std::nullopt;
    const unsigned char* local = data + localOffset;
    if (Read32(local) != kLocalHeader) return std::nullopt;
    const std::uint64_t dataOffset = localOffset + kLocalHeaderSize + Read16(local + 26) + Read16(local + 28);
    if (dataOffset > directoryOffset || e.packedSize > directoryOffset - dataOffset) return std::nullopt;
    // A stored entry is copied by its unpacked size, so a larger size than the packed one would
    // read past its data.
    if (e.method == 0 && e.packedSize != e.size) return std::nullopt;
    e.dataOffset = static_cast<std::size_t>(dataOffset);
    entries.push_back(std::move(e));
    at += headerSize;
  }
  return entries;
}

bool NeedsChecksum(const ArchiveEntry& entry) { return EndsWith(entry.name, ".dll"); }

bool NeedsRewrite(const ArchiveEntry& entry, const UnpackedFile& file) {
  if (!file.exists || file.isFolder || file.size != entry.size) return true;
  if (file.crc && *file.crc != entry.crc) return true;
  // A library with a matching checksum is kept whatever its stamp says.
  if (NeedsChecksum(entry)) return !file.crc;
  const long long off = Abs(file.stampDifference);
  // Either direction counts: 3601 seconds off passes, being 1 second from an hour, while 10
  // seconds off means a rewrite.
  return off > 2 && Abs(off - 3600) > 2;
}
