// Shared pieces of the benchmark programs: wall-clock stamps comparable with Linux, the test tone, endpoints by
// name, a bare WASAPI client and the idle phase of a "cpu" run.
#pragma once
#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <audioclient.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Microseconds since 1970 on the clock Linux calls CLOCK_REALTIME (Wine reads the same clock).
inline long long WallMicros() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<long long>((t - 116444736000000000ull) / 10);
}

inline double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(b.QuadPart - a.QuadPart) / f.QuadPart;
}

inline LARGE_INTEGER Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t;
}

// The tone both programs play: a cosine (full level from the first sample), 1 kHz, half scale.
inline float Tone(uint32_t frame, uint32_t rate) {
  return 0.5f * static_cast<float>(std::cos(2 * 3.141592653589793 * 1000.0 * frame / rate));
}

// A 16-bit stereo WAV of the tone at `rate`.
inline std::vector<uint8_t> ToneWav(uint32_t rate, uint32_t frames) {
  std::vector<uint8_t> w(44 + frames * 4);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  memcpy(&w[0], "RIFF", 4);
  put32(4, 36 + frames * 4);
  memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, 16);
  put32(20, 1 | (2 << 16));
  put32(24, rate);
  put32(28, rate * 4);
  put32(32, 4 | (16 << 16));
  memcpy(&w[36], "data", 4);
  put32(40, frames * 4);
  for (uint32_t f = 0; f < frames; ++f) {
    int16_t s = static_cast<int16_t>(std::lround(Tone(f, rate) * 32767.0f));
    for (int c = 0; c < 2; ++c) memcpy(&w[44 + f * 4 + c * 2], &s, 2);
  }
  return w;
}

// The render (or capture) endpoint whose friendly name contains `part`; nullptr when there is none.
inline IMMDevice* EndpointByName(const char* part, EDataFlow flow = eRender) {
  IMMDeviceEnumerator* en = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&en))))
    return nullptr;
  IMMDeviceCollection* all = nullptr;
  IMMDevice* found = nullptr;
  if (SUCCEEDED(en->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &all))) {
    UINT count = 0;
    all->GetCount(&count);
    for (UINT i = 0; i < count && !found; ++i) {
      IMMDevice* dev = nullptr;
      if (FAILED(all->Item(i, &dev))) continue;
      IPropertyStore* props = nullptr;
      if (SUCCEEDED(dev->OpenPropertyStore(STGM_READ, &props))) {
        PROPVARIANT v;
        PropVariantInit(&v);
        if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR) {
          char name[512] = {};
          WideCharToMultiByte(CP_UTF8, 0, v.pwszVal, -1, name, sizeof name, nullptr, nullptr);
          if (strstr(name, part)) {
            found = dev;
            dev = nullptr;
          }
        }
        PropVariantClear(&v);
        props->Release();
      }
      if (dev) dev->Release();
    }
    all->Release();
  }
  en->Release();
  return found;
}

// A bare WASAPI client: shared mode, event-driven, the smallest period, the endpoint's mix format (float,
// or 16-bit integer).
struct WasapiClient {
  IAudioClient* client = nullptr;
  IAudioCaptureClient* capture = nullptr;  // for a capture endpoint
  IAudioRenderClient* render = nullptr;    // for a render endpoint
  HANDLE event = nullptr;
  UINT32 buffer_frames = 0, period_frames = 0;
  uint32_t rate = 0, channels = 0;
  bool is_float = true;
};

// Opens the endpoint of `flow` whose name contains `name`; false when there is none or it refuses.
inline bool OpenWasapi(const char* name, EDataFlow flow, WasapiClient* c) {
  IMMDevice* dev = EndpointByName(name, flow);
  if (!dev) return false;
  WAVEFORMATEX* mix = nullptr;
  REFERENCE_TIME period = 0, min_period = 0;
  HRESULT hr = dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&c->client));
  if (SUCCEEDED(hr)) hr = c->client->GetMixFormat(&mix);
  if (SUCCEEDED(hr)) hr = c->client->GetDevicePeriod(&period, &min_period);
  if (SUCCEEDED(hr)) {
    c->rate = mix->nSamplesPerSec;
    c->channels = mix->nChannels;
    WORD tag = mix->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE)
      tag = IsEqualGUID(reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix)->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
                ? WAVE_FORMAT_IEEE_FLOAT
                : WAVE_FORMAT_PCM;
    c->is_float = tag == WAVE_FORMAT_IEEE_FLOAT;
    if (!c->is_float && mix->wBitsPerSample != 16) hr = E_FAIL;
    c->period_frames = static_cast<UINT32>(min_period * c->rate / 10000000);
  }
  c->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (SUCCEEDED(hr))
    hr =
        c->client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, min_period, 0, mix, nullptr);
  if (SUCCEEDED(hr)) hr = c->client->SetEventHandle(c->event);
  if (SUCCEEDED(hr)) hr = c->client->GetBufferSize(&c->buffer_frames);
  if (SUCCEEDED(hr))
    hr = flow == eCapture ? c->client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&c->capture))
                          : c->client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&c->render));
  if (mix) CoTaskMemFree(mix);
  dev->Release();
  return SUCCEEDED(hr);
}

// Lets the client go (stopped first). A process that leaves its clients to the exit code of the system
// crashes now and then under Wine, after all its work is done.
inline void CloseWasapi(WasapiClient* c) {
  if (c->client) c->client->Stop();
  if (c->capture) c->capture->Release();
  if (c->render) c->render->Release();
  if (c->client) c->client->Release();
  if (c->event) CloseHandle(c->event);
  *c = WasapiClient();
}

// The idle phase of a "cpu" run: a second to settle, then "idle-begin" and "idle-end" around `seconds`.
inline void MarkIdle(const char* seconds) {
  DWORD ms = static_cast<DWORD>(atof(seconds) * 1000);
  Sleep(1000);
  printf("idle-begin\n");
  Sleep(ms);
  printf("idle-end\n");
}

// Reads standard input to its end: a benchmark ends a program by closing its input.
inline void WaitForEndOfInput() {
  char line[64];
  while (fgets(line, sizeof line, stdin)) {
  }
}

}  // namespace bench
