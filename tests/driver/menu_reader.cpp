// marabel-menu-reader.dll: loaded into the program by the driver to read what Wine does not let another
// process read: an open popup menu, and how wide the controls' captions are in their own fonts. Its
// exports run there as threads.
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

namespace {
// Appends "HWND\tCLIENTW\tCLIENTH\tTEXTW\tTEXTH\tWRAPS\n" for each child of `window` with a caption: the
// caption measured in the control's font, on one line, or wrapped at the control's width for a label
// or button that wraps its text. A line's width ends where its last character's ink ends (a full-width
// colon's right half is blank, and a label may end on it exactly at its edge), and wrapped text ends at
// its last line's baseline (the Chinese captions have no descenders; the line's descent is blank).
BOOL CALLBACK MeasureCaption(HWND control, LPARAM out) {
  wchar_t text[512] = {};
  const int length = GetWindowTextW(control, text, 512);
  if (length <= 0) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(control, cls, 64);
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  const bool wraps = (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_LEFT) ||
                     (lstrcmpiW(cls, L"Button") == 0 && (style & BS_MULTILINE));
  RECT client = {};
  GetClientRect(control, &client);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  RECT measured = {0, 0, wraps ? client.right : 0, 0};
  DrawTextW(dc, text, length, &measured, DT_CALCRECT | DT_NOPREFIX | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
  ABC last = {};
  if (!wraps && GetCharABCWidthsW(dc, text[length - 1], text[length - 1], &last) && last.abcC > 0) {
    measured.right -= last.abcC;
  }
  TEXTMETRICW metrics = {};
  if (wraps && GetTextMetricsW(dc, &metrics)) measured.bottom -= metrics.tmDescent;
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  *reinterpret_cast<std::wstring*>(out) += std::to_wstring(reinterpret_cast<UINT_PTR>(control)) + L"\t" +
                                           std::to_wstring(client.right) + L"\t" + std::to_wstring(client.bottom) +
                                           L"\t" + std::to_wstring(measured.right) + L"\t" +
                                           std::to_wstring(measured.bottom) + L"\t" + (wraps ? L"1" : L"0") + L"\n";
  return TRUE;
}
}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI MeasureCaptions(void* parameter) {
  try {
    auto* block = static_cast<MenuReaderBlock*>(parameter);
    std::wstring out;
    EnumChildWindows(reinterpret_cast<HWND>(static_cast<UINT_PTR>(block->menu)), MeasureCaption,
                     reinterpret_cast<LPARAM>(&out));
    size_t n = out.size() < kMenuReaderChars - 1 ? out.size() : kMenuReaderChars - 1;
    wmemcpy(block->text, out.c_str(), n);
    block->text[n] = L'\0';
    return 1;
  } catch (...) {
    return 0;
  }
}
