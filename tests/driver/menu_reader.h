// The block the driver hands to marabel-menu-reader.dll's ReadMenuTree inside the program.
#pragma once
#include <cstdint>

inline constexpr unsigned kMenuReaderChars = 32768;

struct MenuReaderBlock {
  std::uint64_t menu;              // in: the HMENU (ReadMenuTree) or the top-level HWND (MeasureCaptions)
  wchar_t text[kMenuReaderChars];  // out: one line per item or control, tab-separated fields
};
