// GBK-aware file-name extraction and cutting for the custom slots' proposed names.
#include "board/slot_name.h"

namespace {
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
}

std::string DefaultSlotName(std::string_view path, size_t limit) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsLeadByte(c) && i + 1 < path.size()) {
      ++i;  // the trail byte may be 0x5C and still belongs to the character
      continue;
    }
    if (c == '\\' || c == '/') start = i + 1;
  }
  std::string_view name = path.substr(start);
  size_t end = 0;
  while (end < name.size()) {
    size_t width = IsLeadByte(static_cast<unsigned char>(name[end])) && end + 1 < name.size() ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return std::string(name.substr(0, end));
}
