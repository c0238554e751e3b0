// Deployment of the embedded payloads at start-up, and the check that keeps the payload folder whole.
#include "payload/payload.h"

#include <windows.h>
#include <sddl.h>

#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/files.h"
#include "common/library_loader.h"
#include "common/message_box.h"
#include "common/owners.h"
#include "common/path_chars.h"
#include "common/text.h"
#include "common/thread_guard.h"
#include "common/trace.h"
#include "payload/archive_index.h"
#include "payload/entry_name.h"
#include "payload/unpack.h"

namespace {
std::string g_payloadDirectory;

HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Writes `bytes` to `path` + ".part", optionally stamps it, then renames it over `path`: a killed start
// or a full disk leaves at most the part file, never a short file under the final name. A file that
// replaces another is flushed to the disk first, since a rename can reach the disk before data that was
// not flushed and a power cut would then lose the old bytes and the new. A file under a new name is not
// (a first start writes thirty of them): what a power cut can leave of it, its size and time with
// bytes lost, the next start's checks find, by checksum for the libraries, the archive and the page,
// by the content check for the clips.
bool WriteBesideThenRename(const std::string& path, ByteSpan bytes, const FILETIME* stamp = nullptr) {
  const std::string part = path + ".part";
  const bool replaces = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  SetFileAttributesA(part.c_str(), FILE_ATTRIBUTE_NORMAL);
  {
    UniqueFile file(
        CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    size_t done = 0;
    while (done < bytes.size) {
      const DWORD chunk = static_cast<DWORD>(bytes.size - done < (1u << 20) ? bytes.size - done : (1u << 20));
      DWORD written = 0;
      if (!WriteFile(file.Get(), bytes.data + done, chunk, &written, nullptr) || written != chunk) {
        file.Reset();
        DeleteFileA(part.c_str());
        return false;
      }
      done += written;
    }
    if (stamp) SetFileTime(file.Get(), stamp, stamp, stamp);
    if (replaces && !FlushFileBuffers(file.Get())) {
      file.Reset();
      DeleteFileA(part.c_str());
      return false;
    }
  }
  // A read-only or hidden file of that name is replaced as well.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(part.c_str());
    return false;
  }
  return true;
}

// True when the file at `path` holds exactly `bytes`; reading stops at the first difference.
bool SameContents(const std::string& path, ByteSpan bytes) {
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) != bytes.size) {
    return false;
  }
  UniqueFile file(OpenForReading(path));
  if (!file) return false;
  std::vector<unsigned char> buffer(1 << 18);
  size_t done = 0;
  while (done < bytes.size) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0)
      return false;
    if (got > bytes.size - done || memcmp(buffer.data(), bytes.data + done, got) != 0) return false;
    done += got;
  }
  return true;
}

std::optional<std::uint32_t> FileCrc(const std::string& path) {
  UniqueFile file(OpenForReading(path));
  if (!file) return std::nullopt;
  std::vector<unsigned char> buffer(1 << 16);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    crc = crc32(crc, buffer.data(), got);
  }
  return static_cast<std::uint32_t>(crc);
}

bool EntryStamp(const ArchiveEntry& entry, FILETIME& utc) {
  FILETIME local;
  return DosDateTimeToFileTime(static_cast<WORD>(entry.dosDateTime >> 16), static_cast<WORD>(entry.dosDateTime),
                               &local) &&
         LocalFileTimeToFileTime(&local, &utc);
}

long long Seconds(const FILETIME& t) {
  return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) /
                                10000000ull);
}

UnpackedFile Inspect(const ArchiveEntry& entry, const std::string& path, bool byContent) {
  UnpackedFile file;
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return file;
  file.exists = true;
  file.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  file.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  FILETIME stamp;
  if (EntryStamp(entry, stamp)) file.stampDifference = Seconds(info.ftLastWriteTime) - Seconds(stamp);
  if (!file.isFolder && file.size == entry.size && (byContent || NeedsChecksum(entry))) file.crc = FileCrc(path);
  return file;
}

