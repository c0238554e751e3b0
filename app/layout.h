// The creation of the main window's controls from the layout table.
#pragma once
#include "app/controls.h"
#include "app/layout_table.h"

// Creates every control of the table on `window`, in table order, at the window's DPI, and fills Controls().
void CreateControls(HWND window, HINSTANCE instance);
// Places and sizes every control again, with its font, for the window's new DPI `dpi`.
void LayOutControls(int dpi);
