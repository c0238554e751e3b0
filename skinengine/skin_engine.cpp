// SkinH_EL.dll: draws every window of the host process in a skin handed over from memory.
//
// A thread-local CBT hook subclasses each window as it is created; windows that already exist are
// subclassed when a skin is attached. Parents answer WM_CTLCOLOR* and the trackbar's custom draw;
// push buttons, group boxes and drop-down lists paint themselves; tooltips get their colours set.
// Each window is painted on the thread that owns it, and each hooked thread has its own hook; the list
// of subclassed group boxes is shared by the windows of every thread and so has a lock of its own
// (BoxesLock), while a window's own state lives with the window.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <new>
#include <vector>

#include "common/owners.h"
#include "common/window_proc.h"
#include "skinengine/skin_format.h"

namespace {

using skin::Face;
using skin::Fill;
using skin::FillKind;

constexpr UINT_PTR kSubclassId = 0x534B4E;  // "SKN"
// comctl32 exports GetWindowSubclass by ordinal only, so the state is also kept in a window property.
constexpr const wchar_t* kStateProperty = L"SkinH_EL.State";
constexpr int kMaxHookedThreads = 32;

enum class Kind { Container, TopLevel, Button, Combo, Tooltip, Hotkey };

struct WindowState {
  Kind kind = Kind::Container;
  bool hot = false;
  UniqueBrush background;  // what children see behind them (WM_CTLCOLOR*)
  UniqueBitmap pattern;
  int patternHeight = 0;
  unsigned generation = 0;
  bool darkTitle = false;  // the window's title bar was made dark
  int depth = 0;           // SkinProc calls running for this window, nested ones included
  bool destroyed = false;  // WM_NCDESTROY came; freed when the outermost call returns
};

struct Engine {
  HINSTANCE module = nullptr;
  bool active = false;
  bool dark = false;  // the active skin is a dark one
  unsigned generation = 0;
  skin::Skin skin;
  UniqueBrush editBrush;
  UniqueBrush listBrush;
  UniqueBrush fallbackBrush;
  DWORD hookedThreads[kMaxHookedThreads] = {};
  HHOOK hooks[kMaxHookedThreads] = {};
  int hookCount = 0;
  // The subclassed group boxes. A control's backdrop is looked up among them rather than by walking
  // its siblings: under Wine every step of a GetWindow walk is a round trip to the server, and the
  // walk ran once per button paint.
  CRITICAL_SECTION boxesLock;
  std::vector<HWND> groupBoxes;
};
Engine g;

class BoxesLock {
 public:
  BoxesLock() { EnterCriticalSection(&g.boxesLock); }
  ~BoxesLock() { LeaveCriticalSection(&g.boxesLock); }
  BoxesLock(const BoxesLock&) = delete;
  BoxesLock& operator=(const BoxesLock&) = delete;
};

COLORREF Ref(skin::Rgb c) { return RGB(skin::RedOf(c), skin::GreenOf(c), skin::BlueOf(c)); }

// The scale a window is drawn at: borders, radii, insets and glyphs are given at 96 DPI and drawn at the
// window's DPI (its monitor's where the system has per-monitor DPI, else the system's).
class Scale {
 public:
  explicit Scale(HWND hwnd) : dpi_(DpiOf(hwnd)) {}
  int operator()(int value) const { return MulDiv(value, dpi_, 96); }
  int Dpi() const { return dpi_; }

 private:
  static int DpiOf(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const int dpi = hwnd && forWindow ? static_cast<int>(forWindow(hwnd)) : 0;
    if (dpi > 0) return dpi;
    const HDC screen = GetDC(nullptr);
    const int system = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return system > 0 ? system : 96;
  }
  int dpi_;
};

// A line width of one pixel at 96 DPI, at the scale (never thinner than one pixel).
int LineWidth(const Scale& scale) { return scale(1) > 0 ? scale(1) : 1; }

int SystemMetricAt(int index, const Scale& scale) {
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
  static const auto forDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  return forDpi ? forDpi(index, static_cast<UINT>(scale.Dpi())) : GetSystemMetrics(index);
}

// Draws into an off-screen bitmap and copies it to the target when it goes out of scope.
class BufferedDc {
 public:
  BufferedDc(HDC target, const RECT& rc)
      : target_(target),
        rc_(rc),
        dc_(CreateCompatibleDC(target)),
        bitmap_(CreateCompatibleBitmap(target, Width(), Height())) {
    if (dc_ && bitmap_) {
      old_ = SelectObject(dc_.Get(), bitmap_.Get());
      SetWindowOrgEx(dc_.Get(), rc.left, rc.top, nullptr);
    }
  }
  ~BufferedDc() {
    if (dc_ && bitmap_) {
      BitBlt(target_, rc_.left, rc_.top, Width(), Height(), dc_.Get(), rc_.left, rc_.top, SRCCOPY);
      SelectObject(dc_.Get(), old_);
    }
  }
  BufferedDc(const BufferedDc&) = delete;
  BufferedDc& operator=(const BufferedDc&) = delete;
  HDC get() const { return dc_ && bitmap_ ? dc_.Get() : target_; }