// The entry's bytes, inflated and checked against its size and CRC.
std::optional<std::vector<unsigned char>> ExtractEntry(ByteSpan archive, const ArchiveEntry& entry) {
  if (entry.size > (1u << 30)) return std::nullopt;
  std::vector<unsigned char> out(static_cast<size_t>(entry.size));
  const unsigned char* packed = archive.data + entry.dataOffset;
  if (entry.method == 0) {
    if (entry.size) memcpy(out.data(), packed, out.size());
  } else {
    z_stream z = {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = static_cast<uInt>(entry.packedSize);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    if (!whole) return std::nullopt;
  }
  if (crc32(crc32(0, nullptr, 0), out.data(), static_cast<uInt>(out.size())) != entry.crc) return std::nullopt;
  return out;
}

std::string FolderOf(const std::string& path) {
  const size_t name = FileNameOffset(path, IsAnsiLeadByte);
  return name == 0 ? std::string() : path.substr(0, name - 1);
}

std::optional<std::string> g_chosenTempFolder;

std::wstring TempVariable() {
  std::vector<wchar_t> value(32768, L'\0');
  DWORD n = GetEnvironmentVariableW(L"temp", value.data(), static_cast<DWORD>(value.size()));
  return n > 0 && n < value.size() ? std::wstring(value.data()) : std::wstring();
}

std::wstring SystemTempFolder() {
  wchar_t value[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, value);
  std::wstring folder = n > 0 && n <= MAX_PATH ? std::wstring(value) : std::wstring();
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();  // "C:\" keeps its backslash
  return folder;
}

bool SameFolder(std::wstring a, std::wstring b) {
  while (!a.empty() && a.back() == L'\\') a.pop_back();
  while (!b.empty() && b.back() == L'\\') b.pop_back();
  return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}
}  // namespace

std::string TempFolder() {
  if (g_chosenTempFolder) return *g_chosenTempFolder;
  // Windows may report the length in characters rather than bytes: the value ends at its terminator.
  std::vector<char> value(32768, '\0');
  DWORD n = GetEnvironmentVariableA("temp", value.data(), static_cast<DWORD>(value.size()));
  if (n == 0 || n >= value.size()) return std::string();
  const std::string ansi(value.data());
  const std::wstring wide = TempVariable();
  if (WideFromAnsi(ansi) == wide) return ansi;
  return AnsiPath(wide).value_or(ansi);
}

std::string PayloadDirectoryPath() { return TempFolder() + "\\vemorada\\"; }

bool WritePayloadFile(const std::string& path, ByteSpan bytes) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) return false;
  return WriteBesideThenRename(path, bytes);
}

bool WritePayloadFileIfDifferent(const std::string& path, ByteSpan bytes) {
  return SameContents(path, bytes) || WriteBesideThenRename(path, bytes);
}

void MarkHidden(const std::string& path) { SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN); }

void DeployAudioLibrary() {
  const std::string path = ExecutableFolder() + "\\bass.dll";
  WritePayloadFile(path, LoadPayload(IDR_BASS_DLL));
  MarkHidden(path);
}

bool RefreshHiddenArchive(const std::string& path, ByteSpan archive) {
  if (SameContents(path, archive)) return false;
  WriteBesideThenRename(path, archive);
  MarkHidden(path);
  return true;
}

int CompletePayloadFolder(const std::string& folder, ByteSpan archive, PayloadCheck check) {
  const auto entries = ReadArchiveIndex(archive.data, archive.size);
  if (!entries || folder.empty()) return -1;
  std::string base = folder;
  if (!EndsWithSeparator(base, IsAnsiLeadByte)) base += '\\';
  int written = 0;
  bool failed = false;
  for (const ArchiveEntry& entry : *entries) {
    const std::string target = EntryTargetPath(base, entry.name);
    if (entry.isFolder) {
      failed |= !CreateFolderLevels(target);
      continue;
    }
    if (!NeedsRewrite(entry, Inspect(entry, target, check == PayloadCheck::ByContent))) continue;
    const auto bytes = ExtractEntry(archive, entry);
    FILETIME stamp;
    const bool stamped = EntryStamp(entry, stamp);
    if (!bytes || !CreateFolderLevels(FolderOf(target)) ||
        !WriteBesideThenRename(target, {bytes->data(), bytes->size()}, stamped ? &stamp : nullptr)) {
      failed = true;  // the other files are still worth completing
      continue;
    }
    ++written;
  }
  return failed ? -1 : written;
}

