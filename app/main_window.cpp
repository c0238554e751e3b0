// The main window procedure: control events, the tray, the menu items and the two ways out.
#include "app/main_window.h"

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>

#include "app/autostart.h"
#include "app/controls.h"
#include "app/layout.h"
#include "app/picture_box.h"
#include "app/startup.h"
#include "app/tray.h"
#include "app/wiring.h"
#include "audio/audio_warmup.h"
#include "audio/output_device.h"
#include "board/custom_slots.h"
#include "common/dpi.h"
#include "common/library_loader.h"
#include "common/text.h"
#include "common/trace.h"
#include "common/window_classes.h"
#include "common/window_proc.h"
#include "hotkeys/hotkeys.h"
#include "links/links.h"

namespace {
HWND g_mainWindow = nullptr;
HINSTANCE g_instance = nullptr;

constexpr UINT kBannerBrowserMessage = WM_APP + 0x30;
constexpr UINT kHeldHotkeysMessage = WM_APP + 0x31;
constexpr UINT kDpiChangedMessage = 0x02E0;  // WM_DPICHANGED, Windows 8.1 on
constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The window went to a monitor of another scale: it takes the rectangle the system suggests (the
// size there, near where it was) and lays its controls out again at the new DPI.
void OnDpiChanged(HWND window, int dpi, const RECT* suggested) {
  if (suggested) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    const SIZE size = OuterSizeForDpi(kMainWindow.width, kMainWindow.height, kMainStyle, 0, dpi);
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
  LayOutControls(dpi);
  ScaleHotkeyTooltips(dpi);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}
constexpr wchar_t kBannerControl[] = L"Shell.Explorer.2";

// The banner's host is created empty with the other controls and its browser is put in once the window
// is shown and painted: creating the browser loads the system's browser and network libraries, tens of
// milliseconds the first paint need not wait for. The start-up's banner step finds no browser yet and
// leaves it; the browser is pointed at the banner page here instead, once.
void CreateBannerBrowser() {
  Control* banner = FindControl(ControlRole::Banner);
  if (!banner || !banner->hwnd) return;
  using AtlAxCreateControlFn = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**);
  RequireFunctionAs<AtlAxCreateControlFn>("atl.dll", "AtlAxCreateControl")(kBannerControl, banner->hwnd, nullptr,
                                                                           nullptr);
  ShowBanner();
  TraceStamp("start: banner browser");
}

// Buttons report right-button presses and releases to the control's handlers, with Shift as the mouse
// message says it was held.
LRESULT ButtonMessage(HWND button, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  if (message == WM_RBUTTONDOWN || message == WM_RBUTTONUP) {
    if (Control* control = ControlFromWindow(button)) {
      const bool shift = (wParam & MK_SHIFT) != 0;
      const bool down = message == WM_RBUTTONDOWN;
      RaiseControlEvent(*control, down ? (shift ? ControlEvent::ShiftRightDown : ControlEvent::RightDown)
                                       : (shift ? ControlEvent::ShiftRightUp : ControlEvent::RightUp));
    }
  }
  return CallNext(next, button, message, wParam, lParam);
}
constexpr wchar_t kButtonSubclass[] = L"MarabelButtonSubclass";
using ButtonSubclass = WindowSubclass<kButtonSubclass, ButtonMessage>;

void SubclassButtons() {
  for (MainControl& control : Controls()) {
    if (control.layout->kind == ControlKind::Button && control.hwnd) ButtonSubclass::Install(control.hwnd);
  }
}

// Ends the message boxes and common dialogs of this thread. A message box has no owner, so destroying
// the main window would leave it open, and its loop would keep the process alive.
BOOL CALLBACK EndDialogWindow(HWND window, LPARAM) {
  wchar_t cls[16] = {};
  if (GetClassNameW(window, cls, 16) && lstrcmpW(cls, L"#32770") == 0) EndDialog(window, IDCANCEL);
  return TRUE;
}

// The one way down, from "退出", from closing the window and from the end of the session: the
// cleanup, then the window. Its destruction takes the owned windows (name box, hotkey dialog) with
// it, and every modal loop hands the quit message on to the one outside. During start-up (a step's
// message box is open) the window is still inside its creation: the start-up stops after that step
// and the failed creation destroys the window, so that nothing runs on a window already gone.
void QuitProgram(HWND window) {
  ShutdownCleanup();
  EnumThreadWindows(GetCurrentThreadId(), EndDialogWindow, 0);
  if (!StartupRunning()) DestroyWindow(window);
}

// A file dropped onto a custom slot is assigned to it; the first file of several counts, and a drop
// anywhere else does nothing.
void OnDropFiles(HDROP drop) {
  std::wstring file;
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  POINT at = {};
  if (length > 0 && length < 32768 && DragQueryPoint(drop, &at)) {
    file.resize(length + 1);
    file.resize(DragQueryFileW(drop, 0, &file[0], length + 1));
  }
  DragFinish(drop);
  if (file.empty() || !ClientToScreen(g_mainWindow, &at)) return;
  DropOnCustomSlot(at, file);
}

void OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  if (lParam == 0) {  // menu items
    if (LOWORD(wParam) == kMenuToggle) {
      ToggleMainWindow(window);
    } else if (LOWORD(wParam) == kMenuExit) {
      QuitProgram(window);
    } else if (!OnTrayItemCommand(LOWORD(wParam)) && !OnTrayMatchingCommand(LOWORD(wParam))) {
      OnTrayDeviceCommand(LOWORD(wParam));
    }
    return;
  }
  MainControl* control = ControlFromWindow(reinterpret_cast<HWND>(lParam));
  if (!control) return;
  if (control->layout->kind == ControlKind::Button && HIWORD(wParam) == BN_CLICKED) {
    TraceStamp("click: received");
    RaiseControlEvent(*control, ControlEvent::Click);
  } else if (control->layout->kind == ControlKind::ComboBox && HIWORD(wParam) == CBN_SELCHANGE) {
    SelectOutputDevice();
  }
}

