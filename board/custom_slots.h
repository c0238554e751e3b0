// The eight custom slots: restored at start-up, played on a click, assigned on a right-button press.
#pragma once
#include <vector>

#include "common/control.h"

// The window the file dialog and the name box belong to, and the slots in control order; the first
// slot's handlers serve them all. Given once, before RestoreCustomSlots.
void AttachCustomSlots(HWND owner, std::vector<Control*> slots);
void RestoreCustomSlots();
// Plays the slot's file; a slot without an existing file does nothing and interrupts nothing.
void PlayCustomSlot(Control& slot);
// Asks for a file and a name and saves both as name N then file N; nothing changes on cancel.
void AssignCustomSlot(Control& slot);
