// WASAPI shared-mode, event-driven output on the library's own thread; idle (stopped, no wakeups) when silent.
#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audiolib/bass.h"
#include "common/trace.h"
#include "core/backend.h"
#include "win/system_library.h"

namespace bass {
namespace {

enum class OutFormat { Float32, Int16, Int24, Int32 };

struct WasapiState {
  RenderTarget target;
  std::wstring id;  // empty: the default endpoint
  uint32_t freq = 0;
  HANDLE wake = nullptr;   // auto-reset: play or quit
  HANDLE ready = nullptr;  // manual-reset: init finished (ok says how)
  HANDLE thread = nullptr;
  volatile LONG quit = 0;
  volatile LONG lost = 0;          // the client failed, or the endpoint left the active state
  volatile LONG moved = 0;         // opened as the default, and the default output is another endpoint now
  volatile LONG running = 0;       // the client is started
  IAudioClient* client = nullptr;  // set before `ready`, released after the thread's loop
  std::wstring opened_id;          // the endpoint actually opened
  bool ok = false;
  int error = BASS_ERROR_DRIVER;
  uint32_t rate = 0;
};

// Told by the system about endpoint changes (on threads of its own): flags the state, nothing more.
class EndpointWatch final : public IMMNotificationClient {
 public:
  explicit EndpointWatch(WasapiState* s) : s_(s) {}
  virtual ~EndpointWatch() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
    if (id && s_->opened_id == id && state != DEVICE_STATE_ACTIVE) InterlockedExchange(&s_->lost, 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
    if (id && s_->opened_id == id) InterlockedExchange(&s_->lost, 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
    if (flow == eRender && role == eConsole && s_->id.empty() && (!id || s_->opened_id != id))
      InterlockedExchange(&s_->moved, 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  WasapiState* s_;
  LONG refs_ = 1;
};

template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void Convert(const float* stereo, uint32_t frames, BYTE* out, OutFormat fmt, uint32_t channels) {
  if (fmt == OutFormat::Float32 && channels == 2) {  // the shared-mode format of most endpoints
    memcpy(out, stereo, static_cast<size_t>(frames) * 2 * sizeof(float));
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      float s = channels == 1 ? 0.5f * (stereo[2 * i] + stereo[2 * i + 1]) : c < 2 ? stereo[2 * i + c] : 0.0f;
      size_t k = static_cast<size_t>(i) * channels + c;
      switch (fmt) {
        case OutFormat::Float32: reinterpret_cast<float*>(out)[k] = s; break;
        case OutFormat::Int16: reinterpret_cast<int16_t*>(out)[k] = static_cast<int16_t>(s * 32767.0f); break;
        case OutFormat::Int32: reinterpret_cast<int32_t*>(out)[k] = static_cast<int32_t>(s * 2147483520.0f); break;
        case OutFormat::Int24: {
          int32_t v = static_cast<int32_t>(s * 8388607.0f);
          out[3 * k] = static_cast<BYTE>(v);
          out[3 * k + 1] = static_cast<BYTE>(v >> 8);
          out[3 * k + 2] = static_cast<BYTE>(v >> 16);
          break;
        }
      }
    }
  }
}

// Plays one buffer of silence on a client of its own and lets it go: Wine's audio layer does much of its
// work (and an emulated CPU translates its code) at a client's first start, which then falls here instead
// of on the first play. The client that plays is never started by this, so nothing keeps running while
// idle (a started client keeps a timer of Wine's going). A play asked for meanwhile waits on the wake
// event and is served right after.
void Prime(IMMDevice* dev, const WAVEFORMATEX* mix, REFERENCE_TIME duration) {
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  UINT32 frames = 0;
  BYTE* data = nullptr;
  HRESULT hr =
      event ? dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)) : E_FAIL;
  if (SUCCEEDED(hr))
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                            duration, 0, mix, nullptr);
  if (SUCCEEDED(hr)) hr = client->SetEventHandle(event);
  if (SUCCEEDED(hr)) hr = client->GetBufferSize(&frames);
  if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
  if (SUCCEEDED(hr)) hr = render->GetBuffer(frames, &data);
  if (SUCCEEDED(hr)) hr = render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
  if (SUCCEEDED(hr) && SUCCEEDED(client->Start())) {
    WaitForSingleObject(event, 200);
    client->Stop();
  }
  Release(render);
  Release(client);
  if (event) CloseHandle(event);
}

// With the trace on: where sound begins after silence in a block about to be written, as the client's queue
// places it (`padding` frames queued before the block). Two outputs that carry the same sound can then be
// told apart from what reaches their devices: the stamp's time plus the frames before the onset, over the
// rate, is when the client says the onset plays; whatever a recording finds beyond that lies below the
// client (the audio layer and the sound server).
void TraceOnset(const WasapiState& s, const float* stereo, UINT32 frames, UINT32 padding, bool* was_silent) {
  constexpr float kSilence = 1.0f / 1024;  // -60 dB
  UINT32 at = 0;
  while (at < frames && std::fabs(stereo[2 * at]) < kSilence && std::fabs(stereo[2 * at + 1]) < kSilence) ++at;
  const bool silent = at == frames;
  if (*was_silent && !silent) {
    char label[160];
    snprintf(label, sizeof label, "audio: onset %u frames after padding %u at %u Hz on %ls", at, padding, s.rate,
             s.opened_id.c_str());
    TraceStamp(label);
  }
  *was_silent = silent;
}

// What an output keeps queued unless its target says otherwise, and the room its buffer has, in periods.
constexpr UINT32 kQueuedPeriods = 3, kRoomPeriods = 6;

DWORD WINAPI Run(void* arg) {
  auto* s = static_cast<WasapiState*>(arg);
  HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IMMDeviceEnumerator* en = nullptr;
  IMMDevice* dev = nullptr;
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  WAVEFORMATEX* mix = nullptr;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  UINT32 buffer_frames = 0;
  OutFormat fmt = OutFormat::Float32;
  uint32_t channels = 2;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&en));
  if (SUCCEEDED(hr))
    hr = s->id.empty() ? en->GetDefaultAudioEndpoint(eRender, eConsole, &dev) : en->GetDevice(s->id.c_str(), &dev);
  EndpointWatch* watch = nullptr;
  if (SUCCEEDED(hr)) {
    LPWSTR opened = nullptr;
    if (SUCCEEDED(dev->GetId(&opened))) {
      s->opened_id = opened;
      CoTaskMemFree(opened);
    }
    watch = new EndpointWatch(s);
    if (FAILED(en->RegisterEndpointNotificationCallback(watch))) {
      watch->Release();
      watch = nullptr;
    }
  }
  if (SUCCEEDED(hr)) hr = dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  if (SUCCEEDED(hr)) hr = client->GetMixFormat(&mix);
  if (SUCCEEDED(hr)) {
    WORD tag = mix->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
      auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix);
      tag = IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    channels = mix->nChannels;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && mix->wBitsPerSample == 32)
      fmt = OutFormat::Float32;
    else if (tag == WAVE_FORMAT_PCM && mix->wBitsPerSample == 16)
      fmt = OutFormat::Int16;
    else if (tag == WAVE_FORMAT_PCM && mix->wBitsPerSample == 24)
      fmt = OutFormat::Int24;
    else if (tag == WAVE_FORMAT_PCM && mix->wBitsPerSample == 32)
      fmt = OutFormat::Int32;
    else
      hr = E_FAIL;
    s->rate = mix->nSamplesPerSec;
  }
  REFERENCE_TIME period = 0, min_period = 0;
  if (SUCCEEDED(hr)) hr = client->GetDevicePeriod(&period, &min_period);
  // Room for six periods, of which an output keeps three queued (the least Wine grants, and a margin
  // against a late wake-up): the main output that plays beside a monitor queues the monitor's ring hold on
  // top, so that the monitor need not queue less than its three periods to leave in step with it.
  if (SUCCEEDED(hr))
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                            std::max(min_period, kRoomPeriods * period), 0, mix, nullptr);
  if (SUCCEEDED(hr)) hr = client->SetEventHandle(event);
  if (SUCCEEDED(hr)) hr = client->GetBufferSize(&buffer_frames);
  if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render));
  s->ok = SUCCEEDED(hr) && channels > 0;
  s->client = s->ok ? client : nullptr;
  s->error = s->ok ? BASS_OK : BASS_ERROR_DRIVER;
  SetEvent(s->ready);
  if (s->ok) {
    DWORD task_index = 0;
    static const auto set_task = platform::SystemFunctionAs<decltype(&AvSetMmThreadCharacteristicsW)>(
        "avrt.dll", "AvSetMmThreadCharacteristicsW");
    static const auto revert_task = platform::SystemFunctionAs<decltype(&AvRevertMmThreadCharacteristics)>(
        "avrt.dll", "AvRevertMmThreadCharacteristics");
    HANDLE task = set_task ? set_task(L"Pro Audio", &task_index) : nullptr;
    Prime(dev, mix, min_period);
    std::vector<float> stereo(static_cast<size_t>(buffer_frames) * 2);
    bool running = false, lost = false, draining = false;
    DWORD drained_at = 0;  // when the client's buffer ran empty while draining (0: not yet)
    // The audio server still holds what left the client's buffer for about the stream latency: a
    // Reset before that would cut the tail.
    REFERENCE_TIME stream_latency = 0;
    client->GetStreamLatency(&stream_latency);
    const DWORD hold_ms = 20 + static_cast<DWORD>((stream_latency + 2 * period) / 10000);
    const UINT32 period_frames = static_cast<UINT32>(std::max<REFERENCE_TIME>(1, period * s->rate / 10000000));
    const UINT32 standard_frames = std::min(buffer_frames, kQueuedPeriods * period_frames);
    bool played = false;     // a play woke the thread and its first samples are not written yet
    bool was_silent = true;  // the last block written was silence (for the trace's onsets)
    for (;;) {
      HANDLE handles[2] = {s->wake, event};
      // Idle: only a play or quit wakes the thread. Running: the device event paces it.
      DWORD w = WaitForMultipleObjects(running ? 2 : 1, handles, FALSE, running ? 2000 : INFINITE);
      if (InterlockedCompareExchange(&s->quit, 0, 0)) break;
      if (lost || w == WAIT_FAILED) continue;
      if (w == WAIT_OBJECT_0) {  // a play: mix again
        draining = false;
        drained_at = 0;
        played = true;
      }
      UINT32 padding = 0;
      hr = client->GetCurrentPadding(&padding);
      // Queued after this write: three periods unless the target says otherwise (never under a period,
      // which the next wake-up would find run dry, nor over the buffer).
      UINT32 queue = s->target.queue ? s->target.queue(s->target.ctx, standard_frames, period_frames) : standard_frames;
      queue = std::max(std::min(period_frames, buffer_frames), std::min(queue, buffer_frames));
      UINT32 avail = SUCCEEDED(hr) && padding < queue ? queue - padding : 0;
      bool active = false;
      // Draining: nothing plays any more and no silence is queued behind the tail, so the client
      // stops as soon as the tail has played and a later play starts at once from an empty buffer.
      if (draining) {
        if (SUCCEEDED(hr) && padding == 0 && !drained_at) drained_at = GetTickCount() | 1;
        if (SUCCEEDED(hr) && drained_at && GetTickCount() - drained_at >= hold_ms) {
          client->Stop();
          client->Reset();
          running = draining = false;
          drained_at = 0;
          InterlockedExchange(&s->running, 0);
        }
      } else if (SUCCEEDED(hr) && avail > 0) {
        BYTE* data = nullptr;
        hr = render->GetBuffer(avail, &data);
        if (SUCCEEDED(hr)) {
          active = s->target.render(s->target.ctx, stereo.data(), avail);
          if (TraceOn()) TraceOnset(*s, stereo.data(), avail, padding, &was_silent);
          Convert(stereo.data(), avail, data, fmt, channels);
          hr = render->ReleaseBuffer(avail, 0);
          if (SUCCEEDED(hr) && active && played) {
            TraceStamp("audio: first buffer written");
            played = false;
          }
        }
      } else if (SUCCEEDED(hr)) {
        active = true;  // buffer full: keep going
      }
      if (SUCCEEDED(hr) && active && !running) {
        hr = client->Start();
        running = SUCCEEDED(hr);
        InterlockedExchange(&s->running, running ? 1 : 0);
      } else if (SUCCEEDED(hr) && running && !active && !draining) {
        draining = true;  // the tail is queued; the next device events only wait for it to play
      } else if (SUCCEEDED(hr) && !running && !active) {
        client->Reset();  // stopped before it started: no silence stays queued for the next play
      }
      if (FAILED(hr)) {
        lost = true;  // endpoint gone (or broken): report once, then wait for quit only
        running = false;
        InterlockedExchange(&s->lost, 1);
        InterlockedExchange(&s->running, 0);
        s->target.device_lost(s->target.ctx);
      }
    }
    if (running && !lost) {
      // What was queued last (a fade-out) plays to its end before the client goes: bounded by the
      // buffer's own length.
      DWORD until = GetTickCount() + 40 + static_cast<DWORD>(2000ull * buffer_frames / (s->rate ? s->rate : 48000));
      UINT32 padding = 0;
      while (SUCCEEDED(client->GetCurrentPadding(&padding)) && padding > 0 &&
             static_cast<LONG>(until - GetTickCount()) > 0)
        WaitForSingleObject(event, 10);
      Sleep(hold_ms);
    }
    if (running) client->Stop();
    if (task && revert_task) revert_task(task);
  }
  if (watch) {
    en->UnregisterEndpointNotificationCallback(watch);
    watch->Release();
  }
  Release(render);
  if (mix) CoTaskMemFree(mix);
  Release(client);
  Release(dev);
  Release(en);
  CloseHandle(event);
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

