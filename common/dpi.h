// Windows drawn at their monitor's scale: the DPI of a window, lengths of the 96-DPI layout at that
// DPI, the program's fonts at it, and window sizes for a client area. On systems without per-monitor
// DPI (Windows 7, 8) everything follows the system DPI. GUI thread only.
#pragma once
#include <windows.h>

inline constexpr int kBaseDpi = 96;

// A length of the 96-DPI layout at `dpi`, rounded to the nearest pixel.
inline int ScaleForDpi(int value, int dpi) { return MulDiv(value, dpi, kBaseDpi); }

// The DPI `window` is drawn at (its monitor's); the system DPI for null or where windows have none of
// their own.
int WindowDpi(HWND window);
int SystemDpi();

// A system metric at `dpi` (GetSystemMetricsForDpi where the system has it).
int SystemMetricForDpi(int index, int dpi);

// The outer size of a window whose client area is that of a window of `outerWidth96` × `outerHeight96`
// at 96 DPI with the same styles, scaled to `dpi`, with the frame the system draws at `dpi`.
SIZE OuterSizeForDpi(int outerWidth96, int outerHeight96, DWORD style, DWORD exStyle, int dpi);

// The default GUI font (DEFAULT_GUI_FONT) at `dpi`: at 96 DPI the stock object itself. Kept for the
// life of the process.
HFONT GuiFontForDpi(int dpi);
// The font tooltips take from the system (the status font) at `dpi`. Kept for the life of the process.
HFONT TooltipFontForDpi(int dpi);
// A font of `face` whose 96-DPI height is `height96` (negative: character height), at `dpi`. Kept for
// the life of the process, one per face, height, weight and DPI.
HFONT FontForDpi(const wchar_t* face, int height96, int weight, BYTE charset, int dpi);
