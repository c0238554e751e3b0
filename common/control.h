// A control of the main window as the subsystems see it: its window, its number, a free-text tag and
// whose handlers serve its events. The app creates, names and finds them; the subsystems receive them.
#pragma once
#include <string>

#include <windows.h>

struct Control;
using ControlHandler = void (*)(Control& source);

// What a control does on each event; the routed target's handlers serve the control's events. The right
// button with Shift held runs the two Shift handlers, or the plain ones when neither is set.
struct ControlHandlers {
  ControlHandler click = nullptr;
  ControlHandler rightDown = nullptr;
  ControlHandler rightUp = nullptr;
  ControlHandler shiftRightDown = nullptr;
  ControlHandler shiftRightUp = nullptr;
};

struct Control {
  HWND hwnd = nullptr;
  int number = 0;            // effect button n or custom slot n; 0 for the others
  std::string tag;           // free text: a hotkey tag or a custom slot's file path
  Control* route = nullptr;  // whose handlers serve this control's events (itself unless routed)
  ControlHandlers handlers;
};

// Captions are GBK in the program and shown through the wide API.
std::string Caption(const Control& control);
void SetCaption(Control& control, const std::string& caption);

// From now on `from`'s events run `to`'s handlers, with `from` as the source.
void RouteEvents(Control& from, Control& to);

// Dispatch of a button event to the handlers of the control it is routed to.
enum class ControlEvent { Click, RightDown, RightUp, ShiftRightDown, ShiftRightUp };
void RaiseControlEvent(Control& source, ControlEvent event);
