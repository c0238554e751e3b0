// Binding operations on the effect buttons, the stop button and the custom slots, shared by start-up and
// the dialog.
#pragma once
#include <string>

#include "common/control.h"
#include "hotkeys/hotkeys.h"

// The windows given by AttachHotkeyControls.
const HotkeyControls& AttachedHotkeyControls();
// The HotkeyTag of a button: an effect button's or the stop button's tag, a custom slot's own record
// (its tag holds its file).
const std::string& HotkeyTagOf(const Control& button);
// Plays the effect, stops the board or plays the slot whose HotkeyTag holds `id`; other ids do nothing.
void DispatchHotkey(int id);
// Registers `keyCode` with the edit control's `flags` for `button` (keyCode not 0); on success the
// old registration goes, the settings value, tag and tooltip follow. False changes nothing.
bool BindHotkey(Control& button, int keyCode, unsigned flags);
// Deletes the settings value, unregisters the live hotkey and empties the tag.
void ClearHotkey(Control& button);
// Adds the button to the program's one tooltip window, or replaces its text. `text` is GBK.
void SetButtonTooltip(const Control& button, const std::string& text);
