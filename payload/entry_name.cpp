// Entry-name checks and target paths for unpacking the clip archive.
#include "payload/entry_name.h"

#include "common/path_chars.h"

// Refuses entry names that could leave the target folder, builds the target path from a name and
// works out the unpacking percentage.
bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  for (size_t at = 0;; at = NextCharOffset(name, at, IsGbkLeadByte)) {
    if (at < name.size() && !IsSeparatorAt(name, at)) continue;
    // A whole step is compared, so "a/../b" is refused at its second step while "a..b" passes.
    if (name.substr(start, at - start) == "..") return false;
    if (at >= name.size()) return true;
    start = at + 1;
  }
}

std::string EntryTargetPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  for (char c : name) path.push_back(c == '/' ? '\\' : c);
  return path;
}

int ProgressPercent(size_t done, size_t total) {
  if (total == 0) return 100;
  return static_cast<int>(done * 100 / total);
}
