// The eight custom slots: restored at start-up, played on a click, assigned on a right-button press.
#pragma once
#include "app/controls.h"

void RestoreCustomSlots();
// Plays the slot's file; a slot without an existing file does nothing and interrupts nothing.
void PlayCustomSlot(Control& slot);
// Asks for a file and a name and saves both as name N then file N; nothing changes on cancel.
void AssignCustomSlot(Control& slot);
