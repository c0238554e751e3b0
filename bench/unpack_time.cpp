// Times the first start's unpacking of the clip archive (UnpackArchive) into fresh folders.
// Usage: unpack_time.exe ARCHIVE SCRATCH_FOLDER [RUNS]; prints one line per run and the median in ms.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/unpack.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: unpack_time ARCHIVE SCRATCH_FOLDER [RUNS]\n");
    return 2;
  }
  const std::string archive = argv[1], scratch = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const std::string target = scratch + "\\run" + std::to_string(i) + "\\vemorada\\";
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    bool ok = UnpackArchive(archive, target);
    QueryPerformanceCounter(&end);
    double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    if (!ok) {
      std::fprintf(stderr, "unpacking failed on run %d\n", i + 1);
      return 1;
    }
    std::printf("run %d: %.1f ms\n", i + 1, ms);
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("median: %.1f ms\n", times[times.size() / 2]);
  return 0;
}
