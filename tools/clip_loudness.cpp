// Prints the integrated loudness and sample peak of each built-in clip (resources/clips), decoded and
// measured by the audio library's own core, and their median: the target of the custom slots' loudness
// matching (kBuiltInLoudness in board/loudness_gain.h). Usage: clip_loudness CLIP...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "audiolib/core/decoder.h"
#include "audiolib/core/loudness.h"

int main(int argc, char** argv) {
  std::vector<double> values;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int error = 0;
    auto decoder = bass::OpenDecoder(std::make_unique<bass::MemorySource>(std::move(bytes)), &error);
    if (!decoder) {
      std::fprintf(stderr, "%s: refused (%d)\n", argv[i], error);
      return 1;
    }
    double lufs = 0;
    float peak = 0;
    bass::MeasureDecoder(*decoder, &lufs, &peak);
    std::printf("%7.2f LUFS  peak %6.2f dBFS  %s\n", lufs, 20 * std::log10(std::max(peak, 1e-9f)), argv[i]);
    if (std::isfinite(lufs)) values.push_back(lufs);
  }
  if (values.empty()) return 1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf("median of %zu clips: %.1f LUFS\n", n, median);
  return 0;
}
