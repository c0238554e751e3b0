// Radix-2 decimation-in-time FFT for the spectrum display.
#include "core/fft.h"

#include <cmath>
#include <complex>
#include <vector>

namespace bass {

// Windows a real block, transforms it in place in double precision and scales the lower half of
// the bins to sine amplitudes.
constexpr double kPi = 3.14159265358979323846;

void MagnitudeSpectrum(const float* samples, size_t n, float* magnitudes) {
  std::vector<std::complex<double>> x(n);
  double wsum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    double w = 0.5 - 0.5 * std::cos(2.0 * kPi * i / n);
    wsum += w;
    x[i] = samples[i] * w;
  }
  // With n = 8, index 1 swaps with 4 and 3 with 6; i < j keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {  // bit reversal
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> wl = std::polar(1.0, -2.0 * kPi / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
  // A sine of amplitude 1 on a bin leaves wsum / 2 there, so 2 / wsum restores 1.
  for (size_t k = 0; k < n / 2; ++k) magnitudes[k] = static_cast<float>(std::abs(x[k]) * 2.0 / wsum);
}

}  // namespace bass
