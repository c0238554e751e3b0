// The notification-area icon, its menu and the show/hide operation.
#pragma once
#include <windows.h>

inline constexpr UINT WM_TRAY_NOTIFY = WM_APP + 0x64;
inline constexpr UINT kTrayIconId = 100;
inline constexpr UINT kMenuToggle = 40001;
inline constexpr UINT kMenuExit = 40002;
inline constexpr UINT kMenuLoudnessMatching = 40004;  // "音量均衡", checked while the matching is on
// "开机启动" after the device submenus, and "关于 Marabel", the last item.
inline constexpr UINT kMenuAutostart = 40010;
inline constexpr UINT kMenuAbout = 40011;
// Items of the submenus "监听设备" and "麦克风混入": the base is "关闭", base + n is device n.
inline constexpr UINT kMenuMonitorBase = 40100;
inline constexpr UINT kMenuMicBase = 40300;
inline constexpr UINT kMenuDeviceSpan = 100;

// Adds the icon on a thread of its own and returns at once; AwaitTrayIcon waits until it is added.
void InstallTrayIcon(HWND window);
void AwaitTrayIcon();
// Whether the icon is in the notification area (the shell took it): a window hidden at start needs it.
bool TrayIconShown();
// The message a restarted shell broadcasts (0 when it cannot be registered).
UINT TaskbarCreatedMessage();
// Adds the icon again after the shell restarted, unless it was removed on purpose or never made.
void OnTaskbarCreated();
void RemoveTrayIcon();
// Hides or shows the main window; showing it tries the hotkeys other programs held once more.
void ToggleMainWindow(HWND window);
// One balloon on the icon naming the saved hotkeys that other programs hold; nothing when none is held.
void ShowHeldHotkeysBalloon();
// The main window's handler of WM_TRAY_NOTIFY; `mouseMessage` is its lParam.
void OnTrayNotify(HWND window, UINT mouseMessage);
// A chosen item of the monitor or microphone submenu; false for any other menu id.
bool OnTrayDeviceCommand(UINT id);
// "音量均衡" chosen: the loudness matching of the custom slots turned off or on; false for another id.
bool OnTrayMatchingCommand(UINT id);
// "开机启动" or "关于 Marabel" chosen; false for any other menu id.
bool OnTrayItemCommand(UINT id);
// The hidden top-level menu "快捷键" whose two items form the tray menu.
HMENU CreateTrayMenuBar();
