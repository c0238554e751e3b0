// Baseline of the microphone benchmarks: a capture endpoint copied straight to a render endpoint with bare
// WASAPI (shared mode, event-driven, the smallest periods, no buffering beyond one period).
//   wasapi_passthrough run CAPTURE_NAME RENDER_NAME           "ready" once both run; passes through until stdin ends
//   wasapi_passthrough cpu CAPTURE_NAME RENDER_NAME SECONDS   "ready", then idle-begin/-end around SECONDS of it
#include <windows.h>
#include <initguid.h>  // defines PKEY_Device_FriendlyName here (not in libuuid)

#include "bench/bench_common.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

using Client = bench::WasapiClient;

float Sample(const Client& c, const BYTE* data, size_t index) {
  if (c.is_float) return reinterpret_cast<const float*>(data)[index];
  return reinterpret_cast<const int16_t*>(data)[index] / 32768.0f;
}

// Frames of the render format waiting to be written: what capture delivered, channel i taken from
// capture channel i (modulo the capture's channels, so a mono microphone reaches every channel).
std::deque<float> pending;

void TakeCaptured(Client& in, const Client& out) {
  UINT32 packet = 0;
  while (SUCCEEDED(in.capture->GetNextPacketSize(&packet)) && packet > 0) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (FAILED(in.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr))) return;
    for (UINT32 f = 0; f < frames; ++f)
      for (uint32_t ch = 0; ch < out.channels; ++ch)
        pending.push_back((flags & AUDCLNT_BUFFERFLAGS_SILENT) ? 0.0f
                                                               : Sample(in, data, f * in.channels + ch % in.channels));
    in.capture->ReleaseBuffer(frames);
  }
}

// Writes what is pending; pads with silence only when the device would otherwise run dry within a period.
// What the device buffer cannot take beyond two periods is dropped, oldest first (the two clocks drift;
// there is no resampling here).
void Render(Client& out) {
  const size_t per_frame = out.channels;
  UINT32 padding = 0;
  if (FAILED(out.client->GetCurrentPadding(&padding))) return;
  UINT32 room = out.buffer_frames - padding, have = static_cast<UINT32>(pending.size() / per_frame);
  UINT32 frames = std::min(room, have);
  if (padding + frames < out.period_frames) frames = std::min(room, out.period_frames - padding);
  BYTE* data = nullptr;
  if (frames > 0 && SUCCEEDED(out.render->GetBuffer(frames, &data))) {
    for (UINT32 i = 0; i < frames * per_frame; ++i) {
      float s = 0.0f;
      if (!pending.empty()) {
        s = pending.front();
        pending.pop_front();
      }
      if (out.is_float)
        reinterpret_cast<float*>(data)[i] = s;
      else
        reinterpret_cast<int16_t*>(data)[i] = static_cast<int16_t>(std::max(-1.0f, std::min(1.0f, s)) * 32767.0f);
    }
    out.render->ReleaseBuffer(frames, 0);
  }
  const size_t limit = 2 * static_cast<size_t>(out.period_frames) * per_frame;
  if (pending.size() > limit) pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(limit));
}

std::atomic<bool> running{true};

DWORD WINAPI PassThrough(void* arg) {
  auto* io = static_cast<Client*>(arg);
  Client &in = io[0], &out = io[1];
  HANDLE events[2] = {in.event, out.event};
  Render(out);
  in.client->Start();
  out.client->Start();
  while (running) {
    DWORD w = WaitForMultipleObjects(2, events, FALSE, 200);
    if (w == WAIT_OBJECT_0) TakeCaptured(in, out);
    if (w == WAIT_OBJECT_0 || w == WAIT_OBJECT_0 + 1) Render(out);
  }
  in.client->Stop();
  out.client->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  const bool cpu = argc == 5 && !strcmp(argv[1], "cpu");
  if (!(argc == 4 && !strcmp(argv[1], "run")) && !cpu) {
    fprintf(stderr,
            "usage: wasapi_passthrough run CAPTURE_NAME RENDER_NAME, or cpu CAPTURE_NAME RENDER_NAME SECONDS\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Client io[2];
  if (!bench::OpenWasapi(argv[2], eCapture, &io[0]) || !bench::OpenWasapi(argv[3], eRender, &io[1])) {
    fprintf(stderr, "cannot open the capture endpoint %s or the render endpoint %s\n", argv[2], argv[3]);
    return 1;
  }
  if (io[0].rate != io[1].rate) {
    fprintf(stderr, "the two endpoints run at %u and %u Hz; this baseline does not resample\n", io[0].rate, io[1].rate);
    return 1;
  }
  HANDLE worker = CreateThread(nullptr, 0, PassThrough, io, 0, nullptr);
  SetThreadPriority(worker, THREAD_PRIORITY_TIME_CRITICAL);
  printf("ready\n");
  if (cpu)
    bench::MarkIdle(argv[4]);
  else
    bench::WaitForEndOfInput();
  running = false;
  if (WaitForSingleObject(worker, 5000) == WAIT_OBJECT_0) {
    for (Client& c : io) bench::CloseWasapi(&c);
    CoUninitialize();
  }
  printf("done\n");
  return 0;
}
