// The audio library's side of the monitor and microphone benchmarks: bass.dll as the program loads it.
//   passthrough_bench mic MAIN_NAME MIC_NAME              the microphone mixed into the main output: "ready", then
//                                                         until stdin ends
//   passthrough_bench cpu MAIN_NAME MIC_NAME SECONDS      as mic: "ready", then idle-begin/-end around SECONDS of it
//   passthrough_bench monitor MAIN_NAME MONITOR_NAME N [MIC_NAME]
//                                                         a click played N times, 0.4 s apart, with the monitor on
//                                                         (from 0.5 s after the start, as a host's first play is),
//                                                         and the microphone passing through when named
// MAIN_NAME "default" opens the system's default output, as the program does when none is chosen.
//   passthrough_bench monitor-cpu MAIN_NAME MONITOR_NAME SECONDS
//                                                         one click with the monitor on (MONITOR_NAME "-": none), then
//                                                         idle-begin/-end around SECONDS of nothing playing
#include "bench/bench_common.h"

#include <cstdlib>
#include <cstring>

#include "audiolib/bass.h"
#include "audiolib/bass_functions.h"

namespace {

struct Bass : BassFunctions {
  bool Load() { return BassFunctions::Load(LoadLibraryA("bass.dll")); }
} B;

int DeviceByName(const char* part, bool capture) {
  for (DWORD n = 1; n <= 64; ++n) {
    BASS_DEVICEINFO info;
    if (!(capture ? B.MARABEL_RecordGetDeviceInfo(n, &info) : B.BASS_GetDeviceInfo(n, &info))) break;
    if (info.name && strstr(info.name, part)) return static_cast<int>(n);
  }
  return 0;
}

// A 16-bit stereo WAV at 48 kHz: a 1 ms click at 0.8, then 100 ms of silence.
std::vector<uint8_t> ClickWav() {
  auto w = bench::ToneWav(48000, 4848);
  for (uint32_t f = 0; f < 4848; ++f) {
    int16_t s = f < 48 ? static_cast<int16_t>(0.8 * 32767) : 0;
    for (int c = 0; c < 2; ++c) memcpy(&w[44 + f * 4 + c * 2], &s, 2);
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 4 || (strcmp(argv[1], "mic") && argc < 5)) {
    fprintf(stderr,
            "usage: passthrough_bench mic MAIN MIC | cpu MAIN MIC SECONDS | monitor MAIN MONITOR COUNT |\n"
            "       monitor-cpu MAIN MONITOR|- SECONDS\n");
    return 2;
  }
  if (!B.Load()) {
    fprintf(stderr, "bass.dll or one of its exports is missing\n");
    return 1;
  }
  const bool monitor_cpu = !strcmp(argv[1], "monitor-cpu"), monitor = monitor_cpu || !strcmp(argv[1], "monitor");
  const bool none = monitor_cpu && !strcmp(argv[3], "-");
  const bool by_default = !strcmp(argv[2], "default");
  int main_out = by_default ? -1 : DeviceByName(argv[2], false), other = none ? 0 : DeviceByName(argv[3], !monitor);
  const bool with_mic = !monitor_cpu && monitor && argc > 5;
  int mic = with_mic ? DeviceByName(argv[5], true) : 0;
  if (!main_out || (!other && !none) || (with_mic && !mic)) {
    fprintf(stderr, "no device named %s, %s or %s\n", argv[2], argv[3], with_mic ? argv[5] : "-");
    return 1;
  }
  if (!(none || (monitor ? B.MARABEL_SetMonitor(other) : B.MARABEL_SetMic(other))) ||
      (with_mic && !B.MARABEL_SetMic(mic)) || !B.BASS_Init(main_out, 48000, 0, nullptr, nullptr)) {
    fprintf(stderr, "the library refused the devices: error %d\n", B.BASS_ErrorGetCode());
    return 1;
  }
  printf("ready\n");
  if (monitor_cpu) {
    auto wav = ClickWav();
    HSTREAM h = B.BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
    B.BASS_ChannelPlay(h, TRUE);
    Sleep(1000);
    B.BASS_StreamFree(h);
    printf("idle-begin\n");
    Sleep(static_cast<DWORD>(atof(argv[4]) * 1000));
    printf("idle-end\n");
  } else if (monitor) {
    // Both outputs start at once and the monitor falls into step with the main output within its first
    // wake-ups, skipping what the main output played before it could follow.
    Sleep(500);
    auto wav = ClickWav();
    for (int i = 0, n = atoi(argv[4]); i < n; ++i) {
      HSTREAM h = B.BASS_StreamCreateFile(TRUE, wav.data(), 0, wav.size(), 0);
      printf("play %lld\n", bench::WallMicros());
      B.BASS_ChannelPlay(h, TRUE);
      Sleep(400);
      B.BASS_StreamFree(h);
    }
  } else if (!strcmp(argv[1], "cpu")) {
    bench::MarkIdle(argv[4]);
  } else {
    bench::WaitForEndOfInput();
  }
  B.BASS_Free();
  printf("done\n");
  return 0;
}
