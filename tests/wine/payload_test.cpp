// Payload deployment and the unpacking of archives, good and bad, into a scratch folder.
#include "common/files.h"
#include "payload/payload.h"
#include "payload/unpack.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// The attributes that matter here: Wine reports every file as archived, Windows may report normal.
DWORD Attributes(const std::string& path) {
  // A missing file gives 0xFFFFFFFF, which the mask turns into 0xFFFFFF5F. That equals neither 0
  // nor FILE_ATTRIBUTE_HIDDEN, so a comparison with those also fails when the file is absent.
  return GetFileAttributesA(path.c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL);
}
std::string ReadAll(const std::string& path) {
  // Binary mode keeps CR LF pairs and zero bytes as they are on disk. A file that can't be opened
  // reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are written before the
// next call looks at the file. It creates no folders: the parent has to exist.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// True for a folder as well as for a file.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A minimal ZIP writer for fixtures: stored entries, with an optional wrong CRC.
class ZipFixture {
 public:
  // Writes an entry twice over: header, name and data go to body_, and a directory record with the
  // same CRC and sizes goes to central_. The name is stored as given, so a test can plant paths
  // that climb or are absolute.
  void Add(const std::string& name, const std::string& data, bool badCrc = false) {
    // The CRC covers the unpacked bytes, which for a stored entry are the very bytes in the
    // archive.
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Flipping the low eight bits makes the value differ from the true CRC whatever the data is.
    // The sizes stay right, so nothing but a CRC check can notice.
    if (badCrc) crc ^= 0xFFu;
    bool folder = !name.empty() && name.back() == '/';
    std::string local;
    // Local file header signature, the bytes P K 3 4 in the file.
    Put32(local, 0x04034B50);
    // Version 2.0 needed, no flags, method 0 for stored, then the time of day, 0 for midnight.
    Put16(local, 20);
    Put16(local, 0);
    Put16(local, 0);
    Put16(local, 0);
    // MS-DOS date: year 46 counted from 1980, month 1, day 1, so 2026-01-01. StampLikeTheArchive
    // uses the same date and time words, and the two have to stay equal.
    Put16(local, 0x5C21);
    Put32(local, crc);
    // Packed and unpacked size are the same because nothing is compressed.
    Put32(local, Size(data));
    Put32(local, Size(data));
    Put16(local, Size(name));
    Put16(local, 0);
    // Taken before the entry is appended, so it is the position of this entry's own header. With
    // "a.txt" holding "new" as the first entry, 30 + 5 + 3 bytes follow and a second entry would
    // get offset 38.
    uint32_t offset = Size(body_);
    body_ += local + name + data;
    // Central directory record. It repeats the fields of the local header and adds the attributes
    // and the offset by which a reader finds that header.
    Put32(central_, 0x02014B50);
    Put16(central_, 20);
    Put16(central_, 20);
    Put16(central_, 0);
    Put16(central_, 0);
    Put16(central_, 0);
    Put16(central_, 0x5C21);
    Put32(central_, crc);
    Put32(central_, Size(data));
    Put32(central_, Size(data));
    Put16(central_, Size(name));
    // No extra field, no comment, first disk, no internal attributes.
    Put16(central_, 0);
    Put16(central_, 0);
    Put16(central_, 0);
    Put16(central_, 0);
    // External attributes in MS-DOS form: the directory bit for a name ending in a slash,
    // otherwise the archive bit.
    Put32(central_, folder ? 0x10 : 0x20);
    Put32(central_, offset);
    central_ += name;
    ++count_;
  }
  // Joins the parts in the order ZIP demands: entries, central directory, end record. It changes
  // no member, so more entries may be added afterwards and the bytes taken again.
  std::string Bytes() const {
    std::string end;
    Put32(end, 0x06054B50);
    Put16(end, 0);
    Put16(end, 0);
    // The entry count appears twice, for this disk and for the whole archive, which are the same
    // in a single file.
    Put16(end, count_);
    Put16(end, count_);
    // Size of the central directory, then its offset. It follows the entries directly, so the
    // offset is the length of body_.
    Put32(end, Size(central_));
    Put32(end, Size(body_));
    Put16(end, 0);
    return body_ + central_ + end;
  }

 private:
  static uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }
  // Low byte first, as ZIP stores numbers: 0x5C21 becomes 21 5C. Bits above the sixteenth are
  // dropped, so a name has to stay below 65536 bytes.
  static void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8 & 0xFF));
  }
  // Low half first, so 0x04034B50 comes out as 50 4B 03 04.
  static void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
  }
  std::string body_, central_;
  uint16_t count_ = 0;
};

