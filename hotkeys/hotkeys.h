// What the rest of the program uses of the hotkey subsystem.
#pragma once
#include <vector>

#include "common/control.h"

// Program entry: the last HotkeyData, the HotkeyBox and the four window maps, in that order.
void CreateHotkeyObjects();
// The ExitProcedure's part: HotkeyData, HotkeyBox, then the maps in the order they were made.
void DestroyHotkeyObjects();
// The window-wrapper module: module instance, ControlIdCounter 500, AtlAxWinInit.
void InitWindowModule();

// What a hotkey does: play the effect of a button, or stop the board. Given once, before RestoreHotkeys.
struct HotkeyActions {
  void (*play)(Control& button) = nullptr;
  void (*stop)() = nullptr;
};
void SetHotkeyActions(const HotkeyActions& actions);

// The windows the hotkeys work with. Given once, before RestoreHotkeys; the controls outlive the hotkeys.
struct HotkeyControls {
  HWND window = nullptr;           // owns the registrations and the hotkey dialog
  HINSTANCE instance = nullptr;    // the program's, for the dialog's class and the tooltips
  HWND relayLabel = nullptr;       // the hidden label that receives the relayed hotkeys
  std::vector<Control*> effects;   // the effect buttons in control order; the first one's handlers serve all
  Control* stop = nullptr;         // the stop button
};
void AttachHotkeyControls(HotkeyControls controls);

// Start-up: registers the saved hotkeys (effect buttons, then the stop button), sets the tooltips and
// routes the effect buttons' events to the shared handlers of the first effect button.
void RestoreHotkeys();
// Shutdown: unregisters the effect buttons' hotkeys (not the stop button's).
void ReleaseHotkeys();
// The hotkey dialog for `button`; true when OK bound or cleared its hotkey.
bool OpenHotkeyDialog(Control& button);
// The buttons' tooltips take the font of the main window's new DPI.
void ScaleHotkeyTooltips(int dpi);
