// The clip archive's unpacking with minizip's unzip interface and the Win32 file functions.
#include "payload/unpack.h"

#include <windows.h>

#include <minizip/unzip.h>

#include <vector>

#include "common/files.h"
#include "common/owners.h"
#include "common/path_chars.h"
#include "payload/entry_name.h"

namespace {
// Unpacks a ZIP file from disk into a folder, entry by entry, through minizip. UnpackArchive makes
// the folder, checks the signature and walks the archive; the unzip handle's current entry is the
// shared state. WriteEntry reads whichever entry that is, so the handle moves on only after the
// entry is written. The first failure ends the run, and files finished before it stay.
bool HasZipSignature(const std::string& path) {
  const UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  unsigned char head[32] = {};
  DWORD got = 0;
  ReadFile(file.Get(), head, sizeof head, &got, nullptr);
  return got >= 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
}

// Closes the archive on every return once it is open.
struct ZipCloser {
  unzFile zip;
  ~ZipCloser() { unzClose(zip); }
};

// The entry holds local time while SetFileTime takes UTC; if a conversion fails, the file keeps
// the time of its writing.
void SetTimesFromEntry(HANDLE file, const unz_file_info& info) {
  FILETIME local, utc;
  if (DosDateTimeToFileTime(HIWORD(info.dosDate), LOWORD(info.dosDate), &local) &&
      LocalFileTimeToFileTime(&local, &utc)) {
    SetFileTime(file, &utc, &utc, &utc);
  }
}

bool WriteEntry(unzFile zip, const std::string& target, const unz_file_info& info) {
  // CREATE_ALWAYS can fail on an existing hidden or read-only file, so those attributes are
  // cleared first.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  DWORD attributes = info.external_fa & 0xFF ? info.external_fa & 0xFF : FILE_ATTRIBUTE_NORMAL;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  UniqueFile file(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
  if (!file) {
    unzCloseCurrentFile(zip);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    int got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got == 0) break;
    DWORD written = 0;
    if (got < 0 || !WriteFile(file.Get(), buffer.data(), static_cast<DWORD>(got), &written, nullptr) ||
        written != static_cast<DWORD>(got)) {
      ok = false;
      break;
    }
  }
  // Closing the entry checks its CRC.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  // Stamped after the last write, which would otherwise change the time again.
  if (ok) SetTimesFromEntry(file.Get(), info);
  // The file was opened without sharing, so it must be closed before it can be deleted.
  file.Reset();
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!ok) DeleteFileA(target.c_str());  // a half-written or corrupt clip is worse than none
  return ok;
}
}  // namespace

bool CreateFolderLevels(const std::string& path) {
  for (const std::string& level : FolderLevels(path, IsAnsiLeadByte)) {
    if (!PathExists(level) && !CreateDirectoryA(level.c_str(), nullptr)) return false;
  }
  return true;
}

bool UnpackArchive(const std::string& archivePath, const std::string& folder,
                   const std::function<void(int)>& progress) {
  if (archivePath.empty() || folder.empty() || !PathExists(archivePath)) return false;
  if (!CreateFolderLevels(folder)) return false;
  // An empty archive starts with its end record, not a local header, so it is refused here, after
  // the folder was made.
  if (!HasZipSignature(archivePath)) return false;
  unzFile zip = unzOpen64(archivePath.c_str());
  if (!zip) return false;
  ZipCloser closer{zip};
  unz_global_info global;
  if (unzGetGlobalInfo(zip, &global) != UNZ_OK) return false;
  std::string base = folder;
  if (!EndsWithSeparator(base, IsAnsiLeadByte)) base += '\\';

  size_t total = global.number_entry;
  int status = unzGoToFirstFile(zip);
  for (size_t done = 0; done < total; ++done) {
    // The status of the previous move is checked only when another entry is due, so reaching the
    // end of the list after the last one is no failure.
    if (status != UNZ_OK) return false;
    unz_file_info info;
    char name[1024] = {};
    // minizip does not terminate a name that fills the buffer; the zeroed last byte does.
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (!IsSafeEntryName(name)) return false;
    std::string target = EntryTargetPath(base, name);
    std::string entryName = name;
    bool isFolder = EndsWithSeparator(entryName, IsGbkLeadByte);
    if (isFolder ? !CreateFolderLevels(target) : !WriteEntry(zip, target, info)) return false;
    if (progress) progress(ProgressPercent(done + 1, total));
    status = unzGoToNextFile(zip);
  }
  if (progress) progress(100);
  return true;
}
