// Colour maths of the skin engine (portable).
#include "skinengine/skin_colour.h"

#include <algorithm>
#include <cmath>

namespace skin {
namespace {

// Measures and alters colours with functions that share no state. Contrast rests on luminance,
// which first undoes the sRGB curve of each channel. ShiftHsl converts to hue, saturation and
// lightness, moves those and returns through HueToChannel and ToByte, while Interpolate works in
// integers throughout.
double Linear(unsigned channel) {
  const double s = channel / 255.0;
  return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

unsigned ToByte(double v) { return static_cast<unsigned>(std::lround(Clamp01(v) * 255.0)); }

// p and q are the lowest and highest channel values. Callers pass a hue in 0..1 moved by at most a
// third, so one wrap is enough.
double HueToChannel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

}  // namespace

double RelativeLuminance(Rgb c) {
  return 0.2126 * Linear(RedOf(c)) + 0.7152 * Linear(GreenOf(c)) + 0.0722 * Linear(BlueOf(c));
}

double ContrastRatio(Rgb a, Rgb b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb Interpolate(Rgb top, Rgb bottom, int num, int den) {
  if (den <= 0) return top;
  num = std::min(std::max(num, 0), den);
  auto mix = [&](unsigned a, unsigned b) {
    // The 64-bit products cannot overflow for any int den. The division truncates: halfway from 0
    // to 255 gives 127.
    return static_cast<unsigned>((static_cast<long long>(a) * (den - num) + static_cast<long long>(b) * num) / den);
  };
  return MakeRgb(mix(RedOf(top), RedOf(bottom)), mix(GreenOf(top), GreenOf(bottom)), mix(BlueOf(top), BlueOf(bottom)));
}

Rgb ShiftHsl(Rgb c, int hue, int saturation, int brightness) {
  if (hue == 0 && saturation == 0 && brightness == 0) return c & 0xFFFFFF;
  const double r = RedOf(c) / 255.0, g = GreenOf(c) / 255.0, b = BlueOf(c) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double h = 0, s = 0, l = (mx + mn) / 2;
  if (mx > mn) {
    const double d = mx - mn;
    s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    if (mx == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h /= 6;
  }
  h += (hue % 360) / 360.0;
  // Brings negative sums back into range as well: hue 0.1 shifted by -90 degrees becomes -0.15,
  // then 0.85.
  h -= std::floor(h);
  const double sf = std::min(100, std::max(-100, saturation)) / 100.0;
  // A positive shift closes that share of the gap to full, a negative one scales down: 0.4 becomes
  // 0.7 at 50 and 0.2 at -50.
  if (s > 0) s = Clamp01(sf >= 0 ? s + (1 - s) * sf : s * (1 + sf));  // greys have no hue to saturate
  const double lf = std::min(100, std::max(-100, brightness)) / 100.0;
  l = Clamp01(lf >= 0 ? l + (1 - l) * lf : l * (1 + lf));
  if (s == 0) return MakeRgb(ToByte(l), ToByte(l), ToByte(l));
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  return MakeRgb(ToByte(HueToChannel(p, q, h + 1.0 / 3)), ToByte(HueToChannel(p, q, h)),
                 ToByte(HueToChannel(p, q, h - 1.0 / 3)));
}

}  // namespace skin
