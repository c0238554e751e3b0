// GBK-aware file-name extraction and cutting for the custom slots' proposed names.
#include "board/slot_name.h"

#include "common/path_chars.h"

std::string DefaultSlotName(std::string_view path, size_t limit) {
  std::string_view name = path.substr(FileNameOffset(path, IsGbkLeadByte));
  return std::string(CutToBytes(name, limit, IsGbkLeadByte));
}
