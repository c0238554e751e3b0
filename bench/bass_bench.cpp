// The audio library's side of the benchmarks: bass.dll as the program loads it, and the decoders directly.
//   bass_bench latency SINK_NAME COUNT      one "play <wall us>" line per tone (stamp taken before BASS_ChannelPlay)
//   bass_bench create FILE COUNT            one "create <us>" line per BASS_StreamCreateFile of the file
//   bass_bench decode FILE                  "decode <audio seconds> <wall seconds>" for whole decodes of the file
//   bass_bench cpu SINK_NAME FILE SECONDS   idle-, play- and after-begin/-end markers: idle, playing, idle after
//   bass_bench measure FILE                 "measure <audio seconds> <wall seconds> <LUFS> <peak dBFS>": one
//                                           MARABEL_MeasureFile of the file through bass.dll
//   bass_bench streams FILE...              per file on the null device: "stream <file> <median create us>
//                                           <private KB> <working set KB>", the memory taken while it plays
#include "bench/bench_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <psapi.h>

#include "audiolib/bass.h"
#include "audiolib/bass_functions.h"
#include "core/byte_source.h"
#include "core/decoder.h"

namespace {

struct Bass : BassFunctions {
  bool Load() { return BassFunctions::Load(LoadLibraryA("bass.dll")); }
} B;

int DeviceByName(const char* part) {
  for (DWORD n = 1; n <= 10; ++n) {
    BASS_DEVICEINFO info;
    if (B.BASS_GetDeviceInfo(n, &info) && strstr(info.name, part)) return static_cast<int>(n);
  }
  return 0;
}

std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void PlayToEnd(HSTREAM h) {
  B.BASS_ChannelPlay(h, TRUE);
  while (B.BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING) Sleep(2);
}

// Private bytes and working set of this process, in KB.
void MemoryKb(double* private_kb, double* working_kb) {
  PROCESS_MEMORY_COUNTERS_EX pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
  *private_kb = pmc.PrivateUsage / 1024.0;
  *working_kb = pmc.WorkingSetSize / 1024.0;
}

int Fail(const char* what) {
  fprintf(stderr, "%s failed (error %d)\n", what, B.BASS_ErrorGetCode ? B.BASS_ErrorGetCode() : -1);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: bass_bench latency|create|decode|cpu ...\n");
    return 2;
  }
  std::string cmd = argv[1];
  if (cmd == "decode") {
    auto bytes = ReadAll(argv[2]);
    double audio = 0, wall = 0;
    while (wall < 1.0) {
      LARGE_INTEGER t0 = bench::Now();
      int error = 0;
      auto dec = bass::OpenDecoder(std::make_unique<bass::MemorySource>(bytes), &error);
      if (!dec) return Fail("opening the decoder");
      std::vector<float> buf(4096 * dec->channels());
      uint64_t frames = 0;
      for (size_t got; (got = dec->read(buf.data(), 4096)) > 0;) frames += got;
      wall += bench::Seconds(t0, bench::Now());
      audio += static_cast<double>(frames) / dec->rate();
    }
    printf("decode %.3f %.6f\n", audio, wall);
    return 0;
  }
  if (!B.Load()) return Fail("loading bass.dll");
  if (cmd == "create") {
    if (!B.BASS_Init(0, 44100, 0, nullptr, nullptr)) return Fail("BASS_Init(0)");
    for (int i = 0, n = argc > 3 ? atoi(argv[3]) : 50; i < n; ++i) {
      LARGE_INTEGER t0 = bench::Now();
      HSTREAM h = B.BASS_StreamCreateFile(FALSE, argv[2], 0, 0, 0);
      LARGE_INTEGER t1 = bench::Now();
      if (!h) return Fail("BASS_StreamCreateFile");
      B.BASS_StreamFree(h);
      printf("create %.1f\n", bench::Seconds(t0, t1) * 1e6);
    }
    B.BASS_Free();
    return 0;
  }
  if (cmd == "measure") {
    if (!B.BASS_Init(0, 44100, 0, nullptr, nullptr)) return Fail("BASS_Init(0)");
    HSTREAM h = B.BASS_StreamCreateFile(FALSE, argv[2], 0, 0, 0);
    if (!h) return Fail("BASS_StreamCreateFile");
    const double audio = B.BASS_ChannelBytes2Seconds(h, B.BASS_ChannelGetLength(h, BASS_POS_BYTE));
    B.BASS_StreamFree(h);
    B.BASS_Free();
    float lufs = 0, peak = 0;
    LARGE_INTEGER t0 = bench::Now();
    if (!B.MARABEL_MeasureFile(argv[2], &lufs, &peak)) return Fail("MARABEL_MeasureFile");
    printf("measure %.3f %.6f %.2f %.2f\n", audio, bench::Seconds(t0, bench::Now()), lufs, peak);
    return 0;
  }
  if (cmd == "streams") {
    if (!B.BASS_Init(0, 44100, 0, nullptr, nullptr)) return Fail("BASS_Init(0)");
    for (int f = 2; f < argc; ++f) {
      std::vector<double> us;
      for (int i = 0; i < 21; ++i) {
        LARGE_INTEGER t0 = bench::Now();
        HSTREAM h = B.BASS_StreamCreateFile(FALSE, argv[f], 0, 0, 0);
        LARGE_INTEGER t1 = bench::Now();
        if (!h) return Fail("BASS_StreamCreateFile");
        B.BASS_StreamFree(h);
        us.push_back(bench::Seconds(t0, t1) * 1e6);
      }
      std::sort(us.begin(), us.end());
      double private_before, working_before, private_kb, working_kb;
      MemoryKb(&private_before, &working_before);
      HSTREAM h = B.BASS_StreamCreateFile(FALSE, argv[f], 0, 0, 0);
      B.BASS_ChannelPlay(h, TRUE);
      Sleep(500);  // the stream is playing and its decoding ahead has filled up
      MemoryKb(&private_kb, &working_kb);
      B.BASS_StreamFree(h);
      printf("stream %s %.1f %.0f %.0f\n", argv[f], us[us.size() / 2], private_kb - private_before,
             working_kb - working_before);
    }
    B.BASS_Free();
    return 0;
  }
  int device = DeviceByName(argv[2]);
  if (!device) return Fail("finding the sink");
  if (!B.BASS_Init(device, 44100, 0, nullptr, nullptr)) return Fail("BASS_Init");
  if (cmd == "latency" && argc > 3) {
    auto wav = bench::ToneWav(48000, 7200);  // 0.15 s
    HSTREAM h = B.BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    if (!h) return Fail("BASS_StreamCreateFile");
    for (int i = 0, n = atoi(argv[3]); i < n; ++i) {
      long long stamp = bench::WallMicros();
      PlayToEnd(h);
      printf("play %lld\n", stamp);
      Sleep(250);
    }
  } else if (cmd == "cpu" && argc > 4) {
    HSTREAM h = B.BASS_StreamCreateFile(FALSE, argv[3], 0, 0, 0);
    if (!h) return Fail("BASS_StreamCreateFile");
    DWORD ms = static_cast<DWORD>(atof(argv[4]) * 1000);
    printf("idle-begin\n");
    Sleep(ms);
    printf("idle-end\nplay-begin\n");
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      if (B.BASS_ChannelIsActive(h) != BASS_ACTIVE_PLAYING) B.BASS_ChannelPlay(h, TRUE);
      Sleep(20);
    }
    B.BASS_ChannelStop(h);
    printf("play-end\nafter-begin\n");
    Sleep(ms);
    printf("after-end\n");
  } else {
    return Fail("unknown command");
  }
  B.BASS_Free();
  printf("done\n");
  return 0;
}
