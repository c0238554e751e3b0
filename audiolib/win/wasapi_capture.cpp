// WASAPI shared-mode, event-driven capture on the library's own thread: every packet goes out as stereo float.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audiolib/bass.h"
#include "common/owners.h"
#include "common/thread_guard.h"
#include "core/backend.h"
#include "win/wasapi_endpoint.h"

namespace bass {
namespace {

// A capture client that delivers nothing for this long is opened again.
constexpr DWORD kStalledMs = 1000;
// The longest Open waits for the client to come up (a sound server that does not answer).
constexpr DWORD kOpenWaitMs = 3000;

using wasapi::SampleFormat;

struct CaptureState {
  CaptureTarget target;
  std::wstring id;
  UniqueHandle quit;   // manual-reset
  UniqueHandle ready;  // manual-reset: init finished (ok says how)
  UniqueHandle thread;
  volatile LONG lost = 0;
  volatile LONG let_go = 0;  // Open gave up on the client, or its thread ended: the second of the two frees it
  bool ok = false;
  uint32_t rate = 0;
};

float Sample(const BYTE* p, SampleFormat fmt) {
  switch (fmt) {
    case SampleFormat::Float32: {
      float f;
      memcpy(&f, p, 4);
      return f;
    }
    case SampleFormat::Int16: {
      int16_t v;
      memcpy(&v, p, 2);
      return v / 32768.0f;
    }
    case SampleFormat::Int24:
      return static_cast<int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<uint32_t>(p[2]) << 24)) / 2147483648.0f;
    case SampleFormat::Int32: {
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

// The capture thread's endpoint and its capture client, released when the thread ends.
struct Input {
  wasapi::Endpoint endpoint;
  ComRef<IAudioCaptureClient> capture;
  uint32_t channels = 0, bytes = 4;
};

// Opens the state's endpoint and starts its client capturing.
HRESULT OpenInput(CaptureState& s, Input& in) {
  wasapi::Endpoint& e = in.endpoint;
  HRESULT hr = wasapi::FindEndpoint(e, eCapture, s.id.c_str());
  if (SUCCEEDED(hr)) hr = wasapi::ActivateClient(e);
  if (e.mix) {
    in.channels = e.mix->nChannels;
    in.bytes = e.mix->wBitsPerSample / 8;
    s.rate = e.mix->nSamplesPerSec;
  }
  // Packets are taken as soon as each one is signalled, so a roomy buffer adds no delay; it only
  // rides out a late wake-up of this thread without losing samples.
  if (SUCCEEDED(hr)) hr = wasapi::InitializeClient(e.client.Get(), 1000000, e.mix.Get(), e.event.Get());
  if (SUCCEEDED(hr)) hr = e.client->GetService(__uuidof(IAudioCaptureClient), in.capture.PutVoid());
  if (SUCCEEDED(hr)) hr = e.client->Start();
  return hr;
}

// Tells Open how the set-up went.
void Announce(CaptureState& s, const Input& in, HRESULT hr) {
  s.ok = SUCCEEDED(hr) && in.channels > 0 && s.rate > 0;
  SetEvent(s.ready.Get());
}

// The event-driven loop of a started capture: hands every packet on as stereo float as it arrives, and
// notices a source that went away.
class InputLoop {
 public:
  InputLoop(CaptureState& s, Input& in)
      : s_(s),
        device_(in.endpoint.device.Get()),
        capture_(in.capture.Get()),
        event_(in.endpoint.event.Get()),
        format_(in.endpoint.format),
        channels_(in.channels),
        bytes_(in.bytes),
        quiet_since_(GetTickCount()) {}

  // Runs until Close asks the thread to quit.
  void Run() {
    for (;;) {
      HANDLE handles[2] = {s_.quit.Get(), event_};
      DWORD w = WaitForMultipleObjects(lost_ ? 1 : 2, handles, FALSE, lost_ ? INFINITE : 200);
      if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) break;
      bool got = false;
      const HRESULT hr = TakePackets(&got);
      if (got) quiet_since_ = GetTickCount();
      if (FAILED(hr) || (!got && Stalled())) Lose();
    }
  }

 private:
  // Delivers every packet the client holds; `got` says whether there was one.
  HRESULT TakePackets(bool* got) {
    UINT32 packet = 0;
    HRESULT hr;
    while (SUCCEEDED(hr = capture_->GetNextPacketSize(&packet)) && packet > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 captured = 0;
      hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, &captured);
      if (FAILED(hr)) break;
      const double age = PacketAge(captured, frames, s_.rate, flags);
      ToStereo(data, frames, flags);
      hr = capture_->ReleaseBuffer(frames);
      if (frames) s_.target.deliver(s_.target.ctx, stereo_.data(), frames, age);
      *got = true;
      if (FAILED(hr)) break;
    }
    return hr;
  }

