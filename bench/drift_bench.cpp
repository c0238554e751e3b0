// The drift resampler's cost per second of audio: a 48 kHz writer 0.01 % fast feeds a 48 kHz reader in
// 10 ms blocks, as the microphone feeds the main output. Two ways: the blocks back to back ("busy"), and
// with the reader sleeping 10 ms after each block as a device thread does ("paced": by each block its
// caches and branch predictors have gone cold, which is what the program meets).
//   drift_bench [SECONDS_PACED]   (default 3)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audiolib/core/drift_resampler.h"

namespace {

constexpr uint32_t kRate = 48000, kBlock = 480;

// Seconds spent in Render per second of audio, over `blocks` blocks.
double Measure(int blocks, bool paced) {
  bass::FrameRing ring(kRate);
  bass::DriftResampler resampler(kRate, kRate, kRate * 2 / 1000, kRate * 40 / 1000, true);
  std::vector<float> in(2 * kBlock), out(2 * kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) in[2 * i] = in[2 * i + 1] = static_cast<float>(0.5 * std::sin(0.05 * i));
  double written = 0, read = 0, spent = 0;
  for (int b = 0; b < blocks; ++b) {
    while (written <= read + 0.005) {
      ring.Push(in.data(), kBlock, written);
      written += 0.01 / 1.0001;
    }
    auto t0 = std::chrono::steady_clock::now();
    resampler.Render(ring, out.data(), kBlock, read);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    read += 0.01;
    if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return spent / (blocks * 0.01);
}

void Print(const char* name, double per_second) {
  printf("   %-6s %5.1f ns per frame, %.2f ms per second of audio\n", name, per_second / kRate * 1e9, per_second * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const double paced_seconds = argc > 1 ? atof(argv[1]) : 3.0;
  printf("Drift resampler, 48 kHz stereo, a 0.01 %% drift, 10 ms blocks\n");
  Measure(100, false);  // warm-up
  Print("busy", Measure(20000, false));
  Print("paced", Measure(static_cast<int>(paced_seconds * 100), true));
  return 0;
}
