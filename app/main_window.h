// The main window: frame, controls, and the routing of their events.
#pragma once
#include <windows.h>

// Creates the window centred on the screen; its creation runs the start-up sequence. Null when the
// program must end at once (another instance runs).
HWND CreateMainWindow(HINSTANCE instance);
// True when `msg` is an Esc press meant for the main window or one of its controls, which then closes.
bool HandleEscape(const MSG& msg);
