// Test clips for the Wine tests: 16-bit stereo WAV files built in memory.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// A WAV file of `frames` 16-bit stereo frames at `rate`, both channels sample(frame) in [-1, 1].
std::vector<uint8_t> StereoWav(uint32_t rate, uint32_t frames, const std::function<double(uint32_t)>& sample);
