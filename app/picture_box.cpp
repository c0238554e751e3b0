// Picture boxes: a bitmap scaled to fit (keeping its proportions), a hand cursor, presses as clicks.
#include "app/picture_box.h"

#include <algorithm>

#include "app/controls.h"
#include "common/owners.h"
#include "common/window_proc.h"

namespace {
// Each box owns one heap-allocated bitmap holder, reached through the window's user data.
// WM_NCCREATE makes it and WM_NCDESTROY deletes it, so BitmapOf may be called only between the
// two. kSetPictureMessage swaps the bitmap and invalidates the box, and the WM_PAINT that follows
// draws it.
UniqueBitmap& BitmapOf(HWND box) {
  // The bitmap lives in the window's user data, so no table outlives the window.
  return *reinterpret_cast<UniqueBitmap*>(GetWindowLongPtrW(box, GWLP_USERDATA));
}

void Paint(HWND box) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(box, &ps);
  RECT client;
  GetClientRect(box, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HBITMAP bitmap = BitmapOf(box).Get();
  BITMAP info;
  // The size checks also keep the scale below from dividing by zero.
  if (bitmap && GetObjectW(bitmap, sizeof info, &info) && info.bmWidth > 0 && info.bmHeight > 0) {
    int w = client.right, h = client.bottom;
    // The smaller ratio makes both sides fit: a 200x100 bitmap in a 100x100 box gets 0.5, is drawn
    // 100x50 and starts at y = 25.
    double scale = std::min(static_cast<double>(w) / info.bmWidth, static_cast<double>(h) / info.bmHeight);
    int dw = static_cast<int>(info.bmWidth * scale), dh = static_cast<int>(info.bmHeight * scale);
    const MemoryDc source(CreateCompatibleDC(dc));
    // Declared after source, so it is destroyed first, while the memory DC still exists.
    const SelectedObject selected(source.Get(), bitmap);
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, (w - dw) / 2, (h - dh) / 2, dw, dh, source.Get(), 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
  }
  EndPaint(box, &ps);
}

LRESULT PictureBoxMessage(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The break leads on to DefWindowProcW, whose result lets the creation continue.
    case WM_NCCREATE: SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new UniqueBitmap())); break;
    case WM_NCDESTROY: {
      delete reinterpret_cast<UniqueBitmap*>(GetWindowLongPtrW(box, GWLP_USERDATA));
      SetWindowLongPtrW(box, GWLP_USERDATA, 0);
      break;
    }
    case kSetPictureMessage: {
      BitmapOf(box).Reset(reinterpret_cast<HBITMAP>(lParam));
      InvalidateRect(box, nullptr, TRUE);
      return 1;
    }
    case WM_PAINT: Paint(box); return 0;
    // Paint fills the whole client area itself, so reporting the background as erased avoids a
    // second fill and its flicker.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
      // The click is raised on the press, not the release; a box that is not in the registry
      // ignores it.
      if (Control* control = ControlFromWindow(box)) RaiseControlEvent(*control, ControlEvent::Click);
      return 0;
    default: break;
  }
  return DefWindowProcW(box, message, wParam, lParam);
}
}  // namespace

void RegisterPictureBoxClass(HINSTANCE instance) {
  WNDCLASSEXW cls = {sizeof cls};
  cls.lpfnWndProc = GuardedWindowProc<PictureBoxMessage>;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(nullptr, IDC_HAND);
  cls.lpszClassName = kPictureBoxClass;
  RegisterClassExW(&cls);
}