 private:
  int Width() const { return rc_.right - rc_.left > 0 ? rc_.right - rc_.left : 1; }
  int Height() const { return rc_.bottom - rc_.top > 0 ? rc_.bottom - rc_.top : 1; }
  HDC target_;
  RECT rc_;
  MemoryDc dc_;
  UniqueBitmap bitmap_;
  HGDIOBJ old_ = nullptr;
};

bool ClassIs(HWND hwnd, const wchar_t* name) {
  wchar_t cls[64];
  return GetClassNameW(hwnd, cls, 64) > 0 && lstrcmpiW(cls, name) == 0;
}

bool ClassStartsWith(const wchar_t* cls, const wchar_t* prefix) {
  const int n = lstrlenW(prefix);
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, cls, lstrlenW(cls) < n ? lstrlenW(cls) : n, prefix, n) ==
         CSTR_EQUAL;
}

// The hosted browser draws its own content; its windows and everything below them stay untouched.
bool InsideBrowser(HWND hwnd) {
  static const wchar_t* const kBrowserClasses[] = {L"Shell Embedding", L"Shell DocObject View",
                                                   L"Internet Explorer_Server", L"AtlAxWin"};
  for (HWND w = hwnd; w && w != GetDesktopWindow(); w = GetAncestor(w, GA_PARENT)) {
    wchar_t cls[64];
    if (GetClassNameW(w, cls, 64) == 0) continue;
    for (const wchar_t* b : kBrowserClasses)
      if (ClassStartsWith(cls, b)) return true;
  }
  return false;
}

LONG_PTR Style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }

bool IsPushButton(HWND hwnd) {
  const LONG_PTR s = Style(hwnd);
  const LONG_PTR type = s & BS_TYPEMASK;
  return (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) && !(s & (BS_BITMAP | BS_ICON));
}
bool IsGroupBox(HWND hwnd) { return ClassIs(hwnd, WC_BUTTONW) && (Style(hwnd) & BS_TYPEMASK) == BS_GROUPBOX; }
bool IsDropDownList(HWND hwnd) {
  const LONG_PTR s = Style(hwnd);
  return (s & 3) == CBS_DROPDOWNLIST && !(s & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE));
}

// Top-level windows whose background the system would paint from the class brush get the skin's
// window fill; popups that draw themselves (menus, tooltips, drop-down lists) do not.
bool PaintsOwnBackground(HWND hwnd) {
  if (Style(hwnd) & WS_CHILD) return ClassIs(hwnd, L"#32770");
  static const wchar_t* const kSelfDrawn[] = {TOOLTIPS_CLASSW, L"#32768", L"ComboLBox", L"IME", L"MSCTFIME UI"};
  for (const wchar_t* c : kSelfDrawn)
    if (ClassIs(hwnd, c)) return false;
  return ClassIs(hwnd, L"#32770") || GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND) != 0;
}

Kind Classify(HWND hwnd) {
  if (ClassIs(hwnd, WC_BUTTONW)) return Kind::Button;
  if (ClassIs(hwnd, WC_COMBOBOXW)) return Kind::Combo;
  if (ClassIs(hwnd, TOOLTIPS_CLASSW)) return Kind::Tooltip;
  if (ClassIs(hwnd, HOTKEY_CLASSW)) return Kind::Hotkey;
  if (PaintsOwnBackground(hwnd)) return Kind::TopLevel;
  return Kind::Container;
}

WindowState* StateOf(HWND hwnd);

int ClientHeight(HWND hwnd) {
  RECT rc;
  return GetClientRect(hwnd, &rc) && rc.bottom > 0 ? rc.bottom : 1;
}

// What a container shows behind its children: group boxes the group fill, the rest the window fill;
// a gradient runs over the container's whole client height.
const Fill& ContainerFill(HWND hwnd) { return IsGroupBox(hwnd) ? g.skin.group : g.skin.window; }

