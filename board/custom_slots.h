// The eight custom slots: restored at start-up, played on a click, assigned on a right-button press.
#pragma once
#include <string>
#include <vector>

#include "common/control.h"

// The window the file dialog and the name box belong to, and the slots in control order. Given once,
// before RestoreCustomSlots.
void AttachCustomSlots(HWND owner, std::vector<Control*> slots);
void RestoreCustomSlots();
// Plays the slot's file; a slot without an existing file does nothing and interrupts nothing.
void PlayCustomSlot(Control& slot);
// Asks for a file; a file the audio library cannot play is refused with a message that says why. Then
// asks for a name and saves both as name N then file N; nothing changes on cancel. The file's loudness
// is then measured on a thread of its own and saved as gain N when it comes back.
void AssignCustomSlot(Control& slot);
// A file dropped at the screen point: on a custom slot it is assigned as if chosen in the dialog (true);
// anywhere else nothing happens (false).
bool DropOnCustomSlot(POINT screen, const std::wstring& file);
// Loudness matching of every slot (Setting::LoudnessMatching, on when missing): read at RestoreCustomSlots.
bool LoudnessMatching();
void SetLoudnessMatching(bool on);
