// Existence tests, ANSI spellings of wide paths and folder chains.
#include "common/files.h"

#include <windows.h>

#include <vector>

namespace {
// The exact ANSI spelling, or nullopt when a character has none (no best-fit look-alikes: a path
// spelt with them names another file).
std::optional<std::string> ExactAnsi(const std::wstring& wide) {
  // WideCharToMultiByte treats a zero length as an error, so the empty text is answered before the
  // call.
  if (wide.empty()) return std::string();
  BOOL lossy = FALSE;
  // The first call only measures. The lossy flag is set when a character had to be replaced by the
  // default one, and is tested after both calls.
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, &lossy);
  if (n <= 0 || lossy) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                      &lossy);
  if (lossy) return std::nullopt;
  return out;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

bool PathExists(const std::string& path) {
  return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

std::optional<std::string> AnsiPath(const std::wstring& path) {
  if (std::optional<std::string> exact = ExactAnsi(path)) return exact;
  // Called for size, this fails when the path does not exist, so a file yet to be created has only
  // its exact spelling.
  DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> shortPath(n + 1, L'\0');
  n = GetShortPathNameW(path.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
  // On success the count excludes the terminator; a count that reaches the buffer size means the
  // path did not fit.
  if (n == 0 || n >= shortPath.size()) return std::nullopt;
  return ExactAnsi(std::wstring(shortPath.data(), n));
}

bool CreateFolderChain(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  // Visits each prefix that ends before a separator, then the whole path, so parents come first.
  // "C:\a\b" gives "C:", skipped as a root, then "C:\a" and "C:\a\b".
  for (size_t at = 0; at <= end; ++at) {
    if (at < end && !IsSeparator(path[at])) continue;
    std::wstring level = path.substr(0, at);
    bool isRoot = level.empty() || IsSeparator(level.back()) || (level.size() == 2 && level[1] == L':');
    // An existing file passes here as well as a folder; creating a level beneath it then fails and
    // returns false.
    if (isRoot || GetFileAttributesW(level.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryW(level.c_str(), nullptr)) return false;
  }
  return true;
}