// Paints the part `clip` of a fill whose gradient runs from y = spanTop over spanHeight pixels.
void PaintFill(HDC dc, const RECT& clip, const Fill& fill, int spanTop, int spanHeight) {
  if (fill.kind == FillKind::Flat || spanHeight <= 1) {
    SetDCBrushColor(dc, Ref(fill.top));
    FillRect(dc, &clip, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    return;
  }
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
  TRIVERTEX v[2] = {};
  v[0].x = clip.left;
  v[0].y = spanTop;
  v[0].Red = static_cast<COLOR16>(skin::RedOf(fill.top) << 8);
  v[0].Green = static_cast<COLOR16>(skin::GreenOf(fill.top) << 8);
  v[0].Blue = static_cast<COLOR16>(skin::BlueOf(fill.top) << 8);
  v[1].x = clip.right;
  v[1].y = spanTop + spanHeight;
  v[1].Red = static_cast<COLOR16>(skin::RedOf(fill.bottom) << 8);
  v[1].Green = static_cast<COLOR16>(skin::GreenOf(fill.bottom) << 8);
  v[1].Blue = static_cast<COLOR16>(skin::BlueOf(fill.bottom) << 8);
  GRADIENT_RECT r = {0, 1};
  // gdi32's own entry, which msimg32's GradientFill forwards to: the engine imports only libraries the
  // system always knows, so none can be taken from the folder it is loaded from.
  GdiGradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
  RestoreDC(dc, saved);
}

// A control may lie over a group box that is its sibling rather than its parent (a window laid out
// flat, with the box below its controls): what shows behind it is then the box's inside.
// Of several, the one highest in the z-order.
HWND SiblingGroupBoxUnder(HWND child, HWND parent) {
  if (!child || IsGroupBox(child)) return nullptr;
  RECT rc;
  if (!GetWindowRect(child, &rc)) return nullptr;
  HWND under[8];
  int count = 0;
  {
    // None of these calls sends a message, so nothing re-enters the lock.
    BoxesLock lock;
    for (HWND s : g.groupBoxes) {
      if (s == child || GetAncestor(s, GA_PARENT) != parent || !IsWindowVisible(s) || !IsGroupBox(s)) continue;
      RECT box;
      if (count < 8 && GetWindowRect(s, &box) && rc.left >= box.left && rc.right <= box.right && rc.top >= box.top &&
          rc.bottom <= box.bottom)
        under[count++] = s;
    }
  }
  if (count <= 1) return count ? under[0] : nullptr;
  for (HWND s = GetWindow(parent, GW_CHILD); s; s = GetWindow(s, GW_HWNDNEXT))
    if (std::find(under, under + count, s) != under + count) return s;
  return nullptr;
}

// The window whose fill shows behind `child`: a sibling group box under it, or else its parent.
HWND BackdropOf(HWND child, HWND parent) {
  HWND box = SiblingGroupBoxUnder(child, parent);
  return box ? box : parent;
}

// Paints what the parent shows behind `child` at `clip` (child coordinates).
void PaintParentBackground(HWND child, HDC dc, const RECT& clip) {
  HWND parent = (Style(child) & WS_CHILD) ? GetParent(child) : nullptr;
  if (!parent) {
    PaintFill(dc, clip, g.skin.window, 0, ClientHeight(child));
    return;
  }
  HWND backdrop = BackdropOf(child, parent);
  POINT origin = {0, 0};
  MapWindowPoints(child, backdrop, &origin, 1);
  PaintFill(dc, clip, ContainerFill(backdrop), -origin.y, ClientHeight(backdrop));
}

// The brush children of `container` are painted on; a pattern brush keeps gradients continuous.
HBRUSH ContainerBrush(HWND container) {
  WindowState* st = StateOf(container);
  if (!st) return g.fallbackBrush.Get();
  const Fill& fill = ContainerFill(container);
  const int height = fill.kind == FillKind::Flat ? 1 : ClientHeight(container);
  if (st->background && st->generation == g.generation && st->patternHeight == height) return st->background.Get();
  st->background.Reset();
  st->pattern.Reset();
  if (fill.kind == FillKind::Flat) {
    st->background.Reset(CreateSolidBrush(Ref(fill.top)));
  } else {
    WindowDc screen(nullptr);
    const MemoryDc mem(CreateCompatibleDC(screen.Get()));
    st->pattern.Reset(CreateCompatibleBitmap(screen.Get(), 8, height));
    if (mem && st->pattern) {
      {
        SelectedObject sel(mem.Get(), st->pattern.Get());
        const RECT rc = {0, 0, 8, height};
        PaintFill(mem.Get(), rc, fill, 0, height);
      }
      st->background.Reset(CreatePatternBrush(st->pattern.Get()));
    }
  }
  st->generation = g.generation;
  st->patternHeight = height;
  return st->background ? st->background.Get() : g.fallbackBrush.Get();
}

// The face's border is a line of LineWidth(scale) drawn inside `rc`; a default button has a second one inside it.
void PaintFace(HDC dc, const RECT& rc, const Face& face, bool thickBorder, const Scale& scale) {
  const int d = scale(face.radius * 2);
  const UniqueGdi<HRGN> shape(CreateRoundRectRgn(rc.left, rc.top, rc.right + 1, rc.bottom + 1, d, d));
  const int saved = SaveDC(dc);
  if (shape.Get()) ExtSelectClipRgn(dc, shape.Get(), RGN_AND);
  PaintFill(dc, rc, face.fill, rc.top, rc.bottom - rc.top);
  RestoreDC(dc, saved);
  const int line = LineWidth(scale);
  const UniqueGdi<HPEN> pen(CreatePen(PS_SOLID, 1, Ref(face.border)));
  const SelectedObject p(dc, pen.Get());
  const SelectedObject b(dc, GetStockObject(NULL_BRUSH));
  const int rings = thickBorder ? 2 * line : line;
  for (int i = 0; i < rings; ++i) {
    const int r = d ? (d - 2 * i > 0 ? d - 2 * i : 0) : 0;
    RoundRect(dc, rc.left + i, rc.top + i, rc.right - i, rc.bottom - i, r, r);
  }
}

HFONT FontOf(HWND hwnd) {
  HFONT f = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

LRESULT UiState(HWND hwnd) { return SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0); }

void DrawFocus(HDC dc, RECT rc, skin::Rgb text, skin::Rgb back) {
  SetTextColor(dc, Ref(text));
  SetBkColor(dc, Ref(back));
  DrawFocusRect(dc, &rc);
}

void PaintButton(HWND hwnd, HDC target, const WindowState& st) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  BufferedDc buffer(target, rc);
  HDC dc = buffer.get();
  const LRESULT state = SendMessageW(hwnd, BM_GETSTATE, 0, 0);
  const int which = !IsWindowEnabled(hwnd) ? skin::kDisabled
                    : (state & BST_PUSHED) ? skin::kPressed
                    : st.hot               ? skin::kHot
                                           : skin::kNormal;
  const Face& face = g.skin.button[which];
  const LONG_PTR style = Style(hwnd);
  const Scale scale(hwnd);
  PaintParentBackground(hwnd, dc, rc);
  PaintFace(dc, rc, face, (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON, scale);

  wchar_t text[512];
  const int len = GetWindowTextW(hwnd, text, 512);
  RECT tr = rc;
  InflateRect(&tr, -scale(4), -scale(2));
  if (which == skin::kPressed) OffsetRect(&tr, scale(1), scale(1));
  const LRESULT ui = UiState(hwnd);
  UINT format = DT_CENTER | (ui & UISF_HIDEACCEL ? DT_HIDEPREFIX : 0);
  const SelectedObject font(dc, FontOf(hwnd));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Ref(face.text));
  if (style & BS_MULTILINE) {
    RECT calc = tr;
    DrawTextW(dc, text, len, &calc, format | DT_WORDBREAK | DT_CALCRECT);
    const int shift = ((tr.bottom - tr.top) - (calc.bottom - calc.top)) / 2;
    tr.top += shift > 0 ? shift : 0;
    DrawTextW(dc, text, len, &tr, format | DT_WORDBREAK);
  } else {
    DrawTextW(dc, text, len, &tr, format | DT_VCENTER | DT_SINGLELINE);
  }
  if (GetFocus() == hwnd && !(ui & UISF_HIDEFOCUS)) {
    RECT fr = rc;
    InflateRect(&fr, -scale(3), -scale(3));
    DrawFocus(dc, fr, face.text, face.fill.top);
  }
}

