// The entries of a ZIP archive held in memory, read from its central directory, and the rule that
// decides whether an unpacked file still matches its entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;  // as stored (GBK, '/' separated)
  bool isFolder = false;
  std::uint16_t method = 0;  // 0 stored, 8 deflate
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t dosDateTime = 0;  // date in the high half, time in the low half
  std::uint32_t attributes = 0;   // the low byte of the external attributes
  std::size_t dataOffset = 0;     // where the entry's packed bytes start
};

// The entries in central-directory order. Nothing when the bytes are not a whole archive of this
// kind: no end record, a directory or data running past the end, an encrypted entry, a method other
// than stored or deflate, a name that would leave the folder it is unpacked into.
std::optional<std::vector<ArchiveEntry>> ReadArchiveIndex(const unsigned char* data, std::size_t size);

// What is on disk under an entry's target path.
struct UnpackedFile {
  bool exists = false;
  bool isFolder = false;
  std::uint64_t size = 0;
  long long stampDifference = 0;     // file time minus the entry's time, in seconds
  std::optional<std::uint32_t> crc;  // only when the contents were checked
};

// Whether the file's contents must be checked as well before it is trusted: true for libraries, whose
// builds differ without a change of size or time.
bool NeedsChecksum(const ArchiveEntry& entry);

// True when the file must be written again: missing, a folder, another size, another time (a file
// system rounds to 2 seconds; a change of daylight saving time moves the stamp by one hour), or,
// where its checksum was taken, other contents (a library whose checksum could not be taken too).
bool NeedsRewrite(const ArchiveEntry& entry, const UnpackedFile& file);
