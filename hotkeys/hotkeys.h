// What the rest of the program uses of the hotkey subsystem.
#pragma once
#include <string>
#include <vector>

#include "common/control.h"

// Program entry: the last HotkeyData, the HotkeyBox and the four window maps, in that order.
void CreateHotkeyObjects();
// The ExitProcedure's part: HotkeyData, HotkeyBox, then the maps in the order they were made.
void DestroyHotkeyObjects();
// The window-wrapper module: module instance, ControlIdCounter 500, AtlAxWinInit.
void InitWindowModule();

// What a hotkey does: play the effect of a button, stop the board, or play a custom slot as its click
// does. Given once, before RestoreHotkeys.
struct HotkeyActions {
  void (*play)(Control& button) = nullptr;
  void (*stop)() = nullptr;
  void (*playSlot)(Control& slot) = nullptr;
};
void SetHotkeyActions(const HotkeyActions& actions);

// The windows the hotkeys work with. Given once, before RestoreHotkeys; the controls outlive the hotkeys.
struct HotkeyControls {
  HWND window = nullptr;          // owns the registrations and the hotkey dialog
  HINSTANCE instance = nullptr;   // the program's, for the dialog's class and the tooltips
  HWND relayLabel = nullptr;      // the hidden label that receives the relayed hotkeys
  std::vector<Control*> effects;  // the effect buttons in control order
  Control* stop = nullptr;        // the stop button
  std::vector<Control*> slots;    // the custom slots; their tags hold their files, the hotkeys keep theirs
};
void AttachHotkeyControls(HotkeyControls controls);

// Start-up: registers the saved hotkeys (effect buttons, the stop button, then the custom slots) and sets
// the tooltips.
// A saved combination that another program holds keeps its value and shows as held in its tooltip.
void RestoreHotkeys();
// Shutdown: unregisters the effect buttons' and the custom slots' hotkeys (not the stop button's).
void ReleaseHotkeys();
// The saved combinations that other programs held at the last try, named for the user: the balloon's
// text (GBK, at most `limit` bytes with its terminator), empty when there are none.
std::string HeldHotkeysMessage(std::size_t limit);
// Tries the held combinations again; each one that registers gets its hotkey and its usual tooltip.
void RetryHeldHotkeys();
// The hotkey dialog for `button`; true when OK bound or cleared its hotkey.
bool OpenHotkeyDialog(Control& button);
// The buttons' tooltips take the font of the main window's new DPI.
void ScaleHotkeyTooltips(int dpi);
