// Baseline for the audio benchmarks: the test tone written straight to WASAPI shared mode, smallest buffer.
//   wasapi_baseline latency SINK_NAME COUNT   one "play <wall us>" line per tone (stamp taken before the first write)
//   wasapi_baseline serve SINK_NAME           one tone and its "play <wall us>" line per "play" line read from
//                                             stdin, until end of input: a benchmark interleaves these tones
//                                             with the program's sounds
//   wasapi_baseline cpu SINK_NAME SECONDS     idle-, play- and after-begin/-end markers: idle, playing, idle after
#include <windows.h>
#include <initguid.h>  // defines PKEY_Device_FriendlyName here (not in libuuid)

#include "bench/bench_common.h"

#include <cstdlib>
#include <cstring>

namespace {

using Output = bench::WasapiClient;

void Write(Output& o, uint32_t* pos, uint32_t total, UINT32 frames) {
  BYTE* data = nullptr;
  if (FAILED(o.render->GetBuffer(frames, &data))) return;
  for (UINT32 i = 0; i < frames; ++i, ++*pos) {
    float s = *pos < total ? bench::Tone(*pos, o.rate) : 0.0f;
    for (uint32_t c = 0; c < o.channels; ++c) {
      if (o.is_float)
        reinterpret_cast<float*>(data)[i * o.channels + c] = s;
      else
        reinterpret_cast<int16_t*>(data)[i * o.channels + c] = static_cast<int16_t>(s * 32767.0f);
    }
  }
  o.render->ReleaseBuffer(frames, 0);
}

// Plays `seconds` of the tone from a stopped client; returns the stamp taken before the first write.
// 100 ms of silence follow the tone before the client stops: Wine's PulseAudio driver keeps what the
// server still buffers when the stream stops and plays it at the next start.
long long Play(Output& o, double seconds) {
  uint32_t total = static_cast<uint32_t>(seconds * o.rate), pos = 0;
  const uint32_t end = total + o.rate / 10;
  long long stamp = bench::WallMicros();
  Write(o, &pos, total, o.buffer_frames);
  o.client->Start();
  for (;;) {
    if (WaitForSingleObject(o.event, 2000) != WAIT_OBJECT_0) break;
    UINT32 padding = 0;
    if (FAILED(o.client->GetCurrentPadding(&padding))) break;
    if (pos >= end && padding == 0) break;
    if (pos < end && o.buffer_frames > padding) Write(o, &pos, total, o.buffer_frames - padding);
  }
  o.client->Stop();
  o.client->Reset();
  return stamp;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const bool serve = argc == 3 && !strcmp(argv[1], "serve");
  if (argc < 4 && !serve) {
    fprintf(stderr, "usage: wasapi_baseline latency|cpu SINK_NAME COUNT|SECONDS, or serve SINK_NAME\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Output o;
  if (!bench::OpenWasapi(argv[2], eRender, &o)) {
    fprintf(stderr, "cannot open the endpoint named %s\n", argv[2]);
    bench::CloseWasapi(&o);
    return 1;
  }
  if (serve) {
    printf("ready\n");
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
      if (!strncmp(line, "play", 4)) printf("play %lld\n", Play(o, 0.15));
    }
  } else if (!strcmp(argv[1], "latency")) {
    for (int i = 0, n = atoi(argv[3]); i < n; ++i) {
      printf("play %lld\n", Play(o, 0.15));
      Sleep(250);
    }
  } else {
    DWORD ms = static_cast<DWORD>(atof(argv[3]) * 1000);
    printf("idle-begin\n");
    Sleep(ms);
    printf("idle-end\nplay-begin\n");
    Play(o, ms / 1000.0);
    printf("play-end\nafter-begin\n");
    Sleep(ms);
    printf("after-end\n");
  }
  printf("done\n");
  bench::CloseWasapi(&o);
  CoUninitialize();
  return 0;
}
