// A control's caption, routing and event dispatch.
#include "common/control.h"

#include "common/text.h"

std::string Caption(const Control& control) {
  int length = GetWindowTextLengthW(control.hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(control.hwnd, text.data(), length + 1);
  // Cut to what was really copied, which drops the terminator's place and gives an empty caption
  // when the call fails.
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return GbkFromWide(text);
}

void SetCaption(Control& control, const std::string& caption) {
  SetWindowTextW(control.hwnd, WideFromGbk(caption).c_str());
}

void RouteEvents(Control& from, Control& to) { from.route = &to; }

void RaiseControlEvent(Control& source, ControlEvent event) {
  // Follows one link only: the route of the target itself is not looked at.
  Control& target = source.route ? *source.route : source;
  const ControlHandlers& h = target.handlers;
  // One Shift handler is enough to take both events from the plain pair. With only shiftRightDown
  // set, ShiftRightUp runs nothing instead of falling back to rightUp.
  const bool shiftHandled = h.shiftRightDown || h.shiftRightUp;
  ControlHandler handler = nullptr;
  switch (event) {
    case ControlEvent::Click: handler = h.click; break;
    case ControlEvent::RightDown: handler = h.rightDown; break;
    case ControlEvent::RightUp: handler = h.rightUp; break;
    case ControlEvent::ShiftRightDown: handler = shiftHandled ? h.shiftRightDown : h.rightDown; break;
    case ControlEvent::ShiftRightUp: handler = shiftHandled ? h.shiftRightUp : h.rightUp; break;
  }
  // The handler gets the control the event happened on, not the one that owns the handler.
  if (handler) handler(source);
}
