// marabel-menu-reader.dll: loaded into the program by the driver to read an open popup menu, which Wine
// does not let another process read. Its one export runs there as a thread.
#include <windows.h>

#include <cwchar>
#include <string>

#include "tests/driver/menu_reader.h"

namespace {
// Appends "PATH\tID\tSTATE\tTYPE\tTEXT\n" for each item of `menu` and, after an item with a submenu,
// its items with the path extended by ".j"; stops quietly when the buffer is full.
void ListItems(HMENU menu, const std::wstring& prefix, std::wstring& out) {
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[512] = {};
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 511;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    std::wstring path = prefix + std::to_wstring(i);
    out += path + L"\t" + std::to_wstring(info.wID) + L"\t" + std::to_wstring(info.fState) + L"\t" +
           std::to_wstring(info.fType) + L"\t" + text + L"\n";
    if (info.hSubMenu) ListItems(info.hSubMenu, path + L".", out);
  }
}
}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI ReadMenuTree(void* parameter) {
  try {
    auto* block = static_cast<MenuReaderBlock*>(parameter);
    std::wstring out;
    ListItems(reinterpret_cast<HMENU>(static_cast<UINT_PTR>(block->menu)), L"", out);
    size_t n = out.size() < kMenuReaderChars - 1 ? out.size() : kMenuReaderChars - 1;
    wmemcpy(block->text, out.c_str(), n);
    block->text[n] = L'\0';
    return 1;
  } catch (...) {
    return 0;
  }
}
