// The archive index read from memory, and when an unpacked file is trusted or written again.
#include "payload/archive_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// Low byte first, as ZIP fields require: 0x5C21 becomes 21 5C. Bits above the sixteenth are
// dropped by the casts.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
// The low half goes first, so 0x04034B50 comes out as 50 4B 03 04, the "PK" signature of a local
// header.
void Put32(Bytes& b, unsigned v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The checksum is written as given and never computed from data, so the index tests can use
// made-up values that are easy to recognise.
struct Stored {
  std::string name;
  std::string data;
  unsigned crc;
  unsigned attributes;
};

// A stored (method 0) archive as the build's writer lays it out: local headers, then the directory.
Bytes MakeArchive(const std::vector<Stored>& entries, const std::string& comment = "") {
  // The directory grows alongside the local entries but is appended after the last of them, since
  // each record must carry the offset of its local header.
  Bytes out, directory;
  for (const Stored& e : entries) {
    const unsigned offset = static_cast<unsigned>(out.size());
    Put32(out, 0x04034B50);
    Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0x6000), Put16(out, 0x5C21);
    // Method 0 stores data unchanged, so the compressed and uncompressed sizes are the same
    // number.
    Put32(out, e.crc), Put32(out, static_cast<unsigned>(e.data.size())),
        Put32(out, static_cast<unsigned>(e.data.size()));
    Put16(out, static_cast<unsigned>(e.name.size())), Put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
    Put32(directory, 0x02014B50);
    Put16(directory, 20), Put16(directory, 20), Put16(directory, 0), Put16(directory, 0);
    Put16(directory, 0x6000), Put16(directory, 0x5C21);
    Put32(directory, e.crc), Put32(directory, static_cast<unsigned>(e.data.size()));
    Put32(directory, static_cast<unsigned>(e.data.size()));
    Put16(directory, static_cast<unsigned>(e.name.size())), Put16(directory, 0), Put16(directory, 0);
    Put16(directory, 0), Put16(directory, 0), Put32(directory, e.attributes), Put32(directory, offset);
    directory.insert(directory.end(), e.name.begin(), e.name.end());
  }
  const unsigned directoryOffset = static_cast<unsigned>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  // The end record takes 22 bytes before its comment; the tests below count back by that amount.
  Put32(out, 0x06054B50);
  Put16(out, 0), Put16(out, 0);
  Put16(out, static_cast<unsigned>(entries.size())), Put16(out, static_cast<unsigned>(entries.size()));
  Put32(out, static_cast<unsigned>(directory.size())), Put32(out, directoryOffset);
  Put16(out, static_cast<unsigned>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// The order matters: the reading test expects the first entry alone to be a folder, and the damage
// test relies on its six-byte name. The last name ends in the byte 0x5C as half of a character and
// must still be read as a file.
const std::vector<Stored> kEntries = {
    {"music/", "", 0, 0x10},
    {"music/\xB7\xC5\xC6\xA8.mp3", "ID3 clip", 0x11111111, 0x20},
    {"bass.dll", "MZ library", 0x22222222, 0x20},
    {"music/\x9C\x5C", "a file named 淺, whose GBK ends in 0x5C", 0x33333333, 0x20},
};

TEST(ArchiveIndex, ReadsEveryEntryInDirectoryOrder) {
  // With a comment the end record no longer sits in the last 22 bytes, so the reader has to look
  // further back for it.
  for (const std::string comment : {"", "a comment"}) {
    SCOPED_TRACE(comment);
    const Bytes archive = MakeArchive(kEntries, comment);
    const auto index = ReadArchiveIndex(archive.data(), archive.size());
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), kEntries.size());
    for (size_t i = 0; i < kEntries.size(); ++i) {
      const ArchiveEntry& e = (*index)[i];
      EXPECT_EQ(e.name, kEntries[i].name);
      EXPECT_EQ(e.isFolder, i == 0);
      EXPECT_EQ(e.size, kEntries[i].data.size());
      EXPECT_EQ(e.crc, kEntries[i].crc);
      EXPECT_EQ(e.attributes, kEntries[i].attributes);
      // The date fills the high half and the time the low half: 0x5C21 and 0x6000.
      EXPECT_EQ(e.dosDateTime, 0x5C216000u);
      // dataOffset must point past the local header and the name, at the first byte of the
      // content.
      EXPECT_EQ(std::string(archive.begin() + static_cast<long>(e.dataOffset),
                            archive.begin() + static_cast<long>(e.dataOffset + e.size)),
                kEntries[i].data);
    }
  }
}

