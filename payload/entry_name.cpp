// Entry-name checks and target paths for unpacking the clip archive.
#include "payload/entry_name.h"

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    start = end + 1;
  }
  return true;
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
