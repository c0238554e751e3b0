// The main window's controls, created from the layout table.
#include "app/layout.h"

#include <commctrl.h>

#include <string>

#include "app/picture_box.h"
#include "common/dpi.h"
#include "common/text.h"
#include "common/window_proc.h"

namespace {
using K = ControlKind;
using F = ControlFont;

struct WindowClassOf {
  const wchar_t* className;
  DWORD style;
};

WindowClassOf ClassOf(ControlKind kind) {
  switch (kind) {
    case K::Browser: return {L"AtlAxWin", WS_CLIPCHILDREN};
    case K::Label: return {L"Static", SS_LEFTNOWORDWRAP};
    case K::ComboBox: return {L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP};
    case K::Button: return {L"Button", BS_PUSHBUTTON | WS_TABSTOP};
    case K::Trackbar: return {TRACKBAR_CLASSW, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP};
    case K::GroupBox: return {L"Button", BS_GROUPBOX};
    case K::PictureBox: return {kPictureBoxClass, 0};
  }
  return {L"Static", 0};
}

// A group box paints only its frame and caption; under a parent with WS_CLIPCHILDREN nothing else paints
// its inside, so it fills its background with the parent's colour for static controls.
LRESULT GroupBoxMessage(HWND box, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC next) {
  if (message != WM_ERASEBKGND) return CallNext(next, box, message, wParam, lParam);
  HDC dc = reinterpret_cast<HDC>(wParam);
  HBRUSH brush =
      reinterpret_cast<HBRUSH>(SendMessageW(GetParent(box), WM_CTLCOLORSTATIC, wParam, reinterpret_cast<LPARAM>(box)));
  RECT client;
  GetClientRect(box, &client);
  FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  return 1;
}
constexpr wchar_t kGroupBoxSubclass[] = L"MarabelGroupBoxSubclass";
using GroupBoxSubclass = WindowSubclass<kGroupBoxSubclass, GroupBoxMessage>;

HFONT FontFor(ControlFont font, int dpi) {
  switch (font) {
    case F::SongBold: return FontForDpi(L"宋体", -12, FW_BOLD, GB2312_CHARSET, dpi);
    case F::Song: return FontForDpi(L"宋体", -12, FW_NORMAL, GB2312_CHARSET, dpi);
    case F::Default: break;
  }
  return GuiFontForDpi(dpi);
}

// The control's rectangle in the window's client area at `dpi`: every edge of the 96-DPI layout scaled.
RECT PlaceAt(const ControlRow& entry, int dpi) {
  const ClientPoint place = ClientPlace(entry);
  const int height = entry.kind == K::ComboBox ? entry.height + 180 : entry.height;  // the list drops 180 pixels
  const int x = ScaleForDpi(place.x, dpi), y = ScaleForDpi(place.y, dpi);
  return {x, y, x + ScaleForDpi(entry.width, dpi), y + ScaleForDpi(height, dpi)};
}
}  // namespace

void CreateControls(HWND window, HINSTANCE instance) {
  auto& controls = Controls();
  const auto& table = LayoutTable();
  const int dpi = WindowDpi(window);
  controls.clear();
  controls.reserve(table.size());
  for (const ControlRow& entry : table) {
    const RECT place = PlaceAt(entry, dpi);
    WindowClassOf cls = ClassOf(entry.kind);
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | cls.style | (entry.visible ? WS_VISIBLE : 0);
    if (entry.kind == K::Label && entry.height >= 30) style = (style & ~SS_LEFTNOWORDWRAP) | SS_LEFT;  // wraps
    // The browser's host starts empty; the main window puts the browser in once it is shown.
    std::wstring text = entry.kind == K::Browser ? std::wstring() : WideFromGbk(entry.caption);
    MainControl control;
    control.layout = &entry;
    control.number = ControlNumber(entry);
    control.hwnd =
        CreateWindowExW(0, cls.className, text.c_str(), style, place.left, place.top, place.right - place.left,
                        place.bottom - place.top, window, nullptr, instance, nullptr);
    if (control.hwnd) SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(entry.font, dpi)), FALSE);
    controls.push_back(std::move(control));
  }
  for (MainControl& control : controls) {
    control.route = &control;
    // Group boxes go below the controls they frame: a child window created earlier stays above those
    // created after it, and a box above its buttons would paint over them.
    if (control.hwnd && control.layout->kind == K::GroupBox) {
      SetWindowPos(control.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      GroupBoxSubclass::Install(control.hwnd);
    }
  }
  if (Control* slider = FindControl(ControlRole::VolumeSlider)) {
    SendMessageW(slider->hwnd, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
  }
}

void LayOutControls(int dpi) {
  for (MainControl& control : Controls()) {
    if (!control.hwnd) continue;
    const RECT place = PlaceAt(*control.layout, dpi);
    SetWindowPos(control.hwnd, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(control.layout->font, dpi)), TRUE);
  }
}