void Close(void* state) {
  auto* s = static_cast<WasapiState*>(state);
  InterlockedExchange(&s->quit, 1);
  SetEvent(s->wake);
  WaitForSingleObject(s->thread, INFINITE);
  CloseHandle(s->thread);
  CloseHandle(s->wake);
  CloseHandle(s->ready);
  delete s;
}

void* Open(const OutputDevice* device, uint32_t freq, RenderTarget target, uint32_t* rate, int* error) {
  auto* s = new WasapiState;
  s->target = target;
  if (device) s->id = device->id;
  s->freq = freq;
  s->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s->thread = CreateThread(nullptr, 0, Run, s, 0, nullptr);
  if (!s->wake || !s->ready || !s->thread) {
    *error = BASS_ERROR_DRIVER;
    if (s->thread) Close(s);
    return nullptr;
  }
  WaitForSingleObject(s->ready, INFINITE);
  if (!s->ok) {
    *error = s->error;
    Close(s);
    return nullptr;
  }
  *rate = s->rate;
  *error = BASS_OK;
  return s;
}

void Wake(void* state) { SetEvent(static_cast<WasapiState*>(state)->wake); }

bool Alive(void* state) {
  auto* s = static_cast<WasapiState*>(state);
  if (InterlockedCompareExchange(&s->lost, 0, 0) || InterlockedCompareExchange(&s->moved, 0, 0)) return false;
  if (InterlockedCompareExchange(&s->running, 0, 0)) return true;  // a failure shows in the render loop
  // Idle: a client whose endpoint went away says so here (audio clients may be called from any thread).
  UINT32 padding = 0;
  if (FAILED(s->client->GetCurrentPadding(&padding))) {
    InterlockedExchange(&s->lost, 1);
    return false;
  }
  return true;
}

bool Clocked(void*) { return true; }

bool Gone(void* state) {
  auto* s = static_cast<WasapiState*>(state);
  if (InterlockedCompareExchange(&s->lost, 0, 0)) return true;
  if (InterlockedCompareExchange(&s->running, 0, 0)) return false;
  UINT32 padding = 0;
  if (FAILED(s->client->GetCurrentPadding(&padding))) {
    InterlockedExchange(&s->lost, 1);
    return true;
  }
  return false;
}

const BackendOps kWasapiOps = {"wasapi", Open, Wake, Close, Alive, Clocked, Gone};

}  // namespace

namespace platform {
const BackendOps* OutputBackend() { return &kWasapiOps; }
}  // namespace platform

}  // namespace bass
