// The main window's layout table and the creation of its controls.
#pragma once
#include <vector>

#include "app/controls.h"

const std::vector<ControlSpec>& LayoutTable();
// Creates every control of the table on `window`, in table order, and fills Controls().
void CreateControls(HWND window, HINSTANCE instance);
