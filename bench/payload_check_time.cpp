// Times the payload check of a later start: the hidden archive and every unpacked file compared with
// the archive the executable carries, on a folder that is already whole, so nothing is written.
// Baseline: the existence test that was all a later start did before (one find-first-file).
// Usage: payload_check_time.exe ARCHIVE SCRATCH_FOLDER [RUNS]; prints the medians in ms.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/files.h"
#include "payload/payload.h"

namespace {
double Ms(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: payload_check_time ARCHIVE SCRATCH_FOLDER [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  const ByteSpan archive = {bytes.data(), bytes.size()};
  const std::string scratch = argv[2], folder = scratch + "\\vemorada\\", hidden = scratch + "\\vemorada.tmp";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
  CreateDirectoryA(scratch.c_str(), nullptr);
  RefreshHiddenArchive(hidden, archive);
  if (CompletePayloadFolder(folder, archive) < 0) {
    std::fprintf(stderr, "the first start's unpacking failed\n");
    return 1;
  }
  std::vector<double> check, archiveOnly, existence;
  for (int i = 0; i < runs; ++i) {
    LARGE_INTEGER a, m, b, c;
    QueryPerformanceCounter(&a);
    const bool rewrote = RefreshHiddenArchive(hidden, archive);
    QueryPerformanceCounter(&m);
    const int written = CompletePayloadFolder(folder, archive);
    QueryPerformanceCounter(&b);
    const bool exists = PathExists(scratch + "\\vemorada");
    QueryPerformanceCounter(&c);
    if (rewrote || written != 0 || !exists) {
      std::fprintf(stderr, "run %d wrote files on a whole folder\n", i + 1);
      return 1;
    }
    check.push_back(Ms(a, b));
    archiveOnly.push_back(Ms(a, m));
    existence.push_back(Ms(b, c));
  }
  std::printf("payload check of a later start (median of %d): %.2f ms\n", runs, Median(check));
  std::printf("  of which the hidden archive's comparison: %.2f ms\n", Median(archiveOnly));
  std::printf("existence test alone (median of %d): %.3f ms\n", runs, Median(existence));
  return 0;
}