// A half-written archive is cut anywhere; none of those cuts may pass for an archive.
TEST(ArchiveIndex, RefusesEveryTruncation) {
  const Bytes archive = MakeArchive(kEntries);
  // Starts at zero bytes and stops one short of the full length, which is the only valid one.
  for (size_t n = 0; n < archive.size(); ++n) {
    EXPECT_FALSE(ReadArchiveIndex(archive.data(), n)) << "cut at " << n;
  }
}

TEST(ArchiveIndex, RefusesDamagedOrUnsafeArchives) {
  const Bytes good = MakeArchive(kEntries);
  // Each call changes one byte in a fresh copy, so every patched case has a single cause for its
  // refusal.
  auto patched = [&](size_t at, unsigned char value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Holds only because this archive has no comment.
  const size_t end = good.size() - 22;
  // Reads just the low two bytes of the four-byte offset, enough while the entries before the
  // directory stay under 64 KB.
  const size_t directory = good[end + 16] | good[end + 17] << 8;
  // Positions follow the ZIP record layouts. In the end record, 10 is the total entry count and 19
  // the top byte of the directory offset. In a directory record, 8 is the flags, 10 the method and
  // 42 the local header offset. The size case skips the first record, 46 fixed bytes plus the 6 of
  // "music/", and sets the top byte of the second record's compressed size at 20, making it over a
  // billion bytes.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"directory offset past the end", patched(end + 19, 0x7F)},
      {"entry count larger than the directory", patched(end + 10, 9)},
      {"encrypted entry", patched(directory + 8, 1)},
      {"unknown method", patched(directory + 10, 12)},
      {"local header moved", patched(directory + 42, 3)},
      {"entry size past the directory", patched(directory + 46 + 6 + 20 + 3, 0x40)},
      {"climbing name", MakeArchive({{"../x.dll", "x", 0, 0x20}})},
      {"absolute name", MakeArchive({{"/x.dll", "x", 0, 0x20}})},
  };
  for (const auto& [what, bytes] : cases) {
    EXPECT_FALSE(ReadArchiveIndex(bytes.data(), bytes.size())) << what;
  }
}

TEST(UnpackedFileRule, RewritesWhatIsMissingOrDifferent) {
  ArchiveEntry clip;
  clip.name = "music/a.mp3";
  clip.size = 100;
  clip.crc = 0x1234;
  // Differs from the clip in name and checksum only, so differing results at the same size and
  // time come from the kind of file.
  ArchiveEntry library = clip;
  library.name = "bass.DLL";
  library.crc = 0xABCD;
  struct Case {
    const char* what;
    const ArchiveEntry* entry;
    UnpackedFile file;
    bool rewrite;
  };
  // The fourth value is the time difference in seconds and the last an optional checksum. For the
  // clip, -2 and 3601 (an hour plus one second) are tolerated, while 5 and 86400 force a rewrite,
  // even when the checksum matches. For the library the checksum decides: a match outweighs a
  // day's difference, and a missing one means writing again.
  const Case cases[] = {
      {"missing", &clip, {false, false, 0, 0, {}}, true},
      {"a folder in its place", &clip, {true, true, 0, 0, {}}, true},
      {"shorter", &clip, {true, false, 99, 0, {}}, true},
      {"same size and time", &clip, {true, false, 100, 0, {}}, false},
      {"time rounded by the file system", &clip, {true, false, 100, -2, {}}, false},
      {"daylight saving time moved", &clip, {true, false, 100, 3601, {}}, false},
      {"written later (replaced)", &clip, {true, false, 100, 86400, {}}, true},
      {"a few seconds off", &clip, {true, false, 100, 5, {}}, true},
      {"library, same checksum", &library, {true, false, 100, 86400, 0xABCD}, false},
      {"library, other build of the same size and time", &library, {true, false, 100, 0, 0xABCE}, true},
      {"library not readable", &library, {true, false, 100, 0, {}}, true},
      {"clip checked by content, whole", &clip, {true, false, 100, 0, 0x1234}, false},
      {"clip checked by content, bytes lost under the same size and time", &clip, {true, false, 100, 0, 0}, true},
      {"clip checked by content, whole but written later", &clip, {true, false, 100, 86400, 0x1234}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsRewrite(*c.entry, c.file), c.rewrite) << c.what;
  }
  // The extension is in capitals here, so the choice must not depend on letter case.
  EXPECT_TRUE(NeedsChecksum(library));
  EXPECT_FALSE(NeedsChecksum(clip));
}
}  // namespace
