// WASAPI shared-mode, event-driven output on the library's own thread; idle (stopped, no wakeups) when silent.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audiolib/bass.h"
#include "common/owners.h"
#include "common/thread_guard.h"
#include "common/trace.h"
#include "core/backend.h"
#include "win/wasapi_endpoint.h"

namespace bass {
namespace {

using wasapi::SampleFormat;

struct WasapiState {
  RenderTarget target;
  std::wstring id;  // empty: the default endpoint
  uint32_t freq = 0;
  UniqueHandle wake;   // auto-reset: play or quit
  UniqueHandle ready;  // manual-reset: init finished (ok says how)
  UniqueHandle thread;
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

void Convert(const float* stereo, uint32_t frames, BYTE* out, SampleFormat fmt, uint32_t channels) {
  if (fmt == SampleFormat::Float32 && channels == 2) {  // the shared-mode format of most endpoints
    memcpy(out, stereo, static_cast<size_t>(frames) * 2 * sizeof(float));
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      float s = channels == 1 ? 0.5f * (stereo[2 * i] + stereo[2 * i + 1]) : c < 2 ? stereo[2 * i + c] : 0.0f;
      size_t k = static_cast<size_t>(i) * channels + c;
      switch (fmt) {
        case SampleFormat::Float32: reinterpret_cast<float*>(out)[k] = s; break;
        case SampleFormat::Int16: reinterpret_cast<int16_t*>(out)[k] = static_cast<int16_t>(s * 32767.0f); break;
        case SampleFormat::Int32: reinterpret_cast<int32_t*>(out)[k] = static_cast<int32_t>(s * 2147483520.0f); break;
        case SampleFormat::Int24: {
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
  // The event outlives the client it is handed to: closed first, its handle could be given to the next
  // event anyone creates while Wine's client, on its way out, still signals it.
  const UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ComRef<IAudioClient> client;
  ComRef<IAudioRenderClient> render;
  UINT32 frames = 0;
  BYTE* data = nullptr;
  HRESULT hr = event ? dev->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.PutVoid()) : E_FAIL;
  if (SUCCEEDED(hr)) hr = wasapi::InitializeClient(client.Get(), duration, mix, event.Get());
  if (SUCCEEDED(hr)) hr = client->GetBufferSize(&frames);
  if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioRenderClient), render.PutVoid());
  if (SUCCEEDED(hr)) hr = render->GetBuffer(frames, &data);
  if (SUCCEEDED(hr)) hr = render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
  if (SUCCEEDED(hr) && SUCCEEDED(client->Start())) {
    WaitForSingleObject(event.Get(), 200);
    client->Stop();
  }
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

// The output thread's endpoint, its render client and the watch on its endpoint, all released when the
// thread ends.
struct Output {
  wasapi::Endpoint endpoint;
  ComRef<EndpointWatch> watch;  // registered with the enumerator while held
  ComRef<IAudioRenderClient> render;
  uint32_t channels = 2;
  UINT32 buffer_frames = 0;
  REFERENCE_TIME period = 0, min_period = 0;

  Output() = default;
  ~Output() {
    if (watch) endpoint.enumerator->UnregisterEndpointNotificationCallback(watch.Get());
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
};

// Notes which endpoint was opened and has the system tell the state about changes to it.
void WatchEndpoint(WasapiState& s, Output& o) {
  CoTaskMem<WCHAR> opened;
  if (SUCCEEDED(o.endpoint.device->GetId(opened.Put()))) s.opened_id = opened.Get();
  o.watch.Reset(new EndpointWatch(&s));
  if (FAILED(o.endpoint.enumerator->RegisterEndpointNotificationCallback(o.watch.Get()))) o.watch.Reset();
}

// Opens the state's endpoint and sets its client up, idle, for the loop.
HRESULT OpenOutput(WasapiState& s, Output& o) {
  wasapi::Endpoint& e = o.endpoint;
  HRESULT hr = wasapi::FindEndpoint(e, eRender, s.id.empty() ? nullptr : s.id.c_str());
  if (SUCCEEDED(hr)) WatchEndpoint(s, o);
  if (SUCCEEDED(hr)) hr = wasapi::ActivateClient(e);
  if (e.mix) {
    o.channels = e.mix->nChannels;
    s.rate = e.mix->nSamplesPerSec;
  }
  if (SUCCEEDED(hr)) hr = e.client->GetDevicePeriod(&o.period, &o.min_period);
  // Room for six periods, of which an output keeps three queued (the least Wine grants, and a margin
  // against a late wake-up): the main output that plays beside a monitor queues the monitor's ring hold on
  // top, so that the monitor need not queue less than its three periods to leave in step with it.
  if (SUCCEEDED(hr))
    hr = wasapi::InitializeClient(e.client.Get(), std::max(o.min_period, kRoomPeriods * o.period), e.mix.Get(),
                                  e.event.Get());
  if (SUCCEEDED(hr)) hr = e.client->GetBufferSize(&o.buffer_frames);
  if (SUCCEEDED(hr)) hr = e.client->GetService(__uuidof(IAudioRenderClient), o.render.PutVoid());
  return hr;
}

// Tells Open how the set-up went.
void Announce(WasapiState& s, const Output& o, HRESULT hr) {
  s.ok = SUCCEEDED(hr) && o.channels > 0;
  s.client = s.ok ? o.endpoint.client.Get() : nullptr;
  s.error = s.ok ? BASS_OK : BASS_ERROR_DRIVER;
  SetEvent(s.ready.Get());
}

// The event-driven loop of an opened output: idle until a play wakes it, then writes what the target
// renders, each time a period has played, until a block without sound has played out.
class OutputLoop {
 public:
  OutputLoop(WasapiState& s, Output& o)
      : s_(s),
        client_(o.endpoint.client.Get()),
        render_(o.render.Get()),
        event_(o.endpoint.event.Get()),
        format_(o.endpoint.format),
        channels_(o.channels),
        buffer_frames_(o.buffer_frames),
        stereo_(static_cast<size_t>(o.buffer_frames) * 2) {
    // The audio server still holds what left the client's buffer for about the stream latency: a
    // Reset before that would cut the tail.
    REFERENCE_TIME stream_latency = 0;
    client_->GetStreamLatency(&stream_latency);
    hold_ms_ = 20 + static_cast<DWORD>((stream_latency + 2 * o.period) / 10000);
    period_frames_ = static_cast<UINT32>(std::max<REFERENCE_TIME>(1, o.period * s.rate / 10000000));
    standard_frames_ = std::min(buffer_frames_, kQueuedPeriods * period_frames_);
  }

  // Serves plays until Close asks the thread to quit.
  void Run() {
    for (;;) {
      const DWORD w = Wait();
      if (InterlockedCompareExchange(&s_.quit, 0, 0)) break;
      if (lost_ || w == WAIT_FAILED) continue;
      if (w == WAIT_OBJECT_0) Replay();
      if (FAILED(Step())) Lose();
    }
  }

  // What was queued last (a fade-out) plays to its end before the client stops: bounded by the
  // buffer's own length.
  void Finish() {
    if (running_ && !lost_) {
      DWORD until = GetTickCount() + 40 + static_cast<DWORD>(2000ull * buffer_frames_ / (s_.rate ? s_.rate : 48000));
      UINT32 padding = 0;
      while (SUCCEEDED(client_->GetCurrentPadding(&padding)) && padding > 0 &&
             static_cast<LONG>(until - GetTickCount()) > 0)
        WaitForSingleObject(event_, 10);
      Sleep(hold_ms_);
    }
    if (running_) client_->Stop();
  }

 private:
  // Idle: only a play or quit wakes the thread. Running: the device event paces it.
  DWORD Wait() {
    HANDLE handles[2] = {s_.wake.Get(), event_};
    return WaitForMultipleObjects(running_ ? 2 : 1, handles, FALSE, running_ ? 2000 : INFINITE);
  }

  // A play woke the thread: mix again.
  void Replay() {
    draining_ = false;
    drained_at_ = 0;
    played_ = true;
  }

  // One wake-up: tops the queue up (or, draining, waits for the tail to play), then starts, drains or
  // resets the client by whether the target had sound.
  HRESULT Step() {
    UINT32 padding = 0;
    HRESULT hr = client_->GetCurrentPadding(&padding);
    const UINT32 queue = QueueTarget();
    if (FAILED(hr)) return hr;
    bool active = false;
    if (draining_) {
      Drain(padding);
    } else if (padding < queue) {
      hr = Write(queue - padding, padding, &active);
      if (FAILED(hr)) return hr;
    } else {
      active = true;  // buffer full: keep going
    }
    return Follow(active);
  }

  // Queued after this write: three periods unless the target says otherwise (never under a period,
  // which the next wake-up would find run dry, nor over the buffer).
  UINT32 QueueTarget() const {
    UINT32 queue =
        s_.target.queue ? s_.target.queue(s_.target.ctx, standard_frames_, period_frames_) : standard_frames_;
    return std::max(std::min(period_frames_, buffer_frames_), std::min(queue, buffer_frames_));
  }

  // Draining: nothing plays any more and no silence is queued behind the tail, so the client stops as
  // soon as the tail has played and a later play starts at once from an empty buffer.
  void Drain(UINT32 padding) {
    if (padding == 0 && !drained_at_) drained_at_ = GetTickCount() | 1;
    if (drained_at_ && GetTickCount() - drained_at_ >= hold_ms_) {
      client_->Stop();
      client_->Reset();
      running_ = draining_ = false;
      drained_at_ = 0;
      InterlockedExchange(&s_.running, 0);
    }
  }

  // Renders `frames` frames into the client's buffer behind `padding` queued ones; `active` says whether
  // they carry sound.
  HRESULT Write(UINT32 frames, UINT32 padding, bool* active) {
    BYTE* data = nullptr;
    HRESULT hr = render_->GetBuffer(frames, &data);
    if (FAILED(hr)) return hr;
    *active = s_.target.render(s_.target.ctx, stereo_.data(), frames);
    if (TraceOn()) TraceOnset(s_, stereo_.data(), frames, padding, &was_silent_);
    Convert(stereo_.data(), frames, data, format_, channels_);
    hr = render_->ReleaseBuffer(frames, 0);
    if (SUCCEEDED(hr) && *active && played_) {
      TraceStamp("audio: first buffer written");
      played_ = false;
    }
    return hr;
  }

  HRESULT Follow(bool active) {
    if (active && !running_) {
      const HRESULT hr = client_->Start();
      running_ = SUCCEEDED(hr);
      InterlockedExchange(&s_.running, running_ ? 1 : 0);
      return hr;
    }
    if (running_ && !active && !draining_) {
      draining_ = true;  // the tail is queued; the next device events only wait for it to play
    } else if (!running_ && !active) {
      client_->Reset();  // stopped before it started: no silence stays queued for the next play
    }
    return S_OK;
  }

  // The endpoint is gone (or broken): reported once, then the loop waits for quit only.
  void Lose() {
    lost_ = true;
    running_ = false;
    InterlockedExchange(&s_.lost, 1);
    InterlockedExchange(&s_.running, 0);
    s_.target.device_lost(s_.target.ctx);
  }

  WasapiState& s_;
  IAudioClient* client_;
  IAudioRenderClient* render_;
  HANDLE event_;
  SampleFormat format_;
  uint32_t channels_;
  UINT32 buffer_frames_;
  std::vector<float> stereo_;
  DWORD hold_ms_ = 0;
  UINT32 period_frames_ = 0, standard_frames_ = 0;
  bool running_ = false, lost_ = false, draining_ = false;
  DWORD drained_at_ = 0;    // when the client's buffer ran empty while draining (0: not yet)
  bool played_ = false;     // a play woke the thread and its first samples are not written yet
  bool was_silent_ = true;  // the last block written was silence (for the trace's onsets)
};

// Runs an opened output until quit, as a "Pro Audio" task, its client's first start done beforehand.
void Serve(WasapiState& s, Output& o) {
  wasapi::ProAudioTask task;
  Prime(o.endpoint.device.Get(), o.endpoint.mix.Get(), o.min_period);
  OutputLoop loop(s, o);
  loop.Run();
  loop.Finish();
}

// After an exception on the thread: an Open still waiting is told of a failure; an output already in
// use counts as lost and its client, which Alive may still ask, stays until Close.
void Abandon(WasapiState& s, Output& o, bool announced) {
  if (!announced) {
    Announce(s, o, E_FAIL);
    return;
  }
  if (!s.ok) return;
  InterlockedExchange(&s.lost, 1);
  InterlockedExchange(&s.running, 0);
  o.endpoint.client->Stop();
  while (!InterlockedCompareExchange(&s.quit, 0, 0)) WaitForSingleObject(s.wake.Get(), INFINITE);
}

DWORD WINAPI Run(void* arg) noexcept {
  auto* s = static_cast<WasapiState*>(arg);
  Output o;
  bool announced = false;
  const bool returned = GuardThread("audio: the output thread ended by an exception", [&] {
    const HRESULT hr = OpenOutput(*s, o);
    Announce(*s, o, hr);
    announced = true;
    if (s->ok) Serve(*s, o);
  });
  if (!returned) Abandon(*s, o, announced);
  return 0;
}

void Close(void* state) {
  auto* s = static_cast<WasapiState*>(state);
  InterlockedExchange(&s->quit, 1);
  SetEvent(s->wake.Get());
  WaitForSingleObject(s->thread.Get(), INFINITE);
  delete s;
}

void* Open(const OutputDevice* device, uint32_t freq, RenderTarget target, uint32_t* rate, int* error) {
  auto* s = new WasapiState;
  s->target = target;
  if (device) s->id = device->id;
  s->freq = freq;
  s->wake.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  s->ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  s->thread.Reset(CreateThread(nullptr, 0, Run, s, 0, nullptr));
  if (!s->wake || !s->ready || !s->thread) {
    *error = BASS_ERROR_DRIVER;
    if (s->thread)
      Close(s);
    else
      delete s;
    return nullptr;
  }
  WaitForSingleObject(s->ready.Get(), INFINITE);
  if (!s->ok) {
    *error = s->error;
    Close(s);
    return nullptr;
  }
  *rate = s->rate;
  *error = BASS_OK;
  return s;
}

void Wake(void* state) { SetEvent(static_cast<WasapiState*>(state)->wake.Get()); }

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
