// Second baseline of the start-up figures: Marabel's own window with every control of its layout table,
// created as the program creates them (the same classes, styles, fonts and browser host), then shown and
// painted unskinned. Nothing is behind them: no settings, audio library, skin, tray icon or hotkeys. It is
// what the fixed layout costs on its own, beside the bare window.
#include <windows.h>
#include <commctrl.h>

#include "app/layout.h"
#include "app/picture_box.h"
#include "hotkeys/hotkeys.h"

namespace {
HINSTANCE g_instance = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls(window, g_instance);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  g_instance = instance;
  InitWindowModule();
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  RegisterPictureBoxClass(instance);
  WNDCLASSEXW cls = {sizeof cls};
  cls.lpfnWndProc = WindowProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = L"MarabelBenchControls";
  RegisterClassExW(&cls);
  const int width = kMainWindow.width, height = kMainWindow.height;
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"controls",
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                                (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                                width, height, nullptr, nullptr, instance, nullptr);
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
