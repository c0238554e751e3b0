// The registry of the main window's controls: one per row of the layout table, found by role or window.
#pragma once
#include <vector>

#include <windows.h>

#include "app/layout_table.h"
#include "common/control.h"

// A control together with the row it was made from; the subsystems see only its Control part.
struct MainControl : Control {
  const ControlRow* layout = nullptr;
};

// The controls in the window's control order (the layout table's order).
std::vector<MainControl>& Controls();
// The first control with `role`, in control order; null when there is none.
MainControl* FindControl(ControlRole role);
// Every control with `role`, in control order.
std::vector<Control*> ControlsWith(ControlRole role);
MainControl* ControlFromWindow(HWND hwnd);

HWND MainWindowHandle();
HINSTANCE ProgramInstance();
