// Program entry and exit of the hotkey subsystem: its objects, maps and the window module.
#include "hotkeys/hotkey_objects.h"

#include <memory>

#include "common/library_loader.h"
#include "hotkeys/hotkeys.h"

namespace {
std::unique_ptr<HotkeyData> g_lastData;
std::unique_ptr<HotkeyBox> g_box;
}  // namespace

HotkeyBox& ProgramHotkeyBox() { return *g_box; }
HotkeyData& LastHotkeyData() { return *g_lastData; }

void CreateHotkeyObjects() {
  g_lastData = std::make_unique<HotkeyData>();
  g_box = std::make_unique<HotkeyBox>();
  CreateWindowMaps();
}

void DestroyHotkeyObjects() {
  g_lastData.reset();
  g_box.reset();
  DestroyWindowMaps();
}

void InitWindowModule() {
  InitWindowModuleState();
  RequireFunctionAs<BOOL(WINAPI*)()>("atl.dll", "AtlAxWinInit")();
}
