// The registry of the main window's controls: lookup by role or window.
#include "app/controls.h"

// Keeps the controls in one function-local vector that the lookups scan from the front. The
// pointers they return point into it, so clearing or growing it invalidates them.
std::vector<MainControl>& Controls() {
  static std::vector<MainControl> controls;
  return controls;
}

MainControl* FindControl(ControlRole role) {
  for (MainControl& control : Controls()) {
    if (control.layout->role == role) return &control;
  }
  return nullptr;
}

std::vector<Control*> ControlsWith(ControlRole role) {
  std::vector<Control*> found;
  for (MainControl& control : Controls()) {
    if (control.layout->role == role) found.push_back(&control);
  }
  return found;
}

MainControl* ControlFromWindow(HWND hwnd) {
  // A control whose window could not be created has a null hwnd, which a null argument would
  // otherwise match.
  if (!hwnd) return nullptr;
  for (MainControl& control : Controls()) {
    if (control.hwnd == hwnd) return &control;
  }
  return nullptr;
}
