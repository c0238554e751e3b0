// Find-first-file existence tests.
#include "common/files.h"

#include <windows.h>

bool PathMatches(const std::string& path) {
  if (path.empty()) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}