// Group box: caption on a tab over the frame line; the frame's inside carries the group fill.
void PaintGroupBox(HWND hwnd, HDC target) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // Children of the group box paint themselves; keep them out of our clip so they do not flicker.
  const int saved = SaveDC(target);
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    RECT cr;
    GetWindowRect(c, &cr);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&cr), 2);
    ExcludeClipRect(target, cr.left, cr.top, cr.right, cr.bottom);
  }
  {
    BufferedDc buffer(target, rc);
    HDC dc = buffer.get();
    const SelectedObject font(dc, FontOf(hwnd));
    wchar_t text[256];
    const int len = GetWindowTextW(hwnd, text, 256);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    const int lineHeight = tm.tmHeight;
    const Scale scale(hwnd);
    PaintParentBackground(hwnd, dc, rc);

    RECT frame = rc;
    frame.top += lineHeight / 2;
    const Face& normal = g.skin.button[skin::kNormal];
    const int d = scale((normal.radius < 8 ? normal.radius : 8) * 2);
    const UniqueGdi<HRGN> inside(CreateRoundRectRgn(frame.left, frame.top, frame.right + 1, frame.bottom + 1, d, d));
    const int inner = SaveDC(dc);
    if (inside.Get()) ExtSelectClipRgn(dc, inside.Get(), RGN_AND);
    PaintFill(dc, frame, g.skin.group, 0, rc.bottom);
    RestoreDC(dc, inner);
    const UniqueGdi<HPEN> pen(CreatePen(PS_SOLID, 1, Ref(g.skin.colours[skin::kGroupFrame])));
    {
      const SelectedObject p(dc, pen.Get());
      const SelectedObject b(dc, GetStockObject(NULL_BRUSH));
      for (int i = 0; i < LineWidth(scale); ++i) {
        const int r = d - 2 * i > 0 ? d - 2 * i : 0;
        RoundRect(dc, frame.left + i, frame.top + i, frame.right - i, frame.bottom - i, d ? r : 0, d ? r : 0);
      }
    }
    if (len > 0) {
      SIZE size = {};
      GetTextExtentPoint32W(dc, text, len, &size);
      RECT tab = {rc.left + scale(8), rc.top, rc.left + scale(8) + size.cx + scale(8), rc.top + lineHeight};
      if (tab.right > rc.right - scale(4)) tab.right = rc.right - scale(4);
      PaintFill(dc, tab, g.skin.group, 0, rc.bottom);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(
          dc, Ref(IsWindowEnabled(hwnd) ? g.skin.colours[skin::kGroupCaption] : g.skin.button[skin::kDisabled].text));
      RECT tr = tab;
      InflateRect(&tr, -scale(4), 0);
      DrawTextW(dc, text, len, &tr,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS |
                    (UiState(hwnd) & UISF_HIDEACCEL ? DT_HIDEPREFIX : 0));
    }
  }
  RestoreDC(target, saved);
}

