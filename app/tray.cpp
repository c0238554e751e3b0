// The tray icon made from the embedded icon image, its menu (the two items of "快捷键", then the monitor and
// microphone submenus, "开机启动", "音量均衡" and "关于 Marabel"), and hiding/showing the window.
#include "app/tray.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "app/about.h"
#include "app/autostart.h"
#include "audio/extra_devices.h"
#include "board/custom_slots.h"
#include "common/owners.h"
#include "common/text.h"
#include "common/thread_guard.h"
#include "hotkeys/hotkeys.h"
#include "payload/resources.h"

namespace {
UniqueIcon g_trayIcon;
HWND g_trayOwner = nullptr;
volatile LONG g_iconShown = 0;  // set by the thread that adds the icon

// The first image of an .ico file in memory, at its own size.
HICON IconFromIcoFile(ByteSpan ico) {
  if (ico.size < 6 + 16) return nullptr;
  const unsigned char* p = ico.data;
  auto u16 = [&](size_t at) { return static_cast<unsigned>(p[at] | p[at + 1] << 8); };
  auto u32 = [&](size_t at) { return static_cast<unsigned>(u16(at) | u16(at + 2) << 16); };
  if (u16(0) != 0 || u16(2) != 1 || u16(4) < 1) return nullptr;
  int width = p[6] ? p[6] : 256, height = p[7] ? p[7] : 256;
  unsigned bytes = u32(6 + 8), offset = u32(6 + 12);
  if (offset > ico.size || bytes > ico.size - offset) return nullptr;
  return CreateIconFromResourceEx(const_cast<PBYTE>(p + offset), bytes, TRUE, 0x00030000, width, height,
                                  LR_DEFAULTCOLOR);
}

void FillTip(NOTIFYICONDATAA& data) {
  const char tip[] = "Tesserin";
  std::strncpy(data.szTip, tip, 62);
}

struct DeviceSubmenu {
  const char* caption;
  ExtraDevice kind;
  UINT base;
};
constexpr DeviceSubmenu kDeviceSubmenus[] = {
    {"监听设备", ExtraDevice::Monitor, kMenuMonitorBase},
    {"麦克风混入", ExtraDevice::Mic, kMenuMicBase},
};

// "关闭", then the enabled devices of the kind by name (ANSI from the library); the current choice is checked.
void AppendDeviceSubmenu(HMENU menu, const DeviceSubmenu& submenu) {
  HMENU items = CreatePopupMenu();
  unsigned current = CurrentExtraDevice(submenu.kind);
  auto checked = [&](unsigned number) { return static_cast<UINT>(current == number ? MF_CHECKED : MF_UNCHECKED); };
  AppendMenuW(items, MF_STRING | checked(0), submenu.base, WideFromGbk("关闭").c_str());
  for (const NamedDevice& device : ListExtraDevices(submenu.kind)) {
    if (device.number >= kMenuDeviceSpan) break;
    AppendMenuW(items, MF_STRING | checked(device.number), submenu.base + device.number,
                WideFromAnsi(device.name).c_str());
  }
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(items), WideFromGbk(submenu.caption).c_str());
}

void AddIcon(HWND window) {
  NOTIFYICONDATAA data = {};
  data.cbSize = 88;  // the original, smallest form of the structure
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  data.hIcon = g_trayIcon.Get();
  FillTip(data);
  if (Shell_NotifyIconA(NIM_ADD, &data)) InterlockedExchange(&g_iconShown, 1);
}
}  // namespace

HMENU CreateTrayMenuBar() {
  HMENU bar = CreateMenu();
  HMENU items = CreatePopupMenu();
  AppendMenuW(items, MF_STRING, kMenuToggle, WideFromGbk("隐藏\\显示").c_str());
  AppendMenuW(items, MF_STRING, kMenuExit, WideFromGbk("退出").c_str());
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(items), WideFromGbk("快捷键").c_str());
  return bar;
}

namespace {
// The shell adds the icon in its own process and answers only then: the add runs on a thread of its
// own while start-up goes on, and everything that touches the icon afterwards waits for it first.
UniqueHandle g_addThread;

DWORD WINAPI AddIconThread(void* window) noexcept {
  GuardThread("tray: the icon thread ended by an exception", [&] { AddIcon(static_cast<HWND>(window)); });
  return 0;
}
}  // namespace

void InstallTrayIcon(HWND window) {
  g_trayIcon.Reset(IconFromIcoFile(LoadPayload(IDR_TRAY_ICON)));
  if (!g_trayIcon) return;
  g_trayOwner = window;
  g_addThread.Reset(CreateThread(nullptr, 0, AddIconThread, window, 0, nullptr));
  if (!g_addThread) AddIcon(window);
}

void AwaitTrayIcon() {
  if (!g_addThread) return;
  // Messages sent to this thread's windows meanwhile are answered, so a shell that asks the icon's
  // window something while it adds the icon cannot stall both.
  const HANDLE thread = g_addThread.Get();
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  g_addThread.Reset();
}

