// Magnitude spectrum of a real block (radix-2 FFT, Hann window).
#pragma once
#include <cstddef>

namespace bass {

// n (a power of two, <= 4096) samples in, n/2 magnitudes out; a full-scale sine on a bin reads ~1.0.
void MagnitudeSpectrum(const float* samples, size_t n, float* magnitudes);

}  // namespace bass