void PaintComboFace(HWND hwnd, HDC target) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  BufferedDc buffer(target, rc);
  HDC dc = buffer.get();
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const Face& face = enabled ? g.skin.combo : g.skin.button[skin::kDisabled];
  const Scale scale(hwnd);
  PaintParentBackground(hwnd, dc, rc);
  PaintFace(dc, rc, face, false, scale);

  const int arrowWidth = SystemMetricAt(SM_CXVSCROLL, scale);
  const int cx = rc.right - arrowWidth / 2 - scale(2), cy = (rc.top + rc.bottom) / 2;
  POINT arrow[3] = {{cx - scale(4), cy - scale(2)}, {cx + scale(4), cy - scale(2)}, {cx, cy + scale(2)}};
  const skin::Rgb arrowColour = enabled ? g.skin.colours[skin::kComboArrow] : face.text;
  const UniqueGdi<HBRUSH> arrowBrush(CreateSolidBrush(Ref(arrowColour)));
  const UniqueGdi<HPEN> arrowPen(CreatePen(PS_SOLID, 1, Ref(arrowColour)));
  {
    const SelectedObject b(dc, arrowBrush.Get());
    const SelectedObject p(dc, arrowPen.Get());
    Polygon(dc, arrow, 3);
  }

  RECT tr = {rc.left + scale(5), rc.top + scale(2), rc.right - arrowWidth - scale(2), rc.bottom - scale(2)};
  const LRESULT sel = SendMessageW(hwnd, CB_GETCURSEL, 0, 0);
  wchar_t text[512] = L"";
  int len = 0;
  if (sel != CB_ERR) {
    const LRESULT n = SendMessageW(hwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (n != CB_ERR && n < 512)
      len =
          static_cast<int>(SendMessageW(hwnd, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text)));
    if (len < 0) len = 0;
  }
  const SelectedObject font(dc, FontOf(hwnd));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Ref(face.text));
  DrawTextW(dc, text, len, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  if (GetFocus() == hwnd && !SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0) && !(UiState(hwnd) & UISF_HIDEFOCUS)) {
    RECT fr = {rc.left + scale(3), rc.top + scale(3), rc.right - arrowWidth - scale(1), rc.bottom - scale(3)};
    DrawFocus(dc, fr, face.text, face.fill.top);
  }
}