bool TrayIconShown() {
  AwaitTrayIcon();
  return InterlockedCompareExchange(&g_iconShown, 0, 0) != 0;
}

UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// A new shell starts with an empty notification area: a hidden window would have no way back.
void OnTaskbarCreated() {
  AwaitTrayIcon();
  if (g_trayIcon && g_trayOwner) AddIcon(g_trayOwner);
}

void RemoveTrayIcon() {
  AwaitTrayIcon();
  if (!g_trayIcon) return;
  NOTIFYICONDATAA data = {};
  data.cbSize = 88;
  data.hWnd = g_trayOwner;
  data.uID = kTrayIconId;
  Shell_NotifyIconA(NIM_DELETE, &data);
  InterlockedExchange(&g_iconShown, 0);
  g_trayIcon.Reset();
  g_trayOwner = nullptr;
}

void ToggleMainWindow(HWND window) {
  ShowWindow(window, IsWindowVisible(window) ? SW_HIDE : SW_SHOW);
  if (IsWindowVisible(window)) {
    ShowWindow(window, SW_SHOWNORMAL);
    RetryHeldHotkeys();  // the user may have closed the program that held them
  }
}

void ShowHeldHotkeysBalloon() {
  AwaitTrayIcon();
  if (!g_trayIcon || !g_trayOwner) return;
  // The texts are GBK: they go through the wide form so that they read right whatever the ANSI code page.
  const std::string text = HeldHotkeysMessage(sizeof(NOTIFYICONDATAA::szInfo));
  if (text.empty()) return;
  NOTIFYICONDATAW data = {};
  data.cbSize = NOTIFYICONDATAW_V2_SIZE;  // the first form with a balloon
  data.hWnd = g_trayOwner;
  data.uID = kTrayIconId;
  data.uFlags = NIF_INFO;
  std::wcsncpy(data.szInfo, WideFromGbk(text).c_str(), sizeof data.szInfo / sizeof data.szInfo[0] - 1);
  std::wcsncpy(data.szInfoTitle, WideFromGbk("快捷键").c_str(),
               sizeof data.szInfoTitle / sizeof data.szInfoTitle[0] - 1);
  data.dwInfoFlags = NIIF_WARNING;
  data.uTimeout = 10000;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void OnTrayNotify(HWND window, UINT mouseMessage) {
  switch (mouseMessage) {
    case WM_LBUTTONDBLCLK: ToggleMainWindow(window); break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: {
      const UniqueMenu menu(CreatePopupMenu());
      AppendMenuW(menu.Get(), MF_STRING, kMenuToggle, WideFromGbk("隐藏\\显示").c_str());
      AppendMenuW(menu.Get(), MF_STRING, kMenuExit, WideFromGbk("退出").c_str());
      for (const DeviceSubmenu& submenu : kDeviceSubmenus) AppendDeviceSubmenu(menu.Get(), submenu);
      // Checked when the Run value is there now, also after something else removed or added it.
      AppendMenuW(menu.Get(), MF_STRING | (AutostartEnabled() ? MF_CHECKED : MF_UNCHECKED), kMenuAutostart,
                  WideFromGbk("开机启动").c_str());
      AppendMenuW(menu.Get(), MF_STRING | (LoudnessMatching() ? MF_CHECKED : MF_UNCHECKED), kMenuLoudnessMatching,
                  WideFromGbk("音量均衡").c_str());
      AppendMenuW(menu.Get(), MF_STRING, kMenuAbout, WideFromGbk("关于 Marabel").c_str());
      POINT cursor;
      GetCursorPos(&cursor);
      // The window must be in the foreground, or the menu does not close when the user clicks elsewhere.
      SetForegroundWindow(window);
      TrackPopupMenu(menu.Get(), TPM_RIGHTALIGN, cursor.x - 5, cursor.y - 5, 0, window, nullptr);
      PostMessageW(window, WM_NULL, 0, 0);
      break;
    }
    default: break;
  }
}

bool OnTrayDeviceCommand(UINT id) {
  for (const DeviceSubmenu& submenu : kDeviceSubmenus) {
    if (id < submenu.base || id >= submenu.base + kMenuDeviceSpan) continue;
    ChooseExtraDevice(submenu.kind, id - submenu.base);
    return true;
  }
  return false;
}

bool OnTrayItemCommand(UINT id) {
  if (id == kMenuAutostart) {
    SetAutostart(!AutostartEnabled());
    return true;
  }
  if (id == kMenuAbout) {
    ShowAboutBox();
    return true;
  }
  return false;
}

bool OnTrayMatchingCommand(UINT id) {
  if (id != kMenuLoudnessMatching) return false;
  SetLoudnessMatching(!LoudnessMatching());
  return true;
}