  // The packet's `frames` frames as stereo float in `stereo_`.
  void ToStereo(const BYTE* data, UINT32 frames, DWORD flags) {
    stereo_.resize(static_cast<size_t>(frames) * 2);
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
      std::fill(stereo_.begin(), stereo_.end(), 0.0f);
    } else if (format_ == SampleFormat::Float32 && channels_ == 2) {
      memcpy(stereo_.data(), data, stereo_.size() * sizeof(float));
    } else {
      const uint32_t stride = channels_ * bytes_;
      for (UINT32 i = 0; i < frames; ++i) {
        const BYTE* f = data + static_cast<size_t>(i) * stride;
        stereo_[2 * i] = Sample(f, format_);
        stereo_[2 * i + 1] = channels_ > 1 ? Sample(f + bytes_, format_) : stereo_[2 * i];
      }
    }
  }

  // A source that goes away does not always make the client fail: after a quiet spell, ask the
  // endpoint whether it is still there. A running capture client hands out packets (flagged silent
  // when nothing is heard) every period, so one that stays quiet much longer lost its source even
  // when the endpoint still reads active (Wine keeps an unloaded source's endpoint listed).
  bool Stalled() {
    DWORD state = DEVICE_STATE_ACTIVE;
    const DWORD quiet = GetTickCount() - quiet_since_;
    if (quiet > 500 && FAILED(device_->GetState(&state))) state = 0;
    if (quiet > kStalledMs) state = 0;
    return state != DEVICE_STATE_ACTIVE;
  }

  // Reported once; then the loop waits for quit only.
  void Lose() {
    lost_ = true;
    InterlockedExchange(&s_.lost, 1);
    s_.target.device_lost(s_.target.ctx);
  }

  CaptureState& s_;
  IMMDevice* device_;
  IAudioCaptureClient* capture_;
  HANDLE event_;
  SampleFormat format_;
  uint32_t channels_, bytes_;
  std::vector<float> stereo_;
  DWORD quiet_since_;
  bool lost_ = false;
};

// Runs a started capture until quit, as a "Pro Audio" task.
void Serve(CaptureState& s, Input& in) {
  wasapi::ProAudioTask task;
  InputLoop(s, in).Run();
  in.endpoint.client->Stop();
}

// After an exception on the thread: an Open still waiting is told of a failure; a capture already in
// use counts as lost.
void Abandon(CaptureState& s, Input& in, bool announced) {
  if (!announced) {
    s.ok = false;
    SetEvent(s.ready.Get());
  } else if (s.ok) {
    InterlockedExchange(&s.lost, 1);
    in.endpoint.client->Stop();
  }
}

DWORD WINAPI Run(void* arg) noexcept {
  auto* s = static_cast<CaptureState*>(arg);
  {
    Input in;
    bool announced = false;
    const bool returned = GuardThread("audio: the capture thread ended by an exception", [&] {
      const HRESULT hr = OpenInput(*s, in);
      Announce(*s, in, hr);
      announced = true;
      if (s->ok) Serve(*s, in);
    });
    if (!returned) Abandon(*s, in, announced);
  }
  if (InterlockedExchange(&s->let_go, 1)) delete s;  // Open gave up on it
  return 0;
}

void Close(void* state) {
  auto* s = static_cast<CaptureState*>(state);
  SetEvent(s->quit.Get());
  WaitForSingleObject(s->thread.Get(), INFINITE);
  delete s;
}

void* Open(const OutputDevice& device, CaptureTarget target, uint32_t* rate, int* error) {
  auto* s = new CaptureState;
  s->target = target;
  s->id = device.id;
  s->quit.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  s->ready.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (s->quit && s->ready) s->thread.Reset(CreateThread(nullptr, 0, Run, s, 0, nullptr));
  if (!s->thread) {
    delete s;
    *error = BASS_ERROR_DRIVER;
    return nullptr;
  }
  if (WaitForSingleObject(s->ready.Get(), kOpenWaitMs) != WAIT_OBJECT_0) {
    // Given up: the thread sees `quit` before it delivers anything, and frees the state when it ends.
    SetEvent(s->quit.Get());
    if (InterlockedExchange(&s->let_go, 1)) delete s;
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