// The hotkey control draws its text in fixed system colours. It draws into an off-screen picture on
// the system background (keeping its own layout and caret), which is then carried pixel by pixel
// from the system's background-to-text scale onto the skin's.
void PaintHotkey(HWND hwnd, HDC target) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  if (rc.right <= 0 || rc.bottom <= 0) return;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const COLORREF sysBack = GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  const COLORREF sysText = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  const skin::Rgb back = enabled ? g.skin.colours[skin::kEditBack] : g.skin.button[skin::kDisabled].fill.top;
  const skin::Rgb text = enabled ? g.skin.colours[skin::kEditText] : g.skin.button[skin::kDisabled].text;

  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = rc.right;
  bi.bmiHeader.biHeight = -rc.bottom;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const UniqueBitmap picture(CreateDIBSection(target, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  const MemoryDc memory(CreateCompatibleDC(target));
  HDC mem = memory.Get();
  if (!picture || !mem || !bits) return;
  {
    SelectedObject sel(mem, picture.Get());
    SetDCBrushColor(mem, sysBack);
    FillRect(mem, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    DefSubclassProc(hwnd, WM_PAINT, reinterpret_cast<WPARAM>(mem), 0);
    GdiFlush();
    const int from = GetRValue(sysBack) + GetGValue(sysBack) + GetBValue(sysBack);
    const int to = GetRValue(sysText) + GetGValue(sysText) + GetBValue(sysText);
    auto* px = static_cast<std::uint32_t*>(bits);
    for (long i = 0, n = static_cast<long>(rc.right) * rc.bottom; i < n; ++i) {
      const std::uint32_t p = px[i];
      const int sum = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
      int step = from == to ? 0 : (from - sum) * 256 / (from - to);
      step = step < 0 ? 0 : step > 256 ? 256 : step;
      px[i] = skin::Interpolate(back, text, step, 256);  // DIB pixels are 0x00RRGGBB as well
    }
    BitBlt(target, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
  }
}

void PaintTopLevel(HWND hwnd, HDC dc) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  PaintFill(dc, rc, g.skin.window, 0, rc.bottom);
}

void ApplyTooltipColours(HWND tip) {
  const COLORREF back = g.active ? Ref(g.skin.colours[skin::kTipBack]) : GetSysColor(COLOR_INFOBK);
  const COLORREF text = g.active ? Ref(g.skin.colours[skin::kTipText]) : GetSysColor(COLOR_INFOTEXT);
  SendMessageW(tip, TTM_SETTIPBKCOLOR, back, 0);
  SendMessageW(tip, TTM_SETTIPTEXTCOLOR, text, 0);
}

LRESULT TrackbarCustomDraw(NMCUSTOMDRAW* cd) {
  if (cd->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (cd->dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const skin::Rgb* c = g.skin.colours;
  const Scale scale(cd->hdr.hwndFrom);
  if (cd->dwItemSpec == TBCD_CHANNEL) {
    RECT rc = cd->rc;
    if (rc.bottom - rc.top < scale(4)) InflateRect(&rc, 0, scale(1));
    const UniqueGdi<HBRUSH> fill(CreateSolidBrush(Ref(c[skin::kTrackChannel])));
    const UniqueGdi<HPEN> pen(CreatePen(PS_SOLID, LineWidth(scale), Ref(c[skin::kTrackChannelBorder])));
    const SelectedObject b(cd->hdc, fill.Get());
    const SelectedObject p(cd->hdc, pen.Get());
    RoundRect(cd->hdc, rc.left, rc.top, rc.right, rc.bottom, scale(4), scale(4));
    return CDRF_SKIPDEFAULT;
  }
  if (cd->dwItemSpec == TBCD_THUMB) {
    const bool hot = (cd->uItemState & (CDIS_HOT | CDIS_SELECTED)) != 0;
    const bool enabled = !(cd->uItemState & CDIS_DISABLED) && IsWindowEnabled(cd->hdr.hwndFrom);
    const skin::Rgb thumb =
        !enabled ? g.skin.button[skin::kDisabled].fill.top : c[hot ? skin::kTrackThumbHot : skin::kTrackThumb];
    const UniqueGdi<HBRUSH> fill(CreateSolidBrush(Ref(thumb)));
    const UniqueGdi<HPEN> pen(CreatePen(PS_SOLID, LineWidth(scale), Ref(c[skin::kTrackThumbBorder])));
    const SelectedObject b(cd->hdc, fill.Get());
    const SelectedObject p(cd->hdc, pen.Get());
    RoundRect(cd->hdc, cd->rc.left, cd->rc.top, cd->rc.right, cd->rc.bottom, scale(5), scale(5));
    return CDRF_SKIPDEFAULT;
  }
  return CDRF_DODEFAULT;
}

// Messages after which the system button or combo box draws straight onto the screen instead of
// invalidating; the skin's picture is put back right after them.
bool ButtonRepaintsAfter(UINT msg) {
  switch (msg) {
    case BM_SETSTATE:
    case BM_SETCHECK:
    case BM_SETSTYLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
    case WM_UPDATEUISTATE:
    case WM_SETFONT: return true;
    default: return false;
  }
}
bool ComboRepaintsAfter(UINT msg) {
  switch (msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_COMMAND:
    case WM_SETTEXT:
    case WM_SETFONT:
    case CB_SETCURSEL:
    case CB_SELECTSTRING:
    case CB_RESETCONTENT:
    case CB_DELETESTRING:
    case CB_SHOWDROPDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_MOUSEWHEEL:
    case WM_CAPTURECHANGED:
    case WM_UPDATEUISTATE: return true;
    default: return false;
  }
}

void PaintSelf(HWND hwnd, HDC dc, WindowState& st) {
  if (st.kind == Kind::Button) {
    if (IsGroupBox(hwnd))
      PaintGroupBox(hwnd, dc);
    else
      PaintButton(hwnd, dc, st);
  } else if (st.kind == Kind::Combo) {
    PaintComboFace(hwnd, dc);
  } else if (st.kind == Kind::Hotkey) {
    PaintHotkey(hwnd, dc);
  }
}

bool DrawsItself(HWND hwnd, const WindowState& st) {
  if (!g.active) return false;
  if (st.kind == Kind::Button) return IsPushButton(hwnd) || IsGroupBox(hwnd);
  if (st.kind == Kind::Combo) return IsDropDownList(hwnd);
  return st.kind == Kind::Hotkey;
}

void FreeState(WindowState* st) { delete st; }

LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, WindowState& st);

// A top-level window's title bar follows a dark skin where the system draws dark title bars (Windows 10
// 1809 on: attribute 20, or 19 before 20H1). Elsewhere the call fails and nothing changes; a window
// whose title bar was never made dark is left alone when the skin is light.
void FollowTitleBar(HWND hwnd, WindowState& st) {
  const LONG_PTR style = Style(hwnd);
  if ((style & WS_CHILD) || (style & WS_CAPTION) != WS_CAPTION) return;
  const bool dark = g.active && g.dark;
  if (dark == st.darkTitle) return;
  using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const SetAttributeFn setAttribute = [] {
    const HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    return dwm ? reinterpret_cast<SetAttributeFn>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
               : nullptr;
  }();
  if (!setAttribute) return;
  const BOOL value = dark ? TRUE : FALSE;
  constexpr DWORD kImmersiveDarkMode = 20, kImmersiveDarkModeBefore20H1 = 19;
  if (SUCCEEDED(setAttribute(hwnd, kImmersiveDarkMode, &value, sizeof value)) ||
      SUCCEEDED(setAttribute(hwnd, kImmersiveDarkModeBefore20H1, &value, sizeof value))) {
    st.darkTitle = dark;
  }
}

// A click on a dialog's OK button destroys the button inside the original procedure's handling of
// that click: WM_NCDESTROY arrives nested in a call that still reads the state afterwards, so the
// state outlives every call that was running when the window went.
LRESULT CALLBACK SkinProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  WindowState& st = *reinterpret_cast<WindowState*>(data);
  if (msg == WM_NCDESTROY) {
    {
      BoxesLock lock;
      g.groupBoxes.erase(std::remove(g.groupBoxes.begin(), g.groupBoxes.end(), hwnd), g.groupBoxes.end());
    }
    RemoveWindowSubclass(hwnd, SkinProc, kSubclassId);
    RemovePropW(hwnd, kStateProperty);
    st.destroyed = true;
    if (st.depth == 0) FreeState(&st);
    return DefSubclassProc(hwnd, msg, wp, lp);
  }
  ++st.depth;
  const LRESULT result = GuardMessage([&] { return HandleMessage(hwnd, msg, wp, lp, st); },
                                      [&] { return DefSubclassProc(hwnd, msg, wp, lp); });
  if (--st.depth == 0 && st.destroyed) FreeState(&st);
  return result;
}

LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, WindowState& st) {
  if (st.kind == Kind::TopLevel && msg == WM_CREATE) {
    const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
    if (r != -1) FollowTitleBar(hwnd, st);
    return r;
  }
  if (st.kind == Kind::Tooltip && msg == WM_CREATE) {
    const LRESULT r = DefSubclassProc(hwnd, msg, wp, lp);
    if (g.active) ApplyTooltipColours(hwnd);
    return r;
  }
  if (!g.active) return DefSubclassProc(hwnd, msg, wp, lp);

  switch (msg) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, Ref(g.skin.colours[skin::kStaticText]));
      SetBkMode(dc, TRANSPARENT);
      HWND control = reinterpret_cast<HWND>(lp);
      HWND backdrop = BackdropOf(control, hwnd);
      POINT origin = {0, 0};
      MapWindowPoints(control, backdrop, &origin, 1);
      SetBrushOrgEx(dc, -origin.x, -origin.y, nullptr);
      return reinterpret_cast<LRESULT>(ContainerBrush(backdrop));
    }
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, Ref(g.skin.colours[skin::kEditText]));
      SetBkColor(dc, Ref(g.skin.colours[skin::kEditBack]));
      return reinterpret_cast<LRESULT>(g.editBrush.Get());
    }
    case WM_CTLCOLORLISTBOX: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, Ref(g.skin.colours[skin::kComboListText]));
      SetBkColor(dc, Ref(g.skin.colours[skin::kComboListBack]));
      return reinterpret_cast<LRESULT>(g.listBrush.Get());
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr && hdr->code == NM_CUSTOMDRAW && ClassIs(hdr->hwndFrom, TRACKBAR_CLASSW))
        return TrackbarCustomDraw(reinterpret_cast<NMCUSTOMDRAW*>(lp));
      break;
    }
    default: break;
  }

  if (st.kind == Kind::TopLevel && msg == WM_ERASEBKGND) {
    PaintTopLevel(hwnd, reinterpret_cast<HDC>(wp));
    return 1;
  }

  if (!DrawsItself(hwnd, st)) return DefSubclassProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      if (wp) {
        PaintSelf(hwnd, reinterpret_cast<HDC>(wp), st);
        return 0;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) PaintSelf(hwnd, dc, st);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (!st.hot) {
        st.hot = true;
        TRACKMOUSEEVENT tme = {sizeof tme, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&tme);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      st.hot = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      break;
    default: break;
  }
  const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
  const bool repaint = st.kind == Kind::Combo    ? ComboRepaintsAfter(msg)
                       : st.kind == Kind::Button ? ButtonRepaintsAfter(msg)
                                                 : false;
  if (repaint && !st.destroyed && IsWindow(hwnd) && IsWindowVisible(hwnd)) {
    if (IsGroupBox(hwnd)) {
      InvalidateRect(hwnd, nullptr, FALSE);
    } else {
      WindowDc dc(hwnd);
      if (dc.Get()) PaintSelf(hwnd, dc.Get(), st);
    }
  }
  return result;
}