// Gives a test a folder of its own, named by process id and test name, so that neither a parallel
// run nor the next test meets its files.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA ends its result with a backslash, so the name can follow directly.
    root_ = std::string(temp) + "marabel-payload-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(root_.c_str(), nullptr);
    // None of these three levels is created here; a test that writes into the target itself has to
    // make them first. The trailing separator lets file names be appended as they are.
    target_ = root_ + "\\out\\deep\\vemorada\\";
  }
  void TearDown() override {
    // WinExec doesn't wait for the command to finish, so the folder may outlive this call for a
    // moment. The names that differ by test keep that harmless for the next one.
    std::string command = "cmd /c rmdir /s /q \"" + root_ + "\" >nul 2>nul";
    WinExec(command.c_str(), SW_HIDE);
  }
  // Reuses one file name, so the returned path holds the bytes of the latest call.
  std::string Archive(const std::string& bytes) {
    std::string path = root_ + "\\archive.tmp";
    WriteAll(path, bytes);
    return path;
  }
  std::string root_, target_;
};

TEST_F(Scratch, UnpacksTheClipArchiveEntryByEntry) {
  const std::string archive = std::string(MARABEL_PAYLOAD_DIR) + "/clips.zip";
  ASSERT_TRUE(Exists(archive)) << archive;
  std::vector<int> progress;
  ASSERT_TRUE(UnpackArchive(archive, target_, [&](int percent) { progress.push_back(percent); }));
  // The included rows expand to name and extension side by side, which the compiler joins into one
  // file name. The number of the row is dropped.
  static const char* const kClipFiles[] = {
#define MARABEL_CLIP(number, name, extension) name extension,
#include "board/effects.inc"
#undef MARABEL_CLIP
  };
  for (const char* clip : kClipFiles) EXPECT_TRUE(Exists(target_ + "music\\" + clip)) << clip;
  // Zero means neither hidden nor read-only nor system.
  EXPECT_EQ(Attributes(target_ + "bass.dll"), 0u);
  ASSERT_EQ(progress.size(), 28u);  // after each of the 27 entries, then once more
  // One entry of 27 is 3.7 percent, cut to 3.
  EXPECT_EQ(progress.front(), 3);
  EXPECT_EQ(progress.back(), 100);

  // File times come from the entries (the archive stamps 2026-01-01 12:00 local time).
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA((target_ + "bass.dll").c_str(), GetFileExInfoStandard, &data));
  FILETIME local;
  SYSTEMTIME when;
  // The file system keeps UTC while a ZIP entry holds local time without a zone, so the time is
  // turned back to local before its parts are compared.
  FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &when);
  EXPECT_EQ(when.wYear, 2026);
  EXPECT_EQ(when.wHour, 12);
}

