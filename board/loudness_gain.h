// Loudness matching of the custom slots: the gain that brings a file to the built-in clips' loudness,
// and its text form in the settings file.
#pragma once
#include <optional>
#include <string>

// The median integrated loudness of the built-in clips in LUFS (23 clips, -17.0 to -16.9), measured
// through the audio library's own decoders and meter by tools/clip_loudness.cpp (the native build's
// clip_loudness resources/clips/*.mp3); ffmpeg's ebur128 filter with dualmono=true agrees.
inline constexpr double kBuiltInLoudness = -16.9;
// The highest sample peak a matched file may reach, in dBFS.
inline constexpr double kMatchedPeakLimit = -1.0;

// Decibels that bring a file of the given loudness (LUFS) and sample peak (dBFS) to `target`, lowered
// so that the peak stays at or under kMatchedPeakLimit, within +-40 dB; 0 for silence (not finite).
double MatchingGain(double loudness, double peak, double target = kBuiltInLoudness);
// One decimal, a point as the separator ("-7.5", "12.0").
std::string FormatGain(double decibels);
// The value of a gain key; nothing for a missing, empty or unreadable value.
std::optional<double> ParseGain(const std::string& text);
