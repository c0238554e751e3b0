// DPI of windows and the fonts and frames at it, through the per-monitor functions where the system
// has them (Windows 10 1607 on) and the system DPI before.
#include "common/dpi.h"

#include <map>
#include <string>
#include <tuple>

namespace {
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// Looks the function up at run time, so the program still starts on systems whose user32 lacks it;
// the callers then see null and take their fallback.
template <typename Fn>
Fn User32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// The frame's width and height at `dpi` around a client area of the given styles.
SIZE FrameForDpi(DWORD style, DWORD exStyle, int dpi) {
  static const auto adjust = User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  // Adjusting an empty client rectangle leaves just the frame, so its width and height are the
  // borders and caption added together.
  RECT rc = {0, 0, 0, 0};
  if (adjust && adjust(&rc, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    return {rc.right - rc.left, rc.bottom - rc.top};
  }
  AdjustWindowRectEx(&rc, style, FALSE, exStyle);  // the frame at the system DPI
  // An estimate in proportion: a 30-pixel caption and border at a system DPI of 96 counts as 45 at
  // 144.
  return {MulDiv(rc.right - rc.left, dpi, SystemDpi()), MulDiv(rc.bottom - rc.top, dpi, SystemDpi())};
}
}  // namespace

int SystemDpi() {
  // Read once and kept for the process. Both a missing screen DC and a non-positive reading fall
  // back to 96, so callers can divide by the result.
  static const int dpi = [] {
    const HDC screen = GetDC(nullptr);
    const int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : kBaseDpi;
    if (screen) ReleaseDC(nullptr, screen);
    return value > 0 ? value : kBaseDpi;
  }();
  return dpi;
}

int WindowDpi(HWND window) {
  static const auto forWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  // GetDpiForWindow gives 0 for an invalid window, which leads to the system DPI just as a null
  // window does.
  const int dpi = window && forWindow ? static_cast<int>(forWindow(window)) : 0;
  return dpi > 0 ? dpi : SystemDpi();
}

int SystemMetricForDpi(int index, int dpi) {
  static const auto forDpi = User32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
  if (forDpi) return forDpi(index, static_cast<UINT>(dpi));
  return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
}

SIZE OuterSizeForDpi(int outerWidth96, int outerHeight96, DWORD style, DWORD exStyle, int dpi) {
  // The client area scales linearly but the frame does not have to, so the two are handled apart.
  // If a 360-wide window has a 16-pixel frame at 96 DPI and a 22-pixel one at 144, the result is
  // 344 * 1.5 + 22 = 538.
  const SIZE frame96 = FrameForDpi(style, exStyle, kBaseDpi);
  const SIZE frame = FrameForDpi(style, exStyle, dpi);
  return {ScaleForDpi(outerWidth96 - frame96.cx, dpi) + frame.cx,
          ScaleForDpi(outerHeight96 - frame96.cy, dpi) + frame.cy};
}

HFONT GuiFontForDpi(int dpi) {
  const HFONT stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  if (dpi == kBaseDpi) return stock;
  static std::map<int, HFONT> fonts;
  // Windows keep using the handle they were given, so a font is made once per DPI and never
  // deleted.
  if (const auto found = fonts.find(dpi); found != fonts.end()) return found->second;
  LOGFONTW font = {};
  if (!GetObjectW(stock, sizeof font, &font)) return stock;
  // The stock font is made at the system DPI; its 96-DPI height is the base of every scale.
  font.lfHeight = MulDiv(MulDiv(font.lfHeight, kBaseDpi, SystemDpi()), dpi, kBaseDpi);
  // Zero lets the font mapper choose the width that suits the new height; the old width would
  // distort the letters.
  font.lfWidth = 0;
  const HFONT made = CreateFontIndirectW(&font);
  if (!made) return stock;
  fonts[dpi] = made;
  return made;
}

HFONT TooltipFontForDpi(int dpi) {
  static std::map<int, HFONT> fonts;
  if (const auto found = fonts.find(dpi); found != fonts.end()) return found->second;
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  // The metrics come at the system DPI, so the height is scaled from there and not from 96.
  metrics.lfStatusFont.lfHeight = MulDiv(metrics.lfStatusFont.lfHeight, dpi, SystemDpi());
  metrics.lfStatusFont.lfWidth = 0;
  const HFONT made = CreateFontIndirectW(&metrics.lfStatusFont);
  // A failure is not stored, so the next call tries again.
  if (made) fonts[dpi] = made;
  return made;
}

HFONT FontForDpi(const wchar_t* face, int height96, int weight, BYTE charset, int dpi) {
  static std::map<std::tuple<std::wstring, int, int, int>, HFONT> fonts;
  const auto key = std::make_tuple(std::wstring(face), height96, weight, dpi);
  if (const auto found = fonts.find(key); found != fonts.end()) return found->second;
  // The sign of the height survives the scaling: -12 at 144 DPI becomes -18, still a character
  // height.
  const HFONT made = CreateFontW(ScaleForDpi(height96, dpi), 0, 0, 0, weight, 0, 0, 0, charset, 0, 0, 0, 0, face);
  if (made) fonts[key] = made;
  return made;
}
