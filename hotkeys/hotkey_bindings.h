// Binding operations on the effect buttons and the stop button, shared by start-up and the dialog.
#pragma once
#include <string>

#include "common/control.h"
#include "hotkeys/hotkeys.h"

// The windows given by AttachHotkeyControls.
const HotkeyControls& AttachedHotkeyControls();
// Plays the effect or stops the board for the button whose tag holds `id`; other ids do nothing.
void DispatchHotkey(int id);
// Registers `keyCode` with the edit control's `flags` for `button` (keyCode not 0); on success the
// old registration goes, the settings value, tag and tooltip follow. False changes nothing.
bool BindHotkey(Control& button, int keyCode, unsigned flags);
// Deletes the settings value, unregisters the live hotkey and empties the tag.
void ClearHotkey(Control& button);
// Adds the button to the program's one tooltip window, or replaces its text. `text` is GBK.
void SetButtonTooltip(const Control& button, const std::string& text);