namespace {
// True for "", "\\", "X:" and "X:\\": a folder made in it sits at the root of a drive.
bool IsDriveRoot(const std::string& folder) {
  std::string rest = folder;
  if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
  return rest.empty() || rest == "\\" || rest == "/";
}

// A security descriptor that gives the current user and SYSTEM full control of a folder and what it
// will hold, and takes nothing from the folder above (SDDL "P": protected).
struct PrivateFolderSecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PrivateFolderSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    UniqueHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size ? size : 1);
    wchar_t* sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      return;
    }
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      descriptor = nullptr;
    }
  }
  ~PrivateFolderSecurity() {
    if (descriptor) LocalFree(descriptor);
  }
  PrivateFolderSecurity(const PrivateFolderSecurity&) = delete;
  PrivateFolderSecurity& operator=(const PrivateFolderSecurity&) = delete;
};

// Makes `temp`\vemorada when it is missing. At the root of a drive, where every user may write and
// what is made there inherits that, it is made for the current user alone.
bool MakePayloadFolderIn(const std::string& temp) {
  const std::string folder = temp + "\\vemorada";
  if (PathExists(folder)) return true;
  return IsDriveRoot(temp) ? MakeFolderForUserAlone(folder) : CreateFolderLevels(folder);
}

// Checks and completes the payload in `temp`. True unless something could not be written there; a
// file of the payload folder's name is left alone, as on every start.
bool DeployPayloadInto(const std::string& temp) {
  const std::string folder = temp + "\\vemorada";
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  const ByteSpan archive = LoadPayload(IDR_CLIP_ARCHIVE);
  RefreshHiddenArchive(temp + "\\vemorada.tmp", archive);
  // The banner page is checked like the rest: the folder may exist without it (made by the skin
  // step for an executable in a read-only folder, or left by a start that was cut short).
  WritePayloadFileIfDifferent(temp + "\\pelu.asp", LoadPayload(IDR_BANNER_PAGE));
  return MakePayloadFolderIn(temp) && CompletePayloadFolder(folder + "\\", archive) >= 0;
}

bool g_payloadDeployed = false;

DWORD WINAPI ContentCheckThread(void*) noexcept {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  TraceStamp("payload: content check started");
  GuardThread("payload: the content check ended by an exception", [] {
    CompletePayloadFolder(g_payloadDirectory, LoadPayload(IDR_CLIP_ARCHIVE), PayloadCheck::ByContent);
  });
  TraceStamp("payload: content check done");
  return 0;
}
}  // namespace

bool MakeFolderForUserAlone(const std::string& folder) {
  const PrivateFolderSecurity security;
  if (!security.descriptor) return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, security.descriptor, FALSE};
  return CreateDirectoryA(folder.c_str(), &attributes) != FALSE;
}

bool MakePayloadFolder() { return MakePayloadFolderIn(TempFolder()); }

void PreparePayloadDirectory() {
  const std::wstring variable = TempVariable();
  std::vector<std::wstring> candidates = {variable};
  const std::wstring system = SystemTempFolder();
  if (!system.empty() && !SameFolder(system, variable)) candidates.push_back(system);
  for (const std::wstring& folder : candidates) {
    if (!folder.empty()) CreateFolderChain(folder);
    std::optional<std::string> ansi = AnsiPath(folder);
    if (ansi && DeployPayloadInto(*ansi)) {
      g_chosenTempFolder = *ansi;
      g_payloadDirectory = PayloadDirectoryPath();
      g_payloadDeployed = true;
      return;
    }
  }
  g_payloadDirectory = PayloadDirectoryPath();
  ShowPathMessage("无法写入临时文件夹 ", variable.empty() ? system : variable, "，内置音效将无法播放！", "错误",
                  MB_OK | MB_ICONWARNING);
}

const std::string& PayloadDirectory() { return g_payloadDirectory; }

void StartPayloadContentCheck() {
  if (!g_payloadDeployed) return;
  const UniqueHandle thread(CreateThread(nullptr, 0, ContentCheckThread, nullptr, 0, nullptr));
}
