// Start-up steps in their fixed order, the single-instance guard, and the shutdown routine.
#include "app/startup.h"

#include "audio/audio_player.h"
#include "audio/output_device.h"
#include "app/tray.h"
#include "board/custom_slots.h"
#include "common/library_loader.h"
#include "common/message_box.h"
#include "hotkeys/hotkeys.h"
#include "links/links.h"
#include "payload/payload.h"
#include "settings/settings.h"
#include "skins/skin_selection.h"

namespace {
HANDLE g_instanceEvent = nullptr;
}

bool InstanceGuard() {
  HANDLE existing = OpenEventA(EVENT_ALL_ACCESS, FALSE, "myappname");
  if (existing) return true;  // the handle is deliberately kept until the process ends
  g_instanceEvent = CreateEventA(nullptr, FALSE, FALSE, "myappname");
  return false;
}

bool StartupSequence(HWND window) {
  if (InstanceGuard()) {
    ShowMessage("程序已经运行，双击桌面右下角任务栏图标显示！", "信息：", MB_OK);
    return false;
  }
  InstallTrayIcon(window);
  SkinIndex() = ReadSettingInt("pifu", "pifu", "28");
  DeployAudioLibrary();
  ApplySkin(SkinIndex());
  ShowBanner();
  PreparePayloadDirectory();
  StartContactImageThread();
  SetDllSearchDirectory(PayloadDirectory());
  InitOutputDevice(ReadSettingInt("music", "passage", "0"));
  SetVolumePosition(ReadSettingInt("music", "volume", "100"));
  EnsureSettingsFile();
  RestoreHotkeys();
  RestoreCustomSlots();
  return true;
}

void ShutdownCleanup() {
  CloseHandle(g_instanceEvent);
  g_instanceEvent = nullptr;
  RemoveTrayIcon();
  ReleaseHotkeys();
  Player().FreeStream(CurrentStream);
  Player().Free();
}