WindowState* StateOf(HWND hwnd) { return static_cast<WindowState*>(GetPropW(hwnd, kStateProperty)); }

void Subclass(HWND hwnd) {
  if (StateOf(hwnd) || InsideBrowser(hwnd)) return;
  auto* st = new (std::nothrow) WindowState;
  if (!st) return;
  st->kind = Classify(hwnd);
  if (!SetPropW(hwnd, kStateProperty, st)) {
    delete st;
    return;
  }
  if (!SetWindowSubclass(hwnd, SkinProc, kSubclassId, reinterpret_cast<DWORD_PTR>(st))) {
    RemovePropW(hwnd, kStateProperty);
    delete st;
    return;
  }
  if (IsGroupBox(hwnd)) {
    BoxesLock lock;
    try {
      g.groupBoxes.push_back(hwnd);
    } catch (...) {  // out of memory: the box is painted, only not found as a backdrop
    }
  }
}

LRESULT CALLBACK CbtProc(int code, WPARAM wp, LPARAM lp) {
  const auto next = [&] { return CallNextHookEx(nullptr, code, wp, lp); };
  return GuardMessage(
      [&] {
        if (code == HCBT_CREATEWND) Subclass(reinterpret_cast<HWND>(wp));
        return next();
      },
      next);
}