LRESULT MainWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      g_mainWindow = window;
      TraceStamp("start: window created");
      StartAudioWarmUp();
      CreateControls(window, g_instance);
      SubclassButtons();
      WireSubsystems();
      TraceStamp("start: controls");
      DragAcceptFiles(window, TRUE);
      return StartupSequence(window) ? 0 : -1;
    case WM_COMMAND: OnCommand(window, wParam, lParam); return 0;
    case WM_HSCROLL:
      if (LOWORD(wParam) != TB_ENDTRACK && ControlFromWindow(reinterpret_cast<HWND>(lParam))) ApplyVolume();
      return 0;
    case WM_DROPFILES: OnDropFiles(reinterpret_cast<HDROP>(wParam)); return 0;
    case WM_TRAY_NOTIFY: OnTrayNotify(window, static_cast<UINT>(lParam)); return 0;
    case kDpiChangedMessage: OnDpiChanged(window, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam)); return 0;
    case kBannerBrowserMessage: CreateBannerBrowser(); return 0;
    case kHeldHotkeysMessage: ShowHeldHotkeysBalloon(); return 0;
    case kContactImagesMessage: OnContactImages(wParam, lParam); return 0;
    case WM_CLOSE: QuitProgram(window); return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (wParam) QuitProgram(window);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default:
      if (message == TaskbarCreatedMessage() && message != 0) OnTaskbarCreated();
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Shows the window as ShowWindow(SW_SHOW) does, painted in one pass over its controls. ShowWindow
// erases every child (frame and background) inside the showing and UpdateWindow then paints them in
// a second pass; under Wine each pass costs a round trip to the window server per control, for some
// fifty of them. With the erase deferred, UpdateWindow's pass erases and paints each control at once.
void ShowWithOnePaintPass(HWND window) {
  SendMessageW(window, WM_SHOWWINDOW, TRUE, 0);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_DEFERERASE);
  UpdateWindow(window);
}
}  // namespace

HWND MainWindowHandle() { return g_mainWindow; }
HINSTANCE ProgramInstance() { return g_instance; }

HWND CreateMainWindow(HINSTANCE instance) {
  g_instance = instance;
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);
  RegisterPictureBoxClass(instance);

  WNDCLASSEXW cls = {sizeof cls};
  cls.lpfnWndProc = GuardedWindowProc<MainWindowMessage>;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, L"DEFAULT_ICON");
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = window_class::kMainWindow;
  RegisterClassExW(&cls);

  // The size at the primary monitor's scale, where the window opens (at 96 DPI the layout's own).
  const SIZE size = OuterSizeForDpi(kMainWindow.width, kMainWindow.height, kMainStyle, 0, SystemDpi());
  int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  HMENU hiddenMenu = CreateTrayMenuBar();  // kept, never attached: its items form the tray menu
  (void)hiddenMenu;
  HWND window = CreateWindowExW(0, window_class::kMainWindow, WideFromGbk("Marabel 出品：Marabel 工作室").c_str(),
                                kMainStyle, x, y, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
  if (!window) return nullptr;
  if (WindowDpi(window) != SystemDpi()) OnDpiChanged(window, WindowDpi(window), nullptr);
  // Started with Windows (/tray): only the tray icon shows, unless there is none to bring the window back.
  if (!StartedForTray() || !TrayIconShown()) ShowWithOnePaintPass(window);
  PostMessageW(window, kBannerBrowserMessage, 0, 0);
  PostMessageW(window, kHeldHotkeysMessage, 0, 0);
  return window;
}

bool HandleEscape(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_ESCAPE || !g_mainWindow) return false;
  if (msg.hwnd != g_mainWindow && !IsChild(g_mainWindow, msg.hwnd)) return false;
  SendMessageW(g_mainWindow, WM_CLOSE, 0, 0);
  return true;
}