TEST_F(Scratch, ReplacesReadOnlyAndHiddenFiles) {
  ZipFixture zip;
  zip.Add("a.txt", "new");
  // The folder must exist before WriteAll can place the old file in it.
  CreateFolderLevels(target_);
  WriteAll(target_ + "a.txt", "old");
  // Set after the old bytes are written. Windows refuses to overwrite a file with either attribute
  // by a plain CREATE_ALWAYS, so the unpacker has to deal with them first.
  SetFileAttributesA((target_ + "a.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(UnpackArchive(Archive(zip.Bytes()), target_));
  EXPECT_EQ(ReadAll(target_ + "a.txt"), "new");
}

TEST_F(Scratch, RefusesBadArchivesWithoutWritingOutside) {
  ZipFixture good;
  good.Add("music/", "");
  // At 5000 bytes this clip fills most of the archive, so cutting the archive in half ends inside
  // its data and loses the central directory.
  good.Add("music/a.mp3", std::string(5000, 'a'));
  const std::string goodBytes = good.Bytes();

  ZipFixture climbing;
  climbing.Add("music/", "");
  // Two levels up from the target is the out folder in the scratch root. The valid folder entry
  // before it means that the bad name isn't the first thing met.
  climbing.Add("../../escaped.txt", "x");
  ZipFixture absolute;
  absolute.Add("C:\\absolute-escape.txt", "x");
  ZipFixture rooted;
  rooted.Add("/rooted-escape.txt", "x");
  ZipFixture corrupt;
  corrupt.Add("music/", "");
  corrupt.Add("music/a.mp3", "payload", true);

  struct Case {
    const char* what;
    std::string bytes;
  };
  // The truncated case keeps 2604 of 5208 bytes. The bad signature case swaps the first two bytes
  // for two others, so the length and the offsets stay right and just the first header is wrong.
  const Case cases[] = {
      {"truncated", goodBytes.substr(0, goodBytes.size() / 2)},
      {"bad signature", "MZ" + goodBytes.substr(2)},
      {"empty file", ""},
      {"not an archive", std::string(4096, 'q')},
      {"entry climbing out", climbing.Bytes()},
      {"absolute entry", absolute.Bytes()},
      {"rooted entry", rooted.Bytes()},
      {"CRC error", corrupt.Bytes()},
  };
  // The cases share one target folder, so the checks after the loop cover whatever any of them
  // left there.
  for (const Case& c : cases) {
    EXPECT_FALSE(UnpackArchive(Archive(c.bytes), target_)) << c.what;
  }
  // The place the climbing entry names, and below it the place it would reach if just one of its
  // two steps up were followed.
  EXPECT_FALSE(Exists(root_ + "\\out\\escaped.txt"));
  EXPECT_FALSE(Exists(root_ + "\\out\\deep\\escaped.txt"));
  EXPECT_FALSE(Exists("C:\\absolute-escape.txt"));
  EXPECT_FALSE(Exists("C:\\rooted-escape.txt"));
  // The bad signature case holds this clip with a correct CRC, so its absence also shows that
  // nothing of that archive's clip stays behind.
  EXPECT_FALSE(Exists(target_ + "music\\a.mp3")) << "a clip that failed its CRC is not left behind";
}

TEST_F(Scratch, UnpacksIntoFoldersWhoseNamesEndInA5CTrailByte) {
  // 淺 (9C 5C) and 籠 (BB 5C) in GBK; where the code page has no spelling for them, the short path.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Lies outside root_, because the paths here have to be wide strings; the test removes it itself
  // at the end.
  const std::wstring scratch = std::wstring(temp) + L"marabel-5c-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring base = scratch + L"\\\x6DFA";
  // Comes before AnsiPath because a short path exists just for a folder that exists.
  ASSERT_TRUE(CreateFolderChain(base));
  const std::optional<std::string> ansiBase = AnsiPath(base);
  ASSERT_TRUE(ansiBase.has_value());
  ZipFixture zip;
  zip.Add("music/", "");
  zip.Add("music/a.mp3", "clip");
  const std::string archive = Archive(zip.Bytes());
  // Straight into the folder: its last byte is 0x5C but no separator.
  ASSERT_TRUE(UnpackArchive(archive, *ansiBase));
  // Into levels still missing, the first of them ending in 0x5C too.
  const std::wstring deeper = base + L"\\\x7C60\\vemorada";
  std::optional<std::string> ansiDeeper = AnsiPath(deeper);
  // The levels are left missing when the code page can spell them, so that UnpackArchive has to
  // create them. They are made here just when a short path is needed.
  if (!ansiDeeper && CreateFolderChain(deeper)) ansiDeeper = AnsiPath(deeper);
  ASSERT_TRUE(ansiDeeper.has_value());
  ASSERT_TRUE(UnpackArchive(archive, *ansiDeeper));

  // Looked up through the wide functions, so the result doesn't depend on the code page that the
  // unpacking went through.
  const std::wstring clips[] = {base + L"\\music\\a.mp3", deeper + L"\\music\\a.mp3"};
  for (const std::wstring& clip : clips) EXPECT_NE(GetFileAttributesW(clip.c_str()), INVALID_FILE_ATTRIBUTES);
  // A split inside a character would have left folders named by a lone lead byte.
  auto names = [](const std::wstring& folder) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // A folder that can't be listed gives an empty list, which fails the comparisons below.
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      // Leaves out the entries for the folder itself and its parent, along with other names that
      // begin with a dot.
      if (entry.cFileName[0] != L'.') found.push_back(entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    // The order of a folder listing depends on the file system, so it is fixed before comparing.
    std::sort(found.begin(), found.end());
    return found;
  };
  // The whole list is compared, so a stray folder beside the right one fails the test too.
  EXPECT_EQ(names(scratch), (std::vector<std::wstring>{L"\x6DFA"}));
  EXPECT_EQ(names(base), (std::vector<std::wstring>{L"music", L"\x7C60"}));
  _wsystem((L"cmd /c rmdir /s /q \"" + scratch + L"\" >nul 2>nul").c_str());
}

TEST_F(Scratch, RefusesMissingArchiveAndEmptyPaths) {
  EXPECT_FALSE(UnpackArchive(root_ + "\\missing.tmp", target_));
  EXPECT_FALSE(UnpackArchive("", target_));
  ZipFixture zip;
  zip.Add("a.txt", "a");
  // The archive is valid here, which leaves the empty target as the reason for the refusal.
  EXPECT_FALSE(UnpackArchive(Archive(zip.Bytes()), ""));
}

TEST_F(Scratch, APayloadWriteNeverReplacesAHiddenFile) {
  const std::string path = root_ + "\\bass.dll";
  const unsigned char bytes[] = {'n', 'e', 'w'};
  ASSERT_TRUE(WritePayloadFile(path, {bytes, sizeof bytes}));
  EXPECT_EQ(ReadAll(path), "new");
  WriteAll(path, "old");
  MarkHidden(path);
  // Unlike UnpackArchive, which replaces a hidden file, this write has to fail and leave both
  // bytes and attribute as they were.
  EXPECT_FALSE(WritePayloadFile(path, {bytes, sizeof bytes}));
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_EQ(Attributes(path), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}
// The string has to outlive the use of the span. A temporary passed straight into a call lasts
// until that call returns.
ByteSpan Span(const std::string& bytes) { return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}; }

// The archive stamps 2026-01-01 00:00 local time on every entry here; a file given that time and
// the right size passes for unpacked.
void StampLikeTheArchive(const std::string& path) {
  FILETIME local, utc;
  DosDateTimeToFileTime(0x5C21, 0, &local);
  // A ZIP time is local, whereas SetFileTime takes UTC. Call this after the last write to the
  // file, since a write renews its time.
  LocalFileTimeToFileTime(&local, &utc);
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(file, &utc, &utc, &utc);
  CloseHandle(file);
}

TEST_F(Scratch, CompletingTheFolderWritesOnlyWhatIsMissingOrDifferent) {
  ZipFixture zip;
  zip.Add("music/", "");
  zip.Add("music/kept.mp3", "kept clip");
  zip.Add("music/missing.mp3", "missing clip");
  zip.Add("music/short.mp3", "whole clip");
  zip.Add("music/newer.mp3", "other clip");
  zip.Add("lib.dll", "library build 2");
  const std::string archive = zip.Bytes();
  ASSERT_TRUE(CreateFolderLevels(target_ + "music"));
  const std::pair<const char*, const char*> before[] = {
      {"music\\kept.mp3", "kept clip"},           // whole: stays
      {"music\\short.mp3", "whole cl"},           // cut short
      {"music\\newer.mp3", "OTHER CLIP"},         // same size, written later
      {"lib.dll", "library build 1"},             // same size and time, other build
      {"music\\mine.mp3", "the user's own file"}  // not in the archive: stays
  };
  // The file newer.mp3 keeps the time of its writing, so with its size unchanged the time alone
  // gives it away.
  for (const auto& [name, bytes] : before) {
    WriteAll(target_ + name, bytes);
    if (std::string(name) != "music\\newer.mp3") StampLikeTheArchive(target_ + name);
  }
  // Adds a second hurdle for this file: it has to be recognised as different despite equal size
  // and time, and then replaced although it is read-only.
  SetFileAttributesA((target_ + "lib.dll").c_str(), FILE_ATTRIBUTE_READONLY);
  // A written file gets a new file id; one left alone keeps it.
  auto id = [&](const char* name) {
    // Asks for no access and shares everything, which is enough to query the id and gets in
    // nobody's way.
    HANDLE f = CreateFileA((target_ + name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(f, &info);
    CloseHandle(f);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  };
  const uint64_t keptId = id("music\\kept.mp3");

  // The four are missing.mp3, short.mp3, newer.mp3 and lib.dll. The folder entry and the clip that
  // was already whole don't count.
  EXPECT_EQ(CompletePayloadFolder(target_, Span(archive)), 4);
  EXPECT_EQ(ReadAll(target_ + "music\\kept.mp3"), "kept clip");
  // Equal contents alone couldn't tell an untouched file from one rewritten with the same bytes.
  EXPECT_EQ(id("music\\kept.mp3"), keptId);
  EXPECT_EQ(ReadAll(target_ + "music\\missing.mp3"), "missing clip");
  EXPECT_EQ(ReadAll(target_ + "music\\short.mp3"), "whole clip");
  EXPECT_EQ(ReadAll(target_ + "music\\newer.mp3"), "other clip");
  EXPECT_EQ(ReadAll(target_ + "lib.dll"), "library build 2");
  EXPECT_EQ(ReadAll(target_ + "music\\mine.mp3"), "the user's own file");
  EXPECT_FALSE(Exists(target_ + "lib.dll.part"));
  // Everything matches now: a second pass writes nothing.
  EXPECT_EQ(CompletePayloadFolder(target_, Span(archive)), 0);
}

TEST_F(Scratch, TheContentCheckFindsBytesLostUnderAnUnchangedSizeAndTime) {
  ZipFixture zip;
  zip.Add("music/", "");
  zip.Add("music/lost.mp3", "clip whose bytes a power cut lost");
  zip.Add("music/whole.mp3", "clip that is whole");
  const std::string archive = zip.Bytes();
  ASSERT_EQ(CompletePayloadFolder(target_, Span(archive)), 2);
  const std::string lost = target_ + "music\\lost.mp3";
  // Same length, zero bytes throughout. The size is read before WriteAll opens the file and
  // empties it.
  WriteAll(lost, std::string(ReadAll(lost).size(), '\0'));
  StampLikeTheArchive(lost);
  // The check of a start goes by size and time and finds nothing; the content check finds it.
  EXPECT_EQ(CompletePayloadFolder(target_, Span(archive)), 0);
  EXPECT_EQ(CompletePayloadFolder(target_, Span(archive), PayloadCheck::ByContent), 1);
  EXPECT_EQ(ReadAll(lost), "clip whose bytes a power cut lost");
  EXPECT_EQ(ReadAll(target_ + "music\\whole.mp3"), "clip that is whole");
  EXPECT_EQ(CompletePayloadFolder(target_, Span(archive), PayloadCheck::ByContent), 0);
}

TEST_F(Scratch, AFileThatCannotBeWrittenLeavesTheOthersCompleted) {
  ZipFixture zip;
  zip.Add("a.mp3", "first");
  zip.Add("blocked.mp3", "second");
  zip.Add("c.mp3", "third");
  // Stands between two good entries in the archive, so the last one shows that the work goes on
  // after the failure.
  ASSERT_TRUE(CreateFolderLevels(target_ + "blocked.mp3"));  // a folder where the file belongs
  // One failure makes the result -1, even though two files were written.
  EXPECT_EQ(CompletePayloadFolder(target_, Span(zip.Bytes())), -1);
  EXPECT_EQ(ReadAll(target_ + "a.mp3"), "first");
  EXPECT_EQ(ReadAll(target_ + "c.mp3"), "third");
  ZipFixture corrupt;
  corrupt.Add("bad.mp3", "payload", true);
  EXPECT_EQ(CompletePayloadFolder(target_, Span(corrupt.Bytes())), -1);
  EXPECT_FALSE(Exists(target_ + "bad.mp3")) << "an entry failing its CRC is not written";
  EXPECT_EQ(CompletePayloadFolder(target_, Span(std::string(100, 'x'))), -1);
}

TEST_F(Scratch, TheHiddenArchiveIsRewrittenOnlyWhenItDiffers) {
  const std::string path = root_ + "\\vemorada.tmp";
  const std::string embedded = "embedded archive bytes";
  // Three starting points: no file, a beginning of 16 of the 22 bytes, and 22 bytes that differ
  // just in letter case. The last can't be told apart by size.
  for (const std::string& before :
       {std::string(), std::string("embedded archive"), std::string("EMBEDDED archive bytes")}) {
    SCOPED_TRACE(before.size());
    // Clears what the round before left, a hidden file, so the empty case really starts without
    // one.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
    if (!before.empty()) {
      WriteAll(path, before);
      MarkHidden(path);
    }
    EXPECT_TRUE(RefreshHiddenArchive(path, Span(embedded)));
    EXPECT_EQ(ReadAll(path), embedded);
    EXPECT_EQ(Attributes(path), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(Exists(path + ".part"));
    // The result tells whether the file was rewritten; a second call finds equal bytes and reports
    // false.
    EXPECT_FALSE(RefreshHiddenArchive(path, Span(embedded)));
  }
}
}  // namespace

namespace {
// The SIDs and access masks of the folder's access list; whether the list is protected from its parent.
struct FolderAccess {
  bool protectedList = false;
  std::vector<std::pair<std::string, DWORD>> allowed;  // SID, access mask
  // Filled in the order of the access list, whereas AccessOf sorts `allowed` afterwards. The same
  // index in the two vectors therefore need not mean the same entry.
  std::vector<BYTE> flags;
};

FolderAccess AccessOf(const std::string& path) {
  FolderAccess out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // On failure the result stays empty, which can't equal the two entries the test expects. The
  // list points into the descriptor, so freeing the descriptor releases both.
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.protectedList = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    // Other kinds of entry, such as denials, are passed over.
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    char* sid = nullptr;
    // The SID lies inside the entry itself and begins at SidStart.
    ConvertSidToStringSidA(&ace->SidStart, &sid);
    out.allowed.emplace_back(sid ? sid : "", ace->Mask);
    out.flags.push_back(ace->Header.AceFlags);
    LocalFree(sid);
  }
  LocalFree(descriptor);
  std::sort(out.allowed.begin(), out.allowed.end());
  return out;
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // Holds the TOKEN_USER structure and the SID it points to, which is at most 68 bytes long. The
  // buffer must live until the SID has been turned into text.
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  CloseHandle(token);
  char* sid = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
  std::string text = sid ? sid : "";
  LocalFree(sid);
  return text;
}

TEST_F(Scratch, AFolderForTheUserAloneGrantsTheUserAndSystemAndTakesNothingFromAbove) {
  // The payload folder at a drive's root (no %TEMP%) is made this way: the root lets every user write,
  // and passes that on to what is made in it. Here the parent passes on access for Everyone.
  const std::string parent = root_ + "\\root";
  PSECURITY_DESCRIPTOR open = nullptr;
  // Full access for Everyone (WD) and for the system (SY), both passed on to files and folders
  // made inside (OICI).
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)",
                                                                   SDDL_REVISION_1, &open, nullptr));
  SECURITY_ATTRIBUTES openToAll = {sizeof openToAll, open, FALSE};
  ASSERT_TRUE(CreateDirectoryA(parent.c_str(), &openToAll));
  LocalFree(open);
  auto grantsEveryone = [](const FolderAccess& access) {
    return std::any_of(access.allowed.begin(), access.allowed.end(),
                       [](const auto& ace) { return ace.first == "S-1-1-0"; });
  };
  // The control case: if access for Everyone weren't passed on here, its absence from the folder
  // below would prove nothing.
  const std::string plain = parent + "\\plain";
  ASSERT_TRUE(CreateDirectoryA(plain.c_str(), nullptr));
  ASSERT_TRUE(grantsEveryone(AccessOf(plain))) << "a folder made plainly here is open to all";

  const std::string folder = parent + "\\vemorada";
  ASSERT_TRUE(MakeFolderForUserAlone(folder));
  const FolderAccess access = AccessOf(folder);
  EXPECT_FALSE(grantsEveryone(access));
  // Windows reports the list as protected from its parent; Wine keeps the list but not that flag.
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) EXPECT_TRUE(access.protectedList);
  // S-1-5-18 is the local system account. The comparison takes the whole list, so a third entry
  // fails it as well.
  const std::vector<std::pair<std::string, DWORD>> expected = {{CurrentUserSid(), FILE_ALL_ACCESS},
                                                               {"S-1-5-18", FILE_ALL_ACCESS}};
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(access.allowed, sorted);
  for (BYTE flags : access.flags) {
    // Both bits are needed for the files and the folders made inside to get the same access.
    EXPECT_EQ(flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // The entries belong to the folder itself and don't come from its parent.
    EXPECT_EQ(flags & INHERITED_ACE, 0);
  }
  EXPECT_FALSE(MakeFolderForUserAlone(folder)) << "an existing folder is not taken over";
}
}  // namespace
