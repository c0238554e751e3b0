// Start-up steps in their fixed order, the single-instance guard, and the shutdown routine.
#include "app/startup.h"

#include "audio/audio_player.h"
#include "audio/extra_devices.h"
#include "audio/output_device.h"
#include "app/autostart.h"
#include "app/tray.h"
#include "board/custom_slots.h"
#include "common/library_loader.h"
#include "common/message_box.h"
#include "common/owners.h"
#include "common/trace.h"
#include "hotkeys/hotkeys.h"
#include "links/links.h"
#include "payload/payload.h"
#include "settings/settings.h"
#include "skins/skin_selection.h"

namespace {
UniqueHandle g_instanceEvent;
bool g_startupRunning = false;
bool g_shutdownStarted = false;
}  // namespace

bool InstanceGuard() {
  // Creating and then testing the result is one step in the kernel: two starts at the same moment
  // cannot both find the name free, as they could between a separate open and create.
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "myappname"));
  if (event && GetLastError() == ERROR_ALREADY_EXISTS) return true;
  g_instanceEvent = std::move(event);
  return false;
}

namespace {
// Steps 2 to 15 in their order; each is stamped in the trace when it ends.
struct StartupStep {
  const char* label;
  void (*run)(HWND window);
};
constexpr StartupStep kSteps[] = {
    {"start: tray icon", [](HWND window) { InstallTrayIcon(window); }},
    {"start: skin index", [](HWND) { SkinIndex() = ReadSettingInt(Setting::SkinIndex); }},
    {"start: audio library", [](HWND) { DeployAudioLibrary(); }},
    {"start: skin", [](HWND) { ApplySkin(SkinIndex()); }},
    {"start: banner", [](HWND) { ShowBanner(); }},
    {"start: payload folder", [](HWND) { PreparePayloadDirectory(); }},
    {"start: contact thread", [](HWND) { StartContactImageThread(); }},
    {"start: library folder", [](HWND) { SetDllSearchDirectory(PayloadDirectory()); }},
    {"start: output device",
     [](HWND) {
       InitOutputDevice(ReadSettingInt(Setting::OutputDevice));
       if (!ShutdownStarted()) RestoreExtraDevices();  // the device's message box may have seen a quit
     }},
    {"start: volume", [](HWND) { SetVolumePosition(ReadSettingInt(Setting::Volume)); }},
    {"start: settings file", [](HWND) { EnsureSettingsFile(); }},
    {"start: hotkeys", [](HWND) { RestoreHotkeys(); }},
    {"start: custom slots", [](HWND) { RestoreCustomSlots(); }},
    {"start: autostart", [](HWND) { RefreshAutostart(); }},
};
}  // namespace

bool StartupSequence(HWND window) {
  if (InstanceGuard()) {
    ShowMessage("程序已经运行，双击桌面右下角任务栏图标显示！", "信息：", MB_OK);
    return false;
  }
  TraceStamp("start: instance guard");
  // A step's message box runs a message loop: "退出" from the tray icon or the end of the session
  // can quit the program inside it. The steps after it would then work on a window that is going.
  g_startupRunning = true;
  for (const StartupStep& step : kSteps) {
    step.run(window);
    if (g_shutdownStarted) break;
    TraceStamp(step.label);
  }
  g_startupRunning = false;
  if (g_shutdownStarted) return false;
  AwaitTrayIcon();  // the window shows with its icon in place, as if it had been added in step 2
  return true;
}

bool StartupRunning() { return g_startupRunning; }
bool ShutdownStarted() { return g_shutdownStarted; }

void ShutdownCleanup() {
  if (g_shutdownStarted) return;
  g_shutdownStarted = true;
  g_instanceEvent.Reset();
  RemoveTrayIcon();
  ReleaseHotkeys();
  Player().FreeStream(CurrentStream);
  Player().Free();
}
