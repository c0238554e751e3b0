// WASAPI shared-mode, event-driven capture on the library's own thread: every packet goes out as stereo float.
#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audiolib/bass.h"
#include "core/backend.h"
#include "win/system_library.h"

namespace bass {
namespace {

// A capture client that delivers nothing for this long is opened again.
constexpr DWORD kStalledMs = 1000;
// The longest Open waits for the client to come up (a sound server that does not answer).
constexpr DWORD kOpenWaitMs = 3000;

enum class InFormat { Float32, Int16, Int24, Int32 };

struct CaptureState {
  CaptureTarget target;
  std::wstring id;
  HANDLE quit = nullptr;   // manual-reset
  HANDLE ready = nullptr;  // manual-reset: init finished (ok says how)
  HANDLE thread = nullptr;
  volatile LONG lost = 0;
  volatile LONG let_go = 0;  // Open gave up on the client, or its thread ended: the second of the two frees it
  bool ok = false;
  uint32_t rate = 0;
};

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

float Sample(const BYTE* p, InFormat fmt) {
  switch (fmt) {
    case InFormat::Float32: {
      float f;
      memcpy(&f, p, 4);
      return f;
    }
    case InFormat::Int16: {
      int16_t v;
      memcpy(&v, p, 2);
      return v / 32768.0f;
    }
    case InFormat::Int24:
      return static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) / 2147483648.0f;
    case InFormat::Int32: {
      int32_t v;
      memcpy(&v, p, 4);
      return v / 2147483648.0f;
    }
  }
  return 0.0f;
}

// Seconds since the packet's last frame was captured, from the performance-counter time of its first
// frame (in 100 ns units) that the capture client reports. Clients differ in what that time stands for
// (Wine's is when it read the packet from the sound server, which makes the age about minus a packet),
// so only its changes are used; 0 when the client gives no usable time.
double PacketAge(UINT64 captured, UINT32 frames, uint32_t rate, DWORD flags) {
  if (captured == 0 || rate == 0 || (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR)) return 0.0;
  LARGE_INTEGER now, frequency;
  if (!QueryPerformanceCounter(&now) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0.0;
  const double now_seconds = static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
  const double age = now_seconds - static_cast<double>(captured) * 1e-7 - static_cast<double>(frames) / rate;
  return std::fabs(age) < 0.5 ? age : 0.0;
}

void FreeState(CaptureState* s) {
  CloseHandle(s->thread);
  CloseHandle(s->quit);
  CloseHandle(s->ready);
  delete s;
}

DWORD WINAPI Run(void* arg) {
  auto* s = static_cast<CaptureState*>(arg);
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IMMDeviceEnumerator* en = nullptr;
  IMMDevice* dev = nullptr;
  IAudioClient* client = nullptr;
  IAudioCaptureClient* capture = nullptr;
  WAVEFORMATEX* mix = nullptr;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  InFormat fmt = InFormat::Float32;
  uint32_t channels = 0, bytes = 4;
  HRESULT hr = event ? CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&en))
                     : E_FAIL;
  if (SUCCEEDED(hr)) hr = en->GetDevice(s->id.c_str(), &dev);
  if (SUCCEEDED(hr)) hr = dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  if (SUCCEEDED(hr)) hr = client->GetMixFormat(&mix);
  if (SUCCEEDED(hr)) {
    WORD tag = mix->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
      auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix);
      tag = IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    channels = mix->nChannels;
    bytes = mix->wBitsPerSample / 8;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && mix->wBitsPerSample == 32)
      fmt = InFormat::Float32;
    else if (tag == WAVE_FORMAT_PCM && mix->wBitsPerSample == 16)
      fmt = InFormat::Int16;
    else if (tag == WAVE_FORMAT_PCM && mix->wBitsPerSample == 24)
      fmt = InFormat::Int24;
    else if (tag == WAVE_FORMAT_PCM && mix->wBitsPerSample == 32)
      fmt = InFormat::Int32;
    else
      hr = E_FAIL;
    s->rate = mix->nSamplesPerSec;
  }
  // Packets are taken as soon as each one is signalled, so a roomy buffer adds no delay; it only
  // rides out a late wake-up of this thread without losing samples.
  if (SUCCEEDED(hr))
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                            1000000, 0, mix, nullptr);
  if (SUCCEEDED(hr)) hr = client->SetEventHandle(event);
  if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
  if (SUCCEEDED(hr)) hr = client->Start();
  s->ok = SUCCEEDED(hr) && channels > 0 && s->rate > 0;
  SetEvent(s->ready);
  if (s->ok) {
    DWORD task_index = 0;
    static const auto set_task = platform::SystemFunctionAs<decltype(&AvSetMmThreadCharacteristicsW)>(
        "avrt.dll", "AvSetMmThreadCharacteristicsW");
    static const auto revert_task = platform::SystemFunctionAs<decltype(&AvRevertMmThreadCharacteristics)>(
        "avrt.dll", "AvRevertMmThreadCharacteristics");
    HANDLE task = set_task ? set_task(L"Pro Audio", &task_index) : nullptr;
    std::vector<float> stereo;
    const uint32_t stride = channels * bytes;
    DWORD quiet_since = GetTickCount();
    bool lost = false;
    for (;;) {
      HANDLE handles[2] = {s->quit, event};
      DWORD w = WaitForMultipleObjects(lost ? 1 : 2, handles, FALSE, lost ? INFINITE : 200);
      if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
      UINT32 packet = 0;
      bool got = false;
      while (SUCCEEDED(hr = capture->GetNextPacketSize(&packet)) && packet > 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 captured = 0;
        hr = capture->GetBuffer(&data, &frames, &flags, nullptr, &captured);
        if (FAILED(hr)) break;
        const double age = PacketAge(captured, frames, s->rate, flags);
        stereo.resize(static_cast<size_t>(frames) * 2);
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
          std::fill(stereo.begin(), stereo.end(), 0.0f);
        } else if (fmt == InFormat::Float32 && channels == 2) {
          memcpy(stereo.data(), data, stereo.size() * sizeof(float));
        } else {
          for (UINT32 i = 0; i < frames; ++i) {
            const BYTE* f = data + static_cast<size_t>(i) * stride;
            stereo[2 * i] = Sample(f, fmt);
            stereo[2 * i + 1] = channels > 1 ? Sample(f + bytes, fmt) : stereo[2 * i];
          }
        }
        hr = capture->ReleaseBuffer(frames);
        if (frames) s->target.deliver(s->target.ctx, stereo.data(), frames, age);
        got = true;
        if (FAILED(hr)) break;
      }
      if (got) quiet_since = GetTickCount();
      // A source that goes away does not always make the client fail: after a quiet spell, ask the
      // endpoint whether it is still there. A running capture client hands out packets (flagged silent
      // when nothing is heard) every period, so one that stays quiet much longer lost its source even
      // when the endpoint still reads active (Wine keeps an unloaded source's endpoint listed).
      DWORD state = DEVICE_STATE_ACTIVE;
      DWORD quiet = GetTickCount() - quiet_since;
      if (SUCCEEDED(hr) && !got && quiet > 500 && FAILED(dev->GetState(&state))) state = 0;
      if (SUCCEEDED(hr) && !got && quiet > kStalledMs) state = 0;
      if (FAILED(hr) || state != DEVICE_STATE_ACTIVE) {
        lost = true;
        InterlockedExchange(&s->lost, 1);
        s->target.device_lost(s->target.ctx);
      }
    }
    client->Stop();
    if (task && revert_task) revert_task(task);
  }
  Release(capture);
  if (mix) CoTaskMemFree(mix);
  Release(client);
  Release(dev);
  Release(en);
  if (event) CloseHandle(event);
  if (SUCCEEDED(com)) CoUninitialize();
  if (InterlockedExchange(&s->let_go, 1)) FreeState(s);  // Open gave up on it
  return 0;
}

