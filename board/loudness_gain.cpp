// Loudness matching rules: the gain, its peak limit and its text form.
#include "board/loudness_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

double MatchingGain(double loudness, double peak, double target) {
  if (!std::isfinite(loudness)) return 0.0;
  // With loudness -20, peak -3 and target -16.9 the gain would be 3.1, but the peak leaves room
  // for only -1 - (-3) = 2.0, so 2.0 is returned.
  double gain = target - loudness;
  if (std::isfinite(peak)) gain = std::min(gain, kMatchedPeakLimit - peak);
  gain = std::max(-40.0, std::min(40.0, gain));
  return std::round(gain * 10.0) / 10.0;
}

std::string FormatGain(double decibels) {
  char text[32];
  // Adding 0.0 turns a negative zero into a plain one: -0.04 rounds to -0.0 and would otherwise
  // print as "-0.0".
  std::snprintf(text, sizeof text, "%.1f", std::round(decibels * 10.0) / 10.0 + 0.0);
  return text;
}

std::optional<double> ParseGain(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Parsed by hand: the C library's strtod follows the locale's decimal separator.
  size_t i = 0;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  double value = 0, scale = 1;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      // Each digit after the point weighs a tenth of the one before: "7.5" gives 7, then 5 * 0.1.
      if (point)
        value += (c - '0') * (scale /= 10);
      else
        value = value * 10 + (c - '0');
      // Stops long digit runs early. Values from 40 to 1000 are still accepted and clamped at the
      // end.
      if (value > 1000) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Refuses a lone sign or point.
  if (!digits) return std::nullopt;
  value = negative ? -value : value;
  return std::max(-40.0, std::min(40.0, value));
}
