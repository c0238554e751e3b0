// Deployment of the embedded payloads at start-up, and the check that keeps the payload folder whole.
#include "payload/payload.h"

#include <windows.h>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "common/library_loader.h"
#include "payload/archive_index.h"
#include "payload/entry_name.h"
#include "payload/unpack.h"

namespace {
std::string g_payloadDirectory;

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Writes `bytes` to `path` + ".part", optionally stamps it, then renames it over `path`: a killed start
// or a full disk leaves at most the part file, never a short file under the final name.
bool WriteBesideThenRename(const std::string& path, ByteSpan bytes, const FILETIME* stamp = nullptr) {
  const std::string part = path + ".part";
  SetFileAttributesA(part.c_str(), FILE_ATTRIBUTE_NORMAL);
  {
    FileHandle file(CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file.ok()) return false;
    size_t done = 0;
    while (done < bytes.size) {
      const DWORD chunk = static_cast<DWORD>(bytes.size - done < (1u << 20) ? bytes.size - done : (1u << 20));
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data + done, chunk, &written, nullptr) || written != chunk) {
        file.Close();
        DeleteFileA(part.c_str());
        return false;
      }
      done += written;
    }
    if (stamp) SetFileTime(file.get(), stamp, stamp, stamp);
  }
  // A read-only or hidden file of that name is replaced as well.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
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
  FileHandle file(OpenForReading(path));
  if (!file.ok()) return false;
  std::vector<unsigned char> buffer(1 << 18);
  size_t done = 0;
  while (done < bytes.size) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) return false;
    if (got > bytes.size - done || memcmp(buffer.data(), bytes.data + done, got) != 0) return false;
    done += got;
  }
  return true;
}

std::optional<std::uint32_t> FileCrc(const std::string& path) {
  FileHandle file(OpenForReading(path));
  if (!file.ok()) return std::nullopt;
  std::vector<unsigned char> buffer(1 << 16);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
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

UnpackedFile Inspect(const ArchiveEntry& entry, const std::string& path) {
  UnpackedFile file;
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info)) return file;
  file.exists = true;
  file.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  file.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  FILETIME stamp;
  if (EntryStamp(entry, stamp)) file.stampDifference = Seconds(info.ftLastWriteTime) - Seconds(stamp);
  if (!file.isFolder && file.size == entry.size && NeedsChecksum(entry)) file.crc = FileCrc(path);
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
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
}  // namespace

std::string TempFolder() {
  char value[32768];
  DWORD n = GetEnvironmentVariableA("temp", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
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

int CompletePayloadFolder(const std::string& folder, ByteSpan archive) {
  const auto entries = ReadArchiveIndex(archive.data, archive.size);
  if (!entries || folder.empty()) return -1;
  std::string base = folder;
  if (base.back() != '\\') base += '\\';
  int written = 0;
  bool failed = false;
  for (const ArchiveEntry& entry : *entries) {
    const std::string target = EntryTargetPath(base, entry.name);
    if (entry.isFolder) {
      failed |= !CreateFolderLevels(target);
      continue;
    }
    if (!NeedsRewrite(entry, Inspect(entry, target))) continue;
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

void PreparePayloadDirectory() {
  const std::string temp = TempFolder();
  g_payloadDirectory = PayloadDirectoryPath();
  const std::string folder = temp + "\\vemorada";
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // A file of that name cannot become the folder; the buttons then find no clips.
  if (exists && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  const ByteSpan archive = LoadPayload(IDR_CLIP_ARCHIVE);
  RefreshHiddenArchive(temp + "\\vemorada.tmp", archive);
  if (!exists) WritePayloadFile(temp + "\\pelu.asp", LoadPayload(IDR_BANNER_PAGE));
  CompletePayloadFolder(g_payloadDirectory, archive);
}

const std::string& PayloadDirectory() { return g_payloadDirectory; }