void Close(void* state) {
  auto* s = static_cast<CaptureState*>(state);
  SetEvent(s->quit);
  WaitForSingleObject(s->thread, INFINITE);
  FreeState(s);
}

void* Open(const OutputDevice& device, CaptureTarget target, uint32_t* rate, int* error) {
  auto* s = new CaptureState;
  s->target = target;
  s->id = device.id;
  s->quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s->thread = s->quit && s->ready ? CreateThread(nullptr, 0, Run, s, 0, nullptr) : nullptr;
  if (!s->thread) {
    if (s->quit) CloseHandle(s->quit);
    if (s->ready) CloseHandle(s->ready);
    delete s;
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  if (WaitForSingleObject(s->ready, kOpenWaitMs) != WAIT_OBJECT_0) {
    // Given up: the thread sees `quit` before it delivers anything, and frees the state when it ends.
    SetEvent(s->quit);
    if (InterlockedExchange(&s->let_go, 1)) FreeState(s);
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  if (!s->ok) {
    Close(s);
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  *rate = s->rate;
  *error = BASS_OK;
  return s;
}

bool Alive(void* state) { return !InterlockedCompareExchange(&static_cast<CaptureState*>(state)->lost, 0, 0); }

const CaptureOps kWasapiCaptureOps = {"wasapi-capture", Open, Close, Alive};

}  // namespace

namespace platform {
const CaptureOps* CaptureBackend() { return &kWasapiCaptureOps; }
}  // namespace platform

}  // namespace bass
