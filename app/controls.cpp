// The registry of the main window's controls: lookup by name or window, captions, tags and routing.
#include "app/controls.h"

#include "common/text.h"

std::vector<Control>& Controls() {
  static std::vector<Control> controls;
  return controls;
}

Control* FindControl(const std::string& name) {
  for (Control& control : Controls()) {
    if (control.name == name) return &control;
  }
  return nullptr;
}

Control* ControlFromWindow(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (Control& control : Controls()) {
    if (control.hwnd == hwnd) return &control;
  }
  return nullptr;
}

bool NameStartsWith(const Control& control, const std::string& prefix) {
  return control.name.compare(0, prefix.size(), prefix) == 0;
}

std::string NameSuffix(const Control& control, const std::string& prefix) {
  return NameStartsWith(control, prefix) ? control.name.substr(prefix.size()) : std::string();
}

std::string Caption(const Control& control) {
  int length = GetWindowTextLengthW(control.hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(control.hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return GbkFromWide(text);
}

void SetCaption(Control& control, const std::string& caption) {
  SetWindowTextW(control.hwnd, WideFromGbk(caption).c_str());
}

void RouteEvents(Control& from, Control& to) { from.route = &to; }

void RaiseControlEvent(Control& source, ControlEvent event) {
  const Control& target = source.route ? *source.route : source;
  ControlHandler handler = nullptr;
  switch (event) {
    case ControlEvent::Click: handler = target.handlers.click; break;
    case ControlEvent::RightDown: handler = target.handlers.rightDown; break;
    case ControlEvent::RightUp: handler = target.handlers.rightUp; break;
  }
  if (handler) handler(source);
}
