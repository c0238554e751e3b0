// Start-up routing of the effect buttons until the hotkey subsystem lands.
#include "hotkeys/hotkeys.h"

#include <windows.h>

// Gives the hotkey functions empty bodies, prepares ATL's control host at start-up and routes the
// other effect buttons' events to the first.
void CreateHotkeyObjects() {}
void DestroyHotkeyObjects() {}

void InitWindowModule() {
  using AtlAxWinInitFn = BOOL(WINAPI*)();
  // The library stays loaded, because the window classes that AtlAxWinInit registers have their
  // code in it.
  if (HMODULE atl = LoadLibraryA("atl.dll")) {
    if (auto init = reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")))) init();
  }
}

void RestoreHotkeys() {
  Control* first = FindControl(names::kFirstEffect);
  for (Control& button : Controls()) {
    if (button.spec->kind == ControlKind::Button && NameStartsWith(button, names::kEffectPrefix) && &button != first) {
      RouteEvents(button, *first);
    }
  }
}

void ReleaseHotkeys() {}
bool OpenHotkeyDialog(Control&) { return false; }
