// The program-wide objects of the hotkey subsystem, made at program entry.
#pragma once
#include "hotkeys/hotkey_box.h"

// Both exist from CreateHotkeyObjects until DestroyHotkeyObjects; GUI thread only.
HotkeyBox& ProgramHotkeyBox();
HotkeyData& LastHotkeyData();
