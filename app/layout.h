// The creation of the main window's controls from the layout table.
#pragma once
#include "app/controls.h"
#include "app/layout_table.h"

// Creates every control of the table on `window`, in table order, and fills Controls().
void CreateControls(HWND window, HINSTANCE instance);
