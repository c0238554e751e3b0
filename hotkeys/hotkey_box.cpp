// The hotkey edit control wrapper: creation, reading and setting the combination.
#include "hotkeys/hotkey_box.h"

#include <commctrl.h>

#include "common/library_loader.h"

// Wraps the system hotkey control: the constructor makes the window class available before Create
// needs it, and a change reported by the control reaches the callback through its parent's
// reflected command.
HotkeyBox::HotkeyBox() {
  using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  // dwSize 8 is the whole structure: both fields.
  const INITCOMMONCONTROLSEX init = {8, ICC_HOTKEY_CLASS};
  RequireFunctionAs<InitCommonControlsExFn>("comctl32.dll", "InitCommonControlsEx")(&init);
}

bool HotkeyBox::Create(HWND parent, DWORD style, int x, int y, int width, int height, DWORD exStyle) {
  return CreateControl(HOTKEY_CLASSW, parent, style, x, y, width, height, exStyle);
}

HotkeyData HotkeyBox::GetHotkey() const {
  if (!Window()) return {};
  // The key sits in the low byte and the flags in the high one: 0x0241 reads as key 0x41 (A) with
  // flag 2, Control.
  const auto result = static_cast<WORD>(Send(HKM_GETHOTKEY));
  return {LOBYTE(result), HIBYTE(result)};
}

void HotkeyBox::SetHotkey(const HotkeyData& data) const {
  if (Window()) Send(HKM_SETHOTKEY, MAKEWORD(data.keyCode, data.flags));
}

LRESULT HotkeyBox::OnReflectedCommand(UINT code, WPARAM, LPARAM) {
  if (code == EN_CHANGE && changed_) changed_(*this);
  return 0;
}