void HookThread(DWORD thread) {
  for (int i = 0; i < g.hookCount; ++i)
    if (g.hookedThreads[i] == thread) return;
  if (g.hookCount == kMaxHookedThreads) return;
  HHOOK h = SetWindowsHookExW(WH_CBT, CbtProc, g.module, thread);
  if (!h) return;
  g.hooks[g.hookCount] = h;
  g.hookedThreads[g.hookCount++] = thread;
}

BOOL CALLBACK SubclassChild(HWND hwnd, LPARAM) {
  Subclass(hwnd);
  if (ClassIs(hwnd, TOOLTIPS_CLASSW)) ApplyTooltipColours(hwnd);
  if (WindowState* st = StateOf(hwnd); st && st->kind == Kind::TopLevel) FollowTitleBar(hwnd, *st);
  return TRUE;
}

// Every top-level window of this process, with its children: subclass, recolour, repaint.
BOOL CALLBACK RefreshTopLevel(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  const DWORD thread = GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  HookThread(thread);
  SubclassChild(hwnd, 0);
  EnumChildWindows(hwnd, SubclassChild, 0);
  UINT flags = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN;
  if (thread == GetCurrentThreadId()) flags |= RDW_UPDATENOW;
  RedrawWindow(hwnd, nullptr, nullptr, flags);
  return TRUE;
}

void ReplaceBrush(UniqueBrush& brush, skin::Rgb colour) { brush.Reset(CreateSolidBrush(Ref(colour))); }

int Attach(const unsigned char* data, int size, int hue, int saturation, int brightness) {
  if (data == nullptr || size == 0) {
    g.active = false;
  } else {
    if (size < 0) return 0;
    skin::Skin parsed;
    if (skin::ParseSkin(data, static_cast<std::size_t>(size), parsed) != skin::ParseError::None) return 0;
    skin::ShiftSkin(parsed, hue, saturation, brightness);
    g.skin = std::move(parsed);
    ReplaceBrush(g.editBrush, g.skin.colours[skin::kEditBack]);
    ReplaceBrush(g.listBrush, g.skin.colours[skin::kComboListBack]);
    ReplaceBrush(g.fallbackBrush, g.skin.window.top);
    g.dark = skin::IsDarkSkin(g.skin);
    g.active = true;
  }
  ++g.generation;
  HookThread(GetCurrentThreadId());
  EnumWindows(RefreshTopLevel, 0);
  return 1;
}

}  // namespace

// Applies a skin image to every window of the process, now and for windows created later on the
// hooked threads. `data` is read only during the call. Null data or size 0 restores the system look.
// The password is ignored. Returns 1 on success, 0 when the skin is refused (look unchanged).
extern "C" int WINAPI SkinH_AttachRes(const unsigned char* data, int size, const char* password, int hue,
                                      int saturation, int brightness) {
  (void)password;
  try {
    return Attach(data, size, hue, saturation, brightness);
  } catch (...) {
    return 0;
  }
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g.module = module;
    InitializeCriticalSection(&g.boxesLock);
    DisableThreadLibraryCalls(module);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded while the process goes on: stop catching new windows. Subclassed windows must not
    // outlive the library, which the host guarantees by never unloading it while they exist.
    for (int i = 0; i < g.hookCount; ++i) UnhookWindowsHookEx(g.hooks[i]);
    g.hookCount = 0;
  }
  return TRUE;
}
