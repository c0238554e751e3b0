// Baselines for the start-up and idle benchmarks, one program built twice:
// - empty_window: the smallest Win32 program that shows a window of the main window's size, centred, and
//   idles in its message loop until it is closed;
// - controls_window (MARABEL_BENCH_LAYOUT): the same window with every control of the layout table,
//   created as the program creates them (the same classes, styles, fonts and browser host) and painted
//   unskinned, with nothing behind them: no settings, audio library, skin, tray icon or hotkeys. It is
//   what the fixed layout costs on its own.
#include <windows.h>

#include "app/layout_table.h"
#ifdef MARABEL_BENCH_LAYOUT
#include <commctrl.h>

#include "app/layout.h"
#include "app/picture_box.h"
#include "hotkeys/hotkeys.h"
#endif

namespace {
#ifdef MARABEL_BENCH_LAYOUT
constexpr wchar_t kClassName[] = L"MarabelBenchControls";
constexpr DWORD kExtraStyle = WS_CLIPCHILDREN;
#else
constexpr wchar_t kClassName[] = L"MarabelBenchEmpty";
constexpr DWORD kExtraStyle = 0;
#endif

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
#ifdef MARABEL_BENCH_LAYOUT
  if (message == WM_CREATE) {
    CreateControls(window, reinterpret_cast<CREATESTRUCTW*>(lParam)->hInstance);
    return 0;
  }
#endif
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
#ifdef MARABEL_BENCH_LAYOUT
  InitWindowModule();
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  RegisterPictureBoxClass(instance);
#endif
  WNDCLASSEXW cls = {sizeof cls};
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kClassName;
  RegisterClassExW(&cls);
  const int width = kMainWindow.width, height = kMainWindow.height;  // Marabel's own size
  HWND window = CreateWindowExW(
      0, cls.lpszClassName, L"empty", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | kExtraStyle,
      (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr,
      nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
