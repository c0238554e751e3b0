// Colour maths of the skin engine: sRGB luminance, contrast ratio, gradient steps and HSL shifts.
#pragma once
#include <cstdint>

namespace skin {

// Colours are 0xRRGGBB; the top byte is always 0.
using Rgb = std::uint32_t;

constexpr Rgb MakeRgb(unsigned r, unsigned g, unsigned b) { return (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF); }
constexpr unsigned RedOf(Rgb c) { return (c >> 16) & 0xFF; }
constexpr unsigned GreenOf(Rgb c) { return (c >> 8) & 0xFF; }
constexpr unsigned BlueOf(Rgb c) { return c & 0xFF; }

// Relative luminance as defined by WCAG 2 (0 for black, 1 for white).
double RelativeLuminance(Rgb c);
// WCAG contrast ratio (L1 + 0.05) / (L2 + 0.05) with L1 the lighter colour: 1 to 21.
double ContrastRatio(Rgb a, Rgb b);
// The colour at position num/den between top and bottom, channel by channel, as a vertical
// gradient drawn by GDI shows it.
Rgb Interpolate(Rgb top, Rgb bottom, int num, int den);
// Shifts a colour in HSL space. hue: degrees added (any integer, wraps); saturation and
// brightness: -100..100 percent towards grey/black (negative) or full/white (positive); 0 keeps.
// Greys stay grey whatever the saturation.
Rgb ShiftHsl(Rgb c, int hue, int saturation, int brightness);

}  // namespace skin
